// Helpers of the Windows files: text conversion between the UTF-8 strings of
// the program and the UTF-16 strings of the Windows API, and the system's
// error texts.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace fw::win {

// UTF-8 to UTF-16; each ill-formed UTF-8 sequence (each maximal invalid
// subpart) becomes U+FFFD.
std::wstring to_wide(std::string_view text);

// UTF-16 to UTF-8; an unpaired surrogate becomes U+FFFD.
std::string to_utf8(std::wstring_view text);

// Whether a NUL unit is inside the text: such a text cannot reach a Windows
// call whole and would name something else there.
inline bool has_nul(std::string_view text) {
  return text.find('\0') != std::string_view::npos;
}

// "<system message for code> (os error <code>)": the message as FormatMessageW
// gives it (in the user's display language) without its trailing line break.
std::string error_text(unsigned long code);

// The Windows error code for a failed ShellExecuteW, from its result (a value
// up to 32): most results are Windows error codes already, the shell's own
// SE_ERR_ values get their Windows counterparts.
unsigned long shell_execute_error_code(std::intptr_t result);

}  // namespace fw::win
