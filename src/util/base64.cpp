/*
 * Converts between bytes and padded Base64, with libsodium doing the conversion itself. Decoding
 * first passes the text through a check that can name the offending symbol and its offset, and
 * only then hands it to the library. Encoder and decoder share one variant constant, so each reads
 * what the other writes.
 */
#include "util/base64.h"

#include <sodium.h>

namespace tovrell {
namespace {

constexpr int kVariant = sodium_base64_VARIANT_ORIGINAL;

// Value of one alphabet symbol, or -1.
int symbol_value(unsigned char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// Printable ASCII is shown in quotes and every other byte in hex, so a space reads 0x20 and a line
// feed 0x0a.
std::string describe_symbol(unsigned char c) {
  if (c >= 0x21 && c < 0x7f) return std::string("'") + static_cast<char>(c) + "'";
  static constexpr char kHex[] = "0123456789abcdef";
  return std::string("0x") + kHex[c >> 4] + kHex[c & 0xf];
}

// Checks what makes a text canonical, so that a refusal says why. libsodium then decodes.
Status check_canonical(std::string_view text) {
  if (text.size() % 4 != 0) return make_error("Invalid input length.");
  std::size_t padding = 0;
  // A non-empty text has at least four characters here, so the one before the last exists. "TQ=="
  // gives 2 and "TWE=" gives 1.
  if (!text.empty() && text.back() == '=') padding = text[text.size() - 2] == '=' ? 2 : 1;
  const std::size_t data_end = text.size() - padding;
  for (std::size_t i = 0; i < data_end; ++i) {
    auto c = static_cast<unsigned char>(text[i]);
    if (symbol_value(c) < 0) {
      // Only the final one or two "=" count as padding; in "A===" the one at offset 1 is still
      // data and is refused here.
      if (c == '=') return make_error("Invalid padding.");
      return make_error("Invalid symbol " + describe_symbol(c) + ", offset " + std::to_string(i) + ".");
    }
  }
  if (padding > 0) {
    // The bits of the last data symbol that carry no byte must be zero.
    const std::size_t last = data_end - 1;
    const int value = symbol_value(static_cast<unsigned char>(text[last]));
    // With one "=", three symbols hold 18 bits for two bytes, leaving 2 spare; with two, 12 bits
    // for one byte leave 4. "TQ==" passes because Q is 16, while "TR==" fails because R is 17 and
    // 17 & 0x0f is 1.
    const int unused_mask = padding == 1 ? 0x03 : 0x0f;
    if ((value & unused_mask) != 0)
      return make_error("Invalid last symbol " + describe_symbol(static_cast<unsigned char>(text[last])) +
                        ", offset " + std::to_string(last) + ".");
  }
  return {};
}

}  // namespace

std::string base64_encode(std::span<const std::uint8_t> bytes) {
  // The library's length counts a terminating NUL, which it also writes, so the buffer needs that
  // extra byte until the resize.
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), kVariant), '\0');
  sodium_bin2base64(out.data(), out.size(), bytes.data(), bytes.size(), kVariant);
  out.resize(out.size() - 1);  // the terminating NUL
  return out;
}

std::string base64_encode(std::string_view bytes) {
  return base64_encode(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

Result<std::string> base64_decode_text(std::string_view text) {
  auto bytes = base64_decode(text);
  if (!bytes.ok()) return bytes.take_error();
  return std::string(bytes->begin(), bytes->end());
}

Result<std::vector<std::uint8_t>> base64_decode(std::string_view text) {
  TOVRELL_TRY(check_canonical(text));
  if (text.empty()) return std::vector<std::uint8_t>{};
  // Three bytes per group of four is the upper bound; padding makes the result shorter, so "TQ=="
  // reserves 3 and is cut to 1.
  std::vector<std::uint8_t> out(text.size() / 4 * 3);
  std::size_t written = 0;
  const char* end = nullptr;
  int rc = sodium_base642bin(out.data(), out.size(), text.data(), text.size(), /*ignore=*/nullptr, &written, &end,
                             kVariant);
  // Given an end pointer, the library can succeed before the end of the text, so the position is
  // checked as well.
  if (rc != 0 || end != text.data() + text.size()) return make_error("Invalid padding.");
  out.resize(written);
  return out;
}

}  // namespace tovrell
