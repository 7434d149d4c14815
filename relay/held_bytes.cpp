/*
 * Keeps a running total and a count per address in step under one mutex, so that checking for room
 * and booking it are a single step.
 */
#include "relay/held_bytes.h"

#include <algorithm>

namespace tovrell::relay {

// The share is never above the total; a share of 0 with a total of 4 becomes 1, not 4 / 8 = 0.
HeldBytes::HeldBytes(std::size_t total, std::size_t share)
    : total_(total), share_(std::min(total, share ? share : std::max<std::size_t>(1, total / 8))) {}

bool HeldBytes::take(const std::string& address, std::size_t bytes) {
  std::lock_guard<std::mutex> lock(mutex_);
  // The lookup creates an entry for a new address, so a refusal removes it again; otherwise
  // refused addresses would pile up in the map.
  std::size_t& mine = by_address_[address];
  if (held_ + bytes > total_ || mine + bytes > share_) {
    if (mine == 0) by_address_.erase(address);
    return false;
  }
  mine += bytes;
  held_ += bytes;
  return true;
}

bool HeldBytes::take_within_total(const std::string& address, std::size_t bytes) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (held_ + bytes > total_) return false;
  by_address_[address] += bytes;
  held_ += bytes;
  return true;
}

void HeldBytes::give(const std::string& address, std::size_t bytes) {
  if (bytes == 0) return;
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = by_address_.find(address);
  if (it == by_address_.end()) return;
  // Giving back more than the address holds is cut to what it holds, so neither count wraps below
  // zero.
  std::size_t given = std::min(bytes, it->second);
  it->second -= given;
  held_ -= given;
  if (it->second == 0) by_address_.erase(it);
}

std::size_t HeldBytes::room(const std::string& address) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = by_address_.find(address);
  std::size_t mine = it == by_address_.end() ? 0 : it->second;
  std::size_t left_total = total_ - held_;
  // take_within_total can carry an address past its share, which must read as no room.
  std::size_t left_share = share_ > mine ? share_ - mine : 0;
  return std::min(left_total, left_share);
}

std::size_t HeldBytes::held() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return held_;
}

std::size_t HeldBytes::held_by(const std::string& address) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = by_address_.find(address);
  return it == by_address_.end() ? 0 : it->second;
}

}  // namespace tovrell::relay
