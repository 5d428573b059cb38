#include "dispatcher.h"

#include <exception>
#include <string>
#include <vector>

#include "command_table.h"
#include "commands/folders.h"
#include "commands/open_url.h"
#include "commands/proxy_fetch.h"
#include "commands/save_backup.h"
#include "commands/save_image.h"
#include "commands/save_request.h"
#include "fw/app.h"
#include "fw/args.h"

namespace velloom {
namespace {

constexpr const char* kNoAppHandle = "the invoke carries no application handle";

// Reads the required texts of a synchronous command in table order; the
// first argument error rejects the invoke and stops the reading.
bool read_texts(const CommandSpec& spec, fw::Invoke& invoke, std::vector<std::string>& out) {
  out.reserve(spec.args.size());
  for (const ArgSpec& arg : spec.args) {
    fw::Result<std::string> v = fw::args::required_string(invoke, std::string(arg.key));
    if (!v) {
      invoke.responder->reject_text(v.error());
      return false;
    }
    out.push_back(std::move(v).value());
  }
  return true;
}

void answer_path(fw::Invoke& invoke, const fw::Result<std::string>& written) {
  if (written) {
    invoke.responder->resolve(nlohmann::json(written.value()));
  } else {
    invoke.responder->reject_text(written.error());
  }
}

void run_synchronous(const CommandSpec& spec, fw::Invoke& invoke) {
  std::vector<std::string> texts;
  if (!read_texts(spec, invoke, texts)) return;
  const fw::ResponderPtr& responder = invoke.responder;

  switch (spec.id) {
    case CommandId::OpenUrl:
      responder->resolve(nlohmann::json(open_url(texts[0])));
      return;
    case CommandId::SaveImageTo:
    case CommandId::SaveBackupFile: {
      SaveFileRequest request{std::move(texts[0]), std::move(texts[1]), std::move(texts[2])};
      if (spec.id == CommandId::SaveBackupFile) {
        answer_path(invoke, save_backup_file(request));
      } else if (invoke.app) {
        answer_path(invoke, save_image_to(*invoke.app, request));
      } else {
        responder->reject_text(kNoAppHandle);
      }
      return;
    }
    case CommandId::PickDirectory: {
      std::optional<std::string> chosen = pick_directory();
      responder->resolve(chosen ? nlohmann::json(*chosen) : nlohmann::json(nullptr));
      return;
    }
    case CommandId::GetDownloadDir:
      responder->resolve(nlohmann::json(invoke.app ? get_download_dir(*invoke.app) : std::string()));
      return;
    case CommandId::DefaultBackupDir:
      responder->resolve(nlohmann::json(invoke.app ? default_backup_dir(*invoke.app) : std::string()));
      return;
    case CommandId::ProxyFetch:
      break;
  }
  responder->reject_text(fw::command_not_found_text(invoke.command));
}

}  // namespace

bool app_invoke_handler(fw::Invoke& invoke) {
  const CommandSpec* spec = find_command(invoke.command);
  if (!spec) return false;
  if (!invoke.responder) return true;  // nobody to answer; nothing to run

  if (spec->runs_on == RunsOn::TaskRuntime) {
    if (!invoke.app) {
      invoke.responder->reject_text(kNoAppHandle);
      return true;
    }
    fw::TaskRuntime& runtime = invoke.app->runtime();
    fw::ResponderPtr responder = invoke.responder;
    try {
      // The task owns the whole invoke; its arguments are read there.
      runtime.spawn([task = std::move(invoke)]() mutable {
        fw::ResponderPtr r = task.responder;
        try {
          proxy_fetch(std::move(task));
        } catch (const std::exception& e) {
          r->reject_text(e.what());
        }
      });
    } catch (const std::exception& e) {
      responder->reject_text(e.what());
    }
    return true;
  }

  // An exception must not cross the bridge: it becomes the rejection.
  try {
    run_synchronous(*spec, invoke);
  } catch (const std::exception& e) {
    invoke.responder->reject_text(e.what());
  }
  return true;
}

}  // namespace velloom
