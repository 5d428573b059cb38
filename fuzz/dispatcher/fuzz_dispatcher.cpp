// Random command names and payloads through the framework's routing into the
// program's command handler: nothing may crash, and every invoke must be
// answered exactly once. Asynchronous commands are left out, links that
// would start the system's opener are skipped, and files are written only
// into a scratch folder.
#include <stdlib.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "command_table.h"
#include "commands/open_url.h"
#include "dispatcher.h"
#include "fw/app.h"
#include "fw/paths.h"
#include "permission_table.h"
#include "platform/folder_picker.h"

namespace {

using json = nlohmann::json;

// Drops every posted task without running it. A command whose answer waits on a posted task
// therefore stays unanswered, and the answer check below reports it.
class DropMainThread final : public fw::MainThread {
 public:
  void post(std::function<void()>) override {}
};

// mkdtemp creates a private scratch folder. HOME and XDG_CONFIG_HOME are pointed into it before
// the app is built, so paths derived from them fall inside it. The folder picker hook returns
// `picked`, which each input sets.
struct Harness {
  Harness() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "velloom-fuzz-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) abort();
    scratch = tmpl;
    setenv("HOME", scratch.c_str(), 1);
    setenv("XDG_CONFIG_HOME", (scratch + "/config").c_str(), 1);
    context.permission_gate = std::make_shared<const fw::PermissionGate>(velloom::app_capability());
    handle = std::make_shared<fw::AppHandle>(&context, &runtime, &main_thread, &fw::system_path_resolver());
    app = std::make_unique<fw::App>(handle, std::vector<std::unique_ptr<fw::Plugin>>{},
                                    fw::CommandHandler(&velloom::app_invoke_handler));
    velloom::platform::set_folder_picker_hook_for_testing([this](const std::string&) { return picked; });
  }

  fw::AppContext context;
  DropMainThread main_thread;
  // A task runtime with a single worker.
  fw::TaskRuntime runtime{1};
  std::shared_ptr<fw::AppHandle> handle;
  std::unique_ptr<fw::App> app;
  std::string scratch;
  std::optional<std::string> picked;
};

// Built once on first use and never deleted. The atexit handler removes the scratch folder when
// the process ends.
Harness& harness() {
  static Harness* h = [] {
    auto* made = new Harness();
    std::atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(harness().scratch, ec);
    });
    return made;
  }();
  return *h;
}

// Input: one byte choosing the name (a table name, or the following bytes up
// to a NUL), one byte of flags, then the payload (JSON when it parses, else
// raw bytes).
struct Input {
  std::string name;
  std::uint8_t flags = 0;
  fw::InvokeBody body;
};

// For example, with 5 table names, a first byte of 7 picks table[2], while 12 reads the name from
// the following bytes up to a NUL, which is skipped. Flag bit 0 forces a raw body even when the
// rest parses as JSON. An empty input gives the first table name and an empty raw body.
Input decode(const std::uint8_t* data, std::size_t size) {
  Input in;
  std::size_t p = 0;
  auto table = velloom::command_table();
  std::uint8_t pick = size > p ? data[p++] : 0;
  // With an empty table, 2 * 0 is 0, so the else branch runs and the modulo never divides by zero.
  if (pick < 2 * table.size()) {
    in.name = std::string(table[pick % table.size()].name);
  } else {
    while (p < size && data[p] != 0) in.name.push_back(static_cast<char>(data[p++]));
    if (p < size) ++p;
  }
  in.flags = size > p ? data[p++] : 0;
  std::string rest(reinterpret_cast<const char*>(data) + p, size - p);
  json j = json::parse(rest, nullptr, false);
  if (!(in.flags & 1) && !j.is_discarded()) {
    in.body = fw::InvokeBody::from_json(std::move(j));
  } else {
    in.body = fw::InvokeBody::from_raw(std::vector<std::uint8_t>(rest.begin(), rest.end()));
  }
  return in;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Harness& h = harness();
  Input in = decode(data, size);
  const velloom::CommandSpec* spec = velloom::find_command(in.name);
  if (spec && spec->runs_on == velloom::RunsOn::TaskRuntime) return 0;

  const json& args = in.body.json();
  bool is_object = !in.body.is_raw() && args.is_object();
  if (spec && spec->id == velloom::CommandId::OpenUrl && is_object) {
    auto url = args.find("url");
    if (url != args.end() && url->is_string() && velloom::url_may_be_opened(url->get<std::string>()))
      return 0;
  }
  bool writes =
      spec && (spec->id == velloom::CommandId::SaveImageTo || spec->id == velloom::CommandId::SaveBackupFile);
  // Only a non-empty string "dir" is redirected into scratch/out. An empty or missing dir is left
  // as it is, which is why scratch/Downloads is also cleared afterwards.
  if (writes && is_object) {
    json confined = args;
    auto dir = confined.find("dir");
    if (dir != confined.end() && dir->is_string() && !dir->get_ref<const std::string&>().empty())
      *dir = h.scratch + "/out";
    in.body = fw::InvokeBody::from_json(std::move(confined));
  }
  // Flag bit 1 makes the folder picker return the command name; otherwise it reports no choice.
  // Bit 2 picks the "qr-dock" window, and bit 3 picks a remote origin.
  if (in.flags & 2) {
    h.picked = in.name;
  } else {
    h.picked = std::nullopt;
  }

  std::atomic<int> answers{0};
  std::string last;
  {
    // The invoke exists only inside this block, so it and its responder are released before the
    // answers are counted.
    fw::Invoke invoke;
    invoke.command = in.name;
    invoke.payload = std::move(in.body);
    invoke.responder = std::make_shared<fw::Responder>([&](bool, std::string text) {
      ++answers;
      last = std::move(text);
    });
    invoke.window_label = (in.flags & 4) ? "qr-dock" : "main";
    invoke.webview_label = invoke.window_label;
    invoke.origin = {(in.flags & 8) ? fw::OriginKind::Remote : fw::OriginKind::Local,
                     (in.flags & 8) ? "https://elsewhere.example/" : "app://localhost"};
    h.app->dispatch(std::move(invoke));
  }
  // Exactly one answer is required, and it must not be the text sent for an invoke that was
  // dropped without an answer.
  if (answers != 1 || last == "\"invoke dropped without an answer\"") {
    std::fprintf(stderr, "invoke %s answered %d times (last %s)\n", in.name.c_str(), answers.load(),
                 last.c_str());
    abort();
  }
  if (writes) {
    std::error_code ec;
    std::filesystem::remove_all(h.scratch + "/out", ec);
    std::filesystem::remove_all(h.scratch + "/Downloads", ec);
  }
  return 0;
}
