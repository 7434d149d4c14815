#pragma once
// A value behind a mutex that remembers when a holder failed inside: once a guard is destroyed during
// stack unwinding, every later lock answers the poisoned-lock error instead of handing out the value.
#include <atomic>
#include <exception>
#include <mutex>
#include <optional>
#include <utility>

#include "util/result.h"

namespace tovrell {

inline constexpr const char* kPoisonedLockError = "poisoned lock: another task failed inside";

template <typename T>
class Guarded {
 public:
  class Guard {
   public:
    Guard(Guarded* owner, std::unique_lock<std::mutex> lock)
        : owner_(owner), lock_(std::move(lock)), exceptions_(std::uncaught_exceptions()) {}
    Guard(Guard&& other) noexcept
        : owner_(std::exchange(other.owner_, nullptr)), lock_(std::move(other.lock_)), exceptions_(other.exceptions_) {}
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
    Guard& operator=(Guard&&) = delete;
    ~Guard() {
      if (owner_ && std::uncaught_exceptions() > exceptions_) owner_->poisoned_.store(true);
    }
    T& operator*() { return owner_->value_; }
    T* operator->() { return &owner_->value_; }
    // Releases the lock early; the guard can no longer be used.
    void release() {
      owner_ = nullptr;
      if (lock_.owns_lock()) lock_.unlock();
    }

   private:
    Guarded* owner_;
    std::unique_lock<std::mutex> lock_;
    int exceptions_;
  };

  template <typename... Args>
  explicit Guarded(Args&&... args) : value_(std::forward<Args>(args)...) {}

  Result<Guard> lock() {
    std::unique_lock<std::mutex> lk(mutex_);
    if (poisoned_.load()) return make_error(kPoisonedLockError);
    return Guard(this, std::move(lk));
  }

  // Non-blocking variant: an empty result when another holder has it.
  std::optional<Result<Guard>> try_lock() {
    std::unique_lock<std::mutex> lk(mutex_, std::try_to_lock);
    if (!lk.owns_lock()) return std::nullopt;
    if (poisoned_.load()) return Result<Guard>(make_error(kPoisonedLockError));
    return Result<Guard>(Guard(this, std::move(lk)));
  }

  bool poisoned() const { return poisoned_.load(); }
  void poison() { poisoned_.store(true); }

 private:
  std::mutex mutex_;
  std::atomic<bool> poisoned_{false};
  T value_;
};

}  // namespace tovrell
