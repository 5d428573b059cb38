// The seven native commands invoked from a real page through the bridge.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <vector>

#include "e2e_support.h"
#include "platform/folder_picker.h"

namespace fs = std::filesystem;

namespace {

// Each test has its own home with download and documents folders.
class CommandsTest : public velloom::e2e::AppTest {
 protected:
  // The user-dirs file is written before the application starts, so the application sees both
  // folders from its first command.
  void SetUp() override {
    use_private_home();
    home().set_user_dirs({{"DOWNLOAD", "Downloads"}, {"DOCUMENTS", "Documents"}});
    start_app();
  }
  void TearDown() override {
    // Clearing the picker hook keeps the override from reaching later tests; it happens before the
    // base class stops the application.
    velloom::platform::set_folder_picker_hook_for_testing(nullptr);
    AppTest::TearDown();
  }
};

TEST_F(CommandsTest, EachCommandAnswersAsItsTableSays) {
  // The hook answers only the one dialog title it expects; any other title gets no folder.
  velloom::platform::set_folder_picker_hook_for_testing(
      [](const std::string& title) -> std::optional<std::string> {
        if (title != "选择历史备份目录") return std::nullopt;
        return std::string("/picked/文件夹 with blanks");
      });
  // Each call's outcome is stored as {ok} or {err}, so one rejection does not stop the later
  // calls. The script may take up to 60000 ms.
  auto r = js(R"(
    const inv = window.__SHELL__.core.invoke;
    const out = {};
    const tryInv = async (cmd, args) => { try { return { ok: await inv(cmd, args) }; } catch (e) { return { err: e }; } };
    out.openRefused = await tryInv('open_url', { url: 'https://example.com/?a=1&b=2' });
    out.openScheme = await tryInv('open_url', { url: 'file:///etc/passwd' });
    out.openMissing = await tryInv('open_url', {});
    out.download = await tryInv('get_download_dir', {});
    out.backup = await tryInv('default_backup_dir', { ignored: 1 });
    out.pick = await tryInv('pick_directory', {});
    out.saveImage = await tryInv('save_image_to', { dir: '', name: 'cat.png', dataBase64: 'iVBORw0KGgo=' });
    out.saveImage2 = await tryInv('save_image_to', { dir: '', name: 'cat.png', dataBase64: 'iVBORw0KGgo=' });
    out.saveNoDir = await tryInv('save_image_to', { name: 'x.png', dataBase64: '' });
    out.backupEmpty = await tryInv('save_backup_file', { dir: '  ', name: 'a.json', dataBase64: 'e30=' });
    out.backupNoData = await tryInv('save_backup_file', { dir: '/tmp', name: 'a.json' });
    out.proxyRefused = await tryInv('proxy_fetch', { url: 'http://dashscope.aliyuncs.com/x', method: 'GET', headers: {} });
    out.proxyHeadersNull = await tryInv('proxy_fetch', { url: 'https://dashscope.aliyuncs.com/x', method: 'GET', headers: null });
    out.unknown = await tryInv('Open_url', { url: 'https://example.com' });
    return out;)",
              60000);
  const std::string dir = home().path().string();
  // Both links resolve to false rather than rejecting; only the call without a url is rejected.
  EXPECT_EQ(r["openRefused"]["ok"], false);
  EXPECT_EQ(r["openScheme"]["ok"], false);
  ASSERT_TRUE(r["openMissing"].contains("err"));
  EXPECT_TRUE(r["openMissing"]["err"].is_string());
  // The expected folders come from the user-dirs file, relative to the private home.
  EXPECT_EQ(r["download"]["ok"], dir + "/Downloads");
  EXPECT_EQ(r["backup"]["ok"], dir + "/Documents/墨屿鹿备份");
  EXPECT_EQ(r["pick"]["ok"], "/picked/文件夹 with blanks");
  EXPECT_EQ(r["saveImage"]["ok"], dir + "/Downloads/cat.png");
  // A second save under the same name gets a "_2" suffix instead of replacing the first file.
  EXPECT_EQ(r["saveImage2"]["ok"], dir + "/Downloads/cat_2.png");
  EXPECT_TRUE(r["saveNoDir"]["err"].get<std::string>().find("dir") != std::string::npos);
  EXPECT_EQ(r["backupEmpty"]["err"], "备份目录为空");
  EXPECT_TRUE(r["backupNoData"]["err"].get<std::string>().find("dataBase64") != std::string::npos);
  EXPECT_EQ(r["proxyRefused"]["err"], "该地址不在允许列表: http://dashscope.aliyuncs.com/x");
  EXPECT_TRUE(r["proxyHeadersNull"]["err"].get<std::string>().find("headers") != std::string::npos);
  EXPECT_EQ(r["unknown"]["err"], "command Open_url not found");
  // Twelve base64 characters make 9 bytes, and the one padding sign takes one off, leaving 8.
  EXPECT_EQ(fs::file_size(fs::path(dir) / "Downloads/cat.png"), 8u);
  // Neither rejected backup call leaves a temporary file behind.
  EXPECT_FALSE(fs::exists("/tmp/a.json.tmp"));
}

TEST_F(CommandsTest, LargeImageAndBackupCrossTheBridge) {
  const fs::path dir = home().path();
  // The 22 MiB payload is generated from a formula, so its content can be checked without sending
  // it back. It is turned into a string in 0x8000-byte chunks, because one apply call with
  // millions of arguments would exceed the engine's argument limit. The script may take up to
  // 180000 ms.
  auto r = js(R"(
    const inv = window.__SHELL__.core.invoke;
    const bytes = new Uint8Array(22 * 1024 * 1024);
    for (let i = 0; i < bytes.length; i++) bytes[i] = (i * 2654435761) >>> 24;
    let bin = '';
    for (let i = 0; i < bytes.length; i += 0x8000) bin += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
    const b64 = btoa(bin);
    const path = await inv('save_image_to', { dir: ')" +
                  (dir / "big").string() + R"(', name: 'big.png', dataBase64: b64 });
    const backup = await inv('save_backup_file', { dir: ')" +
                  (dir / "bk").string() +
                  R"(', name: 'velloom_backup_1.json', dataBase64: btoa('{"format":"x"}') });
    return { path, backup, b64len: b64.length };)",
              180000);
  // 22 MiB is 23,068,672 bytes, and its base64 form is 4 × ceil(23,068,672 / 3) = 30,758,232
  // characters.
  EXPECT_GE(r["b64len"].get<std::size_t>(), 30u * 1000 * 1000);
  EXPECT_EQ(r["path"], (dir / "big/big.png").string());
  EXPECT_EQ(fs::file_size(dir / "big/big.png"), 22u * 1024 * 1024);
  std::ifstream in(dir / "big/big.png", std::ios::binary);
  std::vector<unsigned char> data((std::istreambuf_iterator<char>(in)), {});
  bool same = true;
  // Every 4099th byte is compared with a value recomputed from the same constant in 32-bit
  // unsigned arithmetic.
  for (std::size_t i = 0; i < data.size(); i += 4099)
    if (data[i] != static_cast<unsigned char>((static_cast<std::uint32_t>(i) * 2654435761u) >> 24))
      same = false;
  EXPECT_TRUE(same);
  EXPECT_EQ(r["backup"], (dir / "bk/velloom_backup_1.json").string());
  // The save goes through a dot-prefixed temporary file, which must be gone afterwards.
  EXPECT_FALSE(fs::exists(dir / "bk/.velloom_backup_1.json.tmp"));
  // The small request after the large one carries only its own bytes.
  std::ifstream backup(dir / "bk/velloom_backup_1.json", std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(backup), {}), R"({"format":"x"})");
}

}  // namespace
