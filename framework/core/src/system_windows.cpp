// UTF-8 <-> UTF-16 conversion done here rather than by the system, so that
// the replacement of ill-formed input is the same on every Windows version
// (and under any code-page setting), and the system's error texts.
#include <windows.h>

#include <shellapi.h>

#include "fw/system_windows.h"
#include "wlib/text/utf8.h"

namespace fw::win {
namespace {

using wlib::text::append_utf8;
// U+FFFD is written for ill-formed input in either direction.
constexpr char32_t kReplacement = wlib::text::kReplacementCharacter;

// Code points from U+10000 up become a surrogate pair. For U+1F600 the subtraction leaves 0xF600,
// giving 0xD800|0x3D = 0xD83D and 0xDC00|0x200 = 0xDE00.
void append_utf16(std::wstring& out, char32_t c) {
  if (c < 0x10000) {
    out.push_back(static_cast<wchar_t>(c));
  } else {
    c -= 0x10000;
    out.push_back(static_cast<wchar_t>(0xD800 | (c >> 10)));
    out.push_back(static_cast<wchar_t>(0xDC00 | (c & 0x3FF)));
  }
}

}  // namespace

std::wstring to_wide(std::string_view text) {
  std::wstring out;
  // One unit per input byte is an upper bound, since no UTF-8 sequence is shorter than its UTF-16
  // form.
  out.reserve(text.size());
  while (!text.empty()) {
    const auto c = static_cast<unsigned char>(text.front());
    // ASCII bytes are copied without decoding.
    if (c < 0x80) {
      out.push_back(static_cast<wchar_t>(c));
      text.remove_prefix(1);
      continue;
    }
    // An ill-formed sequence gives U+FFFD for its maximal subpart.
    const wlib::text::Utf8Sequence seq = wlib::text::next_utf8(text);
    append_utf16(out, seq.code_point);
    text.remove_prefix(seq.length);
  }
  return out;
}

std::string to_utf8(std::wstring_view text) {
  std::string out;
  // A single UTF-16 unit gives at most three bytes, and a surrogate pair gives four bytes for two
  // units.
  out.reserve(text.size() * 3);
  const std::size_t n = text.size();
  for (std::size_t i = 0; i < n; ++i) {
    // Going through char16_t makes the value the unsigned 16-bit unit.
    const char32_t u = static_cast<char16_t>(text[i]);
    if (u >= 0xD800 && u <= 0xDBFF) {
      if (i + 1 < n) {
        const char32_t v = static_cast<char16_t>(text[i + 1]);
        if (v >= 0xDC00 && v <= 0xDFFF) {
          // The pair D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
          append_utf8(out, 0x10000 + ((u - 0xD800) << 10) + (v - 0xDC00));
          ++i;
          continue;
        }
      }
      // A high surrogate at the end, or one not followed by a low surrogate, becomes U+FFFD on its
      // own, and the next unit is read by itself.
      append_utf8(out, kReplacement);
    } else if (u >= 0xDC00 && u <= 0xDFFF) {
      append_utf8(out, kReplacement);
    } else {
      append_utf8(out, u);
    }
  }
  return out;
}

std::string error_text(unsigned long code) {
  wchar_t* buffer = nullptr;
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
      static_cast<DWORD>(code), 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::string message;
  if (length > 0 && buffer) {
    // The trailing CR and LF of the system text are stripped.
    std::wstring_view text(buffer, length);
    while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r')) text.remove_suffix(1);
    message = to_utf8(text);
  }
  LocalFree(buffer);
  // Used when the code has no system text. The code is always appended, as in "Unknown error (os
  // error 1234)".
  if (message.empty()) message = "Unknown error";
  return message + " (os error " + std::to_string(code) + ")";
}

unsigned long shell_execute_error_code(std::intptr_t result) {
  // SE_ERR values that have a Win32 counterpart are mapped to it, and any other value is returned
  // unchanged.
  switch (result) {
    case 0:
      // A zero result means the system ran out of memory or resources.
      return ERROR_NOT_ENOUGH_MEMORY;
    case SE_ERR_SHARE:
      return ERROR_SHARING_VIOLATION;
    case SE_ERR_ASSOCINCOMPLETE:
    case SE_ERR_NOASSOC:
      return ERROR_NO_ASSOCIATION;
    case SE_ERR_DDETIMEOUT:
    case SE_ERR_DDEFAIL:
    case SE_ERR_DDEBUSY:
      return ERROR_DDE_FAIL;
    case SE_ERR_DLLNOTFOUND:
      return ERROR_DLL_NOT_FOUND;
    default:
      return static_cast<unsigned long>(result);
  }
}

}  // namespace fw::win
