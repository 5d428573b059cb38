/*
 * Test support for the end-to-end suites. TempFolder and HomeFolder give each test a private home
 * whose XDG variables point inside it. AppTest starts the application in a GTK harness over that
 * home and runs page scripts through it. LoopbackListener offers a socket that should stay
 * untouched. run_program starts the built program with fork and execve under a controlled
 * environment. It waits for the program with a time limit and reads back its stderr from a file.
 */
#include "e2e_support.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <thread>

#include "dispatcher.h"

extern char** environ;

namespace velloom::e2e {

namespace fs = std::filesystem;
using fw::gtk::testing::Harness;

TempFolder::TempFolder(const std::string& prefix) {
  std::random_device rd;
  path_ = fs::temp_directory_path() /
          (prefix + "-" + std::to_string(::getpid()) + "-" + std::to_string(rd()) + std::to_string(rd()));
  fs::create_directories(path_);
}

TempFolder::~TempFolder() {
  // The error_code overload keeps the destructor from throwing when removal fails.
  std::error_code ec;
  fs::remove_all(path_, ec);
}

HomeFolder::HomeFolder(const std::string& prefix) : folder_(prefix) {
  fs::create_directories(config());
  fs::create_directories(data());
  fs::create_directories(cache());
}

Environment HomeFolder::environment() const {
  return {{"HOME", path().string()},
          {"XDG_CONFIG_HOME", config().string()},
          {"XDG_DATA_HOME", data().string()},
          {"XDG_CACHE_HOME", cache().string()}};
}

void HomeFolder::apply() const {
  // The third argument of setenv, 1, replaces values already set by the test runner.
  for (const auto& [name, value] : environment()) setenv(name.c_str(), value.c_str(), 1);
}

void HomeFolder::set_user_dirs(const std::vector<std::pair<std::string, std::string>>& dirs) const {
  // Each entry becomes a line like XDG_DOWNLOAD_DIR="$HOME/Downloads", and its folder is created
  // first.
  std::ofstream out(config() / "user-dirs.dirs");
  for (const auto& [key, folder] : dirs) {
    fs::create_directories(path() / folder);
    out << "XDG_" << key << "_DIR=\"$HOME/" << folder << "\"\n";
  }
}

void AppTest::SetUp() {
  use_private_home();
  start_app();
}

void AppTest::TearDown() {
  // The application goes first: its web view may still write into the home.
  harness_.reset();
  home_.reset();
}

void AppTest::use_private_home() {
  // The folder is named after the test suite; the random suffix in TempFolder keeps each test's
  // home distinct.
  home_.emplace(std::string("e2e-") + ::testing::UnitTest::GetInstance()->current_test_suite()->name());
  home_->apply();
}

void AppTest::start_app(fw::AppContext context, std::vector<std::unique_ptr<fw::Plugin>> plugins) {
  // Without a display the test is skipped before any harness exists.
  if (!Harness::display_available()) GTEST_SKIP() << "no display";
  harness_ = std::make_unique<Harness>();
  auto st = harness_->start(std::move(context), std::move(plugins), app_invoke_handler);
  ASSERT_TRUE(st.ok()) << st.error();
  ASSERT_TRUE(harness_->wait_loaded("main"));
}

nlohmann::json AppTest::js(const std::string& label, const std::string& body, int timeout_ms) {
  auto r = harness_->call_js(label, body, timeout_ms);
  EXPECT_TRUE(r.ok()) << label << ": " << (r.ok() ? "" : r.error());
  // On failure the EXPECT has already marked the test failed, and a null JSON value is returned.
  return r.ok() ? *r : nlohmann::json();
}

LoopbackListener::LoopbackListener(int backlog) {
  // SOCK_CLOEXEC keeps the socket from being inherited by programs that tests start.
  fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0) return;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(fd_, backlog) != 0 ||
      getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
    return;
  // The port is set only when bind, listen and getsockname all succeed.
  port_ = ntohs(addr.sin_port);
}

LoopbackListener::~LoopbackListener() {
  if (fd_ >= 0) close(fd_);
}

ProgramRun run_program(const std::string& program, const std::vector<std::string>& args,
                       const HomeFolder& home, bool with_display, std::chrono::milliseconds limit) {
  // Everything the child needs is made before fork: between fork and exec
  // only async-signal-safe calls are allowed.
  Environment overrides = home.environment();
  std::vector<std::string> env;
  // The runner's environment is copied except for names the home overrides, and except for the
  // display variables when no display is wanted.
  for (char** e = environ; *e; ++e) {
    std::string_view entry(*e);
    std::string_view name = entry.substr(0, entry.find('='));
    bool replaced = !with_display && (name == "DISPLAY" || name == "WAYLAND_DISPLAY");
    for (const auto& o : overrides) replaced = replaced || name == o.first;
    if (!replaced) env.emplace_back(entry);
  }
  for (const auto& [name, value] : overrides) env.push_back(name + "=" + value);
  std::vector<char*> envp;
  // These pointers point into env's strings, so env must stay unchanged until execve.
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<std::string> argv_text{program};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::string err_file = (home.path() / "stderr.txt").string();

  ProgramRun run;
  pid_t pid = fork();
  if (pid < 0) {
    run.stderr_text = std::string("fork failed: ") + std::strerror(errno);
    return run;
  }
  if (pid == 0) {
    // The child's stderr goes to a file in the home, which the parent reads once the child has
    // ended.
    int fd = open(err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd >= 0) dup2(fd, STDERR_FILENO);
    execve(argv[0], argv.data(), envp.data());
    // _exit skips atexit handlers and the parent's buffered streams when execve fails.
    _exit(127);
  }
  int status = 0;
  // Bounded wait: a program that does not end is killed and fails the test.
  auto until = std::chrono::steady_clock::now() + limit;
  bool ended = false;
  while (!ended && std::chrono::steady_clock::now() < until) {
    if (waitpid(pid, &status, WNOHANG) == pid) {
      ended = true;
      // A death by signal is reported as 128 plus the signal number.
      run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  }
  if (!ended) {
    // After SIGKILL, the blocking waitpid reaps the child, and exit_code keeps its default.
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
  }
  std::ifstream in(err_file);
  run.stderr_text.assign(std::istreambuf_iterator<char>(in), {});
  return run;
}

}  // namespace velloom::e2e
