#include <gtest/gtest.h>

#include "proxy_allowlist.h"

namespace {

struct Case {
  const char* url;
  const char* href;  // the URL that would be requested; nullptr: refused
};

TEST(ProxyAllowlist, IsAllowedProxyUrl) {
  const Case cases[] = {
      // The endpoint and its letter case.
      {"https://dashscope.aliyuncs.com/api/v1/services/aigc/multimodal-generation/generation",
       "https://dashscope.aliyuncs.com/api/v1/services/aigc/multimodal-generation/generation"},
      {"HTTPS://DASHSCOPE.ALIYUNCS.COM/Api?Q=1", "https://dashscope.aliyuncs.com/Api?Q=1"},
      // White space around the text (ASCII and other Unicode White_Space).
      {"  https://dashscope.aliyuncs.com/x \t\n", "https://dashscope.aliyuncs.com/x"},
      {"\u3000\u00a0https://dashscope.aliyuncs.com/x\u2028\u0085", "https://dashscope.aliyuncs.com/x"},
      // Schemes other than https.
      {"http://dashscope.aliyuncs.com/", nullptr},
      {"ftp://dashscope.aliyuncs.com/", nullptr},
      {"wss://dashscope.aliyuncs.com/", nullptr},
      {"dashscope.aliyuncs.com/x", nullptr},
      {"", nullptr},
      {"   ", nullptr},
      {"https://", nullptr},
      // Ports and user information take no part.
      {"https://dashscope.aliyuncs.com:8443/x", "https://dashscope.aliyuncs.com:8443/x"},
      {"https://dashscope.aliyuncs.com:443/x", "https://dashscope.aliyuncs.com/x"},
      {"https://dashscope.aliyuncs.com:99999/x", nullptr},  // not a port: unparsable
      {"https://user:secret@dashscope.aliyuncs.com/", "https://user:secret@dashscope.aliyuncs.com/"},
      {"https://evil.example@dashscope.aliyuncs.com/", "https://evil.example@dashscope.aliyuncs.com/"},
      {"https://dashscope.aliyuncs.com@evil.example/", nullptr},
      // IP addresses.
      {"https://47.93.1.2/", nullptr},
      {"https://0x7f.1/", nullptr},
      {"https://[::1]/", nullptr},
      {"https://[2408:4000::1]:443/", nullptr},
      // Names that only resemble the lists.
      {"https://dashscope.aliyuncs.com./x", nullptr},
      {"https://aliyuncs.com./", nullptr},
      {"https://evilaliyuncs.com/", nullptr},
      {"https://xdashscope.aliyuncs.com.evil.example/", nullptr},
      {"https://aliyuncs.com.evil.example/", nullptr},
      {"https://aliyuncs.co/", nullptr},
      {"https://com/", nullptr},
      // The domain itself and names under it.
      {"https://aliyuncs.com/", "https://aliyuncs.com/"},
      {"https://AliyunCS.Com/", "https://aliyuncs.com/"},
      {"https://dashscope-result-bj.oss-cn-beijing.aliyuncs.com/1d/a.png?Expires=1&Signature=x%2B",
       "https://dashscope-result-bj.oss-cn-beijing.aliyuncs.com/1d/a.png?Expires=1&Signature=x%2B"},
      {"https://a.b.c.d.e.aliyuncs.com/", "https://a.b.c.d.e.aliyuncs.com/"},
      // Non-ASCII labels compared in their punycode form.
      {"https://bücher.aliyuncs.com/", "https://xn--bcher-kva.aliyuncs.com/"},
      {"https://xn--bcher-kva.aliyuncs.com/", "https://xn--bcher-kva.aliyuncs.com/"},
      {"https://dashscope\u3002aliyuncs\u3002com/",
       "https://dashscope.aliyuncs.com/"},  // ideographic full stops
      {"https://aliyuncs.cöm/", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    auto got = velloom::is_allowed_proxy_url(c.url);
    if (c.href == nullptr) {
      EXPECT_FALSE(got.has_value()) << got->href();
    } else {
      ASSERT_TRUE(got.has_value());
      EXPECT_EQ(got->href(), c.href);
    }
  }
}

TEST(ProxyAllowlist, EntriesAreLowerCaseNamesWithoutTrailingDot) {
  std::vector<std::string_view> all(velloom::PROXY_ALLOWED_HOSTS.begin(), velloom::PROXY_ALLOWED_HOSTS.end());
  all.insert(all.end(), velloom::PROXY_ALLOWED_DOMAINS.begin(), velloom::PROXY_ALLOWED_DOMAINS.end());
  for (std::string_view e : all) {
    SCOPED_TRACE(e);
    ASSERT_FALSE(e.empty());
    EXPECT_NE(e.back(), '.');
    for (char c : e) EXPECT_TRUE((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '-');
    EXPECT_TRUE(velloom::is_allowed_proxy_url("https://" + std::string(e) + "/").has_value());
  }
}

}  // namespace
