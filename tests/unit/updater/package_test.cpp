/*
 * Tests how an update package is recognised by its first bytes, how an installer is found inside a
 * zip, and how prepare_installer writes it to disk. It also tests how the installer command line
 * is built and quoted for Windows, and what the system starter and argument reader do on this
 * platform. Each test makes its own temporary folder, builds zips there with make_zip, and checks
 * the results against tables of cases.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "fw/updater/installer.h"
#include "fw/updater/package.h"
#include "test_support.h"
#include "zip_maker.h"

namespace fw::updater {
namespace {

using namespace updater_test;

// Eight lead bytes followed by a body. The case that keeps only seven of them is not recognised,
// so all eight are needed.
const std::string kMsi = std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8) + "msi body";

// Lists every regular file under root as a path relative to it, with forward slashes, sorted. The
// comparison therefore depends on neither directory iteration order nor the platform's separator.
std::vector<std::string> files_under(const fs::path& root) {
  std::vector<std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(root))
    if (e.is_regular_file()) out.push_back(fs::relative(e.path(), root).generic_string());
  std::sort(out.begin(), out.end());
  return out;
}

TEST(PackageKind, ByFirstBytes) {
  TempDir dir;
  struct Case {
    const char* name;
    std::string bytes;
    PackageKind kind;
  };
  // The two bytes MZ are enough for a program, but a single byte or lower case is not. An archive
  // made only of the 4-byte marker and 18 zero bytes still counts as a zip.
  const Case cases[] = {
      {"program", "MZ\x90\x00rest", PackageKind::Program},
      {"just MZ", "MZ", PackageKind::Program},
      {"msi", kMsi, PackageKind::WindowsInstaller},
      {"msi cut short", kMsi.substr(0, 7), PackageKind::Unknown},
      {"zip", make_zip(dir.path(), {{"a.txt", "x"}}), PackageKind::Zip},
      {"empty zip", std::string("PK\x05\x06", 4) + std::string(18, '\0'), PackageKind::Zip},
      {"lower-case mz", "mz", PackageKind::Unknown},
      {"text", "#!/bin/sh\n", PackageKind::Unknown},
      {"empty", "", PackageKind::Unknown},
      {"one byte", "M", PackageKind::Unknown},
  };
  for (const Case& c : cases) EXPECT_EQ(detect_package_kind(bytes_of(c.bytes)), c.kind) << c.name;
}

TEST(ZipInstaller, FirstExeOrMsiEntryInArchiveOrder) {
  TempDir dir;
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> entries;
    std::string found;  // empty: fails
    InstallerKind kind = InstallerKind::Program;
  };
  // Extensions match regardless of case. Entries ending in a slash are folders and are skipped
  // even when named like an installer, and a bare .exe has no name. One unsafe path anywhere in
  // the archive fails the search, even after an installer was already found.
  const Case cases[] = {
      {"exe", {{"readme.txt", "r"}, {"setup.exe", "MZ"}}, "setup.exe"},
      {"msi first", {{"app.msi", "m"}, {"setup.exe", "MZ"}}, "app.msi", InstallerKind::WindowsInstaller},
      {"upper-case extension", {{"SETUP.EXE", "MZ"}}, "SETUP.EXE"},
      {"in a folder", {{"bin/", ""}, {"bin/tool.exe", "MZ"}}, "bin/tool.exe"},
      {"folder named like an installer is skipped",
       {{"x.exe/", ""}, {"x.exe/a.msi", "m"}},
       "x.exe/a.msi",
       InstallerKind::WindowsInstaller},
      {"no installer", {{"readme.txt", "r"}, {"setup.exe.txt", "t"}}, ""},
      {"extension only", {{".exe", "MZ"}}, ""},
      {"unsafe name", {{"../evil.exe", "MZ"}}, ""},
      {"unsafe name after the installer", {{"setup.exe", "MZ"}, {"a/../../x", "x"}}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string zip = make_zip(dir.path(), c.entries);
    auto e = find_zip_installer(bytes_of(zip));
    if (c.found.empty()) {
      EXPECT_FALSE(e.ok());
    } else {
      ASSERT_TRUE(e.ok()) << e.error();
      EXPECT_EQ(e->name, c.found);
      EXPECT_EQ(e->kind, c.kind);
    }
  }
  // A local-header marker followed by junk is not a readable archive.
  EXPECT_FALSE(find_zip_installer(bytes_of("PK\x03\x04 broken")).ok());
}

TEST(PrepareInstaller, WritesTheInstallerOnlyForKnownKinds) {
  TempDir dir;
  fs::path root = dir.path() / "tmp";
  fs::create_directories(root);

  auto exe = prepare_installer(bytes_of("MZ program"), root);
  ASSERT_TRUE(exe.ok()) << exe.error();
  EXPECT_EQ(exe->kind, InstallerKind::Program);
  EXPECT_EQ(exe->path.extension(), ".exe");
  EXPECT_EQ(read_file(exe->path), "MZ program");
  // The installer lands in a new folder made directly under root, not in root itself.
  EXPECT_EQ(exe->path.parent_path(), exe->folder);
  EXPECT_EQ(exe->folder.parent_path(), root);

  auto msi = prepare_installer(bytes_of(kMsi), root);
  ASSERT_TRUE(msi.ok()) << msi.error();
  EXPECT_EQ(msi->kind, InstallerKind::WindowsInstaller);
  EXPECT_EQ(msi->path.extension(), ".msi");
  EXPECT_EQ(read_file(msi->path), kMsi);

  std::string zip = make_zip(dir.path(), {{"docs/readme.txt", "r"}, {"pkg/Setup.exe", "MZ zipped"}});
  auto z = prepare_installer(bytes_of(zip), root);
  ASSERT_TRUE(z.ok()) << z.error();
  EXPECT_EQ(z->kind, InstallerKind::Program);
  // A zip is extracted whole, keeping its folders, and path points at the installer inside that
  // copy.
  EXPECT_EQ(z->path, z->folder / "pkg" / "Setup.exe");
  EXPECT_EQ(read_file(z->path), "MZ zipped");
  EXPECT_EQ(files_under(z->folder), (std::vector<std::string>{"docs/readme.txt", "pkg/Setup.exe"}));

  // Failures write nothing at all.
  fs::path clean = dir.path() / "clean";
  fs::create_directories(clean);
  auto unknown = prepare_installer(bytes_of("#!/bin/sh\necho hi\n"), clean);
  ASSERT_FALSE(unknown.ok());
  EXPECT_EQ(unknown.error(), "invalid updater binary format");
  auto no_installer = prepare_installer(bytes_of(make_zip(dir.path(), {{"readme.txt", "r"}})), clean);
  ASSERT_FALSE(no_installer.ok());
  auto unsafe =
      prepare_installer(bytes_of(make_zip(dir.path(), {{"setup.exe", "MZ"}, {"../x", "x"}})), clean);
  ASSERT_FALSE(unsafe.ok());
  // Checked once after all three failures (unknown bytes, a zip without an installer, a zip with
  // an unsafe name), so none of them may have left anything behind.
  EXPECT_TRUE(fs::is_empty(clean));
}

TEST(InstallerCommandLine, QuotingOfOneArgument) {
  struct Case {
    std::string in, out;
  };
  const Case cases[] = {
      {"plain", "plain"},
      {"", "\"\""},
      {"a b", "\"a b\""},
      {"tab\there", "\"tab\there\""},
      {"say \"hi\"", "\"say \\\"hi\\\"\""},
      {"C:\\dir\\", "C:\\dir\\"},
      {"C:\\my dir\\", "\"C:\\my dir\\\\\""},
      {"a\\\"b", "\"a\\\\\\\"b\""},
      {"--flag=1", "--flag=1"},
      {"墨 屿", "\"墨 屿\""},
  };
  for (const Case& c : cases) EXPECT_EQ(quote_windows_argument(c.in), c.out) << c.in;
}

TEST(InstallerCommandLine, Table) {
  const std::vector<std::string> none;
  const std::vector<std::string> args = {"--open", "C:\\My Files\\a.png"};
  struct Case {
    const char* name;
    InstallerKind kind;
    std::string path;
    bool restart;
    std::vector<std::string> args;
    std::optional<std::string> windir;
    InstallerCommand expected;
  };
  // An exe gets /P /UPDATE, plus /R /ARGS and the quoted arguments when restarting; without
  // restart the arguments are dropped. An msi runs msiexec.exe from System32 under the Windows
  // folder, and a trailing backslash on that folder is not doubled. An empty or missing folder
  // leaves a bare msiexec.exe.
  const Case cases[] = {
      {"exe, no restart",
       InstallerKind::Program,
       "C:\\Temp\\u\\installer.exe",
       false,
       args,
       "C:\\Windows",
       {"C:\\Temp\\u\\installer.exe", "/P /UPDATE"}},
      {"exe, restart, no args",
       InstallerKind::Program,
       "C:\\Temp\\u\\installer.exe",
       true,
       none,
       "C:\\Windows",
       {"C:\\Temp\\u\\installer.exe", "/P /UPDATE /R /ARGS"}},
      {"exe, restart, args",
       InstallerKind::Program,
       "C:\\Temp Dir\\installer.exe",
       true,
       args,
       std::nullopt,
       {"C:\\Temp Dir\\installer.exe", "/P /UPDATE /R /ARGS --open \"C:\\My Files\\a.png\""}},
      {"msi, no restart",
       InstallerKind::WindowsInstaller,
       "C:\\Temp\\u\\installer.msi",
       false,
       args,
       "C:\\Windows",
       {"C:\\Windows\\System32\\msiexec.exe", "/i C:\\Temp\\u\\installer.msi /passive /promptrestart"}},
      {"msi, restart, no args",
       InstallerKind::WindowsInstaller,
       "C:\\Temp\\u\\installer.msi",
       true,
       none,
       "C:\\Windows\\",
       {"C:\\Windows\\System32\\msiexec.exe",
        "/i C:\\Temp\\u\\installer.msi /passive /promptrestart AUTOLAUNCHAPP=True LAUNCHAPPARGS="}},
      {"msi, restart, args, path with a blank",
       InstallerKind::WindowsInstaller,
       "C:\\Users\\A B\\installer.msi",
       true,
       args,
       "D:\\WINNT",
       {"D:\\WINNT\\System32\\msiexec.exe",
        "/i \"C:\\Users\\A B\\installer.msi\" /passive /promptrestart AUTOLAUNCHAPP=True "
        "LAUNCHAPPARGS=\"--open \"\"C:\\My Files\\a.png\"\"\""}},
      {"msi, one plain arg",
       InstallerKind::WindowsInstaller,
       "C:\\t\\i.msi",
       true,
       {"--x"},
       "C:\\Windows",
       {"C:\\Windows\\System32\\msiexec.exe",
        "/i C:\\t\\i.msi /passive /promptrestart AUTOLAUNCHAPP=True LAUNCHAPPARGS=--x"}},
      {"msi, no Windows folder",
       InstallerKind::WindowsInstaller,
       "C:\\t\\i.msi",
       false,
       none,
       std::nullopt,
       {"msiexec.exe", "/i C:\\t\\i.msi /passive /promptrestart"}},
      {"msi, empty Windows folder",
       InstallerKind::WindowsInstaller,
       "C:\\t\\i.msi",
       false,
       none,
       "",
       {"msiexec.exe", "/i C:\\t\\i.msi /passive /promptrestart"}},
  };
  // For msi, LAUNCHAPPARGS holds the arguments joined as on a command line, then quoted once more
  // with their inner quotes doubled. A single plain argument stays unquoted, and no arguments give
  // an empty value.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    InstallerCommand got = installer_command(c.kind, c.path, c.restart, c.args, c.windir);
    EXPECT_EQ(got.file, c.expected.file);
    EXPECT_EQ(got.parameters, c.expected.parameters);
  }
}

TEST(InstallerSystem, LinuxCannotStartWindowsInstallers) {
  auto starter = system_installer_starter();
  Status s = starter->start({"/tmp/none/installer.exe", "/P /UPDATE"});
  ASSERT_FALSE(s.ok());
  // The expected text is the system message for ENOEXEC followed by (os error N), where N is
  // ENOEXEC's number; windows_folder must have no value on this platform.
  EXPECT_EQ(s.error(), std::string(std::strerror(ENOEXEC)) + " (os error " + std::to_string(ENOEXEC) + ")");
  EXPECT_FALSE(windows_folder().has_value());
}

TEST(InstallerSystem, ProcessArgumentsWithoutTheProgramName) {
  // A helper program prints what the reader returns, one argument a line.
  TempDir dir;
  fs::path out = dir.path() / "args.txt";
  // Each argument is wrapped in single quotes for the shell, so blanks, double quotes and the
  // empty argument reach the helper unchanged. The output path is itself the first argument, which
  // is why it is the first expected line and the program name is not.
  std::string cmd = std::string("'") + PRINT_ARGS_PROGRAM + "' '" + out.string() +
                    "' plain 'with blank' '' '--opt=\"q\"' '墨屿鹿'";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  // The empty argument shows up as an empty line between with blank and --opt.
  EXPECT_EQ(read_file(out), out.string() + "\nplain\nwith blank\n\n--opt=\"q\"\n墨屿鹿\n");
}

}  // namespace
}  // namespace fw::updater
