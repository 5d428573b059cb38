/*
 * Helpers shared by the encoding tests: parse hex byte text, convert between code points and
 * UTF-8, locate conformance data files, load pointer-to-code-point index tables, and look up and
 * decode by encoding name. Failed file opens and unknown encoding names throw std::runtime_error,
 * so a test stops with a message instead of reading an empty table or dereferencing null.
 */
#pragma once

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "utf8_check.h"
#include "wlib/encoding/encoding.h"
#include "wlib/text/utf8.h"

namespace enc_test {

// "81 40 FF" -> bytes.
inline std::vector<std::uint8_t> hex(const std::string& text) {
  std::vector<std::uint8_t> out;
  // Tokens are split on whitespace and each is read in base 16. std::stoul throws
  // std::invalid_argument on a token with no hex digits, so a typo in test data fails loudly.
  std::istringstream in(text);
  std::string byte;
  while (in >> byte) out.push_back(static_cast<std::uint8_t>(std::stoul(byte, nullptr, 16)));
  return out;
}

inline std::string utf8(const std::u32string& cps) {
  return wlib::text::encode_utf8(cps);
}

// Readable form of UTF-8 output for failure messages: "U+0041 U+FFFD".
inline std::string code_points(const std::string& s) {
  std::string out;
  for (char32_t c : wlib::text::decode_utf8(s)) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%sU+%04X", out.empty() ? "" : " ", static_cast<unsigned>(c));
    out += buf;
  }
  return out;
}

inline std::string data_path(const std::string& name) {
  return std::string(VELLOOM_CONFORMANCE_DIR) + "/encoding/" + name;
}

// pointer -> code point of index-<stem>.txt.
inline std::map<std::uint32_t, std::uint32_t> load_index(const std::string& stem) {
  std::ifstream in(data_path("index-" + stem + ".txt"));
  if (!in) throw std::runtime_error("cannot open index " + stem);
  std::map<std::uint32_t, std::uint32_t> out;
  std::string line;
  while (std::getline(in, line)) {
    // Blank lines and lines starting with '#' are skipped, as is any line whose first two fields
    // cannot both be read. The pointer is decimal and the code point hexadecimal. A repeated
    // pointer keeps the last code point seen.
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    std::string p, c;
    if (fields >> p >> c)
      out[static_cast<std::uint32_t>(std::stoul(p))] = static_cast<std::uint32_t>(std::stoul(c, nullptr, 16));
  }
  return out;
}

inline const wlib::encoding::Encoding& named(const std::string& name) {
  const auto* e = wlib::encoding::get_encoding(name);
  if (e == nullptr) throw std::runtime_error("no encoding " + name);
  return *e;
}

inline std::string decode_bytes(const std::vector<std::uint8_t>& bytes, const std::string& encoding) {
  return wlib::encoding::decode_without_bom(bytes, named(encoding));
}

}  // namespace enc_test
