// URL parsing: normalised text, origin and the parts the program checks.
#include "support/url.h"

#include <gtest/gtest.h>

namespace tallowby::support {
namespace {

TEST(ParseUrl, NormalisesAbsoluteUrls) {
  struct Case {
    const char* input;
    const char* href;
    const char* origin;
  };
  const Case cases[] = {
      {"https://Example.COM/desktop/connect", "https://example.com/desktop/connect", "https://example.com"},
      {"https://example.com:443/a?b=1", "https://example.com/a?b=1", "https://example.com"},
      {"http://example.com:8080", "http://example.com:8080/", "http://example.com:8080"},
      {"  https://example.com/x\t/y\n ", "https://example.com/x/y", "https://example.com"},
      {"https://example.com/a/./b/../c", "https://example.com/a/c", "https://example.com"},
      {"https://example.com/a/%2e%2E/b", "https://example.com/b", "https://example.com"},
      {"https://example.com/a/..", "https://example.com/", "https://example.com"},
      {"https:\\\\example.com\\a\\b", "https://example.com/a/b", "https://example.com"},
      {"https:example.com/p", "https://example.com/p", "https://example.com"},
      {"https://user:pa ss@example.com/", "https://user:pa%20ss@example.com/", "https://example.com"},
      {"https://example.com/a b?c d#e f", "https://example.com/a%20b?c%20d#e%20f", "https://example.com"},
      {"https://example.com/?q='x'", "https://example.com/?q=%27x%27", "https://example.com"},
      {"https://example.com/caf\xc3\xa9", "https://example.com/caf%C3%A9", "https://example.com"},
      {"https://EX%41MPLE.com/", "https://example.com/", "https://example.com"},
      {"http://127.0.0.1:5000/api", "http://127.0.0.1:5000/api", "http://127.0.0.1:5000"},
      {"http://0x7f.1/", "http://127.0.0.1/", "http://127.0.0.1"},
      {"http://2130706433/", "http://127.0.0.1/", "http://127.0.0.1"},
      {"http://[0:0:0:0:0:0:0:1]:81/", "http://[::1]:81/", "http://[::1]:81"},
      {"http://[2001:DB8::1:0:0:1]/", "http://[2001:db8::1:0:0:1]/", "http://[2001:db8::1:0:0:1]"},
      {"http://[::ffff:192.168.0.1]/", "http://[::ffff:c0a8:1]/", "http://[::ffff:c0a8:1]"},
      {"mailto:Ana@example.com", "mailto:Ana@example.com", "null"},
      {"file:///tmp/a b", "file:///tmp/a%20b", "null"},
      {"file://Host/p", "file://host/p", "null"},
      {"file://LOCALHOST/p", "file:///p", "null"},
      {"file://C:/x/../..", "file:///C:/", "null"},
      {"file:///c|/a", "file:///c:/a", "null"},
      {"http://1.2.3.4./", "http://1.2.3.4/", "http://1.2.3.4"},
      {"http://1.2.3.4../", "http://1.2.3.4../", "http://1.2.3.4.."},
      {"http://010.0.0.1/", "http://8.0.0.1/", "http://8.0.0.1"},
      {"http://0x/", "http://0.0.0.0/", "http://0.0.0.0"},
      {"http://0xg/", "http://0xg/", "http://0xg"},
      {"http://09a/", "http://09a/", "http://09a"},
      {"https:///path", "https://path/", "https://path"},
      {"custom://host/path", "custom://host/path", "null"},
      // Internationalised hosts in their ASCII form, after case, width and dot mappings.
      {"https://caf\xc3\xa9.example/a", "https://xn--caf-dma.example/a", "https://xn--caf-dma.example"},
      {"https://CAF\xc3\x89.Example/", "https://xn--caf-dma.example/", "https://xn--caf-dma.example"},
      {"https://caf%C3%A9.example/", "https://xn--caf-dma.example/", "https://xn--caf-dma.example"},
      {"https://\xe4\xbe\x8b\xe3\x80\x82" "example/", "https://xn--fsq.example/", "https://xn--fsq.example"},
      {"https://stra\xc3\x9f" "e.example/", "https://xn--strae-oqa.example/", "https://xn--strae-oqa.example"},
      {"http://\xef\xbc\x91\xef\xbc\x92\xef\xbc\x97.0.0.1/", "http://127.0.0.1/", "http://127.0.0.1"},
  };
  for (const Case& c : cases) {
    auto url = parse_url(c.input);
    ASSERT_TRUE(url.ok()) << c.input << ": " << url.error();
    EXPECT_EQ(url->href(), c.href) << c.input;
    EXPECT_EQ(url->origin(), c.origin) << c.input;
  }
}

TEST(ParseUrl, RefusesMalformedInput) {
  const char* cases[] = {
      "",
      "example.com/path",
      "/relative/path",
      "1http://example.com",
      "https://",
      "https://example.com:99999/",
      "https://example.com:12a/",
      "https://user@/",
      "https://exa mple.com/",
      "https://exa<mple.com/",
      "https://[::1/",
      "https://[1:2:3:4:5:6:7:8:9]/",
      "https://1.2.3.256/",
      "https://1.2.3.4.5/",
      "https://caf%C3.example/",
      "https://\xef\xbf\xbd.example/",
      "https://a\xef\xbc\x8f" "b.example/",
      "https://%00.example/",
      "http://09/",
      "http://1.2.3.09/",
      "http://example.09/",
      "http://08./",
      "http://1.2.3.0x100/",
      "file://h:80/p",
      "file://host:/p",
      "file://u@h/p",
      "file://1.2.3.09/p",
  };
  for (const char* c : cases) EXPECT_FALSE(parse_url(c).ok()) << c;
}

TEST(ParseUrl, ExposesTheCheckedParts) {
  auto url = parse_url("HTTPS://ana:secret@Example.com:8443/desktop/connect?attempt=1#frag");
  ASSERT_TRUE(url.ok());
  EXPECT_EQ(url->scheme, "https");
  EXPECT_EQ(url->username, "ana");
  EXPECT_EQ(url->password, "secret");
  EXPECT_EQ(url->host, "example.com");
  EXPECT_EQ(url->port, 8443);
  EXPECT_EQ(url->path, "/desktop/connect");
  EXPECT_EQ(url->query, "attempt=1");
  EXPECT_EQ(url->fragment, "frag");

  auto bare = parse_url("https://example.com");
  ASSERT_TRUE(bare.ok());
  EXPECT_FALSE(bare->port.has_value());
  EXPECT_FALSE(bare->query.has_value());
  EXPECT_FALSE(bare->fragment.has_value());
  EXPECT_TRUE(bare->username.empty());
}

TEST(ParseUrl, TellsLoopbackHosts) {
  struct Case {
    const char* input;
    bool loopback;
  };
  const Case cases[] = {{"http://127.0.0.1:1/", true}, {"http://127.9.8.7/", true}, {"http://localhost/", true},
                        {"http://[::1]/", true},       {"http://128.0.0.1/", false}, {"http://localhost.evil/", false},
                        {"http://127.0.0.1.evil/", false}};
  for (const Case& c : cases) {
    auto url = parse_url(c.input);
    if (!url.ok()) {
      EXPECT_FALSE(c.loopback) << c.input;
      continue;
    }
    EXPECT_EQ(is_loopback_host(*url), c.loopback) << c.input;
  }
}

}  // namespace
}  // namespace tallowby::support
