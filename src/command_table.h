// The program's native commands: their names, the arguments each reads from
// the invoke's payload (in reading order) and the thread each runs on.
#pragma once

#include <span>
#include <string_view>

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

enum class ArgKind {
  RequiredText,     // a JSON string, the empty string included
  RequiredTextMap,  // a JSON object whose members are all strings
  OptionalText,     // a JSON string; absent or null means none
  OptionalBool,     // a JSON boolean; absent or null means false
};

struct ArgSpec {
  std::string_view key;
  ArgKind kind;
};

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
