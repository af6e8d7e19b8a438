// The URL parser: every service address and every source URL a copy carries goes through it.
#include "fuzz_input.h"
#include "support/url.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto url = tallowby::support::parse_url(tallowby::fuzz::as_text(data, size));
  if (url) (void)tallowby::support::is_loopback_host(*url);
  return 0;
}
