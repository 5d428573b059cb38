/*
 * Holds the fixed table of native commands. Each entry binds an id, its invoke name, the argument
 * specs read from the payload and the thread it runs on. Lookup scans the table for an exact name
 * match.
 */
#include "command_table.h"

#include <array>

namespace velloom {
namespace {

constexpr ArgSpec kOpenUrlArgs[] = {
    {"url", ArgKind::RequiredText},
};

constexpr ArgSpec kProxyFetchArgs[] = {
    {"url", ArgKind::RequiredText},  {"method", ArgKind::RequiredText}, {"headers", ArgKind::RequiredTextMap},
    {"body", ArgKind::OptionalText}, {"binary", ArgKind::OptionalBool},
};

// save_image_to and save_backup_file share this list, so both read dir, name and dataBase64 in
// that order.
constexpr ArgSpec kSaveFileArgs[] = {
    {"dir", ArgKind::RequiredText},
    {"name", ArgKind::RequiredText},
    {"dataBase64", ArgKind::RequiredText},
};

// Commands without arguments use an empty span. Only proxy_fetch runs as a task; every other
// command runs on the delivering thread.
constexpr std::array<CommandSpec, 7> kCommands = {{
    {CommandId::OpenUrl, "open_url", kOpenUrlArgs, RunsOn::DeliveringThread},
    {CommandId::ProxyFetch, "proxy_fetch", kProxyFetchArgs, RunsOn::TaskRuntime},
    {CommandId::SaveImageTo, "save_image_to", kSaveFileArgs, RunsOn::DeliveringThread},
    {CommandId::PickDirectory, "pick_directory", {}, RunsOn::DeliveringThread},
    {CommandId::GetDownloadDir, "get_download_dir", {}, RunsOn::DeliveringThread},
    {CommandId::SaveBackupFile, "save_backup_file", kSaveFileArgs, RunsOn::DeliveringThread},
    {CommandId::DefaultBackupDir, "default_backup_dir", {}, RunsOn::DeliveringThread},
}};

}  // namespace

std::span<const CommandSpec> command_table() {
  return kCommands;
}

// Names in the table are distinct, so at most one entry can match.
const CommandSpec* find_command(std::string_view name) {
  for (const CommandSpec& c : kCommands)
    if (c.name == name) return &c;
  return nullptr;
}

}  // namespace velloom
