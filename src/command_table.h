// The program's native commands: their names, the arguments each reads from
// the invoke's payload (in reading order) and the thread each runs on.
#pragma once

#include <span>
#include <string_view>

#include "fw/args.h"

namespace velloom {

enum class CommandId {
  OpenUrl,
  ProxyFetch,
  SaveImageTo,
  PickDirectory,
  GetDownloadDir,
  SaveBackupFile,
  DefaultBackupDir,
};

// An argument's key and kind. The dispatcher reads each command's request
// record by these (fw::args::read_record), so the table alone decides what
// an invoke may carry.
using ArgKind = fw::args::Kind;
using ArgSpec = fw::args::Spec;

enum class RunsOn {
  DeliveringThread,  // synchronously, before the handler returns
  TaskRuntime,       // as a task; the task reads the arguments
};

struct CommandSpec {
  CommandId id;
  std::string_view name;
  std::span<const ArgSpec> args;
  RunsOn runs_on;
};

// Every command, in a fixed order.
std::span<const CommandSpec> command_table();

// The command whose name equals `name` byte for byte, or nullptr.
const CommandSpec* find_command(std::string_view name);

}  // namespace velloom
