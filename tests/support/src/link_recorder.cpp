/*
 * Installs a shell script as the default handler for the given link schemes and reads back what it
 * recorded. The constructor writes the script, a desktop entry that runs it with the link, and a
 * mimeapps.list that maps each scheme to that entry. Each launch writes "<pid>.part" under out_dir
 * and then renames it to "<pid>.txt", so records() and next_record() only ever list ".txt" files
 * and never see a half-written record.
 */
#include "velloom/test/link_recorder.h"

#include <fstream>
#include <system_error>
#include <thread>

namespace velloom::test {
namespace {

namespace fs = std::filesystem;

// Used both as the entry's file name and as the value in mimeapps.list, so the two always match.
constexpr const char* kEntry = "fw-test-recorder.desktop";

std::vector<std::string> read_lines(const fs::path& file) {
  std::ifstream in(file);
  std::vector<std::string> lines;
  std::string line;
  while (std::getline(in, line)) lines.push_back(line);
  return lines;
}

// The finished records: the script writes "<pid>.part" and renames it.
std::vector<fs::path> finished(const fs::path& dir) {
  std::vector<fs::path> out;
  std::error_code ec;
  // The error_code overload means a missing or unreadable folder gives an empty list instead of
  // throwing.
  for (const auto& e : fs::directory_iterator(dir, ec))
    if (e.path().extension() == ".txt") out.push_back(e.path());
  return out;
}

}  // namespace

LinkRecorder::LinkRecorder(const fs::path& data_home, const fs::path& config_home, const fs::path& out_dir,
                           const std::vector<std::string>& schemes)
    : out_dir_(out_dir) {
  fs::create_directories(data_home / "applications");
  fs::create_directories(config_home);
  fs::create_directories(out_dir);
  fs::path script = data_home / "fw-test-recorder.sh";
  {
    std::ofstream s(script);
    s << "#!/bin/sh\nf=\"" << out_dir.string() << "/$$\"\n"
      << "printf '%s\\n' \"$#\" \"$@\" > \"$f.part\"\n"
      << "mv \"$f.part\" \"$f.txt\"\n";
  }
  // Without the execute bit the desktop entry could not run the script.
  fs::permissions(script, fs::perms::owner_all);
  std::string mime_types;
  // For {"https", "mailto"} this gives "x-scheme-handler/https;x-scheme-handler/mailto;".
  for (const auto& s : schemes) mime_types += "x-scheme-handler/" + s + ";";
  {
    std::ofstream d(data_home / "applications" / kEntry);
    d << "[Desktop Entry]\nType=Application\nName=Recorder\nExec=" << script.string()
      << " %u\nMimeType=" << mime_types << "\nNoDisplay=true\n";
  }
  std::ofstream m(config_home / "mimeapps.list");
  m << "[Default Applications]\n";
  for (const auto& s : schemes) m << "x-scheme-handler/" << s << "=" << kEntry << "\n";
}

std::vector<std::vector<std::string>> LinkRecorder::records() const {
  std::vector<std::vector<std::string>> out;
  for (const auto& file : finished(out_dir_)) out.push_back(read_lines(file));
  return out;
}

std::optional<std::vector<std::string>> LinkRecorder::next_record(std::chrono::milliseconds limit) {
  auto until = std::chrono::steady_clock::now() + limit;
  while (true) {
    auto files = finished(out_dir_);
    if (!files.empty()) {
      auto lines = read_lines(files.front());
      std::error_code ec;
      // Removing the file keeps the same record from being returned by a later call. A failed
      // removal is ignored.
      fs::remove(files.front(), ec);
      return lines;
    }
    if (std::chrono::steady_clock::now() >= until) return std::nullopt;
    // Polls every 20 ms until a record appears or the deadline passes. The folder is checked at
    // least once even when limit is zero.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

}  // namespace velloom::test
