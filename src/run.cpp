/*
 * Assembles the application and runs it. The builder gets the shell and updater plugins and the
 * command handler. The application context is built on a separate thread with an 8 MiB stack,
 * which is joined before use. The GTK backend's event loop then runs with that context, and the
 * process ends with its result. A failure to start that thread or to build the context ends the
 * process with a report.
 */
#include "run.h"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <new>
#include <optional>
#include <string>

#include "app_context.h"
#include "dispatcher.h"
#include "fw/app.h"
#include "fw/gtk/backend.h"
#include "fw/shell/shell.h"
#include "fw/updater/updater.h"
#include "platform/thread.h"

namespace velloom {
namespace {

// 8 * 1024 * 1024 = 8,388,608 bytes, the size named in the error text below.
constexpr std::size_t kContextThreadStack = 8 * 1024 * 1024;
constexpr const char* kContextThreadName = "app-context";

}  // namespace

void run() {
  fw::Builder builder = fw::Builder::default_builder();
  builder.plugin(fw::shell::init());
  builder.plugin(fw::updater::UpdaterBuilder().build());
  builder.invoke_handler(app_invoke_handler);

  EmbeddedAssets embedded_assets = make_embedded_assets();

  std::optional<fw::AppContext> context;
  bool context_failed = false;
  // Capturing by reference is sound only because run_on_thread joins the thread before it returns.
  auto started = platform::run_on_thread(kContextThreadStack, kContextThreadName, [&] {
    try {
      context.emplace(build_app_context(std::move(embedded_assets)));
    } catch (const std::bad_alloc&) {
      std::fputs("fatal error on thread app-context: out of memory\n", stderr);
      context_failed = true;
    } catch (const std::exception& e) {
      std::fprintf(stderr, "fatal error on thread app-context: %s\n", e.what());
      context_failed = true;
    }
  });
  if (!started)
    fw::exit_process(fw::make_error("unable to create thread with 8MiB stack: " + started.error()));
  // Either a caught exception set the flag, or the context was never constructed; both end the
  // process here.
  if (context_failed || !context) fw::exit_with_report("the application context failed during its creation");

  // The process ends when the application does; nothing is torn down.
  fw::gtk::Backend backend;
  fw::exit_process(builder.run(backend, std::move(*context)));
}

int program_entry() {
  run();
  return 0;
}

}  // namespace velloom
