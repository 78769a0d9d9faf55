// A value that one thread writes while others read it: every access takes a
// copy under the lock, so no reader sees it half-written.
#pragma once

#include <mutex>
#include <utility>

namespace base {

template <typename T>
class LockedValue {
 public:
  LockedValue() = default;
  LockedValue(T value) : value_(std::move(value)) {}  // NOLINT: reads as a plain member
  LockedValue(const LockedValue& other) : value_(other.Get()) {}
  LockedValue& operator=(const LockedValue& other) {
    if (this != &other) Set(other.Get());
    return *this;
  }
  LockedValue& operator=(T value) {
    Set(std::move(value));
    return *this;
  }

  T Get() const {
    std::lock_guard hold(lock_);
    return value_;
  }
  void Set(T value) {
    std::lock_guard hold(lock_);
    value_ = std::move(value);
  }
  friend bool operator==(const LockedValue& a, const T& b) { return a.Get() == b; }

 private:
  mutable std::mutex lock_;
  T value_{};
};

}  // namespace base
