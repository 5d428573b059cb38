// UTF-8 <-> UTF-16 conversion of the Windows files and the form of the
// system's error texts.
#include <gtest/gtest.h>
#include <windows.h>

#include <regex>
#include <string>

#include "fw/system_windows.h"
#include "platform/fs.h"

namespace {

struct WideCase {
  const char* name;
  std::wstring wide;
  std::string utf8;
};

// Each unpaired surrogate becomes U+FFFD (EF BF BD), while a valid pair such as D83D DE00 becomes
// one four-byte sequence.
TEST(TextConversion, Utf16ToUtf8ReplacesUnpairedSurrogates) {
  const WideCase cases[] = {
      {"ascii", L"C:\\Users\\a", "C:\\Users\\a"},
      {"chinese", L"C:\\\x58A8\x5C7F\x9E7F\x5907\x4EFD", "C:\\墨屿鹿备份"},
      {"pair", std::wstring{L'a', wchar_t(0xD83D), wchar_t(0xDE00), L'b'},
       "a\xF0\x9F\x98\x80"
       "b"},
      {"lone high", std::wstring{L'a', wchar_t(0xD800), L'b'},
       "a\xEF\xBF\xBD"
       "b"},
      {"lone low", std::wstring{L'a', wchar_t(0xDC00), L'b'},
       "a\xEF\xBF\xBD"
       "b"},
      {"high at end", std::wstring{L'a', wchar_t(0xDBFF)}, "a\xEF\xBF\xBD"},
      {"two highs", std::wstring{wchar_t(0xD800), wchar_t(0xD800), wchar_t(0xDC00)},
       "\xEF\xBF\xBD\xF0\x90\x80\x80"},
      {"reversed pair", std::wstring{wchar_t(0xDC00), wchar_t(0xD800)}, "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"empty", L"", ""},
  };
  // In the two-highs case, the first high has no low after it and is replaced, while the following
  // D800 DC00 forms U+10000, F0 90 80 80. In the reversed pair, each half is replaced on its own.
  for (const auto& c : cases) EXPECT_EQ(fw::win::to_utf8(c.wide), c.utf8) << c.name;
}

TEST(TextConversion, Utf8ToUtf16RoundTripsAndReplacesIllFormedInput) {
  const WideCase cases[] = {
      {"chinese", L"\x58A8\x5C7F\x9E7F", "墨屿鹿"},
      {"astral", std::wstring{wchar_t(0xD83D), wchar_t(0xDE00)}, "\xF0\x9F\x98\x80"},
      {"lone continuation", std::wstring{L'a', wchar_t(0xFFFD), L'b'},
       "a\x80"
       "b"},
      {"truncated", std::wstring{L'a', wchar_t(0xFFFD)}, "a\xE5\xA2"},
      {"encoded surrogate", std::wstring{wchar_t(0xFFFD), wchar_t(0xFFFD), wchar_t(0xFFFD)}, "\xED\xA0\x80"},
      {"overlong", std::wstring{wchar_t(0xFFFD), wchar_t(0xFFFD)}, "\xC0\xAF"},
  };
  // The expectations give one U+FFFD for a lone continuation byte or a truncated sequence, but one
  // per byte for an encoded surrogate or an overlong form.
  for (const auto& c : cases) EXPECT_EQ(fw::win::to_wide(c.utf8), c.wide) << c.name;
  EXPECT_EQ(fw::win::to_utf8(fw::win::to_wide("C:\\下载\\a b.png")), "C:\\下载\\a b.png");
}

// The text is the system's message (wording is the system's own) followed by
// " (os error N)", on one line.
TEST(ErrorText, HasTheSystemMessageAndTheCode) {
  for (int code : {2, 3, 5, 32, 87, 123, 183}) {
    const std::string text = velloom::platform::os_error_text(code);
    // The text must hold no line break and must end with a non-space character, one space and the
    // code in parentheses.
    const std::regex form("^[^\r\n]*\\S \\(os error " + std::to_string(code) + "\\)$");
    EXPECT_TRUE(std::regex_match(text, form)) << text;
    // Both error-text functions must give the same string for the same code.
    EXPECT_EQ(text, fw::win::error_text(static_cast<unsigned long>(code)));
  }
}

TEST(ErrorText, CodeWithoutSystemMessageStillHasTheForm) {
  const std::string text = velloom::platform::os_error_text(0x7FFFFFF0);
  // 0x7FFFFFF0 is 2147483632 in decimal; the size check proves that some message comes before the
  // suffix.
  EXPECT_TRUE(text.ends_with(" (os error 2147483632)")) << text;
  EXPECT_GT(text.size(), std::string(" (os error 2147483632)").size());
}

}  // namespace
