// The values of a connection attempt: the trusted link, device names, poll interval, the
// verifier and its challenge, and how exchange codes map to errors.
#include <gtest/gtest.h>

#include "ai_access/connection.h"
#include "platform/fake/fake_opener.h"
#include "platform/fake/fake_system.h"
#include "platform/linux/openssl_digests.h"

namespace tallowby::ai_access {
namespace {

// A link is trusted only when it has https, the service's host compared without case, no port or
// the default 443, no user info, no fragment, and the exact case-sensitive path with no trailing
// slash; a query is allowed. Only a trusted link reaches the opener, and it is opened as a url.
TEST(CheckVerificationUrl, OpensOnlyTheServicesConnectPage) {
  const ServiceConfig service{"https://service.tallowby.app"};
  struct Case {
    const char* url;
    bool trusted;
  };
  const Case cases[] = {
      {"https://service.tallowby.app/desktop/connect", true},
      {"https://service.tallowby.app/desktop/connect?attempt=a1&x=2", true},
      {"https://SERVICE.Tallowby.APP:443/desktop/connect", true},
      {"https://service.tallowby.app/desktop/connect#frag", false},
      {"https://ana@service.tallowby.app/desktop/connect", false},
      {"https://:pw@service.tallowby.app/desktop/connect", false},
      {"https://service.tallowby.app/desktop/connect/", false},
      {"https://service.tallowby.app/desktop/Connect", false},
      {"http://service.tallowby.app/desktop/connect", false},
      {"https://service.tallowby.app:8443/desktop/connect", false},
      {"https://evil.example/desktop/connect", false},
      {"https://service.tallowby.app.evil.example/desktop/connect", false},
      {"javascript:alert(1)", false},
      {"/desktop/connect", false},
      {"", false},
  };
  for (const Case& c : cases) {
    platform::fake::FakeOpener opener;
    auto checked = check_verification_url(c.url, service, opener);
    EXPECT_EQ(checked.ok(), c.trusted) << c.url;
    if (c.trusted) {
      ASSERT_EQ(opener.calls().size(), 1u) << c.url;
      EXPECT_EQ(opener.calls()[0].kind, platform::fake::FakeOpener::Kind::url);
    } else {
      EXPECT_EQ(checked.error(), invalid_verification_url()) << c.url;
      EXPECT_TRUE(opener.calls().empty()) << c.url;
    }
  }
}

TEST(CheckVerificationUrl, OpensTheNormalisedLinkAndReportsAFailedBrowser) {
  const ServiceConfig service{"https://service.tallowby.app"};
  platform::fake::FakeOpener opener;
  // The opened target is the normalised link: host lowercased, the default port dropped, and the
  // space in the query percent-encoded.
  ASSERT_TRUE(check_verification_url("https://Service.Tallowby.app:443/desktop/connect?a=b c", service, opener).ok());
  EXPECT_EQ(opener.calls().at(0).target, "https://service.tallowby.app/desktop/connect?a=b%20c");

  // A trusted link that the opener fails to open gives browser_open_failed instead of
  // invalid_verification_url.
  opener.set_failure("no handler");
  auto failed = check_verification_url("https://service.tallowby.app/desktop/connect", service, opener);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error(), browser_open_failed());
}

// C0 controls, DEL and C1 controls each become a space and the ends are trimmed; a name with
// nothing left becomes the default. The cut is by characters: 79 x plus two two-byte characters is
// 81 characters, so only the first é fits within 80 and no character is split.
TEST(CleanDeviceName, ReplacesControlsTrimsAndCuts) {
  const std::string long_name(100, 'x');
  const std::pair<std::string, std::string> cases[] = {
      {"Ana's laptop", "Ana's laptop"},
      {"  Ana\tlaptop \n", "Ana laptop"},
      {std::string("A\x01" "B\x7f" "C"), "A B C"},
      {"A\xc2\x85" "B", "A B"},  // U+0085 is a C1 control
      {"\t\r\n", "Tallowby Desktop"},
      {"", "Tallowby Desktop"},
      {long_name, std::string(80, 'x')},
      {std::string(79, 'x') + "\xc3\xa9\xc3\xa9", std::string(79, 'x') + "\xc3\xa9"},
  };
  for (const auto& [input, expected] : cases) EXPECT_EQ(clean_device_name(input), expected) << input;
}

// The name is the fixed prefix plus the trimmed, cleaned computer name, and the whole is cut to 80
// characters: the 20-character prefix leaves room for 60 of the 100 y's.
TEST(LocalDeviceName, ComesFromTheComputerName) {
  platform::fake::FakeSystem system;
  system.set_env("COMPUTERNAME", "  DESK-01 ");
  EXPECT_EQ(local_device_name(system), "Tallowby Desktop on DESK-01");
  system.set_env("COMPUTERNAME", "DESK\t01");
  EXPECT_EQ(local_device_name(system), "Tallowby Desktop on DESK 01");
  system.set_env("COMPUTERNAME", std::string(100, 'y'));
  EXPECT_EQ(local_device_name(system), "Tallowby Desktop on " + std::string(60, 'y'));
  system.set_env("COMPUTERNAME", "   ");
  EXPECT_EQ(local_device_name(system), "Tallowby Desktop");
  // A cut-off sequence after white space: not a name, and never read past.
  system.set_env("COMPUTERNAME", " DESK\xe2\x80");
  EXPECT_EQ(local_device_name(system), "Tallowby Desktop");
  // With no COMPUTERNAME the host name is used; with neither, the default name stands alone.
  system.set_env("COMPUTERNAME", std::nullopt);
  system.set_host_name(std::nullopt);
  EXPECT_EQ(local_device_name(system), "Tallowby Desktop");
  system.set_host_name("workstation");
  EXPECT_EQ(local_device_name(system), "Tallowby Desktop on workstation");
}

TEST(PollInterval, AcceptsOneToThreeHundredSeconds) {
  for (std::uint64_t n : {1u, 5u, 300u}) EXPECT_EQ(poll_interval_from_seconds(n)->count(), static_cast<long>(n));
  for (std::uint64_t n : {0u, 301u, 100000u}) EXPECT_FALSE(poll_interval_from_seconds(n).ok()) << n;
}

// The challenge is the unpadded base64url of the verifier's SHA-256; the 32-byte digest encodes to
// 43 characters, since 256 bits need 43 six-bit characters.
TEST(ConnectionVerifier, ChallengeIsTheS256OfTheVerifier) {
  platform::fake::FakeSystem system;
  const platform::linux_os::OpenSslDigests digests;
  auto verifier = new_connection_verifier(system, digests);
  ASSERT_TRUE(verifier.ok());
  EXPECT_EQ(verifier->verifier.size(), 43u);
  EXPECT_EQ(verifier->challenge, support::base64url(digests.sha256(verifier->verifier.view())));
  EXPECT_EQ(verifier->challenge.size(), 43u);

  // Failing to draw random bytes is reported as service_unavailable, not as a separate error.
  system.set_random_fails(true);
  auto failed = new_connection_verifier(system, digests);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error(), service_unavailable());
}

// Matching is exact and case-sensitive; attempt_pending, an unknown spelling and a missing code
// all fall back to service_unavailable.
TEST(MapExchangeError, OnlyTheFourCodesAreTheirOwnErrors) {
  EXPECT_EQ(map_exchange_error("attempt_expired"), attempt_expired());
  EXPECT_EQ(map_exchange_error("attempt_cancelled"), attempt_cancelled());
  EXPECT_EQ(map_exchange_error("invalid_verifier"), invalid_verifier());
  EXPECT_EQ(map_exchange_error("attempt_consumed"), attempt_consumed());
  EXPECT_EQ(map_exchange_error("attempt_pending"), service_unavailable());
  EXPECT_EQ(map_exchange_error("Attempt_Expired"), service_unavailable());
  EXPECT_EQ(map_exchange_error(std::nullopt), service_unavailable());
}

}  // namespace
}  // namespace tallowby::ai_access
