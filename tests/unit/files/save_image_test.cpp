/*
 * Tests saving base64-encoded data into a folder. The fixture builds an app handle whose path
 * resolver is a TestPaths with its downloads folder inside a temp directory. Each test calls
 * save_image_to with folder text, a file name and encoded content. It then compares the answered
 * path, and the whole tree under the temp directory read back by testing::disk. The tests cover
 * numbered names for taken names, name cleanup, trimmed folder text, the downloads fallback,
 * folder creation, lenient decoding and the error texts. unique_file_path, numbered_name_parts and
 * numbered_name are also called directly.
 */
#include "commands/save_image.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "base64.h"
#include "disk.h"

namespace velloom {
namespace {

using testing::Disk;
using testing::TempDir;
using testing::TestPaths;

// Reinterprets the text's chars as bytes so file contents can be written as plain strings while
// save_image_to still receives base64, as a real request carries.
std::string b64(std::string_view content) {
  return base64_encode(std::span(reinterpret_cast<const std::uint8_t*>(content.data()), content.size()));
}

class SaveImage : public ::testing::Test {
 protected:
  // Members are built in declaration order, so tmp exists before its Downloads path is taken.
  // Tests change paths.downloads later, and the next save sees the change, as
  // EmptyFolderTextMeansDownloadsAskedAtEveryCall relies on.
  SaveImage() : app(nullptr, nullptr, nullptr, &paths) { paths.downloads = tmp / "Downloads"; }

  // Saves and expects success; returns the answered path.
  std::string save(const std::string& dir, const std::string& name, const std::string& content) {
    auto r = save_image_to(app, SaveFileRequest{dir, name, b64(content)});
    EXPECT_TRUE(r.ok()) << r.error();
    // On failure the EXPECT above has already recorded the error, and the empty string keeps the
    // caller's path comparison failing too.
    return r.ok() ? r.value() : std::string();
  }
  // Mirror of save: expects failure and returns the error text, or an empty string if the save
  // succeeded, in which case the streamed value shows the path it wrote.
  std::string fails(const std::string& dir, const std::string& name, const std::string& content) {
    auto r = save_image_to(app, SaveFileRequest{dir, name, b64(content)});
    EXPECT_FALSE(r.ok()) << r.value();
    // Returning the empty string on success makes the caller's comparison with the expected error
    // fail as well.
    return r.ok() ? std::string() : r.error();
  }

  // Root for everything the fixture writes; disk(tmp.path()) proves no other file appeared.
  TempDir tmp;
  // Resolver behind app: tests set downloads and read asked, the number of downloads lookups made.
  TestPaths paths;
  fw::AppHandle app;
};

// Each repeat of a taken name gets the next number, and no earlier file is overwritten; the disk
// check shows all three contents side by side.
TEST_F(SaveImage, SameNameThreeTimesGivesNumberedNames) {
  const std::string dir = tmp / "out";
  EXPECT_EQ(save(dir, "cat.png", "one"), dir + "/cat.png");
  EXPECT_EQ(save(dir, "cat.png", "two"), dir + "/cat_2.png");
  EXPECT_EQ(save(dir, "cat.png", "three"), dir + "/cat_3.png");
  EXPECT_EQ(testing::disk(dir), (Disk{{"cat.png", "one"}, {"cat_2.png", "two"}, {"cat_3.png", "three"}}));
}

// Each row gives a requested name, the name the first save gets after cleanup, and the name the
// second save gets. A name with no dot gains ".png" only when numbered, and a leading dot does not
// start an extension. A blank or white-space-only name becomes image.png, and only the part after
// the last slash or backslash is kept.
TEST_F(SaveImage, NumberedNamesOfOddNames) {
  struct Case {
    std::string name, first, second;
  };
  const Case cases[] = {
      {"photo", "photo", "photo_2.png"},
      {"archive.tar.gz", "archive.tar.gz", "archive.tar_2.gz"},
      {".png", ".png", ".png_2.png"},
      {"a.", "a", "a_2.png"},  // made safe first: the dot at the end goes
      {"", "image.png", "image_2.png"},
      {" \u3000 ", "image.png", "image_2.png"},
      {"x/y\\cat.jpeg", "cat.jpeg", "cat_2.jpeg"},
  };
  for (const auto& c : cases) {
    // A fresh folder per row, so one row's files never take another row's names.
    TempDir dir;
    EXPECT_EQ(save(dir.path(), c.name, "1"), dir / c.first) << c.name;
    EXPECT_EQ(save(dir.path(), c.name, "2"), dir / c.second) << c.name;
    EXPECT_EQ(testing::disk(dir.path()), (Disk{{c.first, "1"}, {c.second, "2"}})) << c.name;
  }
}

// Each row lists entries already present and the name a save of cat.png must get. It gets the bare
// name if free, else the lowest free number, filling gaps such as cat_2.png between cat.png and
// cat_3.png. Case is compared exactly.
TEST_F(SaveImage, FreeNamesAndGaps) {
  struct Case {
    std::vector<std::string> present;
    std::string expected;
  };
  const Case cases[] = {
      {{"cat_2.png"}, "cat.png"},
      {{"cat.png", "cat_3.png"}, "cat_2.png"},
      {{"cat.png", "cat_2.png", "cat_4.png"}, "cat_3.png"},
      {{"cat.png/"}, "cat_2.png"},  // a folder takes the name as well
      {{"Cat.png"}, "cat.png"},     // names on this file system differ by case
  };
  for (const auto& c : cases) {
    TempDir dir;
    Disk before;
    for (const auto& p : c.present) {
      // A trailing slash marks a folder to create; disk lists folders as "<dir>" under the name
      // without the slash.
      if (p.back() == '/') {
        ::mkdir((dir / p).c_str(), 0755);
        before[p.substr(0, p.size() - 1)] = "<dir>";
      } else {
        testing::write_file(dir / p, "old");
        before[p] = "old";
      }
    }
    EXPECT_EQ(save(dir.path(), "cat.png", "new"), dir / c.expected);
    // The expected tree is the old entries unchanged plus exactly one new file.
    Disk after = before;
    after[c.expected] = "new";
    EXPECT_EQ(testing::disk(dir.path()), after);
  }
}

// A symlink whose target is missing still holds its name, so the save goes to cat_2.png and the
// link is left as it was.
TEST_F(SaveImage, DanglingLinkTakesTheName) {
  const std::string dir = tmp / "links";
  ::mkdir(dir.c_str(), 0755);
  ASSERT_EQ(::symlink((tmp / "nowhere.png").c_str(), (dir + "/cat.png").c_str()), 0);
  EXPECT_EQ(save(dir, "cat.png", "x"), dir + "/cat_2.png");
  EXPECT_EQ(
      testing::disk(tmp.path()),
      (Disk{{"links", "<dir>"}, {"links/cat.png", "-> " + (tmp / "nowhere.png")}, {"links/cat_2.png", "x"}}));
}

// Empty or white-space-only folder text, including U+3000, means the downloads folder, looked up
// anew on each call. After downloads moves, the third save lands in Moved, asked counts all three
// lookups, and each missing downloads folder is created.
TEST_F(SaveImage, EmptyFolderTextMeansDownloadsAskedAtEveryCall) {
  EXPECT_EQ(save("", "a.png", "1"), tmp / "Downloads/a.png");
  EXPECT_EQ(save(" \t\u3000", "a.png", "2"), tmp / "Downloads/a_2.png");
  paths.downloads = tmp / "Moved";
  EXPECT_EQ(save("", "a.png", "3"), tmp / "Moved/a.png");
  EXPECT_EQ(paths.asked, 3);
  EXPECT_EQ(testing::disk(tmp.path()), (Disk{{"Downloads", "<dir>"},
                                             {"Downloads/a.png", "1"},
                                             {"Downloads/a_2.png", "2"},
                                             {"Moved", "<dir>"},
                                             {"Moved/a.png", "3"}}));
}

// Surrounding white space, including U+00A0 and a newline, is trimmed from the folder. A trailing
// slash gives no double slash, and a given folder never triggers a downloads lookup.
TEST_F(SaveImage, FolderTextIsTrimmedAndJoinedOnce) {
  const std::string dir = tmp / "pics";
  EXPECT_EQ(save("  " + dir + "\u00a0\n", "a.png", "1"), dir + "/a.png");
  EXPECT_EQ(save(dir + "/", "b.png", "2"), dir + "/b.png");
  EXPECT_EQ(paths.asked, 0);
  EXPECT_EQ(testing::disk(tmp.path()), (Disk{{"pics", "<dir>"}, {"pics/a.png", "1"}, {"pics/b.png", "2"}}));
}

// Every missing folder on the way to the target is created, three levels here.
TEST_F(SaveImage, MissingNestedFoldersAreCreated) {
  const std::string dir = tmp / "a/b/c";
  EXPECT_EQ(save(dir, "x.png", "data"), dir + "/x.png");
  EXPECT_EQ(testing::disk(tmp.path()),
            (Disk{{"a", "<dir>"}, {"a/b", "<dir>"}, {"a/b/c", "<dir>"}, {"a/b/c/x.png", "data"}}));
}

// Rows of base64 input and the bytes written. Empty input writes an empty file, a newline is
// skipped, and characters outside the alphabet are dropped. Padding mid-input does not stop
// decoding: "QQ==QUJD" gives "A" then "ABC". Every row succeeds.
TEST_F(SaveImage, BytesAreDecodedLeniently) {
  struct Case {
    std::string data, content;
  };
  const Case cases[] = {{"", ""}, {"QUJD\nRA==", "ABCD"}, {"!!!!", ""}, {"QQ==QUJD", "AABC"}};
  for (const auto& c : cases) {
    TempDir dir;
    auto r = save_image_to(app, SaveFileRequest{dir.path(), "f.bin", c.data});
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r.value(), dir / "f.bin");
    EXPECT_EQ(testing::disk(dir.path()), (Disk{{"f.bin", c.content}})) << c.data;
  }
}

// Each row must fail with the exact text shown: folder creation and file writing have separate
// prefixes, followed by the system message and errno. Rows cover a folder path that is an existing
// file, a path through that file, a NUL in the name or folder, and a 256-byte name component.
TEST_F(SaveImage, Failures) {
  testing::write_file(tmp / "file", "keep");
  struct Case {
    std::string dir, name, error;
  };
  const Case cases[] = {
      {tmp / "file", "cat.png", "创建目录失败: File exists (os error 17)"},
      {tmp / "file/sub", "cat.png", "创建目录失败: Not a directory (os error 20)"},
      {tmp / "ok", std::string("cat\0.png", 8), "写入文件失败: Invalid argument (os error 22)"},
      {tmp / "ok", std::string(256, 'n'), "写入文件失败: File name too long (os error 36)"},
      {tmp / "new/" + std::string(256, 'd') + "/x", "cat.png",
       "创建目录失败: File name too long (os error 36)"},
      {std::string("ok\0/x", 5), "cat.png", "创建目录失败: Invalid argument (os error 22)"},
  };
  for (const auto& c : cases) EXPECT_EQ(fails(c.dir, c.name, "data"), c.error) << c.dir;
  // Folders made before a failure stay; nothing else was written.
  EXPECT_EQ(testing::disk(tmp.path()), (Disk{{"file", "keep"}, {"ok", "<dir>"}, {"new", "<dir>"}}));
}

// With downloads unknown, either absent or empty, folder text " " trims to empty and the save
// fails with the resolver error, writing nothing.
TEST_F(SaveImage, UnresolvedDownloadsFolder) {
  struct Case {
    std::optional<std::string> downloads;
  };
  for (const auto& c : {Case{std::nullopt}, Case{std::string()}}) {
    paths.downloads = c.downloads;
    EXPECT_EQ(fails(" ", "cat.png", "data"), "取系统下载目录失败: unknown path");
  }
  EXPECT_EQ(testing::disk(tmp.path()), Disk{});
}

// Fills cat.png and cat_2.png through cat_9999.png so no candidate is free. unique_file_path then
// answers nullopt, the save fails with a message naming the range, and every file keeps its
// content. Freeing cat_9999.png afterwards shows the highest number is still tried.
TEST_F(SaveImage, AllNumberedNamesTakenOverwritesNothing) {
  const std::string dir = tmp / "full";
  ::mkdir(dir.c_str(), 0755);
  Disk before{{"cat.png", "0"}};
  testing::write_file(dir + "/cat.png", "0");
  for (int n = 2; n <= 9999; ++n) {
    const std::string name = "cat_" + std::to_string(n) + ".png";
    testing::write_file(dir + "/" + name, std::to_string(n));
    before[name] = std::to_string(n);
  }
  EXPECT_EQ(unique_file_path(dir, "cat.png"), std::nullopt);
  EXPECT_EQ(fails(dir, "cat.png", "new"),
            "写入文件失败: cat.png 及 cat_2.png 至 cat_9999.png 均已存在，未覆盖任何文件");
  EXPECT_EQ(testing::disk(dir), before);

  // The last free number is still found.
  ::unlink((dir + "/cat_9999.png").c_str());
  EXPECT_EQ(save(dir, "cat.png", "new"), dir + "/cat_9999.png");
}

// numbered_name_parts splits at the last dot, except a leading dot, which stays in the stem. A
// name with no dot gets "png" as its extension, and a trailing dot leaves an empty extension.
// numbered_name joins stem, "_", number, "." and extension.
TEST(UniqueFilePath, NameParts) {
  struct Case {
    std::string name, stem, extension;
  };
  const Case cases[] = {
      {"cat.png", "cat", "png"}, {"photo", "photo", "png"}, {"archive.tar.gz", "archive.tar", "gz"},
      {".png", ".png", "png"},   {"a.b.", "a.b", ""},       {"作品_1.webp", "作品_1", "webp"},
  };
  for (const auto& c : cases) {
    const NameParts p = numbered_name_parts(c.name);
    EXPECT_EQ(p.stem, c.stem) << c.name;
    EXPECT_EQ(p.extension, c.extension) << c.name;
  }
  EXPECT_EQ(numbered_name({"cat", "png"}, 2), "cat_2.png");
  EXPECT_EQ(numbered_name({"cat", "png"}, 9999), "cat_9999.png");
}

}  // namespace
}  // namespace velloom
