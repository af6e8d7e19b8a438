// SHA-256 through OpenSSL's EVP interface.
#include "glint/target_token.h"

#include <openssl/evp.h>

#include <memory>
#include <stdexcept>

namespace tallowby::glint {

namespace {

struct DigestContextFree {
  void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

class Sha256 {
 public:
  Sha256() : context_(EVP_MD_CTX_new()) {
    if (!context_ || EVP_DigestInit_ex(context_.get(), EVP_sha256(), nullptr) != 1) {
      throw std::runtime_error("SHA-256 is not available");
    }
  }
  void update(const void* data, std::size_t size) {
    if (size != 0 && EVP_DigestUpdate(context_.get(), data, size) != 1) throw std::runtime_error("SHA-256 failed");
  }
  void update(std::string_view text) { update(text.data(), text.size()); }
  TextDigest finish() {
    TextDigest out{};
    unsigned int size = 0;
    if (EVP_DigestFinal_ex(context_.get(), out.data(), &size) != 1 || size != out.size()) {
      throw std::runtime_error("SHA-256 failed");
    }
    return out;
  }

 private:
  std::unique_ptr<EVP_MD_CTX, DigestContextFree> context_;
};

}  // namespace

TextDigest text_digest(std::string_view text) {
  Sha256 sha;
  sha.update(text);
  return sha.finish();
}

std::string compute_target_token(std::uint32_t process_id, const platform::Element& element,
                                 const TextDigest& prefix_digest) {
  Sha256 sha;
  const std::uint8_t id_bytes[4] = {
      static_cast<std::uint8_t>(process_id), static_cast<std::uint8_t>(process_id >> 8),
      static_cast<std::uint8_t>(process_id >> 16), static_cast<std::uint8_t>(process_id >> 24)};
  sha.update(id_bytes, sizeof id_bytes);
  if (auto name = element.name()) sha.update(*name);
  if (auto class_name = element.class_name()) sha.update(*class_name);
  sha.update(prefix_digest.data(), prefix_digest.size());

  constexpr char kHex[] = "0123456789abcdef";
  std::string token;
  for (std::uint8_t byte : sha.finish()) {
    token.push_back(kHex[byte >> 4]);
    token.push_back(kHex[byte & 0x0F]);
  }
  return token;
}

}  // namespace tallowby::glint
