// Secret-holding buffers that wipe themselves, base64url and random bytes, on the C library alone.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "support/random_source.h"

namespace tallowby::support {

// Overwrites memory with zeros in a way the compiler cannot drop.
void wipe(void* data, std::size_t size);
// Wipes a string's contents and spare capacity (the in-object buffer of a short string too).
void wipe(std::string& text);

// Wipes every block it hands back, whole, so contents and spare capacity never outlive use,
// also when a vector grows and leaves its old block behind.
template <class T>
struct WipingAllocator {
  using value_type = T;
  WipingAllocator() = default;
  template <class U>
  WipingAllocator(const WipingAllocator<U>&) {}
  T* allocate(std::size_t n) { return std::allocator<T>().allocate(n); }
  void deallocate(T* p, std::size_t n) {
    wipe(p, n * sizeof(T));
    std::allocator<T>().deallocate(p, n);
  }
  template <class U>
  bool operator==(const WipingAllocator<U>&) const {
    return true;
  }
};

// Bytes that are wiped when released. Moves hand the block over; copies are explicit.
class SecureBuffer {
 public:
  SecureBuffer() = default;
  explicit SecureBuffer(std::string_view bytes) : bytes_(bytes.begin(), bytes.end()) {}
  SecureBuffer(SecureBuffer&&) noexcept = default;
  SecureBuffer& operator=(SecureBuffer&& other) noexcept {
    clear();
    bytes_ = std::move(other.bytes_);
    return *this;
  }
  SecureBuffer(const SecureBuffer&) = delete;
  SecureBuffer& operator=(const SecureBuffer&) = delete;
  ~SecureBuffer() { clear(); }

  void reserve(std::size_t n) { bytes_.reserve(n); }
  void resize(std::size_t n) { bytes_.resize(n); }
  void append(std::string_view bytes) { bytes_.insert(bytes_.end(), bytes.begin(), bytes.end()); }
  // Wipes the contents and keeps nothing.
  void clear() {
    wipe(bytes_.data(), bytes_.capacity());
    bytes_.clear();
  }
  std::size_t size() const { return bytes_.size(); }
  std::size_t capacity() const { return bytes_.capacity(); }
  bool empty() const { return bytes_.empty(); }
  const char* data() const { return bytes_.data(); }
  char* data() { return bytes_.data(); }
  std::string_view view() const { return {bytes_.data(), bytes_.size()}; }

 private:
  std::vector<char, WipingAllocator<char>> bytes_;
};

// A secret text: a SecureBuffer read as UTF-8.
using SecureString = SecureBuffer;

// `count` bytes from `source`, or nullopt when it fails.
std::optional<SecureBuffer> random_bytes(RandomSource& source, std::size_t count);

// Base64url without padding.
std::string base64url(std::span<const unsigned char> bytes);
inline std::string base64url(std::string_view bytes) {
  return base64url(std::span(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()));
}
// Base64url into a wiping buffer, for secrets.
SecureString base64url_secure(std::span<const unsigned char> bytes);

// Two lower-case hexadecimal digits per byte, the first for its high bits.
std::string lower_hex(std::span<const unsigned char> bytes);

}  // namespace tallowby::support
