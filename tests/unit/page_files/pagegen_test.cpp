// The page-file table generator run as a process over page folders made in a
// temporary folder: which keys a folder with symbolic links gives, and which
// folders stop the build, with what message.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <set>
#include <string>
#include <vector>

// The process environment, handed to posix_spawn so the generator runs with the same variables as
// the test.
extern char** environ;

namespace {

namespace fs = std::filesystem;

// A temporary folder for one test, removed with everything in it when the object is destroyed.
// Each case below builds its page folder here, so no two tests or cases share files.
class Scratch {
 public:
  Scratch() {
    std::string tmpl = (fs::temp_directory_path() / "velloom-pagegen-XXXXXX").string();
    // mkdtemp replaces the trailing XXXXXX in the writable buffer and creates the folder, so path_
    // is set only when the folder exists.
    if (mkdtemp(tmpl.data())) path_ = tmpl;
  }
  ~Scratch() {
    std::error_code ec;
    // This overload reports failure through ec rather than throwing, so the destructor cannot
    // throw.
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }
  // Writes a file below the folder, creating its parents.
  void write(const fs::path& rel, const std::string& content) const {
    // The parent folders are created first, since ofstream does not create them.
    fs::create_directories((path_ / rel).parent_path());
    std::ofstream(path_ / rel, std::ios::binary) << content;
  }
  // Makes a symbolic link at rel holding target exactly as given. A relative target resolves from
  // the link's own folder: "../../shared/img" placed at page/sub/deep/pictures leads to
  // page/shared/img.
  void link(const fs::path& target, const fs::path& rel) const {
    fs::create_directories((path_ / rel).parent_path());
    fs::create_symlink(target, path_ / rel);
  }

 private:
  fs::path path_;
};

// Reads the whole file as bytes. A file that cannot be opened gives an empty string.
std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// exit_code stays -1 unless the child was spawned, waited for, and ended by a normal exit. A
// signal or a failed spawn therefore fails both the 0 and the 1 checks.
struct GenRun {
  int exit_code = -1;
  std::string err;
};

// Runs the generator over `page` into `out`, stderr into a file beside it.
GenRun generate(const fs::path& page, const fs::path& out) {
  // Writing the error file beside the output, for example table.cpp.err, keeps it inside the
  // Scratch folder.
  const std::string err_file = out.string() + ".err";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // In the child, descriptor 2 (stderr) is opened on the error file and truncated, so each run's
  // messages start empty.
  posix_spawn_file_actions_addopen(&actions, 2, err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  const std::string input = page.string(), output = out.string();
  // VELLOOM_PAGEGEN is the generator's path, given at build time. The const_casts only satisfy
  // posix_spawn's char* array type. input and output must stay alive until the spawn.
  std::vector<char*> argv = {const_cast<char*>(VELLOOM_PAGEGEN), const_cast<char*>("--input"),
                             const_cast<char*>(input.c_str()),   const_cast<char*>("--output"),
                             const_cast<char*>(output.c_str()),  nullptr};
  pid_t pid;
  GenRun run;
  // posix_spawn (not posix_spawnp) takes the path as given, with no PATH search.
  if (posix_spawn(&pid, VELLOOM_PAGEGEN, &actions, nullptr, argv.data(), environ) == 0) {
    int status = 0;
    // Only a normal exit sets the code; WEXITSTATUS is meaningful only after WIFEXITED.
    if (waitpid(pid, &status, 0) == pid && WIFEXITED(status)) run.exit_code = WEXITSTATUS(status);
  }
  posix_spawn_file_actions_destroy(&actions);
  // The error file is read even when the spawn failed, which then gives whatever the file holds,
  // usually nothing.
  run.err = read_file(err_file);
  return run;
}

// The keys of a generated table: the string literal that opens each slot
// line ("    {" + literal + ", {kDataN, ...}"), escapes decoded.
std::set<std::string> keys_of(const std::string& source) {
  std::set<std::string> keys;
  // Parsing starts after the slot array's opening line. Output without it gives no keys, which
  // fails every key comparison below.
  const std::string start = "Entry kSlots[] = {\n";
  std::size_t at = source.find(start);
  if (at == std::string::npos) return keys;
  at += start.size();
  // Each slot line begins with four spaces, a brace and a quote. The first line that does not,
  // such as the closing "};", ends the loop.
  while (source.compare(at, 6, "    {\"") == 0) {
    std::size_t i = at + 6;
    std::string key;
    for (;;) {
      const char c = source[i];
      if (c == '"') {
        // A literal continued on the next line.
        if (source.compare(i, 7, "\"\n    \"") == 0) {
          // Skips the closing quote, newline, indent and opening quote, so "ab" followed by a
          // continued "cd" gives the key abcd.
          i += 7;
          continue;
        }
        // Any other quote ends the literal.
        break;
      }
      if (c == '\\') {
        // Every backslash is read as a three-digit octal escape: \101 gives 1*64 + 0*8 + 1 = 65,
        // the byte 'A'.
        key +=
            static_cast<char>((source[i + 1] - '0') * 64 + (source[i + 2] - '0') * 8 + (source[i + 3] - '0'));
        i += 4;
      } else {
        key += c;
        ++i;
      }
    }
    keys.insert(key);
    // Moves on to the start of the line after the literal's end.
    at = source.find('\n', i) + 1;
  }
  return keys;
}

// Links that resolve inside the page folder are followed, and each file gets a key from the path
// it is reached by, not from its target. One lib.js thus gives four keys: /shared/lib.js,
// /alias.js, /vendor/lib.js and /sub/through_a_link.js.
TEST(PageGenerator, LinksInsideTheFolderGiveKeysOfTheirOwnPaths) {
  Scratch s;
  const fs::path page = s.path() / "page";
  s.write("page/index.html", "<!DOCTYPE html>");
  s.write("page/shared/lib.js", "lib");
  s.write("page/shared/img/a.webp", "img");
  s.link("shared/lib.js", "page/alias.js");                  // a file, relative
  s.link(page / "shared", "page/vendor");                    // a folder, absolute
  s.link("../../shared/img", "page/sub/deep/pictures");      // a folder, up and down again
  // Its target path itself passes through the page/vendor folder link.
  s.link("../vendor/lib.js", "page/sub/through_a_link.js");  // a link to a path through a link
  fs::create_directories(page / "empty");                    // no file, no key
  const fs::path out = s.path() / "table.cpp";
  const GenRun run = generate(page, out);
  // On failure, the generator's stderr is printed with the assertion.
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(keys_of(read_file(out)),
            (std::set<std::string>{"/index.html", "/shared/lib.js", "/shared/img/a.webp", "/alias.js",
                                   "/vendor/lib.js", "/vendor/img/a.webp", "/sub/deep/pictures/a.webp",
                                   "/sub/through_a_link.js"}));
}

// Keys are taken relative to the link named as input: real/data/a.js gives /data/a.js.
TEST(PageGenerator, APageFolderThatIsALinkKeepsItsKeys) {
  Scratch s;
  s.write("real/index.html", "<!DOCTYPE html>");
  s.write("real/data/a.js", "a");
  s.link("real", "page");
  const fs::path out = s.path() / "table.cpp";
  const GenRun run = generate(s.path() / "page", out);
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(keys_of(read_file(out)), (std::set<std::string>{"/index.html", "/data/a.js"}));
}

TEST(PageGenerator, NamesThatNoRequestPathReachesAreAllowedOnlyWithoutFiles) {
  Scratch s;
  const fs::path page = s.path() / "page";
  s.write("page/index.html", "<!DOCTYPE html>");
  // A backslash folder with no file in it gives no key and no error. Compare the refused cases,
  // where a file sits under such a name.
  fs::create_directories(page / "empty\\folder");
  const fs::path out = s.path() / "table.cpp";
  const GenRun run = generate(page, out);
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(keys_of(read_file(out)), (std::set<std::string>{"/index.html"}));
}

// Folders that stop the build: the message names the path as written below
// the page folder and says why; no table is written.
TEST(PageGenerator, RefusedFoldersStopTheBuildNamingThePath) {
  // make adds files and links after index.html is written. named is the path below the page folder
  // that the message must show. reason is the fixed text after it; where it ends in ", to " or ":
  // ", what follows is not checked.
  struct Case {
    const char* what;
    std::function<void(const Scratch&)> make;
    std::string named;  // below the page folder
    std::string reason;
  };
  const Case cases[] = {
      {"a file link out of the folder",
       [](const Scratch& s) {
         s.write("outside/secret.js", "x");
         s.link(s.path() / "outside/secret.js", "page/sub/linked.js");
       },
       "sub/linked.js", "the link leads out of the page folder, to "},
      {"a relative file link out of the folder",
       [](const Scratch& s) {
         s.write("outside/sub/linked.js", "x");
         s.link("../../outside/sub/linked.js", "page/sub/linked.js");
       },
       "sub/linked.js", "the link leads out of the page folder, to "},
      {"a folder link out of the folder",
       [](const Scratch& s) {
         s.write("outside/a.js", "x");
         s.link("../outside", "page/vendor");
       },
       "vendor", "the link leads out of the page folder, to "},
      {"a link to the folder's parent", [](const Scratch& s) { s.link("..", "page/up"); }, "up",
       "the link leads out of the page folder, to "},
      {"a link reached through a linked folder that leads out",
       [](const Scratch& s) {
         s.write("outside/a.js", "x");
         s.link(s.path() / "outside/a.js", "page/z_lib/a.js");
         // The expected message names a_vendor/a.js, the path through this folder link, rather
         // than z_lib/a.js.
         s.link("z_lib", "page/a_vendor");
       },
       "a_vendor/a.js", "the link leads out of the page folder"},
      {"a link that resolves nowhere", [](const Scratch& s) { s.link("missing.js", "page/dangling.js"); },
       "dangling.js", "the link does not resolve: "},
      {"two links that lead to each other",
       [](const Scratch& s) {
         // Each link names the other, so neither resolves, and the message names a.js.
         s.link("b.js", "page/a.js");
         s.link("a.js", "page/b.js");
       },
       "a.js", "the link does not resolve: "},
      {"a link to the page folder itself", [](const Scratch& s) { s.link(".", "page/sub/self"); }, "sub/self",
       "the link leads back into a folder that holds it"},
      {"a link to the folder that holds it", [](const Scratch& s) { s.link("..", "page/sub/loop"); },
       "sub/loop", "the link leads back into a folder that holds it"},
      {"a loop through two linked folders",
       [](const Scratch& s) {
         // page/a/to_b leads to page/b, whose to_a leads back to page/a. The loop is named at
         // a/to_b/to_a.
         s.link("../b", "page/a/to_b");
         s.link("../a", "page/b/to_a");
       },
       "a/to_b/to_a", "the link leads back into a folder that holds it"},
      {"a backslash in a file name", [](const Scratch& s) { s.write("page/data\\ethnic.js", "x"); },
       "data\\ethnic.js", "no request path reaches this file: its path holds a backslash"},
      {"a backslash in a folder name", [](const Scratch& s) { s.write("page/a\\b/c.js", "x"); }, "a\\b/c.js",
       "no request path reaches this file: its path holds a backslash"},
      {"a file name that is not UTF-8", [](const Scratch& s) { s.write("page/caf\xE9.js", "x"); },
       "caf\\xE9.js", "no request path reaches this file: its path holds bytes that are not UTF-8"},
  };
  // A fresh Scratch per case keeps one case's files from changing another's result.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Scratch s;
    s.write("page/index.html", "<!DOCTYPE html>");
    c.make(s);
    const fs::path out = s.path() / "table.cpp";
    const GenRun run = generate(s.path() / "page", out);
    EXPECT_EQ(run.exit_code, 1);
    // The path is written as built here. For the non-UTF-8 case, named holds \xE9, so the message
    // must spell the byte 0xE9 as backslash, x, E9.
    const std::string expected =
        "velloom_pagegen: " + (s.path() / "page" / c.named).string() + ": " + c.reason;
    // Only the prefix is compared, since some reasons go on with text the test does not fix.
    EXPECT_EQ(run.err.substr(0, expected.size()), expected) << run.err;
    // The message must be exactly one line.
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    // A refused folder leaves no table behind.
    EXPECT_FALSE(fs::exists(out));
  }
}

}  // namespace
