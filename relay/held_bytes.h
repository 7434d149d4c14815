#pragma once
// Bytes the relay holds for its clients (request bodies being read, pull answers being sent),
// counted in total and per client address: the total keeps memory bounded, the share keeps one
// address from taking all of it.
#include <cstddef>
#include <mutex>
#include <string>
#include <unordered_map>

namespace tovrell::relay {

class HeldBytes {
 public:
  // `share` is what one address may hold; 0 means an eighth of the total.
  HeldBytes(std::size_t total, std::size_t share);

  // Takes `bytes` for `address` if both the total and the address's share have room.
  bool take(const std::string& address, std::size_t bytes);
  // Takes `bytes` if the total has room, whatever the address holds already.
  bool take_within_total(const std::string& address, std::size_t bytes);
  void give(const std::string& address, std::size_t bytes);

  // What `address` could still take.
  std::size_t room(const std::string& address) const;
  std::size_t held() const;
  std::size_t held_by(const std::string& address) const;
  std::size_t total_limit() const { return total_; }
  std::size_t share() const { return share_; }

 private:
  std::size_t total_;
  std::size_t share_;
  mutable std::mutex mutex_;
  std::size_t held_ = 0;
  std::unordered_map<std::string, std::size_t> by_address_;
};

}  // namespace tovrell::relay
