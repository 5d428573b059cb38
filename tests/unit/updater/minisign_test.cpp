/*
 * Tests the minisign reader and package verifier against keys and signatures made for the suite in
 * a temporary folder, plus hand-built key and signature files. The fixture makes two key pairs
 * once for the whole suite and frees them after its last test, so every TEST_F shares the same
 * keys and folder. The reader tests need no fixture and build their byte strings directly.
 */
#include "fw/updater/minisign.h"

#include <gtest/gtest.h>

#include "test_support.h"

namespace fw::updater {
namespace {

using namespace updater_test;

class MinisignTest : public ::testing::Test {
 protected:
  // Runs once for the suite; each TEST_F then reads the same key pairs through these static
  // pointers.
  static void SetUpTestSuite() {
    dir_ = new TempDir();
    keys_ = new KeyPair(make_keys(dir_->path(), "main"));
    other_ = new KeyPair(make_keys(dir_->path(), "other"));
  }
  // The folder that holds the key files is deleted after both key pairs.
  static void TearDownTestSuite() {
    delete keys_;
    delete other_;
    delete dir_;
  }
  static TempDir* dir_;
  static KeyPair* keys_;
  static KeyPair* other_;
};
TempDir* MinisignTest::dir_ = nullptr;
KeyPair* MinisignTest::keys_ = nullptr;
KeyPair* MinisignTest::other_ = nullptr;

TEST_F(MinisignTest, ReadsTheToolsPublicKeyFile) {
  std::string text = keys_->pub_file_text();
  auto key = parse_public_key(text);
  ASSERT_TRUE(key.ok()) << key.error();
  // The comment line names the key id as the tool prints it.
  EXPECT_NE(text.find("minisign public key " + key_id_text(key->key_id)), std::string::npos) << text;
  // decode_public_key takes the base64 of the whole file and must yield the same key bytes as
  // parsing the text.
  auto decoded = decode_public_key(keys_->pubkey_base64());
  ASSERT_TRUE(decoded.ok()) << decoded.error();
  EXPECT_EQ(decoded->key, key->key);
  // The whole file as base64, padded; its length follows the key id's
  // digits, which the tool prints without leading zeros.
  EXPECT_EQ(keys_->pubkey_base64().size(), 4 * ((text.size() + 2) / 3));
}

TEST_F(MinisignTest, VerifiesBothAlgorithmsOfTheTool) {
  const std::string data = "MZ package bytes \x01\x02\x03";
  // legacy true signs with the older algorithm, whose signature is marked Ed and is not prehashed;
  // false gives ED, for which prehashed is set.
  for (bool legacy : {false, true}) {
    SCOPED_TRACE(legacy ? "Ed" : "ED");
    std::string sig_text = sign_bytes(*keys_, dir_->path(), data, legacy);
    auto sig = parse_signature(sig_text);
    ASSERT_TRUE(sig.ok()) << sig.error();
    EXPECT_EQ(sig->prehashed, !legacy);
    EXPECT_EQ(sig->trusted_comment, "timestamp:1 file:package");
    EXPECT_TRUE(verify_package(keys_->pubkey_base64(), base64(sig_text), bytes_of(data)).ok());
  }
}

TEST_F(MinisignTest, EveryFailureHasItsOwnText) {
  // The data is 100000 bytes long, so the byte changed at offset 5000 lies well inside it.
  const std::string data(100000, 'x');
  std::string good = sign_bytes(*keys_, dir_->path(), data);
  std::string good_legacy = sign_bytes(*keys_, dir_->path(), data, true);
  std::string by_other = sign_bytes(*other_, dir_->path(), data);
  std::string tampered_comment = good;
  // Swapping timestamp:1 for timestamp:2 (both 11 characters) leaves the signature line intact but
  // breaks the global signature over the trusted comment, which must give its own error.
  tampered_comment.replace(tampered_comment.find("timestamp:1"), 11, "timestamp:2");
  std::string tampered_data = data;
  tampered_data[5000] = 'y';

  struct Case {
    const char* name;
    std::string pubkey, signature, data;
    std::string error_part;
  };
  const std::string pk = keys_->pubkey_base64();
  // Each failure is told apart by a fragment of its text. The cases cover a wrong key, changed
  // data under both algorithms, a changed trusted comment, and base64 and file-format errors for
  // the key and the signature separately.
  const Case cases[] = {
      {"another key", pk, base64(by_other), data, "made with another key"},
      {"tampered package", pk, base64(good), tampered_data, "does not match its signature"},
      {"tampered package, legacy", pk, base64(good_legacy), tampered_data, "does not match its signature"},
      {"tampered trusted comment", pk, base64(tampered_comment), data, "trusted comment"},
      {"key not base64", "***", base64(good), data, "public key is not valid base64"},
      {"key not a key file", base64("hello"), base64(good), data, "not a minisign public key"},
      {"signature not base64", pk, "%%%", data, "signature is not valid base64"},
      {"signature not a file", pk, base64("untrusted comment: x\n"), data, "not a minisign signature"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Status s = verify_package(c.pubkey, c.signature, bytes_of(c.data));
    ASSERT_FALSE(s.ok());
    EXPECT_NE(s.error().find(c.error_part), std::string::npos) << s.error();
  }
}

TEST(MinisignReaders, RefusesMalformedFiles) {
  // A valid-looking key line: "Ed" + 8 id bytes + 32 key bytes.
  std::string key_bytes = std::string("Ed") + std::string(8, '\x01') + std::string(32, '\x02');
  // The format needs 42 bytes, so cutting to 41 below makes the key one byte short; EX in place of
  // Ed is an unknown algorithm.
  std::string key_line = base64(key_bytes);
  struct Case {
    const char* name;
    std::string text;
    bool ok;
  };
  // Line ends may be CRLF and the final line end may be missing, but the file must hold exactly
  // the comment line and the key line.
  const Case keys[] = {
      {"valid", "untrusted comment: k\n" + key_line + "\n", true},
      {"crlf", "untrusted comment: k\r\n" + key_line + "\r\n", true},
      {"no final line end", "untrusted comment: k\n" + key_line, true},
      {"no comment", key_line + "\n", false},
      {"wrong comment", "comment: k\n" + key_line + "\n", false},
      {"empty", "", false},
      {"short key", "untrusted comment: k\n" + base64(key_bytes.substr(0, 41)) + "\n", false},
      {"other algorithm", "untrusted comment: k\n" + base64("EX" + key_bytes.substr(2)) + "\n", false},
      {"extra line", "untrusted comment: k\n" + key_line + "\nmore\n", false},
  };
  for (const Case& c : keys) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(parse_public_key(c.text).ok(), c.ok);
  }
  // A signature line is ED or Ed plus 8 id bytes plus 64 signature bytes, 74 in all. The global
  // signature after the trusted comment must be 64 bytes, so 63 is refused, and all four lines are
  // required.
  std::string sig_line = base64(std::string("ED") + std::string(8, '\x01') + std::string(64, '\x03'));
  std::string global = base64(std::string(64, '\x04'));
  const Case sigs[] = {
      {"valid", "untrusted comment: s\n" + sig_line + "\ntrusted comment: t\n" + global + "\n", true},
      {"legacy",
       "untrusted comment: s\n" + base64(std::string("Ed") + std::string(72, '\x01')) +
           "\ntrusted comment: t\n" + global + "\n",
       true},
      {"three lines", "untrusted comment: s\n" + sig_line + "\ntrusted comment: t\n", false},
      {"no trusted prefix", "untrusted comment: s\n" + sig_line + "\ncomment: t\n" + global + "\n", false},
      {"bad algorithm",
       "untrusted comment: s\n" + base64(std::string("Ex") + std::string(72, '\x01')) +
           "\ntrusted comment: t\n" + global + "\n",
       false},
      {"short global",
       "untrusted comment: s\n" + sig_line + "\ntrusted comment: t\n" + base64(std::string(63, 'a')) + "\n",
       false},
      {"global not base64", "untrusted comment: s\n" + sig_line + "\ntrusted comment: t\n!!\n", false},
  };
  for (const Case& c : sigs) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(parse_signature(c.text).ok(), c.ok);
  }
}

// The 8 id bytes are read as a little-endian number and printed in upper-case hex. A0 B2 43 42 3B
// F4 78 08 reversed is 08 78 F4 3B 42 43 B2 A0, and dropping the leading zero gives the expected
// 15 digits.
TEST(MinisignReaders, KeyIdIsPrintedAsLittleEndianNumber) {
  struct Case {
    MinisignKeyId id;
    const char* text;
  } cases[] = {
      {{0xD0, 0xC6, 0x8B, 0x22, 0x38, 0x60, 0xFE, 0xD0}, "D0FE6038228BC6D0"},
      // Leading zero digits are not printed.
      {{0xA0, 0xB2, 0x43, 0x42, 0x3B, 0xF4, 0x78, 0x08}, "878F43B4243B2A0"},
      {{0x01, 0, 0, 0, 0, 0, 0, 0}, "1"},
      {{0, 0, 0, 0, 0, 0, 0, 0}, "0"},
  };
  for (const Case& c : cases) EXPECT_EQ(key_id_text(c.id), c.text);
}

TEST(MinisignReaders, BundledTestKeyIsAValidPublicKey) {
  // Trailing line ends are stripped before measuring, so only the base64 text counts toward the
  // 152.
  std::string b64 = read_file(fs::path(VELLOOM_SOURCE_DIR) / "tools/test_keys/updater_test.pub.b64");
  while (!b64.empty() && (b64.back() == '\n' || b64.back() == '\r')) b64.pop_back();
  EXPECT_EQ(b64.size(), 152u);
  auto key = decode_public_key(b64);
  ASSERT_TRUE(key.ok()) << key.error();
  // The bundled key's id is the same as the first case of the key-id table.
  EXPECT_EQ(key_id_text(key->key_id), "D0FE6038228BC6D0");
}

}  // namespace
}  // namespace fw::updater
