// The installer start through the real ShellExecuteW: a recording stand-in
// installer receives exactly "/P /UPDATE /R /ARGS" and the program's own
// arguments, and the starting process ends with 0; a missing installer
// gives the system's error and the process goes on.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

#include "fw/system_windows.h"
#include "fw/updater/installer.h"
#include "test_support.h"

namespace {

using velloom::wintest::read_file;
using velloom::wintest::set_env;
using velloom::wintest::TempDir;
using velloom::wintest::unix_to_windows;

struct ProbeRun {
  // Left at this value when the probe never starts.
  DWORD exit_code = 0xFFFFFFFF;
  std::string out;
  std::string err;
};

HANDLE inheritable_file(const std::wstring& path) {
  // The TRUE member makes the handle inheritable, so the probe can write its output straight into
  // these files.
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  return CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &sa, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                     nullptr);
}

// Starts the probe with the given argument text and waits for it.
ProbeRun run_probe(const TempDir& dir, const std::string& args) {
  ProbeRun run;
  const std::wstring out = fw::win::to_wide(dir / "probe.out"), err = fw::win::to_wide(dir / "probe.err");
  HANDLE out_h = inheritable_file(out), err_h = inheritable_file(err);
  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  si.hStdOutput = out_h;
  si.hStdError = err_h;
  // The probe path is quoted so a path containing spaces stays one argument. Its Unix-style path
  // is converted to Windows form first.
  std::wstring line = L"\"" + fw::win::to_wide(unix_to_windows(VELLOOM_UPDATER_PROBE)) + L"\"";
  if (!args.empty()) line += L" " + fw::win::to_wide(args);
  PROCESS_INFORMATION pi{};
  const BOOL created =
      CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi);
  // The parent closes its copies right after the start, so only the probe holds the files while it
  // runs.
  CloseHandle(out_h);
  CloseHandle(err_h);
  if (!created) {
    ADD_FAILURE() << "probe not started: " << fw::win::error_text(GetLastError());
    return run;
  }
  // Waits up to 60 seconds. A probe still running then is killed with code 99 and the test fails.
  if (WaitForSingleObject(pi.hProcess, 60000) != WAIT_OBJECT_0) {
    TerminateProcess(pi.hProcess, 99);
    ADD_FAILURE() << "probe did not end";
  }
  GetExitCodeProcess(pi.hProcess, &run.exit_code);
  CloseHandle(pi.hProcess);
  CloseHandle(pi.hThread);
  // A missing output file reads as empty text.
  run.out = read_file(dir / "probe.out").value_or("");
  run.err = read_file(dir / "probe.err").value_or("");
  return run;
}

// Splits on '\n' and keeps any '\r'. A final newline adds no empty line: "a\nb\n" gives {"a","b"},
// while "\n\n" gives {"",""}.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

TEST(InstallerStart, InstallerReceivesTheUpdateArgumentsAndTheProcessEnds) {
  struct Case {
    const char* what;
    std::string probe_args;
    std::string expected_parameters;
    std::vector<std::string> expected_argv;
  };
  const Case cases[] = {
      {"no arguments", "", "/P /UPDATE /R /ARGS", {"/P", "/UPDATE", "/R", "/ARGS"}},
      {"plain and quoted arguments",
       "--flag \"two words\" 备份",
       "/P /UPDATE /R /ARGS --flag \"two words\" 备份",
       {"/P", "/UPDATE", "/R", "/ARGS", "--flag", "two words", "备份"}},
  };
  for (const auto& c : cases) {
    TempDir dir;
    const std::string record = dir / "installer.record";
    // Points the probe at the recording installer and tells it where to record, fresh for each
    // case.
    set_env("VELLOOM_TEST_INSTALLER", unix_to_windows(VELLOOM_TEST_INSTALLER));
    set_env("VELLOOM_INSTALLER_RECORD", record);
    const ProbeRun run = run_probe(dir, c.probe_args);
    EXPECT_EQ(run.exit_code, 0u) << c.what << ": " << run.err;
    // Without "still running" in the output, the probe ended after starting the installer.
    EXPECT_EQ(run.out.find("still running"), std::string::npos) << c.what;
    // The installer is started by the probe and may write its record after the probe has ended, so
    // the test waits for the file.
    ASSERT_TRUE(velloom::wintest::wait_until([&] { return velloom::wintest::exists(record); })) << c.what;
    const std::vector<std::string> lines = lines_of(read_file(record).value_or(""));
    ASSERT_FALSE(lines.empty()) << c.what;
    // The first recorded line is the parameter text. The lines after it are the argv the installer
    // received.
    EXPECT_EQ(lines[0], c.expected_parameters) << c.what;
    EXPECT_EQ(std::vector<std::string>(lines.begin() + 1, lines.end()), c.expected_argv) << c.what;
  }
}

TEST(InstallerStart, MissingInstallerReportsTheSystemErrorAndTheProcessGoesOn) {
  TempDir dir;
  set_env("VELLOOM_TEST_INSTALLER", dir / "missing-installer.exe");
  set_env("VELLOOM_INSTALLER_RECORD", dir / "never.record");
  const ProbeRun run = run_probe(dir, "--x");
  // Code 3 is the probe's exit when the start fails.
  EXPECT_EQ(run.exit_code, 3u) << run.err;
  // The probe's error output is the system text for the code, followed by CRLF.
  EXPECT_EQ(run.err, fw::win::error_text(ERROR_FILE_NOT_FOUND) + "\r\n");
  // Here "still running" must appear: the process goes on after the failed start.
  EXPECT_NE(run.out.find("still running"), std::string::npos);
  EXPECT_FALSE(velloom::wintest::exists(dir / "never.record"));
}

TEST(InstallerStart, ProgramArgumentsAndWindowsFolder) {
  // ctest starts each test with its filter: the arguments arrive without the program's name.
  const std::vector<std::string> args = fw::updater::current_process_args();
  ASSERT_FALSE(args.empty());
  // The first argument is not the test executable itself.
  EXPECT_FALSE(args[0].ends_with(".exe")) << args[0];
  bool has_filter = false;
  for (const auto& a : args) has_filter = has_filter || a.starts_with("--gtest_filter=");
  EXPECT_TRUE(has_filter);
  const std::optional<std::string> windows = fw::updater::windows_folder();
  ASSERT_TRUE(windows.has_value());
  // The Windows folder must match the SystemRoot environment variable.
  EXPECT_EQ(*windows, velloom::wintest::env("SystemRoot"));
  // An MSI package is run through msiexec under the Windows folder's System32, and that file must
  // really exist.
  const auto msi = fw::updater::installer_command(fw::updater::InstallerKind::WindowsInstaller,
                                                  "C:\\t\\u.msi", false, {}, windows);
  EXPECT_EQ(msi.file, *windows + "\\System32\\msiexec.exe");
  EXPECT_TRUE(velloom::wintest::exists(msi.file)) << msi.file;
}

}  // namespace
