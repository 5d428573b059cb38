// Start-up to the page's load event, whole programs: the product program
// (its page destroys the window on load, which ends the process) against a
// bare WebKitGTK program that loads the same page from a custom scheme and
// exits on load-finished. Runs alternate; medians and their ratio printed.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "../report.h"

namespace {

double run_once(const std::vector<std::string>& argv, const std::string& home) {
  auto t0 = std::chrono::steady_clock::now();
  pid_t pid = fork();
  if (pid == 0) {
    setenv("HOME", home.c_str(), 1);
    setenv("XDG_DATA_HOME", (home + "/data").c_str(), 1);
    setenv("XDG_CACHE_HOME", (home + "/cache").c_str(), 1);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execv(args[0], args.data());
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  auto t1 = std::chrono::steady_clock::now();
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "%s exited abnormally (%d)\n", argv[0].c_str(), status);
    std::exit(1);
  }
  return std::chrono::duration<double, std::milli>(t1 - t0).count();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  int runs = argc > 1 ? std::atoi(argv[1]) : 9;
  std::string home =
      (std::filesystem::temp_directory_path() / ("startup-bench-" + std::to_string(getpid()))).string();
  std::filesystem::create_directories(home);
  std::vector<double> product, bare;
  for (int i = 0; i < runs; ++i) {
    product.push_back(run_once({VELLOOM_BENCH_PROGRAM}, home));
    bare.push_back(run_once({VELLOOM_BARE_PROGRAM, VELLOOM_BENCH_PAGE}, home));
  }
  double p = median(product), b = median(bare);
  std::printf("start-up to load: program %.1f ms, bare WebKitGTK %.1f ms, ratio %.3f (goal <= 1.10)\n", p, b,
              p / b);
  bench::report_figure("start-up to the page's load event", p, "bare WebKitGTK program", b, "ms", 1.10);
  std::filesystem::remove_all(home);
  return 0;
}
