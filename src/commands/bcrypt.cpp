/*
 * Turns a password into bcrypt text and checks a password against stored text. Hashing draws a
 * random salt, has libxcrypt encode it into a setting string and runs the hash on that.
 * Verification splits and validates the stored text, rebuilds a setting from its cost and salt,
 * hashes again and compares the decoded digests. Both paths meet in run_crypt, which wipes its key
 * copy and work area. Malformed input comes back as an error, a wrong password as a plain false.
 */
#include "commands/bcrypt.h"

#include <crypt.h>
#include <sodium.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include "util/random.h"

namespace tovrell::commands {
namespace {

// Each symbol carries 6 bits: 22 symbols hold 132 bits for the 128 of the salt, and 31 hold 186
// for the 184 of the digest, leaving 4 and 2 unused bits.
constexpr std::size_t kSaltBytes = 16;
constexpr std::size_t kSaltChars = 22;
constexpr std::size_t kHashChars = 31;
constexpr std::size_t kHashBytes = 23;

// A symbol's position is its value, from '.' as 0 to '9' as 63, so the order must not change.
constexpr char kAlphabet[] = "./ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

// Zero is excluded first because strchr also finds the terminating NUL, which would pass as index
// 64.
int alphabet_index(unsigned char c) {
  const char* at = c == 0 ? nullptr : std::strchr(kAlphabet, c);
  return at ? static_cast<int>(at - kAlphabet) : -1;
}

// bcrypt's own base-64 without padding, strict: every symbol from the alphabet and the unused low
// bits of the last symbol zero, so each byte string has exactly one text.
Result<std::vector<std::uint8_t>> decode_base64(std::string_view text) {
  // One symbol left over after groups of four brings 6 bits, too few for a byte.
  if (text.size() % 4 == 1) return make_error("Base64 error: Invalid input length " + std::to_string(text.size()));
  std::vector<std::uint8_t> out;
  std::uint32_t bits = 0;
  int held = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    auto c = static_cast<unsigned char>(text[i]);
    int v = alphabet_index(c);
    if (v < 0) {
      return make_error("Base64 error: Invalid symbol " + std::to_string(c) + ", offset " + std::to_string(i) + ".");
    }
    // At most 6 bits are left from earlier symbols, so the accumulator stays within 12. For "/."
    // the values 1 and 0 make 64: the top 8 bits give byte 4 and the remaining 4 bits are zero.
    // "//" makes 65 and leaves a 1, which is refused below.
    bits = (bits << 6) | static_cast<std::uint32_t>(v);
    held += 6;
    if (held >= 8) {
      held -= 8;
      out.push_back(static_cast<std::uint8_t>(bits >> held));
      bits &= (1u << held) - 1;
    }
  }
  // Empty text leaves no bits set, so back() is not reached for it.
  if (bits != 0) {
    auto last = static_cast<unsigned char>(text.back());
    return make_error("Base64 error: Invalid last symbol " + std::to_string(last) + ", offset " +
                      std::to_string(text.size() - 1) + ".");
  }
  return out;
}

// The work area holds state derived from the password, so it is cleared before the memory is
// released, on error returns too.
struct Wipe {
  void operator()(crypt_data* d) const {
    sodium_memzero(d, sizeof *d);
    delete d;
  }
};

// The key libxcrypt is given: the first 72 bytes, which is all that bcrypt ever reads of a password.
// Its bytes are wiped when it goes.
class Key {
 public:
  explicit Key(std::string_view password) : len_(std::min(password.size(), kBcryptMaxKeyBytes)) {
    if (len_ > 0) std::memcpy(bytes_.data(), password.data(), len_);
  }
  ~Key() { sodium_memzero(bytes_.data(), bytes_.size()); }
  // No copies, so no second set of password bytes is made through this class.
  Key(const Key&) = delete;
  Key& operator=(const Key&) = delete;

  // Looks at the kept bytes and not at the terminator after them. A NUL beyond the first 72 bytes
  // has already been cut off and is not reported.
  bool has_nul() const { return std::memchr(bytes_.data(), 0, len_) != nullptr; }
  const char* c_str() const { return bytes_.data(); }

 private:
  // Zero-filled and one byte longer than the longest key, so c_str() is terminated even for a full
  // 72 bytes.
  std::array<char, kBcryptMaxKeyBytes + 1> bytes_{};
  std::size_t len_;
};

std::string errno_text(int err) { return err ? std::strerror(err) : "unknown failure"; }

// Runs libxcrypt on a full "$2b$NN$<salt>" setting and checks the shape of what it gives back.
Result<std::string> run_crypt(std::string_view password, const char* setting) {
  Key key(password);
  if (key.has_nul()) return make_error(kPasswordNulError);
  std::unique_ptr<crypt_data, Wipe> data(new crypt_data{});
  // Successful calls do not reset errno, so a stale value could otherwise be reported as the
  // cause.
  errno = 0;
  const char* out = crypt_rn(key.c_str(), setting, data.get(), sizeof *data);
  if (out == nullptr) return make_error("bcrypt failed: " + errno_text(errno));
  // The returned pointer leads into the work area, so the text is copied before that is wiped.
  std::string result(out);
  // 7 characters of "$2b$NN$", 22 of salt and 31 of digest make 60. bcrypt_verify relies on this
  // length when it cuts the digest off the end.
  if (result.size() != 7 + kSaltChars + kHashChars) return make_error("bcrypt failed: unexpected output");
  return result;
}

// Ten digits at most cannot overflow 64 bits; the value must then fit in 32. Thus "32" parses and
// fails later on the cost range, while "9999999999" is no cost at all.
std::optional<std::uint64_t> parse_decimal(std::string_view text) {
  if (text.empty() || text.size() > 10) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
  }
  if (value > 0xFFFFFFFFu) return std::nullopt;
  return value;
}

std::string cost_range_error(std::uint64_t cost) {
  return "Cost needs to be between " + std::to_string(kBcryptMinCost) + " and " + std::to_string(kBcryptMaxCost) +
         ", got " + std::to_string(cost);
}

// The buffer holds exactly seven characters and the NUL, so the cost must have been range-checked
// to two digits. A cost of 4 is written "04".
std::string setting_for(unsigned cost, std::string_view salt) {
  char prefix[8];
  std::snprintf(prefix, sizeof prefix, "$2b$%02u$", cost);
  return std::string(prefix) + std::string(salt);
}

}  // namespace

Result<std::string> bcrypt_hash(std::string_view password, unsigned cost) {
  if (cost < kBcryptMinCost || cost > kBcryptMaxCost) return make_error(cost_range_error(cost));
  std::array<std::uint8_t, kSaltBytes> salt{};
  auto filled = fill_random(salt.data(), salt.size());
  if (!filled.ok()) return make_error("Rand error: " + filled.error());
  std::array<char, CRYPT_GENSALT_OUTPUT_SIZE> setting{};
  errno = 0;
  const char* made = crypt_gensalt_rn("$2b$", cost, reinterpret_cast<const char*>(salt.data()), salt.size(),
                                      setting.data(), static_cast<int>(setting.size()));
  if (made == nullptr) return make_error("bcrypt failed: " + errno_text(errno));
  return run_crypt(password, setting.data());
}

Result<bool> bcrypt_verify(std::string_view password, std::string_view stored) {
  std::vector<std::string_view> parts;
  // Empty pieces are dropped, so the leading '$' adds no part: "$2b$12$abc" gives "2b", "12" and
  // "abc".
  for (std::size_t start = 0; start <= stored.size();) {
    std::size_t end = stored.find('$', start);
    if (end == std::string_view::npos) end = stored.size();
    if (end > start) parts.push_back(stored.substr(start, end - start));
    start = end + 1;
  }
  auto invalid_hash = [&] { return make_error("Invalid hash: " + std::string(stored)); };
  if (parts.size() != 3) return invalid_hash();
  std::string_view version = parts[0];
  if (version != "2a" && version != "2b" && version != "2x" && version != "2y") {
    return make_error("Invalid Prefix: " + std::string(version));
  }
  auto cost = parse_decimal(parts[1]);
  if (!cost) return make_error("Invalid Cost: " + std::string(parts[1]));
  if (parts[2].size() != kSaltChars + kHashChars) return invalid_hash();
  std::string_view salt_text = parts[2].substr(0, kSaltChars);
  std::string_view hash_text = parts[2].substr(kSaltChars);

  TOVRELL_ASSIGN(auto salt, decode_base64(salt_text));
  if (salt.size() != kSaltBytes) {
    return make_error("Invalid salt len: expected 16, received " + std::to_string(salt.size()));
  }
  // Checked after the salt, so a bad salt is reported before a cost out of range, but before the
  // cost is narrowed and formatted for the setting.
  if (*cost < kBcryptMinCost || *cost > kBcryptMaxCost) return make_error(cost_range_error(*cost));
  TOVRELL_ASSIGN(auto expected, decode_base64(hash_text));

  // Every accepted version is computed with the standard algorithm ("2b"). Handed the stored marker,
  // libxcrypt would instead replay the old sign-extension bug for "2x", and add its countermeasure
  // for "2a", whenever a password holds bytes above 0x7F.
  std::string setting = setting_for(static_cast<unsigned>(*cost), salt_text);
  TOVRELL_ASSIGN(std::string computed, run_crypt(password, setting.c_str()));
  TOVRELL_ASSIGN(auto actual, decode_base64(std::string_view(computed).substr(computed.size() - kHashChars)));
  if (actual.size() != kHashBytes || expected.size() != kHashBytes) return false;
  // The comparison takes the same time wherever the digests differ, and needs both to have the
  // full length checked above.
  return sodium_memcmp(actual.data(), expected.data(), kHashBytes) == 0;
}

}  // namespace tovrell::commands
