// Clipboard images: PNG and the other formats an owner may offer, and the bare bitmap.
#include <span>

#include "fuzz_input.h"
#include "support/image.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);
  (void)tallowby::support::decode_image(bytes);
  (void)tallowby::support::decode_dib(bytes);
  return 0;
}
