// The updater plugin: checks the configured endpoints for a newer signed
// release and downloads, verifies and starts its installer.
//
// Page operations ("fw:updater:<op>"):
//   check {timeout?}                        -> null | {rid, currentVersion, version, date?, body?, rawJson}
//   download_and_install {rid, onEvent?, restartAfterInstall?, timeout?}
//                                           -> never settles on success: the process exits with 0
//   download {rid, onEvent?, timeout?}      -> null; keeps the verified package with the handle
//   install {rid, restartAfterInstall?}     -> like download_and_install with the kept package
// Settings come from the configuration's plugins["updater"]: `endpoints`
// (HTTPS URLs) and `pubkey` (base64 of a minisign public-key file).
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "fw/app.h"
#include "fw/updater/installer.h"

namespace fw::updater {

// The user agent of update downloads.
std::string user_agent();

// Replacements that only tests install: the transport's trusted CA file and
// host mapping, the installer start, the temporary folder and the program
// arguments. Production code never sets them.
struct TestHooks {
  std::string ca_file;
  // "HOST:PORT:CONNECT-HOST:CONNECT-PORT" entries; TLS is still checked for HOST.
  std::vector<std::string> connect_to;
  std::shared_ptr<InstallerStarter> starter;
  std::optional<std::filesystem::path> temp_root;
  std::optional<std::vector<std::string>> process_args;
};

struct Settings {
  std::optional<std::string> pubkey;                         // replaces the configuration's pubkey
  std::vector<std::pair<std::string, std::string>> headers;  // extra request headers
  std::chrono::milliseconds check_timeout{30000};            // when the page gives none
  std::chrono::milliseconds download_timeout{1800000};
};

class UpdaterPlugin : public fw::Plugin {
 public:
  explicit UpdaterPlugin(Settings settings);
  ~UpdaterPlugin() override;
  std::string name() const override { return "updater"; }
  void handle(const std::string& operation, Invoke& invoke) override;

  void set_test_hooks(TestHooks hooks);

  struct State;

 private:
  std::shared_ptr<State> state_;
};

class UpdaterBuilder {
 public:
  UpdaterBuilder() = default;
  UpdaterBuilder& pubkey(std::string base64_text);
  UpdaterBuilder& header(std::string name, std::string value);
  UpdaterBuilder& timeout(std::chrono::milliseconds default_timeout);
  std::unique_ptr<fw::Plugin> build();

 private:
  Settings settings_;
};

// The page-API script that adds `updater` to the page's global object.
std::string_view page_script();

}  // namespace fw::updater
