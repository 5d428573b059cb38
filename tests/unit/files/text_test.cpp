/*
 * Checks the four white-space helpers on the same inputs: trimming both ends, only the start, only
 * the end, and removing white space everywhere. Rows cover ASCII white space and Unicode spaces
 * and separators such as U+3000, U+00A0, U+2028 and U+0085. They also cover characters that are
 * not white space, such as U+200B and fullwidth letters, and broken UTF-8, whose bytes never count
 * as white space even where they begin like a white-space character's encoding.
 */
#include "text.h"

#include <gtest/gtest.h>

#include <string>

namespace velloom {
namespace {

TEST(WhiteSpace, TrimAndRemove) {
  struct Case {
    std::string text, trimmed, start, end, removed;
  };
  const Case cases[] = {
      {"", "", "", "", ""},
      {"  cat.png  ", "cat.png", "cat.png  ", "  cat.png", "cat.png"},
      {"\t\r\n a b \v\f", "a b", "a b \v\f", "\t\r\n a b", "ab"},
      {"\u3000\u00a0/home/x\u2028\u0085", "/home/x", "/home/x\u2028\u0085", "\u3000\u00a0/home/x", "/home/x"},
      {"\u200bx\u200b", "\u200bx\u200b", "\u200bx\u200b", "\u200bx\u200b", "\u200bx\u200b"},
      {"\uff21 \uff21", "\uff21 \uff21", "\uff21 \uff21", "\uff21 \uff21", "\uff21\uff21"},
      {" \u1680\u2000\u200a\u2029\u202f\u205f ", "", "", "", ""},
      // Broken UTF-8 is never white space, also where its bytes begin like it.
      {"\xe2\x80 \xe3\x80", "\xe2\x80 \xe3\x80", "\xe2\x80 \xe3\x80", "\xe2\x80 \xe3\x80",
       "\xe2\x80\xe3\x80"},
      {"\xe2\xe2\x80\x80", "\xe2", "\xe2\xe2\x80\x80", "\xe2", "\xe2"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(trim_white_space(c.text), c.trimmed) << c.text;
    EXPECT_EQ(trim_white_space_start(c.text), c.start) << c.text;
    EXPECT_EQ(trim_white_space_end(c.text), c.end) << c.text;
    EXPECT_EQ(remove_white_space(c.text), c.removed) << c.text;
  }
}

}  // namespace
}  // namespace velloom
