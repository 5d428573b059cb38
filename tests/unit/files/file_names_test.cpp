/*
 * Pins down sanitize_file_name, is_forbidden_file_name_char and the path-join helpers with tables
 * of inputs and expected outputs. The sanitizer cases fix an order of steps. First, only the last
 * component after any drive, UNC or verbatim prefix is kept. Next, the nine forbidden characters
 * become underscores, Unicode white space is trimmed once, and trailing dots go. Finally, an
 * empty, "." or ".." result falls back to the caller's default. A randomized test then checks
 * invariants over generated names.
 */
#include "file_names.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "path_join.h"
#include "text.h"

namespace velloom {
namespace {

struct NameCase {
  std::string wanted;
  std::string expected;
};

TEST(SanitizeFileName, EdgeCases) {
  const NameCase cases[] = {
      {"C:\\Users\\me\\Pictures\\cat.png", "cat.png"},
      {"a/b\\c.png", "c.png"},
      {"x:cat.png", "cat.png"},
      {"photo:1?.png", "photo_1_.png"},
      {"作品<1>草稿?.png", "作品_1_草稿_.png"},
      {"  cat.png  ", "cat.png"},
      {"name...", "name"},
      {"a .", "a "},
      {".hidden", ".hidden"},
      {"cat.png/.", "cat.png"},
      {"..", "image.png"},
      {"...", "image.png"},
      {".", "image.png"},
      {"a/..", "image.png"},
      {"", "image.png"},
      {"   ", "image.png"},
      {"C:\\", "image.png"},
      {"two\twords", "two\twords"},
      {"???", "___"},
      {"|", "_"},
      {"*\"<>", "____"},
      // Separators: several in a row, at the end, "." components.
      {"a//b\\\\c.png//", "c.png"},
      {"dir/./cat.png/./", "cat.png"},
      {"a/../b.png", "b.png"},
      {"/", "image.png"},
      {"\\\\", "image.png"},
      {"./.", "image.png"},
      // Prefixes are no components.
      {"C:", "image.png"},
      {"C:.", "image.png"},
      {"z:/x/", "x"},
      {"1:cat.png", "1_cat.png"},
      {"\\\\server\\share\\cat.png", "cat.png"},
      {"\\\\server\\share", "image.png"},
      {"\\\\server\\share\\", "image.png"},
      {"\\\\server", "image.png"},
      {"\\\\?\\C:\\dir\\cat.png", "cat.png"},
      {"\\\\?\\C:", "image.png"},
      {"\\\\?\\UNC\\server\\share\\cat.png", "cat.png"},
      {"\\\\?\\UNC\\server\\share", "image.png"},
      {"\\\\?\\C:\\dir/cat.png", "dir_cat.png"},  // after a verbatim prefix only "\" separates
      {"\\\\.\\COM1", "image.png"},
      {"\\\\.\\pipe\\name", "name"},
      // White space: the Unicode set, trimmed once, before the dots go.
      {"\u3000\u00a0cat.png\u2028", "cat.png"},
      {"cat.png. ", "cat.png"},
      {"cat. .", "cat. "},
      {" . ", "image.png"},
      {"\u200bcat.png", "\u200bcat.png"},
      // Everything else stays: case, inner blanks, control and non-ASCII characters.
      {"My Cat.PNG", "My Cat.PNG"},
      {std::string("a\x01\x1f\x7f", 4), std::string("a\x01\x1f\x7f", 4)},
      {"CON", "CON"},
      {"ｆｕｌｌ．ｐｎｇ", "ｆｕｌｌ．ｐｎｇ"},
      {std::string(300, 'x'), std::string(300, 'x')},
  };
  for (const auto& c : cases) {
    // The second argument is the fallback name; the two checks after the loop show it is returned
    // as given, whatever the default.
    EXPECT_EQ(sanitize_file_name(c.wanted, "image.png"), c.expected) << "[" << c.wanted << "]";
  }
  EXPECT_EQ(sanitize_file_name("", "backup.json"), "backup.json");
  EXPECT_EQ(sanitize_file_name("a\\..", "backup.json"), "backup.json");
}

TEST(IsForbiddenFileNameChar, ExactlyTheNine) {
  const std::u32string forbidden = U"\\/:*?\"<>|";
  // Scans every code point below U+3000 and requires exactly the nine characters in forbidden to
  // be rejected. The later checks show that look-alikes such as the full-width colon stay allowed.
  for (char32_t c = 0; c < 0x3000; ++c) {
    EXPECT_EQ(is_forbidden_file_name_char(c), forbidden.find(c) != std::u32string::npos)
        << static_cast<unsigned>(c);
  }
  EXPECT_FALSE(is_forbidden_file_name_char(U'\uff1a'));  // full-width colon
  EXPECT_FALSE(is_forbidden_file_name_char(U'\u2215'));  // division slash
  EXPECT_FALSE(is_forbidden_file_name_char(U'\U0010FFFF'));
}

// Random names built from separators, forbidden characters, dots, white
// space, prefixes and ordinary text.
TEST(SanitizeFileName, ResultIsAlwaysOnePlainName) {
  const std::vector<std::string> pieces = {
      "/",     "\\", ":",   "*",      "?",      "\"",     "<",    ">",        "|",       ".",
      "..",    " ",  "\t",  "\u3000", "\u00a0", "\u2028", "C:",   "\\\\",     "\\\\?\\", "\\\\.\\",
      "UNC\\", "a",  "cat", ".png",   "作品",   "\u200b", "\x01", "\xe2\x80", "-"};
  // A fixed seed makes the 50000 generated names identical on every run, so a failure reproduces.
  // Each name joins 0 to 11 random pieces.
  std::mt19937 rng(31337);
  for (int round = 0; round < 50000; ++round) {
    std::string wanted;
    const int count = static_cast<int>(rng() % 12);
    for (int i = 0; i < count; ++i) wanted += pieces[rng() % pieces.size()];
    const std::string name = sanitize_file_name(wanted, "image.png");
    ASSERT_FALSE(name.empty()) << wanted;
    // The result is scanned byte by byte, so only ASCII forbidden characters can match here; bytes
    // of multi-byte UTF-8 sequences are all 0x80 or above.
    for (char c : name) ASSERT_FALSE(is_forbidden_file_name_char(static_cast<unsigned char>(c))) << wanted;
    ASSERT_NE(name.back(), '.') << wanted;
    ASSERT_NE(name, ".") << wanted;
    ASSERT_NE(name, "..") << wanted;
    ASSERT_FALSE(trim_white_space(name).empty()) << wanted;
    ASSERT_EQ(trim_white_space_start(name), name) << wanted;
    // A safe name stays as it is, unless dots uncovered white space at its end.
    if (trim_white_space_end(name) == name) {
      // Trimming runs once, before dots are removed, so "cat. ." yields "cat. " with a trailing
      // space. A second pass would trim that space, which is why idempotence is checked only when
      // no white space ends the name.
      ASSERT_EQ(sanitize_file_name(name, "image.png"), name) << wanted;
    }
  }
}

struct JoinCase {
  std::string folder, name, expected;
};

TEST(JoinPath, WindowsForm) {
  const JoinCase cases[] = {
      {"C:\\Users\\me\\Downloads", "cat.png", "C:\\Users\\me\\Downloads\\cat.png"},
      {"C:\\Users\\me\\Downloads\\", "cat.png", "C:\\Users\\me\\Downloads\\cat.png"},
      {"C:/Users/me/Pictures", "cat.png", "C:/Users/me/Pictures\\cat.png"},
      {"C:/Users/me/Pictures/", "cat.png", "C:/Users/me/Pictures/cat.png"},
      {"C:", "cat.png", "C:cat.png"},
      {"C:\\", "cat.png", "C:\\cat.png"},
      {"D:backup", "a.json", "D:backup\\a.json"},
      {"\\\\server\\share", "a.json", "\\\\server\\share\\a.json"},
      {"relative", ".a.json.tmp", "relative\\.a.json.tmp"},
      {"1:", "x", "1:\\x"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(join_path_windows(c.folder, c.name), c.expected) << c.folder;
    // The table shows three rules. A trailing "\\" or "/" on the folder is reused, not doubled. A
    // bare drive such as "C:" gets no separator, so the result stays drive-relative. "1:" is not a
    // drive and does get one.
    EXPECT_EQ(join_path(c.folder, c.name, '\\'), c.expected) << c.folder;
  }
}

TEST(JoinPath, PosixForm) {
  const JoinCase cases[] = {
      {"/home/me/Downloads", "cat.png", "/home/me/Downloads/cat.png"},
      {"/home/me/Downloads/", "cat.png", "/home/me/Downloads/cat.png"},
      {"/", "cat.png", "/cat.png"},
      {"dir\\", "cat.png", "dir\\/cat.png"},
      {"C:", "cat.png", "C:/cat.png"},
      {"rel/dir", ".a.json.tmp", "rel/dir/.a.json.tmp"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(join_path_posix(c.folder, c.name), c.expected) << c.folder;
    // In POSIX form only '/' counts as an existing separator, so "dir\\" still gets one and "C:"
    // is an ordinary folder name.
    EXPECT_EQ(join_path(c.folder, c.name, '/'), c.expected) << c.folder;
  }
}

}  // namespace
}  // namespace velloom
