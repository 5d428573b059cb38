// Helpers of the updater tests: temporary folders, the real minisign tool,
// base64 and file access.
#pragma once

#include <sodium.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

namespace updater_test {

namespace fs = std::filesystem;

class TempDir {
 public:
  // The process id and two random numbers keep concurrent test processes and fixtures from sharing
  // a folder.
  TempDir() {
    std::random_device rd;
    path_ = fs::temp_directory_path() /
            ("upd-test-" + std::to_string(::getpid()) + "-" + std::to_string(rd()) + std::to_string(rd()));
    fs::create_directories(path_);
  }
  // The error_code overload keeps a failed cleanup from throwing out of the destructor.
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// Reads the whole file as bytes; a file that cannot be opened yields an empty string.
inline std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline void write_file(const fs::path& p, const std::string& data) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << data;
}

// Encodes with the padded standard alphabet. ENCODED_LEN counts the terminating NUL, which is
// trimmed after encoding; an empty string comes back when libsodium cannot initialise.
inline std::string base64(const std::string& data) {
  if (sodium_init() < 0) return {};
  std::string out(sodium_base64_ENCODED_LEN(data.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(data.data()), data.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);  // the terminating NUL
  return out;
}

// Output is discarded and the raw status of std::system is returned; the helpers here do not look
// at it.
inline int run(const std::string& command) {
  return std::system((command + " >/dev/null 2>&1 </dev/null").c_str());
}

// Single quotes keep blanks in temporary paths from splitting the shell command.
inline std::string quoted(const fs::path& p) {
  return "'" + p.string() + "'";
}

// A key pair made by the real minisign tool (no password).
struct KeyPair {
  fs::path pub, sec;
  std::string pub_file_text() const { return read_file(pub); }
  std::string pubkey_base64() const { return base64(read_file(pub)); }
};

inline KeyPair make_keys(const fs::path& dir, const std::string& name) {
  KeyPair k{dir / (name + ".pub"), dir / (name + ".key")};
  // -W makes the secret key without a password and -f overwrites existing files of the same name.
  run("minisign -G -W -f -p " + quoted(k.pub) + " -s " + quoted(k.sec));
  return k;
}

// Signs the file with minisign ("ED", prehashed, by default; legacy "Ed" with
// legacy = true) and returns the signature file's text.
inline std::string sign_file(const KeyPair& k, const fs::path& file, bool legacy = false,
                             const std::string& trusted = "timestamp:1 file:package") {
  // An old signature file is removed first, so a signing that produced nothing reads as empty text
  // rather than an earlier signature.
  fs::path sig = file.string() + ".minisig";
  std::error_code ec;
  fs::remove(sig, ec);
  // -l asks for the legacy signature form, -t sets the trusted comment and -x names the signature
  // file.
  run("minisign -S " + std::string(legacy ? "-l " : "") + "-s " + quoted(k.sec) + " -t '" + trusted +
      "' -m " + quoted(file) + " -x " + quoted(sig));
  return read_file(sig);
}

inline std::string sign_bytes(const KeyPair& k, const fs::path& dir, const std::string& data,
                              bool legacy = false) {
  // Each call writes a new numbered data file, so earlier data files and their signatures stay
  // untouched.
  static int n = 0;
  fs::path f = dir / ("data-" + std::to_string(++n));
  write_file(f, data);
  return sign_file(k, f, legacy);
}

inline std::vector<std::uint8_t> bytes_of(const std::string& s) {
  return {s.begin(), s.end()};
}

}  // namespace updater_test
