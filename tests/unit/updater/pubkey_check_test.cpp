// The configure-time check of the program's updater key and the updater's own
// reading of a key agree: each text below is accepted by both or refused by
// both, and a configure given a text that is not a key stops with a message.
#include <gtest/gtest.h>
#include <sodium.h>

#include <cstdio>
#include <string>
#include <vector>

#include "fw/updater/minisign.h"
#include "test_support.h"

namespace {

using namespace updater_test;

// Runs a command and returns its exit status and its output.
std::pair<int, std::string> capture(const std::string& command) {
  std::string out;
  // Standard error is merged into the captured text and standard input is closed, so the cmake
  // script's messages reach the output and nothing can wait on a terminal.
  FILE* p = ::popen((command + " 2>&1 </dev/null").c_str(), "r");
  if (p == nullptr) return {-1, out};
  char buf[4096];
  while (std::size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
  // pclose gives the command's wait status, so zero means a clean exit; -1 marks a pipe that could
  // not be opened at all.
  return {::pclose(p), out};
}

// Decodes padded standard base64 into raw bytes, or returns an empty string when libsodium refuses
// the text. The buffer starts at the text's length, which is always enough because decoding only
// shrinks the data.
std::string bytes_of_base64(const std::string& b64) {
  std::string out(b64.size(), '\0');
  std::size_t len = 0;
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), b64.data(), b64.size(),
                        nullptr, &len, nullptr, sodium_base64_VARIANT_ORIGINAL) != 0)
    return {};
  out.resize(len);
  return out;
}

class PubkeyCheck : public ::testing::Test {
 protected:
  // The configure-time verdict: true when the module accepts the text.
  bool configure_accepts(const std::string& text, std::string* output) {
    // The counter gives each call its own key file in the fixture's folder, so the cases of one
    // test never overwrite each other's text.
    static int n = 0;
    fs::path key = dir_.path() / ("key-" + std::to_string(++n));
    write_file(key, text);
    fs::path driver = dir_.path() / "check.cmake";
    // The driver includes the key-check module, reads the file named by KEY_FILE and checks its
    // contents. Passing the text through a file lets line breaks and blanks reach the check
    // unaltered.
    write_file(driver, "include(\"" + std::string(PUBKEY_MODULE) +
                           "\")\nfile(READ \"${KEY_FILE}\" key)\nvelloom_check_updater_pubkey(\"${key}\")\n");
    auto [status, out] =
        capture(std::string(CMAKE_COMMAND) + " -DKEY_FILE=" + quoted(key) + " -P " + quoted(driver));
    *output = out;
    // Acceptance is a zero exit status from cmake -P; a message that stops the script gives a
    // nonzero one.
    return status == 0;
  }
  TempDir dir_;
};

TEST_F(PubkeyCheck, ConfigureAndUpdaterAgree) {
  ASSERT_GE(sodium_init(), 0);
  KeyPair fresh = make_keys(dir_.path(), "fresh");
  const std::string file = fresh.pub_file_text();
  ASSERT_FALSE(file.empty()) << "minisign made no key";
  const std::size_t nl = file.find('\n');
  const std::string comment = file.substr(0, nl + 1);
  // The key line is the 56 characters after the first newline; the comment keeps its own newline
  // so it can be joined directly to a key line.
  const std::string key_line = file.substr(nl + 1, 56);
  std::string crlf = comment.substr(0, nl) + "\r\n" + key_line + "\r\n";
  std::string wrapped = base64(file);
  // Inserts a break every 41 characters, a space at even positions and a newline at odd ones (a
  // space at 40, a newline at 81), so both readers must skip blanks inside the text.
  for (std::size_t at = 40; at < wrapped.size(); at += 41) wrapped.insert(at, at % 2 ? "\n" : " ");
  std::string other_algorithm = bytes_of_base64(key_line);
  // A minisign public key line decodes to 42 bytes, beginning with a two-byte algorithm tag;
  // changing its second byte alters the tag while the length stays valid.
  ASSERT_EQ(other_algorithm.size(), 42u);
  other_algorithm[1] = 'D';
  std::string unpadded = base64(file);
  while (unpadded.back() == '=') unpadded.pop_back();
  // Setting the lowest bit of the last data character's alphabet index (for example 'A' becomes
  // 'B') puts a nonzero bit past the last encoded byte when '=' padding follows, which a strict
  // decoder must refuse.
  std::string loose_bits = base64(file);  // nonzero bits after the last byte
  const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  ASSERT_EQ(loose_bits.back(), '=');
  std::size_t last = loose_bits.find_last_not_of('=');
  loose_bits[last] = alphabet[alphabet.find(loose_bits[last]) | 1];

  struct Case {
    const char* name;
    std::string text;
    bool valid;
  };
  const Case cases[] = {
      {"the test key", read_file(fs::path(VELLOOM_SOURCE_DIR) / "tools/test_keys/updater_test.pub.b64"),
       true},
      {"a fresh key", base64(file), true},
      {"a fresh key with CR LF line ends", base64(crlf), true},
      {"a fresh key broken over lines and blanks", wrapped, true},
      {"empty lines after the key", base64(file + "\n\n"), true},
      {"not base64", "not base64!", false},
      {"without padding", unpadded, false},
      {"nonzero bits after the last byte", loose_bits, false},
      {"the bare key line", key_line, false},
      {"no comment line", base64(key_line + "\n"), false},
      {"a comment of another kind", base64("trusted comment: x\n" + key_line + "\n"), false},
      {"a shortened key", base64(comment + key_line.substr(0, 52) + "\n"), false},
      {"another algorithm", base64(comment + base64(other_algorithm) + "\n"), false},
      {"a line after the key", base64(file + "more\n"), false},
  };
  // Each text must get the same verdict from the cmake module and from the updater's
  // decode_public_key.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string output;
    EXPECT_EQ(configure_accepts(c.text, &output), c.valid) << output;
    // Only refused texts must carry the module's message.
    if (!c.valid) {
      EXPECT_NE(output.find("VELLOOM_UPDATER_PUBKEY is not a minisign public key"), std::string::npos);
    }
    auto key = fw::updater::decode_public_key(c.text);
    EXPECT_EQ(key.ok(), c.valid) << (key.ok() ? "" : key.error());
  }
}

TEST_F(PubkeyCheck, AConfigureGivenABadKeyStops) {
  // A full configure of the source tree with a key text that is not a key must fail before
  // generation, so no build.ninja appears in the build folder.
  fs::path build = dir_.path() / "build";
  auto [status, out] =
      capture(std::string(CMAKE_COMMAND) + " -S " + quoted(VELLOOM_SOURCE_DIR) + " -B " + quoted(build) +
              " -G Ninja -DVELLOOM_TESTS=OFF -DVELLOOM_BENCH=OFF" + " -DVELLOOM_UPDATER_PUBKEY=bm90IGEga2V5");
  EXPECT_NE(status, 0) << out;
  EXPECT_NE(out.find("VELLOOM_UPDATER_PUBKEY is not a minisign public key"), std::string::npos) << out;
  EXPECT_FALSE(fs::exists(build / "build.ninja"));
}

}  // namespace
