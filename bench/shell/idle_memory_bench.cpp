// Memory of whole programs at idle once the page has loaded: the product
// program against a bare WebKitGTK program showing the same page. The
// figure is the proportional set size (PSS) of the program and every
// process below it (the web, network and helper processes), so that pages
// shared between them count once. The two run side by side; medians of
// the figures and of the runs' ratios printed.
//
// Usage: bench_idle_memory [runs=5] [settle-ms=3000]
#include <dirent.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "../report.h"

namespace fs = std::filesystem;

namespace {

struct Sample {
  double pss_mib = 0;
  int processes = 0;
};

// Parent of every process now running, by process id.
std::map<pid_t, pid_t> parents() {
  std::map<pid_t, pid_t> out;
  DIR* d = opendir("/proc");
  if (!d) return out;
  while (dirent* e = readdir(d)) {
    const pid_t pid = static_cast<pid_t>(std::atoi(e->d_name));
    if (pid <= 0) continue;
    std::ifstream stat("/proc/" + std::string(e->d_name) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    // "pid (name) state ppid ...": the name may hold blanks and parentheses.
    const auto close = line.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(line.substr(close + 1));
    char state;
    pid_t ppid = 0;
    rest >> state >> ppid;
    out[pid] = ppid;
  }
  closedir(d);
  return out;
}

// PSS in kB of one process, or -1 when it is gone.
long pss_kb(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/smaps_rollup");
  std::string key;
  long value = 0;
  while (in >> key) {
    if (key == "Pss:") {
      in >> value;
      return value;
    }
    in.ignore(1 << 12, '\n');
  }
  return -1;
}

Sample measure_tree(pid_t root) {
  const std::map<pid_t, pid_t> parent = parents();
  std::vector<pid_t> tree{root};
  for (std::size_t i = 0; i < tree.size(); ++i) {
    for (const auto& [pid, ppid] : parent)
      if (ppid == tree[i]) tree.push_back(pid);
  }
  Sample s;
  for (pid_t pid : tree) {
    const long kb = pss_kb(pid);
    if (kb < 0) continue;
    s.pss_mib += static_cast<double>(kb) / 1024;
    ++s.processes;
  }
  return s;
}

// A program started in a process group of its own, with a home of its own.
class Run {
 public:
  Run(const std::vector<std::string>& argv, const fs::path& home, fs::path loaded)
      : name_(argv[0]), loaded_(std::move(loaded)) {
    fs::remove(loaded_);
    pid_ = fork();
    if (pid_ == 0) {
      setpgid(0, 0);
      setenv("HOME", home.c_str(), 1);
      setenv("XDG_CONFIG_HOME", (home / ".config").c_str(), 1);
      setenv("XDG_DATA_HOME", (home / ".local/share").c_str(), 1);
      setenv("XDG_CACHE_HOME", (home / ".cache").c_str(), 1);
      std::vector<char*> args;
      for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
      args.push_back(nullptr);
      execv(args[0], args.data());
      _exit(127);
    }
    setpgid(pid_, pid_);
  }
  // Ends the whole group: the web processes are in it too.
  ~Run() {
    kill(-pid_, SIGKILL);
    int status = 0;
    waitpid(pid_, &status, 0);
  }

  bool loaded() {
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      std::fprintf(stderr, "%s ended before its page had loaded\n", name_.c_str());
      std::exit(1);
    }
    return fs::exists(loaded_);
  }
  pid_t pid() const { return pid_; }

 private:
  std::string name_;
  fs::path loaded_;
  pid_t pid_ = -1;
};

// Makes a home in the standard layout with a Downloads folder.
fs::path make_home(const fs::path& path) {
  fs::create_directories(path / ".config");
  fs::create_directories(path / ".local/share");
  fs::create_directories(path / ".cache");
  fs::create_directories(path / "Downloads");
  std::ofstream(path / ".config/user-dirs.dirs") << "XDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\n";
  return path;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  const int settle_ms = argc > 2 ? std::max(0, std::atoi(argv[2])) : 3000;
  const fs::path root = fs::temp_directory_path() / ("idle-memory-bench-" + std::to_string(getpid()));
  const fs::path product_home = make_home(root / "program"), bare_home = make_home(root / "bare");
  // The product's page saves this file through the program's own command
  // once it has loaded; the bare program creates its file itself.
  const fs::path product_loaded = product_home / "Downloads/page-loaded";
  const fs::path bare_loaded = bare_home / "page-loaded";

  // Both programs run at the same time and are measured at the same moment:
  // the libraries they share (WebKit, GTK) are then split alike between
  // them, whatever other processes of the machine map the same libraries.
  std::vector<double> product, bare, ratio;
  Sample p, b;
  for (int i = 0; i < runs; ++i) {
    Run prog({VELLOOM_IDLE_PROGRAM}, product_home, product_loaded);
    Run base({VELLOOM_BARE_PROGRAM, VELLOOM_IDLE_PAGE, bare_loaded.string()}, bare_home, bare_loaded);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!(prog.loaded() && base.loaded())) {
      if (std::chrono::steady_clock::now() > deadline) {
        std::fprintf(stderr, "the pages did not load\n");
        return 1;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(settle_ms));
    p = measure_tree(prog.pid());
    b = measure_tree(base.pid());
    product.push_back(p.pss_mib);
    bare.push_back(b.pss_mib);
    ratio.push_back(p.pss_mib / b.pss_mib);
  }
  std::printf("ratios of the runs:");
  for (double x : ratio) std::printf(" %.3f", x);
  std::printf("\n");
  const double pm = median(product), bm = median(bare), r = median(ratio);
  std::printf(
      "idle PSS after load: program %.1f MiB (%d processes), bare WebKitGTK %.1f MiB (%d processes), "
      "median of the runs' ratios %.3f (goal <= 1.05)\n",
      pm, p.processes, bm, b.processes, r);
  bench::report_figure("idle memory after load (PSS, all processes; median of paired ratios)", pm,
                       "bare WebKitGTK program", bm, "MiB", 1.05, r);
  fs::remove_all(root);
  return 0;
}
