// The native part of a large command, no web view: from the complete request
// body of an invoke to the answer handed back, through the framework's
// payload parser, its routing and permission gate (with the program's
// permission table) and the program's dispatcher and commands. Measured for
// a save_image_to of a 30 MiB base64 text (22.5 MiB of image) and for a
// handled no-op command with the same argument, against what the work needs
// at least, in the same run: one parse of the same JSON (both), one base64
// decode and one write of the decoded bytes (save_image_to). Everything runs
// on the calling thread and is timed on its CPU clock; medians printed.
//
// Usage: bench_native_commands [runs=15]
#include <fcntl.h>
#include <simdjson.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "../report.h"
#include "base64.h"
#include "dispatcher.h"
#include "fw/app.h"
#include "fw/args.h"
#include "fw/ipc.h"
#include "fw/paths.h"
#include "fw/permissions.h"
#include "permission_table.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* kNoOp = "bench_no_op";

class NoMainThread final : public fw::MainThread {
 public:
  void post(std::function<void()>) override {}
};

// The window-less application: the framework's routing and gate, the
// program's dispatcher as its command handler, and one command of the
// benchmark's own that answers null once the dispatcher has passed on it.
class Application {
 public:
  Application() : runtime_(1) {
    context_.config.identifier = "com.velloom.client";
    context_.permission_gate = std::make_shared<const fw::PermissionGate>(velloom::app_capability());
    handle_ =
        std::make_shared<fw::AppHandle>(&context_, &runtime_, &main_thread_, &fw::system_path_resolver());
    app_ = std::make_unique<fw::App>(handle_, std::vector<std::unique_ptr<fw::Plugin>>{},
                                     [](fw::Invoke& invoke) {
                                       if (velloom::app_invoke_handler(invoke)) return true;
                                       if (invoke.command != kNoOp) return false;
                                       invoke.responder->resolve(nullptr);
                                       return true;
                                     });
  }

  // What the backend does with a JSON request body once it has read it
  // whole: parse it into the payload, make the invoke with its responder and
  // hand it to the routing. Returns the answer's text; `resolved` tells
  // which way it went.
  std::string call(const std::string& command, std::vector<std::uint8_t>& body, bool& resolved) {
    std::string answer;
    resolved = false;
    auto parsed = fw::parse_invoke_json(body);
    if (body.capacity() > fw::kKeptBufferLimit) std::vector<std::uint8_t>().swap(body);
    if (!parsed) return parsed.error();
    fw::Invoke invoke;
    invoke.command = command;
    invoke.window_label = invoke.webview_label = "main";
    invoke.origin = {fw::OriginKind::Local, std::string(fw::kPageOrigin)};
    invoke.payload = fw::InvokeBody::from_json(std::move(parsed.value()));
    invoke.responder = std::make_shared<fw::Responder>([&](bool ok, std::string text) {
      resolved = ok;
      answer = std::move(text);
    });
    app_->dispatch(std::move(invoke));
    return answer;
  }

 private:
  fw::AppContext context_;
  NoMainThread main_thread_;
  fw::TaskRuntime runtime_;
  std::shared_ptr<fw::AppHandle> handle_;
  std::unique_ptr<fw::App> app_;
};

// The baseline: one parse of the same body (a parser kept between calls,
// as the payload parser keeps its own), then for a save one decode (the
// program's own decoder, straight from the parser's string) and one write of
// the bytes. Returns the number of bytes written.
std::size_t least_work(simdjson::dom::parser& parser, const std::vector<std::uint8_t>& padded,
                       std::size_t len, const std::string* path) {
  simdjson::dom::element root;
  if (parser.parse(reinterpret_cast<const char*>(padded.data()), len, false).get(root)) std::exit(1);
  std::string_view data;
  if (root["dataBase64"].get(data)) std::exit(1);
  if (!path) return data.size();
  const std::vector<std::uint8_t> bytes = velloom::base64_decode(data);
  const int fd = ::open(path->c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0 || ::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) std::exit(1);
  ::close(fd);
  return bytes.size();
}

// Time on the calling thread's clock: its own work, user and system (page
// faults and the write's copy included), whatever else the machine runs.
double thread_ms() {
  timespec ts;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return 1e3 * static_cast<double>(ts.tv_sec) + 1e-6 * static_cast<double>(ts.tv_nsec);
}

double ms_since(double t) {
  return thread_ms() - t;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 15;
  const fs::path dir = fs::temp_directory_path() / ("native-commands-bench-" + std::to_string(getpid()));
  fs::create_directories(dir);
  const std::string target = (dir / "image.png").string();

  std::vector<std::uint8_t> image(std::size_t{30} << 20);
  image.resize(image.size() / 4 * 3 - 1);  // 30 MiB of base64 text, ending in one pad
  std::mt19937_64 rng(7);
  for (auto& b : image) b = static_cast<std::uint8_t>(rng());
  const nlohmann::json args = {
      {"dir", dir.string()}, {"name", "image.png"}, {"dataBase64", velloom::base64_encode(image)}};
  const std::string text = args.dump();
  std::vector<std::uint8_t> padded(text.begin(), text.end());
  padded.resize(text.size() + simdjson::SIMDJSON_PADDING);

  Application app;
  simdjson::dom::parser parser;
  // The backend reads every JSON body into one buffer kept between requests,
  // with room for the parser's padding.
  std::vector<std::uint8_t> body;
  body.reserve(text.size() + 64);
  const auto fill_body = [&] { body.assign(text.begin(), text.end()); };

  struct Times {
    std::vector<double> ours, least;
  } save, no_op, parse;
  std::vector<double> reads;
  for (int i = 0; i <= runs; ++i) {  // the first round warms up and is not counted
    bool resolved = false;
    fill_body();
    double t = thread_ms();
    const std::string answer = app.call("save_image_to", body, resolved);
    const double ours_save = ms_since(t);
    if (!resolved || answer != nlohmann::json(target).dump() || fs::file_size(target) != image.size()) {
      std::fprintf(stderr, "save_image_to: %s\n", answer.c_str());
      return 1;
    }
    fs::remove(target);

    t = thread_ms();
    least_work(parser, padded, text.size(), &target);
    const double least_save = ms_since(t);
    fs::remove(target);

    fill_body();
    t = thread_ms();
    const std::string none = app.call(kNoOp, body, resolved);
    const double ours_no_op = ms_since(t);
    if (!resolved || none != "null") {
      std::fprintf(stderr, "%s: %s\n", kNoOp, none.c_str());
      return 1;
    }

    t = thread_ms();
    least_work(parser, padded, text.size(), nullptr);
    const double least_no_op = ms_since(t);
    // The payload parser alone, which builds the JSON value that the invoke
    // carries from the parser's document.
    fill_body();
    t = thread_ms();
    double payload_parse = 0, argument_read = 0;
    {
      auto parsed = fw::parse_invoke_json(body);
      payload_parse = ms_since(t);
      if (!parsed) return 1;
      // Reading the argument as the dispatcher does, into a text of its own.
      fw::Invoke invoke;
      invoke.command = "save_image_to";
      invoke.payload = fw::InvokeBody::from_json(std::move(parsed.value()));
      t = thread_ms();
      fw::Result<std::string> data = fw::args::required_string(invoke, "dataBase64");
      argument_read = ms_since(t);
      if (!data || data.value() != args["dataBase64"].get_ref<const std::string&>()) return 1;
    }
    if (i == 0) continue;
    reads.push_back(argument_read);
    parse.ours.push_back(payload_parse);
    parse.least.push_back(least_no_op);
    save.ours.push_back(ours_save);
    save.least.push_back(least_save);
    no_op.ours.push_back(ours_no_op);
    no_op.least.push_back(least_no_op);
  }

  const double s = median(save.ours), sl = median(save.least), n = median(no_op.ours),
               nl = median(no_op.least);
  std::printf(
      "save_image_to, 30 MiB base64 text, native part: %.1f ms, parse + decode + write once: %.1f ms, "
      "ratio %.3f (goal <= 1.5)\n",
      s, sl, s / sl);
  std::printf(
      "no-op command, 30 MiB argument, native part: %.1f ms, parse once: %.1f ms, ratio %.3f (goal <= 1.5)\n",
      n, nl, n / nl);
  std::printf("of these: the payload parse %.1f ms, the dispatcher's read of the 30 MiB argument %.1f ms\n",
              median(parse.ours), median(reads));
  bench::report_figure("save_image_to 30 MiB base64, native part", s, "parse + decode + one write", sl, "ms",
                       1.5);
  bench::report_figure("no-op command, 30 MiB argument, native part", n, "one parse", nl, "ms", 1.5);
  bench::report_figure("payload parse into the invoke's JSON value, 30 MiB argument", median(parse.ours),
                       "one parse", median(parse.least), "ms", std::nullopt);
  fs::remove_all(dir);
  return 0;
}
