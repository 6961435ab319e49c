// A count of bytes that many holders share up to a limit; any thread, without a lock.
#pragma once

#include <atomic>
#include <cstdint>

namespace core {

class ByteBudget {
 public:
  explicit ByteBudget(std::uint64_t limit) : limit_(limit) {}
  ByteBudget(const ByteBudget&) = delete;
  ByteBudget& operator=(const ByteBudget&) = delete;

  // Takes `bytes` for an item that then holds `item_bytes`: an item of up to
  // `free_item_bytes` is counted but never refused, so that ordinary ones pass while large
  // ones hold the budget. False leaves the budget as it was.
  bool take(std::uint64_t bytes, std::uint64_t item_bytes, std::uint64_t free_item_bytes) {
    if (item_bytes <= free_item_bytes) {
      hold(bytes);
      return true;
    }
    return take_within(bytes);
  }
  // Takes `bytes` only while they fit, whatever their size; false leaves the budget as it was.
  bool take_within(std::uint64_t bytes) {
    std::uint64_t held = held_.load();
    do {
      if (held > limit_ || bytes > limit_ - held) return false;
    } while (!held_.compare_exchange_weak(held, held + bytes));
    return true;
  }
  // Counts `bytes` that are held already, fitting or not.
  void hold(std::uint64_t bytes) { held_.fetch_add(bytes); }
  void give_back(std::uint64_t bytes) { held_.fetch_sub(bytes); }

  std::uint64_t held() const { return held_.load(); }
  std::uint64_t limit() const { return limit_; }
  // What is left for items past the free size.
  std::uint64_t available() const {
    const std::uint64_t held = held_.load();
    return held >= limit_ ? 0 : limit_ - held;
  }

 private:
  const std::uint64_t limit_;
  std::atomic<std::uint64_t> held_{0};
};

}  // namespace core
