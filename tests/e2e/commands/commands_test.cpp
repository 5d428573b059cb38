// The seven native commands invoked from a real page through the bridge.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "app_context.h"
#include "dispatcher.h"
#include "fw/gtk/testing.h"
#include "platform/folder_picker.h"

namespace fs = std::filesystem;
using fw::gtk::testing::Harness;

namespace {

class CommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!Harness::display_available()) GTEST_SKIP() << "no display";
    home_ = fs::temp_directory_path() / ("commands-e2e-" + std::to_string(getpid()) + "-" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(home_);
    fs::create_directories(home_ / ".config");
    fs::create_directories(home_ / "Downloads");
    fs::create_directories(home_ / "Documents");
    std::ofstream(home_ / ".config/user-dirs.dirs")
        << "XDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\nXDG_DOCUMENTS_DIR=\"$HOME/Documents\"\n";
    setenv("HOME", home_.c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home_ / ".config").c_str(), 1);
    setenv("XDG_DATA_HOME", (home_ / "data").c_str(), 1);
    setenv("XDG_CACHE_HOME", (home_ / "cache").c_str(), 1);
    harness_ = std::make_unique<Harness>();
    auto st = harness_->start(velloom::build_app_context(velloom::make_embedded_assets()), {},
                              velloom::app_invoke_handler);
    ASSERT_TRUE(st.ok()) << st.error();
    ASSERT_TRUE(harness_->wait_loaded("main"));
  }
  void TearDown() override {
    velloom::platform::set_folder_picker_hook_for_testing(nullptr);
    harness_.reset();
    fs::remove_all(home_);
  }
  nlohmann::json js(const std::string& body, int timeout_ms = 60000) {
    auto r = harness_->call_js("main", body, timeout_ms);
    EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error());
    return r.ok() ? *r : nlohmann::json();
  }
  fs::path home_;
  std::unique_ptr<Harness> harness_;
};

TEST_F(CommandsTest, EachCommandAnswersAsItsTableSays) {
  velloom::platform::set_folder_picker_hook_for_testing(
      [](const std::string& title) -> std::optional<std::string> {
        if (title != "选择历史备份目录") return std::nullopt;
        return std::string("/picked/文件夹 with blanks");
      });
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
    return out;)");
  std::string home = home_.string();
  EXPECT_EQ(r["openRefused"]["ok"], false);
  EXPECT_EQ(r["openScheme"]["ok"], false);
  ASSERT_TRUE(r["openMissing"].contains("err"));
  EXPECT_TRUE(r["openMissing"]["err"].is_string());
  EXPECT_EQ(r["download"]["ok"], home + "/Downloads");
  EXPECT_EQ(r["backup"]["ok"], home + "/Documents/墨屿鹿备份");
  EXPECT_EQ(r["pick"]["ok"], "/picked/文件夹 with blanks");
  EXPECT_EQ(r["saveImage"]["ok"], home + "/Downloads/cat.png");
  EXPECT_EQ(r["saveImage2"]["ok"], home + "/Downloads/cat_2.png");
  EXPECT_TRUE(r["saveNoDir"]["err"].get<std::string>().find("dir") != std::string::npos);
  EXPECT_EQ(r["backupEmpty"]["err"], "备份目录为空");
  EXPECT_TRUE(r["backupNoData"]["err"].get<std::string>().find("dataBase64") != std::string::npos);
  EXPECT_EQ(r["proxyRefused"]["err"], "该地址不在允许列表: http://dashscope.aliyuncs.com/x");
  EXPECT_TRUE(r["proxyHeadersNull"]["err"].get<std::string>().find("headers") != std::string::npos);
  EXPECT_EQ(r["unknown"]["err"], "command Open_url not found");
  EXPECT_EQ(fs::file_size(home_ / "Downloads/cat.png"), 8u);
  EXPECT_FALSE(fs::exists("/tmp/a.json.tmp"));
}

TEST_F(CommandsTest, LargeImageAndBackupCrossTheBridge) {
  auto r = js(R"(
    const inv = window.__SHELL__.core.invoke;
    const bytes = new Uint8Array(22 * 1024 * 1024);
    for (let i = 0; i < bytes.length; i++) bytes[i] = (i * 2654435761) >>> 24;
    let bin = '';
    for (let i = 0; i < bytes.length; i += 0x8000) bin += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
    const b64 = btoa(bin);
    const path = await inv('save_image_to', { dir: ')" + (home_ / "big").string() + R"(', name: 'big.png', dataBase64: b64 });
    const backup = await inv('save_backup_file', { dir: ')" + (home_ / "bk").string() + R"(', name: 'velloom_backup_1.json', dataBase64: btoa('{"format":"x"}') });
    return { path, backup, b64len: b64.length };)",
              180000);
  EXPECT_GE(r["b64len"].get<std::size_t>(), 30u * 1000 * 1000);
  EXPECT_EQ(r["path"], (home_ / "big/big.png").string());
  EXPECT_EQ(fs::file_size(home_ / "big/big.png"), 22u * 1024 * 1024);
  std::ifstream in(home_ / "big/big.png", std::ios::binary);
  std::vector<unsigned char> data((std::istreambuf_iterator<char>(in)), {});
  bool same = true;
  for (std::size_t i = 0; i < data.size(); i += 4099)
    if (data[i] != static_cast<unsigned char>((static_cast<std::uint32_t>(i) * 2654435761u) >> 24)) same = false;
  EXPECT_TRUE(same);
  EXPECT_EQ(r["backup"], (home_ / "bk/velloom_backup_1.json").string());
  EXPECT_FALSE(fs::exists(home_ / "bk/.velloom_backup_1.json.tmp"));
  // The small request after the large one carries only its own bytes.
  std::ifstream backup(home_ / "bk/velloom_backup_1.json", std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(backup), {}), R"({"format":"x"})");
}

}  // namespace
