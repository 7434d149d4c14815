#include "crypto/sodium.h"

#include <sodium.h>

namespace tovrell::crypto {

Status ensure_sodium() {
  static const int initialised = sodium_init();
  if (initialised < 0) return make_error("libsodium could not be initialised");
  return {};
}

std::string to_base64(const std::uint8_t* data, std::size_t len) {
  constexpr int kVariant = sodium_base64_VARIANT_ORIGINAL;
  std::string out(sodium_base64_encoded_len(len, kVariant), '\0');
  sodium_bin2base64(out.data(), out.size(), data, len, kVariant);
  out.resize(out.size() - 1);  // the encoder writes a terminating NUL
  return out;
}

std::string to_base64(std::string_view bytes) {
  return to_base64(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
}

Result<std::string> from_base64(std::string_view text) {
  std::string out(text.size() / 4 * 3 + 3, '\0');
  std::size_t written = 0;
  const char* end = nullptr;
  int rc = sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(),
                             nullptr, &written, &end, sodium_base64_VARIANT_ORIGINAL);
  if (rc != 0 || end != text.data() + text.size()) return make_error("Invalid Base64 text");
  out.resize(written);
  return out;
}

}  // namespace tovrell::crypto
