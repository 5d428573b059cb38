/*
 * Routes the framework's invokes to the program's commands. app_invoke_handler finds the name in
 * the command table and passes the entry to handle_command. Entries marked for the task runtime
 * are moved whole into a spawned task that runs proxy_fetch. All other entries run on the calling
 * thread through run_synchronous, which reads each command's arguments by the entry's kinds. Every
 * path answers through invoke.responder, and argument errors and exceptions become rejections.
 */
#include "dispatcher.h"

#include <exception>
#include <optional>
#include <span>
#include <string>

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

// Reads a command's request record by the table entry's kinds; the first
// argument error rejects the invoke and stops the reading.
template <class Record>
std::optional<Record> read_request(const CommandSpec& spec, fw::Invoke& invoke,
                                   std::span<const fw::args::Field<Record>> fields) {
  // The entry's spec.args decide how each key is read, and the fields table says which record
  // member it fills.
  fw::Result<Record> r = fw::args::read_record<Record>(invoke, spec.args, fields);
  if (!r) {
    invoke.responder->reject_text(r.error());
    return std::nullopt;
  }
  return std::move(r).value();
}

void answer_path(fw::Invoke& invoke, const fw::Result<std::string>& written) {
  if (written) {
    invoke.responder->resolve(nlohmann::json(written.value()));
  } else {
    invoke.responder->reject_text(written.error());
  }
}

void run_synchronous(const CommandSpec& spec, fw::Invoke& invoke) {
  const fw::ResponderPtr& responder = invoke.responder;

  // ProxyFetch, and any id without a case, leaves the switch and falls through to the not-found
  // rejection below.
  switch (spec.id) {
    case CommandId::OpenUrl: {
      auto request = read_request<OpenUrlRequest>(spec, invoke, kOpenUrlRequestFields);
      if (!request) return;
      responder->resolve(nlohmann::json(open_url(request->url)));
      return;
    }
    case CommandId::SaveImageTo:
    case CommandId::SaveBackupFile: {
      auto read = read_request<SaveFileRequest>(spec, invoke, kSaveFileRequestFields);
      if (!read) return;
      const SaveFileRequest& request = *read;
      // Only the image command needs the app handle, for its Downloads fallback. The backup
      // command runs even when the invoke has none.
      if (spec.id == CommandId::SaveBackupFile) {
        answer_path(invoke, save_backup_file(request));
      } else if (invoke.app) {
        answer_path(invoke, save_image_to(*invoke.app, request));
      } else {
        responder->reject_text(kNoAppHandle);
      }
      return;
    }
    // The commands without arguments read none: keys are ignored and a raw
    // payload is as good as any.
    case CommandId::PickDirectory: {
      std::optional<std::string> chosen = pick_directory();
      // When pick_directory returns nullopt, the page receives JSON null rather than a string.
      responder->resolve(chosen ? nlohmann::json(*chosen) : nlohmann::json(nullptr));
      return;
    }
    case CommandId::GetDownloadDir:
      // Without an app handle these two commands resolve with an empty string instead of
      // rejecting.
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
  // Returning false leaves the answer to the framework, which rejects the invoke with its
  // not-found text.
  if (!spec) return false;
  detail::handle_command(*spec, invoke);
  return true;
}

namespace detail {

void handle_command(const CommandSpec& spec, fw::Invoke& invoke) {
  if (!invoke.responder) return;  // nobody to answer; nothing to run

  if (spec.runs_on == RunsOn::TaskRuntime) {
    if (!invoke.app) {
      invoke.responder->reject_text(kNoAppHandle);
      return;
    }
    fw::TaskRuntime& runtime = invoke.app->runtime();
    // A copy is taken because the invoke is moved into the task below, and a throwing spawn must
    // still be answered through it.
    fw::ResponderPtr responder = invoke.responder;
    try {
      // The task owns the whole invoke; its arguments are read there.
      runtime.spawn([task = std::move(invoke), args = spec.args]() mutable {
        // Copied before proxy_fetch takes the task by move, so the catch still holds a responder.
        fw::ResponderPtr r = task.responder;
        try {
          proxy_fetch(std::move(task), args);
        } catch (const std::exception& e) {
          r->reject_text(e.what());
        }
      });
    } catch (const std::exception& e) {
      // When spawn throws the task never runs, so this is the only answer the invoke gets.
      responder->reject_text(e.what());
    }
    return;
  }

  // An exception must not cross the bridge: it becomes the rejection.
  try {
    // Argument errors are answered inside run_synchronous, and any std::exception thrown there is
    // turned into a rejection here.
    run_synchronous(spec, invoke);
  } catch (const std::exception& e) {
    invoke.responder->reject_text(e.what());
  }
}

}  // namespace detail
}  // namespace velloom
