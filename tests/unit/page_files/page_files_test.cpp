/*
 * Tests the embedded page files end to end. A PageTable holds compressed entries placed by
 * build_layout using slots, displacements and a seed; EmbeddedAssets reads entries through that
 * table and decompresses them with brotli. serve_page_file turns a request URL into a key, looks
 * it up, picks a content type, and builds a response with Content-Type,
 * Access-Control-Allow-Origin and, for HTML pages, the given Content-Security-Policy. The tests
 * show the lookup order: the exact key, then key plus ".html", then key plus "/index.html", then
 * index.html, and a 500 text response when even that is missing. The fixtures are the compiled
 * table of the fixture folder, a table without index.html, and a table built from a folder with
 * symbolic links.
 */
#include "page_files.h"

#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "fw/context.h"

namespace velloom {
// Declared here so the tests can reach these tables; their files are compared with kNoIndexFixture
// and kLinkedSource.
const PageTable& no_index_page_table();
const PageTable& linked_page_table();
}  // namespace velloom

namespace {

namespace fs = std::filesystem;
using velloom::PageEntry;
using velloom::PageTable;

// The compiled table must hold exactly the files of kFixture, byte for byte.
const fs::path kFixture = fs::path(VELLOOM_SOURCE_DIR) / "tests/unit/page_files/fixture";
const fs::path kNoIndexFixture = fs::path(VELLOOM_SOURCE_DIR) / "tests/unit/page_files/fixture_no_index";
const fs::path kLinkedSource = fs::path(VELLOOM_SOURCE_DIR) / "tests/unit/page_files/fixture_linked";
// HTML responses must carry this text unchanged in the Content-Security-Policy header.
constexpr std::string_view kPolicy =
    "default-src 'self'; script-src 'self' 'unsafe-inline'; object-src 'none'; base-uri 'self'";

// Binary mode keeps the bytes exactly as stored, for byte-for-byte comparison with response
// bodies.
std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string text(const std::vector<std::uint8_t>& v) {
  return {v.begin(), v.end()};
}
// A view over the string's bytes with no copy, valid only while s lives.
std::span<const std::uint8_t> bytes(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// Every file of a folder by its key.
std::map<std::string, std::string> files_of(const fs::path& root) {
  // Keys are "/" plus the path relative to root with forward slashes; root/data/x.js gives
  // "/data/x.js", the same form the table uses.
  std::map<std::string, std::string> files;
  for (const auto& e : fs::recursive_directory_iterator(root))
    if (e.is_regular_file()) files["/" + fs::relative(e.path(), root).generic_string()] = read_file(e.path());
  return files;
}

std::string brotli(std::string_view data) {
  // The buffer is the library's bound plus slack. n carries the capacity in and the written size
  // out, and resize trims the buffer to it. 5 is the quality and 22 the log2 window size.
  std::string out(BrotliEncoderMaxCompressedSize(data.size()) + 16, '\0');
  std::size_t n = out.size();
  EXPECT_TRUE(BrotliEncoderCompress(5, 22, BROTLI_MODE_GENERIC, data.size(),
                                    reinterpret_cast<const std::uint8_t*>(data.data()), &n,
                                    reinterpret_cast<std::uint8_t*>(out.data())));
  out.resize(n);
  return out;
}

// A table laid out at run time, owning its keys and data.
struct OwnedTable {
  // size is the declared decompressed length, which the corruption tests set on purpose to
  // disagree with data.
  struct Item {
    std::string key, data;
    std::size_t size;
  };
  std::vector<Item> items;
  // Each slot holds a span into its item's data string, so items must stay untouched for as long
  // as the table is used.
  std::vector<PageEntry> slots;
  std::vector<std::uint32_t> displacements;
  PageTable table;

  // build_layout gives each key its slot index, plus the displacements and seed that find uses to
  // reach that slot. Entries are stored at layout->slot[i] in the order it chose. If the layout
  // fails, for example on duplicate keys, the test fails and table keeps its default, empty state.
  explicit OwnedTable(std::vector<Item> in) : items(std::move(in)) {
    std::vector<std::string_view> keys;
    for (const auto& i : items) keys.push_back(i.key);
    auto layout = wlib::page_table::build_layout(keys);
    EXPECT_TRUE(layout.has_value());
    if (!layout) return;
    slots.resize(items.size());
    for (std::size_t i = 0; i < items.size(); ++i)
      slots[layout->slot[i]] = PageEntry{items[i].key, bytes(items[i].data), items[i].size};
    displacements = layout->displacements;
    table = PageTable(slots, displacements, layout->seed);
  }
};

// A well-formed entry: brotli data and the true decompressed size.
OwnedTable::Item good(std::string key, std::string_view content) {
  return {std::move(key), brotli(content), content.size()};
}

// Sets only the URL; the method, headers and body keep their defaults.
fw::PageResponse serve(const fw::AssetSource& assets, std::string url) {
  fw::PageRequest request;
  request.url = std::move(url);
  return velloom::serve_page_file(assets, request, kPolicy);
}

// Lists every entry through for_each, then checks each fixture file. get must decompress to the
// file's content, and the compiled table must find the key with the file's size and the same
// compressed bytes for_each listed. No entry may carry CSP hashes. Equal counts plus every fixture
// key being present mean the two key sets are equal.
TEST(PageTable, CompiledTableHoldsEveryFileOfTheFolder) {
  const auto assets = velloom::make_embedded_assets();
  const auto expected = files_of(kFixture);
  std::map<std::string, std::string> listed;
  assets.for_each([&](std::string_view key, std::span<const std::uint8_t> compressed) {
    listed[std::string(key)] = std::string(compressed.begin(), compressed.end());
  });
  ASSERT_EQ(listed.size(), expected.size());
  for (const auto& [key, content] : expected) {
    SCOPED_TRACE(key);
    ASSERT_TRUE(listed.count(key));
    const auto got = assets.get(key);
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(text(*got), content);
    const PageEntry* e = velloom::compiled_page_table().find(key);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->key, key);
    EXPECT_EQ(e->size, content.size());
    EXPECT_EQ(std::string(e->compressed.begin(), e->compressed.end()), listed[key]);
    EXPECT_TRUE(assets.csp_hashes(key).empty());
  }
  EXPECT_TRUE(assets.csp_hashes("").empty());
}

TEST(PageTable, CompiledTableRejectsOtherKeys) {
  const auto& table = velloom::compiled_page_table();
  // Lookup is exact: no case folding, no added or removed slashes, no prefix or suffix match.
  for (std::string_view key : {"", "/", "index.html", "/index.htm", "/index.html/", "/Index.html",
                               "/INDEX.HTML", "/core.jsx", "/core.j", "//core.js", "/data", "/data/",
                               "/showcase/img", "/showcase/img/tag01.WEBP", "\\core.js"}) {
    SCOPED_TRACE(key);
    EXPECT_EQ(table.find(key), nullptr);
  }
  // The 9-byte view holds "/core.js" followed by a NUL, so the first 8 bytes alone must not make
  // it match.
  EXPECT_EQ(table.find(std::string_view("/core.js\0", 9)), nullptr);
  const auto assets = velloom::make_embedded_assets();
  EXPECT_FALSE(assets.get("/Core.js").has_value());
}

// A default table has no entries, and even the empty key is not found.
TEST(PageTable, EmptyFolderGivesEmptyTable) {
  const PageTable empty;
  EXPECT_EQ(empty.size(), 0u);
  EXPECT_EQ(empty.find("/index.html"), nullptr);
  EXPECT_EQ(empty.find(""), nullptr);
}

TEST(PageTable, LayoutFindsEveryKeyForManySizes) {
  // Keys spread over seven folders; i = 10 gives "/dir3/file10.js". For n = 7 the absent keys
  // probed are "/dir0/file7.js" through "/dir0/file206.js", none of which are in the table.
  for (std::size_t n : {1u, 2u, 3u, 7u, 31u, 64u, 500u, 4000u}) {
    SCOPED_TRACE(n);
    std::vector<OwnedTable::Item> items;
    for (std::size_t i = 0; i < n; ++i)
      items.push_back({"/dir" + std::to_string(i % 7) + "/file" + std::to_string(i) + ".js", "", 0});
    OwnedTable t(std::move(items));
    ASSERT_EQ(t.table.size(), n);
    for (const auto& item : t.items) {
      const PageEntry* e = t.table.find(item.key);
      ASSERT_NE(e, nullptr) << item.key;
      EXPECT_EQ(e->key, item.key);
    }
    for (std::size_t i = n; i < n + 200; ++i)
      EXPECT_EQ(t.table.find("/dir0/file" + std::to_string(i) + ".js"), nullptr);
    EXPECT_EQ(t.table.find("/dir0/file0.j"), nullptr);
  }
}

// A repeated key gives no layout at all. An empty key list gives a valid layout with no
// displacements.
TEST(PageTable, LayoutRefusesDuplicateKeys) {
  EXPECT_FALSE(wlib::page_table::build_layout({"/a", "/b", "/a"}).has_value());
  const auto empty = wlib::page_table::build_layout({});
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(empty->displacements.empty());
}

// Adds a leading "/", treats backslashes as slashes, and drops doubled slashes, "." segments and
// trailing slashes. ".." segments and letter case are kept as written, and anything that reduces
// to nothing becomes "/".
TEST(PageFileKey, Cases) {
  struct Case {
    std::string_view path, key;
  };
  const Case cases[] = {
      {"", "/"},
      {"/", "/"},
      {"//", "/"},
      {"\\", "/"},
      {".", "/"},
      {"./.", "/"},
      {"index.html", "/index.html"},
      {"/index.html", "/index.html"},
      {"core.js/", "/core.js"},
      {"data//ethnic_prompts.js", "/data/ethnic_prompts.js"},
      {"./data/ethnic_prompts.js", "/data/ethnic_prompts.js"},
      {"data/./ethnic_prompts.js", "/data/ethnic_prompts.js"},
      {"data\\ethnic_prompts.js", "/data/ethnic_prompts.js"},
      {"\\data\\\\img\\a.webp\\", "/data/img/a.webp"},
      {"..", "/.."},
      {"../index.html", "/../index.html"},
      {"data/../core.js", "/data/../core.js"},
      {"...", "/..."},
      {".hidden/.x", "/.hidden/.x"},
      {"Data/Core.JS", "/Data/Core.JS"},
      {"中文/图.webp", "/中文/图.webp"},
  };
  for (const Case& c : cases) EXPECT_EQ(velloom::page_file_key(c.path), c.key) << "path: " << c.path;
}

TEST(PageFileContentType, ByExtensionAndSignature) {
  // png and jpeg are built from C strings, so they stop at their first NUL: png keeps 8 bytes and
  // jpeg 4. webp passes length 16 so that its NULs are kept.
  const std::string png = "\x89PNG\r\n\x1A\n\0\0\0\rIHDR";
  const std::string webp = std::string("RIFF\x1a\0\0\0WEBPVP8L", 16);
  const std::string jpeg = "\xFF\xD8\xFF\xE0\0\x10JFIF";
  struct Case {
    std::string_view path;
    std::string content;
    std::string_view type;
  };
  // The type comes from the text after the last ".", matched with its letter case, or from the
  // whole path when there is no dot; anything unknown is text/html. "dir.js/file" gives "js/file"
  // and "a." gives an empty extension, so both are unknown. A recognised signature overrides the
  // extension, except for ".svg" paths, which are never sniffed. An image extension without its
  // signature also gives text/html.
  const Case cases[] = {
      {"a.css", "body{}", "text/css"},
      {"a.less", "@x: 1;", "text/css"},
      {"a.sass", "a\n  b: c", "text/css"},
      {"a.styl", "a b", "text/css"},
      {"a.csv", "a,b\n", "text/csv"},
      {"a.html", "plain words", "text/html"},
      {"a.ico", "not really an icon", "image/vnd.microsoft.icon"},
      {"core.js", "window.x = 1;", "text/javascript"},
      {"m.mjs", "export {}", "text/javascript"},
      {"s.json", "{\"a\":1}", "application/json"},
      {"s.jsonld", "{}", "application/ld+json"},
      {"v.mp4", "not a video", "video/mp4"},
      {"b.bin", "x", "application/octet-stream"},
      {"d.rtf", "plain", "application/rtf"},
      {"i.svg", "<svg/>", "image/svg+xml"},
      {"t.txt", "words", "text/plain"},
      {"img/tag01.webp", webp, "image/webp"},
      {"img/tag11.jpg", jpeg, "image/jpeg"},
      {"a.webp", "no signature", "text/html"},
      {"a.jpg", "no signature", "text/html"},
      // The extension is compared with its letter case.
      {"CORE.JS", "window.x = 1;", "text/html"},
      {"a.Css", "body{}", "text/html"},
      {"a.TXT", "words", "text/html"},
      {"a.SVG", "<!-- x -->", "text/html"},
      // The signature wins over the extension...
      {"a.js", png, "image/png"},
      {"a.txt", "<!DOCTYPE html><p>x</p>", "text/html"},
      {"a.json", "  \n<html>", "text/html"},
      // ...except for ".svg" paths, whose content is not sniffed.
      {"logo.svg", "<!-- logo -->\n<svg/>", "image/svg+xml"},
      {"logo.svg", png, "image/svg+xml"},
      // The part after the last "." (the whole path when there is none).
      {"archive.tar.gz", "x", "text/html"},
      {"a.min.js", "x", "text/javascript"},
      {"js", "x", "text/javascript"},
      {"css", "x", "text/css"},
      {"noext", "x", "text/html"},
      {"", "", "text/html"},
      {"dir.js/file", "x", "text/html"},
      {"a.", "x", "text/html"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(velloom::page_file_content_type(c.path, bytes(c.content)), c.type) << "path: " << c.path;
}

// file is the fixture path whose bytes the body must equal; policy says whether a
// Content-Security-Policy header is expected.
struct ServeCase {
  std::string url;
  std::string file;  // the fixture file served
  std::string type;
  bool policy;
};

TEST(ServePageFile, RequestPaths) {
  const auto assets = velloom::make_embedded_assets();
  const std::string base(fw::kPageOrigin);
  // The query and fragment are cut off and the path is percent-decoded before it becomes a key. A
  // decoding failure such as "%zz", a trailing "%" or "%FF" makes the lookup fall back to
  // index.html. So do a ".." segment, a case mismatch, a missing file and a URL outside the page
  // origin. The policy follows the served file being an .html page rather than its content type:
  // notes.TXT is sent as text/html without the policy.
  const ServeCase cases[] = {
      // The root, with and without "/", and with a query.
      {base, "index.html", "text/html", true},
      {base + "/", "index.html", "text/html", true},
      {base + "?x=1", "index.html", "text/html", true},
      {base + "/?dock=qr", "index.html", "text/html", true},
      {base + "/index.html", "index.html", "text/html", true},
      // Query and fragment take no part in the lookup.
      {base + "/index.html?dock=qr&tab=x", "index.html", "text/html", true},
      {base + "/index.html?dock=qr&tab=history#top", "index.html", "text/html", true},
      {base + "/style.css#x", "style.css", "text/css", false},
      {base + "/style.css?v=2#x", "style.css", "text/css", false},
      {base + "/style.css#x?y", "style.css", "text/css", false},
      // Separators: trailing, doubled, ".", backslash.
      {base + "/core.js/", "core.js", "text/javascript", false},
      {base + "/data//ethnic_prompts.js", "data/ethnic_prompts.js", "text/javascript", false},
      {base + "/./data/ethnic_prompts.js", "data/ethnic_prompts.js", "text/javascript", false},
      {base + "/data\\ethnic_prompts.js", "data/ethnic_prompts.js", "text/javascript", false},
      {base + "//core.js", "core.js", "text/javascript", false},
      // Percent-decoding before the lookup.
      {base + "/ui%5Fkit.js", "ui_kit.js", "text/javascript", false},
      {base + "/ui%5fkit.js", "ui_kit.js", "text/javascript", false},
      {base + "/data%2Fethnic_prompts.js", "data/ethnic_prompts.js", "text/javascript", false},
      {base + "/data%5Cethnic_prompts.js", "data/ethnic_prompts.js", "text/javascript", false},
      {base + "/%64ata/ethnic_prompts.js", "data/ethnic_prompts.js", "text/javascript", false},
      {base + "%2Fcore.js", "core.js", "text/javascript", false},
      {base + "/core%2Ejs", "core.js", "text/javascript", false},
      // Letter case differs, missing files and folders, "..": the page.
      {base + "/Core.js", "index.html", "text/html", true},
      {base + "/CORE.JS", "index.html", "text/html", true},
      {base + "/missing.js", "index.html", "text/html", true},
      {base + "/showcase/img/missing.webp", "index.html", "text/html", true},
      {base + "/no/such/folder/", "index.html", "text/html", true},
      {base + "/data/../core.js", "index.html", "text/html", true},
      {base + "/../index.html", "index.html", "text/html", true},
      {base + "/%2E%2E/core.js", "index.html", "text/html", true},
      {base + "/ui%zzkit.js", "index.html", "text/html", true},
      {base + "/core.js%", "index.html", "text/html", true},
      {base + "/%FF.js", "index.html", "text/html", true},
      // A URL outside the page origin counts as the empty path.
      {"https://example.com/core.js", "index.html", "text/html", true},
      {"", "index.html", "text/html", true},
      // By signature: images, and the page by its doctype.
      {base + "/showcase/img/tag11.jpg", "showcase/img/tag11.jpg", "image/jpeg", false},
      {base + "/showcase/img/tag01.webp", "showcase/img/tag01.webp", "image/webp", false},
      {base + "/showcase/samples.json", "showcase/samples.json", "application/json", false},
      // Path + ".html", path + "/index.html".
      {base + "/about", "about.html", "text/html", true},
      {base + "/about/", "about.html", "text/html", true},
      {base + "/guide", "guide/index.html", "text/html", true},
      {base + "/guide/", "guide/index.html", "text/html", true},
      {base + "/guide/index", "guide/index.html", "text/html", true},
      // Keys in UTF-8, reached through their percent-encoding.
      {base + "/showcase/%E6%A0%B7%E4%BE%8B%20%E8%AF%B4%E6%98%8E.txt", "showcase/样例 说明.txt", "text/plain",
       false},
      // An ".svg" file is not sniffed; an upper-case extension is not known.
      {base + "/logo.svg", "logo.svg", "image/svg+xml", false},
      {base + "/notes.TXT", "notes.TXT", "text/html", false},
  };
  for (const ServeCase& c : cases) {
    SCOPED_TRACE(c.url);
    const fw::PageResponse r = serve(assets, c.url);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(text(r.body), read_file(kFixture / c.file));
    ASSERT_NE(r.header("Content-Type"), nullptr);
    EXPECT_EQ(*r.header("Content-Type"), c.type);
    ASSERT_NE(r.header("Access-Control-Allow-Origin"), nullptr);
    EXPECT_EQ(*r.header("Access-Control-Allow-Origin"), fw::kPageOrigin);
    if (c.policy) {
      ASSERT_NE(r.header("Content-Security-Policy"), nullptr);
      EXPECT_EQ(*r.header("Content-Security-Policy"), kPolicy);
    } else {
      EXPECT_EQ(r.header("Content-Security-Policy"), nullptr);
    }
    // Two headers, Content-Type and Access-Control-Allow-Origin, plus the policy header when one
    // is expected.
    EXPECT_EQ(r.headers.size(), c.policy ? 3u : 2u);
  }
}

// A POST with an Origin, a Range header and a body still gets the whole file with status 200.
TEST(ServePageFile, MethodHeadersAndBodyAreNotLookedAt) {
  const auto assets = velloom::make_embedded_assets();
  fw::PageRequest request;
  request.url = std::string(fw::kPageOrigin) + "/core.js";
  request.method = "POST";
  request.headers = {{"Origin", "https://example.com"}, {"Range", "bytes=0-1"}};
  request.body = {'x', 'y'};
  const auto r = velloom::serve_page_file(assets, request, kPolicy);
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(text(r.body), read_file(kFixture / "core.js"));
}

// Byte sequences in legacy.html that are not UTF-8 come back as EF BF BD, the UTF-8 of U+FFFD, one
// per bad sequence. Non-HTML files are sent as stored.
TEST(ServePageFile, HtmlIsSentAsUtf8) {
  const auto assets = velloom::make_embedded_assets();
  const auto r = serve(assets, std::string(fw::kPageOrigin) + "/legacy.html");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(text(r.body), "<!DOCTYPE html>\n<p>caf\xEF\xBF\xBD \xEF\xBF\xBD end</p>\n");
  EXPECT_EQ(*r.header("Content-Type"), "text/html");
  // Other files are sent as they are.
  const auto png = serve(assets, std::string(fw::kPageOrigin) + "/showcase/img/tag11.jpg");
  EXPECT_EQ(text(png.body), read_file(kFixture / "showcase/img/tag11.jpg"));
}

// Both policy texts, one short and one long, must come back exactly as given.
TEST(ServePageFile, PolicyIsExactlyTheGivenText) {
  const auto assets = velloom::make_embedded_assets();
  for (std::string_view policy :
       {std::string_view("default-src 'self'"),
        std::string_view("default-src 'self'; script-src 'self' 'unsafe-inline'; style-src 'self' "
                         "'unsafe-inline'; img-src 'self' data: blob: https:")}) {
    fw::PageRequest request;
    request.url = std::string(fw::kPageOrigin) + "/index.html";
    const auto r = velloom::serve_page_file(assets, request, policy);
    ASSERT_NE(r.header("Content-Security-Policy"), nullptr);
    EXPECT_EQ(*r.header("Content-Security-Policy"), policy);
    EXPECT_EQ(text(r.body), read_file(kFixture / "index.html"));
  }
}

// With no index.html, the final fallback fails and gives a 500 text/plain body "asset not found: "
// plus the decoded path with one leading "/" removed, so "//a//b" shows "/a//b". After decoding,
// ill-formed UTF-8 shows one U+FFFD per maximal bad part: "%E4%B8" gives one, "%C0%AF" two and
// "%ED%A0%80" three. The valid four-byte "%F0%9F%A6%8C" is kept, and undecodable escapes such as
// "%zz" stay as written. Files that do exist are still served, including "/sub/about" through
// ".html" with its policy.
TEST(ServePageFile, WithoutIndexMissingFilesAre500) {
  const velloom::EmbeddedAssets assets(velloom::no_index_page_table());
  const std::string base(fw::kPageOrigin);
  struct Case {
    std::string url, body;
  };
  const Case missing[] = {
      {base, "asset not found: index.html"},
      {base + "/", "asset not found: index.html"},
      {base + "/missing.js", "asset not found: missing.js"},
      {base + "/missing.js?x=1#y", "asset not found: missing.js"},
      {base + "/folder/", "asset not found: folder"},
      {base + "//a//b", "asset not found: /a//b"},
      {base + "/Main.css", "asset not found: Main.css"},
      {base + "/ui%zzkit.js", "asset not found: ui%zzkit.js"},
      {base + "/a%2", "asset not found: a%2"},
      {base + "/%E4%B8%AD.js", "asset not found: 中.js"},
      {base + "/%FF%FE.js", "asset not found: \xEF\xBF\xBD\xEF\xBF\xBD.js"},
      {base + "/%E4%B8.js", "asset not found: \xEF\xBF\xBD.js"},
      {base + "/%C0%AF", "asset not found: \xEF\xBF\xBD\xEF\xBF\xBD"},
      {base + "/%ED%A0%80", "asset not found: \xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {base + "/%E0%80%80", "asset not found: \xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {base + "/%F4%90%80%80", "asset not found: \xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {base + "/%F0%9F%A6%8C", "asset not found: \xF0\x9F\xA6\x8C"},
      {base + "/%F0%9F%A6", "asset not found: \xEF\xBF\xBD"},
      {"https://example.com/main.css", "asset not found: index.html"},
  };
  for (const Case& c : missing) {
    SCOPED_TRACE(c.url);
    const auto r = serve(assets, c.url);
    EXPECT_EQ(r.status, 500);
    EXPECT_EQ(text(r.body), c.body);
    ASSERT_NE(r.header("Content-Type"), nullptr);
    EXPECT_EQ(*r.header("Content-Type"), "text/plain");
    ASSERT_NE(r.header("Access-Control-Allow-Origin"), nullptr);
    EXPECT_EQ(*r.header("Access-Control-Allow-Origin"), fw::kPageOrigin);
    EXPECT_EQ(r.header("Content-Security-Policy"), nullptr);
  }
  const auto css = serve(assets, base + "/main.css");
  EXPECT_EQ(css.status, 200);
  EXPECT_EQ(*css.header("Content-Type"), "text/css");
  EXPECT_EQ(text(css.body), read_file(kNoIndexFixture / "main.css"));
  const auto about = serve(assets, base + "/sub/about");
  EXPECT_EQ(about.status, 200);
  EXPECT_EQ(text(about.body), read_file(kNoIndexFixture / "sub/about.html"));
  EXPECT_NE(about.header("Content-Security-Policy"), nullptr);
}

// The folder of VELLOOM_LINKED_FIXTURE: alias.js -> shared/lib.js,
// vendor -> shared, pages/deep/fonts -> ../../shared/fonts.
TEST(ServePageFile, LinkedFilesAndFoldersAreServedUnderTheirOwnPaths) {
  // Checked first because the expected key list depends on the fixture still holding symbolic
  // links.
  ASSERT_TRUE(fs::is_symlink(fs::path(VELLOOM_LINKED_FIXTURE) / "vendor"));
  const velloom::EmbeddedAssets assets(velloom::linked_page_table());
  std::set<std::string> keys;
  // Every link is listed under its own path, and its target under the target's path, giving seven
  // keys.
  assets.for_each([&](std::string_view key, std::span<const std::uint8_t>) { keys.emplace(key); });
  EXPECT_EQ(keys, (std::set<std::string>{"/index.html", "/shared/lib.js", "/shared/fonts/face.css",
                                         "/alias.js", "/vendor/lib.js", "/vendor/fonts/face.css",
                                         "/pages/deep/fonts/face.css"}));
  const std::string base(fw::kPageOrigin);
  // A path that reaches the target folder through ".." or from outside the link is not a key, so
  // it falls back to index.html.
  const ServeCase cases[] = {
      {base + "/alias.js", "shared/lib.js", "text/javascript", false},
      {base + "/vendor/lib.js", "shared/lib.js", "text/javascript", false},
      {base + "/vendor/fonts/face.css", "shared/fonts/face.css", "text/css", false},
      {base + "/pages/deep/fonts/face.css", "shared/fonts/face.css", "text/css", false},
      {base + "/shared/lib.js", "shared/lib.js", "text/javascript", false},
      // A link's target is no key of its own beyond the path it has inside
      // the folder.
      {base + "/pages/shared/fonts/face.css", "index.html", "text/html", true},
      {base + "/pages/deep/../../shared/lib.js", "index.html", "text/html", true},
  };
  for (const ServeCase& c : cases) {
    SCOPED_TRACE(c.url);
    const fw::PageResponse r = serve(assets, c.url);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(text(r.body), read_file(kLinkedSource / c.file));
    ASSERT_NE(r.header("Content-Type"), nullptr);
    EXPECT_EQ(*r.header("Content-Type"), c.type);
    EXPECT_EQ(r.header("Content-Security-Policy") != nullptr, c.policy);
  }
}

TEST(EmbeddedAssets, CorruptedEntriesCountAsAbsent) {
  const std::string page = "<!DOCTYPE html><title>page</title>";
  // The script is 5000 + 13 = 5013 bytes. longer.js declares 5012 and shorter.js 5014, so an
  // off-by-one in either direction counts as corrupt.
  const std::string script = std::string(5000, 'a') + "window.x = 1;";
  const std::string packed = brotli(script);
  std::string flipped = packed;
  flipped[0] = static_cast<char>(flipped[0] ^ 0xFF);
  // Every bad entry must read as absent: truncated data, a flipped first byte, a wrong declared
  // size, trailing bytes, empty data and bytes that are not brotli. An empty file that was really
  // compressed must still read back as empty.
  std::vector<OwnedTable::Item> items = {
      good("/index.html", page),
      good("/ok.js", script),
      {"/truncated.js", packed.substr(0, packed.size() / 2), script.size()},
      {"/flipped.js", flipped, script.size()},
      {"/longer.js", packed, script.size() - 1},
      {"/shorter.js", packed, script.size() + 1},
      {"/trailing.js", packed + "xyz", script.size()},
      {"/empty-data.js", "", 0},
      {"/garbage.js", "\x01\x02\x03\x04 not brotli", 17},
      good("/empty.txt", ""),
  };
  OwnedTable t(std::move(items));
  const velloom::EmbeddedAssets assets(t.table);
  ASSERT_TRUE(assets.get("/ok.js").has_value());
  EXPECT_EQ(text(*assets.get("/ok.js")), script);
  ASSERT_TRUE(assets.get("/empty.txt").has_value());
  EXPECT_TRUE(assets.get("/empty.txt")->empty());
  for (std::string_view key : {"/truncated.js", "/flipped.js", "/longer.js", "/shorter.js", "/trailing.js",
                               "/empty-data.js", "/garbage.js"}) {
    SCOPED_TRACE(key);
    EXPECT_FALSE(assets.get(key).has_value());
    // The next try follows: the page itself.
    const auto r = serve(assets, std::string(fw::kPageOrigin) + std::string(key));
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(text(r.body), page);
    EXPECT_EQ(*r.header("Content-Type"), "text/html");
  }
  std::size_t listed = 0;
  // for_each lists entries without decompressing them, so all ten items are counted, corrupt ones
  // included.
  assets.for_each([&](std::string_view, std::span<const std::uint8_t>) { ++listed; });
  EXPECT_EQ(listed, t.items.size());
}

TEST(EmbeddedAssets, CorruptedPageGives500) {
  const std::string page = "<!DOCTYPE html><title>page</title>";
  std::string packed = brotli(page);
  // index.html is truncated by one byte, so the fallback itself fails.
  OwnedTable t({{"/index.html", packed.substr(0, packed.size() - 1), page.size()}, good("/a.css", "a{}")});
  const velloom::EmbeddedAssets assets(t.table);
  const auto r = serve(assets, std::string(fw::kPageOrigin) + "/index.html");
  EXPECT_EQ(r.status, 500);
  // The failure reads as a missing index, while a.css is unaffected.
  EXPECT_EQ(text(r.body), "asset not found: index.html");
  EXPECT_EQ(serve(assets, std::string(fw::kPageOrigin) + "/a.css").status, 200);
}

TEST(PageServer, ServesThroughTheFrameworkRecord) {
  // make_page_server builds a callable server from shared assets and a policy; calling it with a
  // request serves the same way serve_page_file does.
  auto assets = std::make_shared<const velloom::EmbeddedAssets>(velloom::make_embedded_assets());
  const fw::PageServer server = velloom::make_page_server(assets, std::string(kPolicy));
  fw::PageRequest request;
  request.url = std::string(fw::kPageOrigin) + "/index.html?dock=qr&tab=x";
  // The query is ignored, so index.html is served with the policy header.
  const auto r = server(request);
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(*r.header("Content-Security-Policy"), kPolicy);
}

}  // namespace
