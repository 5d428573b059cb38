// Fixture pieces shared by the end-to-end tests: a private home folder for
// each test process, the program's application started in the in-process
// harness over the real web view, page scripts, a loopback listener, and the
// whole program run as a child process.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app_context.h"
#include "fw/gtk/testing.h"

namespace velloom::e2e {

// A new folder below the system's temporary folder, named for the test
// process ("<prefix>-<pid>-<random>"), removed with its contents on
// destruction.
class TempFolder {
 public:
  explicit TempFolder(const std::string& prefix);
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

using Environment = std::vector<std::pair<std::string, std::string>>;

// A home folder of its own in the standard layout: the folder itself, and
// .config, .local/share and .cache in it, all created; removed on destruction.
class HomeFolder {
 public:
  explicit HomeFolder(const std::string& prefix);

  const std::filesystem::path& path() const { return folder_.path(); }
  std::filesystem::path config() const { return path() / ".config"; }
  std::filesystem::path data() const { return path() / ".local/share"; }
  std::filesystem::path cache() const { return path() / ".cache"; }

  // HOME, XDG_CONFIG_HOME, XDG_DATA_HOME and XDG_CACHE_HOME for this home.
  Environment environment() const;
  // Sets those variables in this process; GTK, GIO and WebKit read them when
  // they first need a folder, so call it before starting the application.
  void apply() const;
  // Creates the named folders below the home and writes the user-dirs file
  // naming them: {"DOWNLOAD", "Downloads"} gives
  // XDG_DOWNLOAD_DIR="$HOME/Downloads".
  void set_user_dirs(const std::vector<std::pair<std::string, std::string>>& dirs) const;

 private:
  TempFolder folder_;
};

// The program's application context over the page table linked into the
// test.
inline fw::AppContext program_context() {
  return build_app_context(make_embedded_assets());
}

// A test of the program in the real web view. Each test gets a private home
// (see HomeFolder) and the application started with the program's own
// context and command handler, its main page loaded; without a display the
// test is skipped. Fixtures that need more override SetUp() and call
// use_private_home() and start_app() themselves.
class AppTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Makes the test's private home (named for the test suite) and points the
  // environment at it.
  void use_private_home();
  // Skips the test without a display; otherwise starts the application with
  // the program's command handler and waits for the page of "main". Failing
  // to start or to load fails the test.
  void start_app(fw::AppContext context = program_context(),
                 std::vector<std::unique_ptr<fw::Plugin>> plugins = {});

  // Runs `body` as an async function in the page of a window and returns its
  // result; an error fails the test and gives null.
  nlohmann::json js(const std::string& body, int timeout_ms = 30000) { return js("main", body, timeout_ms); }
  nlohmann::json js(const std::string& label, const std::string& body, int timeout_ms = 30000);

  const HomeFolder& home() const { return *home_; }

  std::optional<HomeFolder> home_;
  std::unique_ptr<fw::gtk::testing::Harness> harness_;
};

// A TCP listener on 127.0.0.1 at a port the system picks; closed on
// destruction.
class LoopbackListener {
 public:
  explicit LoopbackListener(int backlog = 8);
  ~LoopbackListener();
  LoopbackListener(const LoopbackListener&) = delete;
  LoopbackListener& operator=(const LoopbackListener&) = delete;

  bool ok() const { return port_ > 0; }
  int fd() const { return fd_; }
  int port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

struct ProgramRun {
  int exit_code = -1;  // 128 + the signal when a signal ended it; -1 when it had to be killed
  std::string stderr_text;
};

// Runs a program as a child process with the environment of `home` (and
// neither DISPLAY nor WAYLAND_DISPLAY unless with_display), its standard
// error in home/stderr.txt. A child still running after `limit` is killed.
ProgramRun run_program(const std::string& program, const std::vector<std::string>& args,
                       const HomeFolder& home, bool with_display,
                       std::chrono::milliseconds limit = std::chrono::seconds(60));

}  // namespace velloom::e2e
