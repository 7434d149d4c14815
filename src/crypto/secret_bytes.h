#pragma once
// Owners of secret bytes that overwrite them with zeros when released, so key material does not linger
// in freed memory.
#include <sodium.h>

#include <array>
#include <cstring>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tovrell::crypto {

// A fixed-size secret such as a seed or a scalar.
template <std::size_t N>
class SecretArray {
 public:
  SecretArray() { bytes_.fill(0); }
  ~SecretArray() { sodium_memzero(bytes_.data(), N); }
  SecretArray(const SecretArray&) = delete;
  SecretArray& operator=(const SecretArray&) = delete;

  std::uint8_t* data() { return bytes_.data(); }
  const std::uint8_t* data() const { return bytes_.data(); }
  static constexpr std::size_t size() { return N; }
  std::string_view view() const { return {reinterpret_cast<const char*>(bytes_.data()), N}; }

 private:
  std::array<std::uint8_t, N> bytes_;
};

// A secret of any length (an opened password or key). The bytes live in one heap buffer that moves
// by pointer, and are wiped when their owner releases them.
class SecretBytes {
 public:
  SecretBytes() = default;
  explicit SecretBytes(std::string_view bytes) { assign(bytes); }
  ~SecretBytes() { wipe(); }
  SecretBytes(SecretBytes&& other) noexcept : value_(std::move(other.value_)) { other.value_.clear(); }
  SecretBytes& operator=(SecretBytes&& other) noexcept {
    if (this != &other) {
      wipe();
      value_ = std::move(other.value_);
      other.value_.clear();
    }
    return *this;
  }
  SecretBytes(const SecretBytes&) = delete;
  SecretBytes& operator=(const SecretBytes&) = delete;

  // Sizes the buffer in one step, so that no reallocation leaves an unwiped copy behind.
  void resize(std::size_t len) {
    wipe();
    value_.resize(len);
  }
  void assign(std::string_view bytes) {
    resize(bytes.size());
    if (!bytes.empty()) std::memcpy(value_.data(), bytes.data(), bytes.size());
  }

  std::uint8_t* data() { return value_.data(); }
  const std::uint8_t* data() const { return value_.data(); }
  std::size_t size() const { return value_.size(); }
  bool empty() const { return value_.empty(); }
  std::string_view view() const { return {reinterpret_cast<const char*>(value_.data()), value_.size()}; }
  // A plain copy for callers that must hand the secret on (the relay client's credentials).
  std::string copy() const { return std::string(view()); }

 private:
  void wipe() {
    if (!value_.empty()) sodium_memzero(value_.data(), value_.size());
    value_.clear();
    value_.shrink_to_fit();
  }
  std::vector<std::uint8_t> value_;
};

}  // namespace tovrell::crypto
