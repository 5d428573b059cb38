/*
 * Checks label lookup in the encoding library against a JSON table of encoding groups read from
 * the conformance data folder. all_labels flattens that table into label/name pairs and, when
 * asked, also records each encoding name in table order. The tests then require three things: each
 * label resolves under ASCII case changes and surrounding ASCII whitespace, all_encodings lists
 * the names in that same order, and a set of near-miss labels resolves to nothing.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "test_util.h"
#include "wlib/encoding/encoding.h"

namespace {

using wlib::encoding::get_encoding;

struct Named {
  std::string label, name;
};

// Expects an array of groups, each with an "encodings" array whose entries carry "name" and
// "labels". at() throws on a missing key, so a malformed table fails the test instead of silently
// dropping entries. A name is pushed once per encoding; a pair is pushed once per label.
std::vector<Named> all_labels(std::vector<std::string>* names_in_order = nullptr) {
  std::ifstream in(enc_test::data_path("encodings.json"));
  EXPECT_TRUE(in.good());
  auto groups = nlohmann::json::parse(in);
  std::vector<Named> out;
  for (const auto& g : groups) {
    for (const auto& e : g.at("encodings")) {
      const std::string name = e.at("name").get<std::string>();
      if (names_in_order) names_in_order->push_back(name);
      for (const auto& l : e.at("labels")) out.push_back({l.get<std::string>(), name});
    }
  }
  return out;
}

std::string upper(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return s;
}

// Upper-cases only the even indices, so "utf-8" becomes "UtF-8" and one label mixes both cases.
std::string alternating(std::string s) {
  for (std::size_t i = 0; i < s.size(); i += 2)
    if (s[i] >= 'a' && s[i] <= 'z') s[i] = static_cast<char>(s[i] - 'a' + 'A');
  return s;
}

TEST(EncodingLabels, EveryLabelResolvesWithCaseAndWhitespaceVariations) {
  const auto labels = all_labels();
  ASSERT_FALSE(labels.empty());
  for (const auto& [label, name] : labels) {
    const std::vector<std::string> variants = {
        label,       upper(label),        alternating(label),        " " + label,
        label + " ", "\t" + label + "\n", "\f\r " + label + " \r\f", "\n\n" + upper(label) + "\t\t",
    };
    for (const auto& v : variants) {
      const auto* e = get_encoding(v);
      ASSERT_NE(e, nullptr) << "label " << testing::PrintToString(v);
      EXPECT_EQ(e->name(), name) << "label " << testing::PrintToString(v);
    }
  }
}

TEST(EncodingLabels, AllEncodingsInTheStandardsOrder) {
  std::vector<std::string> names;
  all_labels(&names);
  auto all = wlib::encoding::all_encodings();
  ASSERT_EQ(all.size(), names.size());
  for (std::size_t i = 0; i < names.size(); ++i) {
    EXPECT_EQ(all[i]->name(), names[i]);
    // Each name must also work as a label. The null check turns a failed lookup into a mismatch
    // against an empty string instead of dereferencing null.
    EXPECT_EQ(get_encoding(names[i]) == nullptr ? "" : get_encoding(names[i])->name(), names[i])
        << "a name that is not also a label: " << names[i];
  }
  EXPECT_EQ(&wlib::encoding::utf8(), get_encoding("utf-8"));
  EXPECT_EQ(&wlib::encoding::utf16le(), get_encoding("utf-16le"));
  EXPECT_EQ(&wlib::encoding::utf16be(), get_encoding("utf-16be"));
  EXPECT_EQ(get_encoding("latin1"), get_encoding("windows-1252"));
  // The generic "utf-16" label resolves to the little-endian encoding object itself, compared by
  // address.
  EXPECT_EQ(get_encoding("utf-16"), &wlib::encoding::utf16le());
}

TEST(EncodingLabels, UnknownLabelsFail) {
  using namespace std::string_literals;
  const std::vector<std::string> unknown = {
      "",
      " \t\n\f\r",
      "utf-7",
      "utf-32",
      "utf 8",
      "utf_8",
      "utf-8 x",
      "\vutf-8",  // vertical tab is no ASCII whitespace
      "utf-8\v",
      "\xC2\xA0utf-8",      // no-break space
      "utf-8\xE3\x80\x80",  // ideographic space
      "utf-8\0"s,
      "\0utf-8"s,
      "\xE2\x84\xAAoi8-r",  // KELVIN SIGN: letters compare by ASCII case only
      "latin-1",
      "iso-8859-1 latin1",
      "x-user-defined2",
      "gb-18030",
      "iso-8859-8-e-extra",
      std::string(200, 'a'),
      "   " + std::string(40, 'x') + "   ",
  };
  for (const auto& label : unknown) EXPECT_EQ(get_encoding(label), nullptr) << testing::PrintToString(label);
}

}  // namespace
