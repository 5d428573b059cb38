/*
 * Unit tests for the wlib URL parser and its helpers, each driven by a fixed table of inputs and
 * expected strings. Most tests loop over an array of small structs, call wlib::url::parse (with a
 * base Url pointer or nullptr) and compare getters such as host(), port(), href() and origin()
 * with the table. Serializations also reparses each href without a base to check that the text
 * round-trips. The domain_to_ascii and percent_encode/percent_decode tests call those functions
 * directly instead of going through parse. Tests share no state, so cases can be added to any
 * table on their own.
 */
#include <gtest/gtest.h>

#include <string>

#include "wlib/url/url.h"

namespace {

using wlib::url::HostType;
using wlib::url::parse;

// Expected result of parsing input: the host type and the host() and hostname() strings; no listed
// input carries a port, so both strings are the same.
struct HostCase {
  const char* input;
  HostType type;
  const char* host;  // serialized host ("" when none)
  const char* hostname;
};

TEST(UrlHost, TypesAndSerializations) {
  const HostCase cases[] = {
      {"https://Example.COM/", HostType::Domain, "example.com", "example.com"},
      {"http://1.2.3.4/", HostType::IPv4, "1.2.3.4", "1.2.3.4"},
      {"http://0x7f.1/", HostType::IPv4, "127.0.0.1", "127.0.0.1"},
      {"http://0177.0.0.1/", HostType::IPv4, "127.0.0.1", "127.0.0.1"},
      {"http://2130706433/", HostType::IPv4, "127.0.0.1", "127.0.0.1"},
      {"http://0x/", HostType::IPv4, "0.0.0.0", "0.0.0.0"},
      {"http://1.2.3.4./", HostType::IPv4, "1.2.3.4", "1.2.3.4"},
      {"http://1.2.3/", HostType::IPv4, "1.2.0.3", "1.2.0.3"},
      {"http://1.65536/", HostType::IPv4, "1.1.0.0", "1.1.0.0"},
      {"http://0x.0X.0/", HostType::IPv4, "0.0.0.0", "0.0.0.0"},
      {"http://foo.bar.1e/", HostType::Domain, "foo.bar.1e", "foo.bar.1e"},
      {"http://foo.0x4g/", HostType::Domain, "foo.0x4g", "foo.0x4g"},
      {"http://[::1]/", HostType::IPv6, "[::1]", "[::1]"},
      {"http://[0:0:0:0:0:0:0:0]/", HostType::IPv6, "[::]", "[::]"},
      {"http://[1:0:0:2:0:0:0:3]/", HostType::IPv6, "[1:0:0:2::3]", "[1:0:0:2::3]"},
      {"http://[1:0:0:2:0:0:3:4]/", HostType::IPv6, "[1::2:0:0:3:4]", "[1::2:0:0:3:4]"},
      {"http://[1:2:3:4:5:6:0:8]/", HostType::IPv6, "[1:2:3:4:5:6:0:8]", "[1:2:3:4:5:6:0:8]"},
      {"http://[::ffff:192.168.0.1]/", HostType::IPv6, "[::ffff:c0a8:1]", "[::ffff:c0a8:1]"},
      {"http://[ABCD::0001]/", HostType::IPv6, "[abcd::1]", "[abcd::1]"},
      {"sc://Opaque%41/", HostType::Opaque, "Opaque%41", "Opaque%41"},
      {"sc://\xC3\xA9/", HostType::Opaque, "%C3%A9", "%C3%A9"},
      {"sc:///path", HostType::Empty, "", ""},
      {"file:///etc/hosts", HostType::Empty, "", ""},
      {"file://localhost/etc", HostType::Empty, "", ""},
      {"sc:opaque", HostType::None, "", ""},
      {"https://b\xC3\xBC"
       "cher.de/",
       HostType::Domain, "xn--bcher-kva.de", "xn--bcher-kva.de"},
      {"https://%62%C3%BCcher.de/", HostType::Domain, "xn--bcher-kva.de", "xn--bcher-kva.de"},
      {"https://faß.de/", HostType::Domain, "xn--fa-hia.de", "xn--fa-hia.de"},
  };
  // SCOPED_TRACE tags any failure with the input; ASSERT_TRUE returns from the whole test, so one
  // unparsable input hides the checks of the cases after it.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    const auto url = parse(c.input);
    ASSERT_TRUE(url);
    EXPECT_EQ(url->host_type(), c.type);
    EXPECT_EQ(url->host(), c.host);
    EXPECT_EQ(url->hostname(), c.hostname);
  }
}

// Every input here must make parse return no value. "1.16777216" fails because a last part after
// one other part may fill only three bytes, at most 16777215. "foo.09" fails because its last
// label looks numeric but is not a valid number.
TEST(UrlHost, Failures) {
  const char* cases[] = {
      "http://256.0.0.1/",    // part above 255
      "http://1.2.3.4.5/",    // five parts
      "http://4294967296/",   // above 2^32 - 1
      "http://0x100000000/",  // above 2^32 - 1 in hex
      "http://1.2.3.09/",     // "09" is not octal but ends in a number
      "http://foo.09/",
      "http://foo.0x4/",     // ends in a number, but "foo" is none
      "http://1.16777216/",  // last part too large for three bytes
      "http://1..2/",
      "http://[::1/",  // unclosed bracket
      "http://[1:2:3:4:5:6:7:8:9]/",
      "http://[1::2::3]/",
      "http://[::1.2.3]/",
      "http://[::1.2.3.256]/",
      "http://[::01.2.3.4]/",  // leading zero in an embedded IPv4 part
      "http://[:1]/",
      "http://[1:]/",
      "http://[g::]/",
      "http://a b/",
      "http://a%20b/",  // forbidden after percent-decoding
      "http://a%/",
      "http://a<b/",
      "http://xn--a/",                 // invalid Punycode
      "http://\xE2\x80\x8D.example/",  // joiner outside its context
      "http://%C2%AD/",                // maps to the empty string
      "sc://a b/",
      "sc://a<b/",
      "http://user@/",
      "http://:80/",
  };
  for (const char* input : cases) {
    const auto url = parse(input);
    // gtest evaluates the streamed message only when the expectation fails, which is when url
    // holds a value, so href() is called only then.
    EXPECT_FALSE(url) << input << " -> " << url->href();
  }
}

// port is nullopt when the port equals the scheme's default or is empty; host_with_port then has
// no colon.
struct PortCase {
  const char* input;
  std::optional<std::uint16_t> port;
  const char* host_with_port;
};

// Default ports (80 for http and ws, 443 for https and wss, 21 for ftp) are dropped, also when
// written with leading zeros, as in "0080". Another scheme's default, such as 443 on http, is
// kept, and "sc" has no default, so 80 stays.
TEST(UrlPort, DefaultsAndLimits) {
  const PortCase cases[] = {
      {"http://h:80/", std::nullopt, "h"},
      {"http://h:0080/", std::nullopt, "h"},
      {"https://h:443/", std::nullopt, "h"},
      {"ws://h:80/", std::nullopt, "h"},
      {"wss://h:443/", std::nullopt, "h"},
      {"ftp://h:21/", std::nullopt, "h"},
      {"http://h:443/", 443, "h:443"},
      {"sc://h:80/", 80, "h:80"},
      {"http://h:65535/", 65535, "h:65535"},
      {"http://h:/", std::nullopt, "h"},
      {"http://[::1]:8080/", 8080, "[::1]:8080"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    const auto url = parse(c.input);
    ASSERT_TRUE(url);
    EXPECT_EQ(url->port(), c.port);
    EXPECT_EQ(url->host_with_port(), c.host_with_port);
  }
  // Each input is rejected: one above 65535, one far too long for any integer, a non-digit and a
  // sign.
  for (const char* bad :
       {"http://h:65536/", "http://h:99999999999999999999/", "http://h:1a/", "http://h:-1/"}) {
    EXPECT_FALSE(parse(bad)) << bad;
  }
}

// One serialization case: input resolved against base, and the href it must produce.
struct HrefCase {
  const char* input;
  const char* base;  // nullptr: none
  const char* href;
};

// Besides the expected href, each href must parse again on its own to the same text. "https:x"
// against an http base has another scheme, so x becomes its host. "http:x" shares the base's
// special scheme and resolves as a relative path.
TEST(UrlParse, Serializations) {
  const HrefCase cases[] = {
      // Leading/trailing controls and spaces go; tabs and newlines vanish.
      {" \x01http://h/a\tb\nc\r \x1f", nullptr, "http://h/abc"},
      {"HTTP://H/", nullptr, "http://h/"},
      // Extra slashes before a special URL's host are skipped.
      {"https:///\\x", nullptr, "https://x/"},
      // Dot segments, also percent-encoded.
      {"http://h/a/b/../c/./d", nullptr, "http://h/a/c/d"},
      {"http://h/a/%2e%2E/b", nullptr, "http://h/b"},
      {"http://h/a/.%2e", nullptr, "http://h/"},
      {"http://h/a/..", nullptr, "http://h/"},
      {"http://h/../../x", nullptr, "http://h/x"},
      {"http://h\\a\\b", nullptr, "http://h/a/b"},
      {"sc://h/a\\b", nullptr, "sc://h/a\\b"},
      // Percent-encode sets of each component.
      {"http://u s:p@ss@h/", nullptr, "http://u%20s:p%40ss@h/"},
      {"http://h/a b\"<>`{}^", nullptr, "http://h/a%20b%22%3C%3E%60%7B%7D%5E"},
      {"http://h/?a b'\"<>#f `<>", nullptr, "http://h/?a%20b%27%22%3C%3E#f%20%60%3C%3E"},
      {"sc://h/?a'b", nullptr, "sc://h/?a'b"},
      {"http://h/\xC3\xA9?\xC3\xA9#\xC3\xA9", nullptr, "http://h/%C3%A9?%C3%A9#%C3%A9"},
      // Ill-formed UTF-8 reads as U+FFFD.
      {"http://h/\xFF\xC3", nullptr, "http://h/%EF%BF%BD%EF%BF%BD"},
      {"http://h/\xE2\x82", nullptr, "http://h/%EF%BF%BD"},
      {"http://h/\xED\xA0\x80", nullptr, "http://h/%EF%BF%BD%EF%BF%BD%EF%BF%BD"},
      // Opaque paths.
      {"mailto:a@b.c", nullptr, "mailto:a@b.c"},
      {"data:text/plain,a b  ?q", nullptr, "data:text/plain,a b?q"},
      {"sc:x  #f", nullptr, "sc:x#f"},
      {"javascript:alert(1)\x7f", nullptr, "javascript:alert(1)%7F"},
      // A path starting with "//" and no host keeps its path.
      {"web+demo:/.//not-a-host/", nullptr, "web+demo:/.//not-a-host/"},
      // File URLs and drive letters.
      {"file:c:\\foo\\bar.html", nullptr, "file:///c:/foo/bar.html"},
      {"file://C|/x", nullptr, "file:///C:/x"},
      {"file:///C:/../..", nullptr, "file:///C:/"},
      {"file://host/share", nullptr, "file://host/share"},
      {"/C|/x", "file:///D:/y", "file:///C:/x"},
      {"/x", "file:///D:/y", "file:///D:/x"},
      {"..", "file:///C:/", "file:///C:/"},
      // Relative references.
      {"../x?q#f", "http://u:p@h:81/a/b/c?old#old", "http://u:p@h:81/a/x?q#f"},
      {"?q", "http://h/a?old#f", "http://h/a?q"},
      {"#f", "http://h/a?q#old", "http://h/a?q#f"},
      {"", "http://h/a?q#old", "http://h/a?q"},
      {"//other/p", "https://h/a", "https://other/p"},
      {"http:x", "http://h/a/b", "http://h/a/x"},
      {"https:x", "http://h/a/b", "https://x/"},
      {"#f", "sc:opaque?q", "sc:opaque?q#f"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    std::optional<wlib::url::Url> base;
    if (c.base != nullptr) {
      base = parse(c.base);
      // A base that fails to parse ends the test here rather than silently testing without a base.
      ASSERT_TRUE(base);
    }
    const auto url = parse(c.input, base ? &*base : nullptr);
    ASSERT_TRUE(url);
    EXPECT_EQ(url->href(), c.href);
    const auto again = parse(url->href());
    ASSERT_TRUE(again);
    EXPECT_EQ(again->href(), c.href);
  }
}

// A relative input against an opaque-path base fails ("a", "?q"), though "#f" against one succeeds
// in Serializations.
TEST(UrlParse, Failures) {
  const struct {
    const char* input;
    const char* base;
  } cases[] = {
      {"", nullptr},         {"a", nullptr},     {"1http://h/", nullptr}, {"http://", nullptr},
      {"http:///", nullptr}, {"a", "sc:opaque"}, {"?q", "sc:opaque"},     {"http://a:b@/", nullptr},
      {"x", "mailto:x"},
  };
  for (const auto& c : cases) {
    std::optional<wlib::url::Url> base;
    // A base that fails to parse is not asserted; the input is then tried with nullptr as its
    // base.
    if (c.base != nullptr) base = parse(c.base);
    EXPECT_FALSE(parse(c.input, base ? &*base : nullptr)) << c.input;
  }
}

// A default-constructed Url passed as base behaves like no base: relative "a" fails while an
// absolute input still parses.
TEST(UrlParse, DefaultConstructedBaseCountsAsNone) {
  const wlib::url::Url empty;
  EXPECT_FALSE(parse("a", &empty));
  const auto absolute = parse("http://h/a", &empty);
  ASSERT_TRUE(absolute);
  EXPECT_EQ(absolute->href(), "http://h/a");
}

TEST(UrlParse, Getters) {
  // Userinfo keeps "%65" undecoded; the colon after the first one belongs to the password and is
  // encoded as %3A. Scheme and host are lowercased, and 8443 is not the https default, so it stays
  // in host_with_port and origin.
  const auto url = parse("HTTPS://us%65r:pa:ss@EXAMPLE.com:8443/p/a?x=1#frag");
  ASSERT_TRUE(url);
  EXPECT_EQ(url->scheme(), "https");
  EXPECT_EQ(url->protocol(), "https:");
  EXPECT_EQ(url->username(), "us%65r");
  EXPECT_EQ(url->password(), "pa%3Ass");
  EXPECT_TRUE(url->has_credentials());
  EXPECT_EQ(url->host(), "example.com");
  EXPECT_EQ(url->port(), 8443);
  EXPECT_EQ(url->host_with_port(), "example.com:8443");
  EXPECT_EQ(url->pathname(), "/p/a");
  EXPECT_EQ(url->search(), "?x=1");
  EXPECT_EQ(url->hash(), "#frag");
  EXPECT_EQ(url->origin(), "https://example.com:8443");
  EXPECT_TRUE(url->special());
  EXPECT_FALSE(url->has_opaque_path());
  EXPECT_EQ(url->path_segments(), (std::vector<std::string>{"p", "a"}));

  // An empty query or fragment is present but reads as "".
  const auto empty = parse("http://h/?#");
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->search(), "");
  EXPECT_EQ(empty->hash(), "");
  EXPECT_EQ(empty->query(), "");
  EXPECT_EQ(empty->fragment(), "");
  EXPECT_EQ(empty->href(), "http://h/?#");
}

TEST(UrlParse, Origins) {
  const std::pair<const char*, const char*> cases[] = {
      {"http://h:80/", "http://h"},
      {"ws://h:81/", "ws://h:81"},
      {"ftp://h/", "ftp://h"},
      {"file:///x", "null"},
      {"sc://h/", "null"},
      {"data:,x", "null"},
      {"blob:https://h:1/uuid", "https://h:1"},
      {"blob:ftp://h/uuid", "null"},
      {"blob:not a url", "null"},
  };
  for (const auto& [input, origin] : cases) {
    const auto url = parse(input);
    ASSERT_TRUE(url) << input;
    EXPECT_EQ(url->origin(), origin) << input;
  }
}

// strict adds STD3 and DNS length checks, so "a_b.com" and the empty label in "a..b" fail only in
// strict mode. Empty input and "%" fail either way. The byte 0xFF reads as U+FFFD, which is
// disallowed. "xn--" labels are lowercased and must hold valid Punycode.
TEST(DomainToAscii, LenientAndStrict) {
  const struct {
    const char* input;
    bool strict;
    std::optional<std::string> output;
  } cases[] = {
      {"Example.COM", false, "example.com"},
      {"b\xC3\xBC"
       "cher.de",
       false, "xn--bcher-kva.de"},
      {"a_b.com", false, "a_b.com"},
      {"a_b.com", true, std::nullopt},  // STD3 rules
      {"-x.com", false, "-x.com"},
      {"a..b", false, "a..b"},
      {"a..b", true, std::nullopt},  // empty label under DNS length rules
      {"", false, std::nullopt},
      {"a%b", false, std::nullopt},
      {"a\xFF"
       "b",
       false, std::nullopt},  // U+FFFD is disallowed
      {"xn--zca", false, "xn--zca"},
      {"XN--ZCA", false, "xn--zca"},
      {"xn--a", false, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(wlib::url::domain_to_ascii(c.input, c.strict), c.output) << c.input << " strict=" << c.strict;
  }
}

TEST(PercentEncoding, Sets) {
  using wlib::url::EncodeSet;
  // all holds ASCII punctuation, DEL, the control 0x01 and the two-byte UTF-8 sequence C3 A9;
  // every set below encodes the last three.
  const std::string all = " \"#$%&'+,/:;<=>?@[\\]^`{|}~!()\x7f\x01\xC3\xA9";
  const struct {
    EncodeSet set;
    const char* encoded;
  } cases[] = {
      {EncodeSet::C0Control, " \"#$%&'+,/:;<=>?@[\\]^`{|}~!()%7F%01%C3%A9"},
      {EncodeSet::Fragment, "%20%22#$%&'+,/:;%3C=%3E?@[\\]^%60{|}~!()%7F%01%C3%A9"},
      {EncodeSet::Query, "%20%22%23$%&'+,/:;%3C=%3E?@[\\]^`{|}~!()%7F%01%C3%A9"},
      {EncodeSet::SpecialQuery, "%20%22%23$%&%27+,/:;%3C=%3E?@[\\]^`{|}~!()%7F%01%C3%A9"},
      {EncodeSet::Path, "%20%22%23$%&'+,/:;%3C=%3E%3F@[\\]%5E%60%7B|%7D~!()%7F%01%C3%A9"},
      {EncodeSet::Userinfo,
       "%20%22%23$%&'+,%2F%3A%3B%3C%3D%3E%3F%40%5B%5C%5D%5E%60%7B%7C%7D~!()%7F%01%C3%A9"},
      {EncodeSet::Component,
       "%20%22%23%24%25%26'%2B%2C%2F%3A%3B%3C%3D%3E%3F%40%5B%5C%5D%5E%60%7B%7C%7D~!()%7F%01%C3%A9"},
      {EncodeSet::FormUrlencoded,
       "%20%22%23%24%25%26%27%2B%2C%2F%3A%3B%3C%3D%3E%3F%40%5B%5C%5D%5E%60%7B%7C%7D%7E%21%28%29%7F%01%C3%A9"},
  };
  // Decoding each encoded form must give all back, so no set loses data.
  for (const auto& c : cases) {
    EXPECT_EQ(wlib::url::percent_encode(all, c.set), c.encoded) << static_cast<int>(c.set);
    EXPECT_EQ(wlib::url::percent_decode(c.encoded), all) << static_cast<int>(c.set);
  }
  // Malformed escapes, such as "%zz", a truncated "%4" and a trailing "%", pass through unchanged,
  // and hex digits decode in either case.
  EXPECT_EQ(wlib::url::percent_decode("%4a%4A%zz%4%"), "JJ%zz%4%");
}

}  // namespace
