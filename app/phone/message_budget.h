// The bytes that unfinished phone messages, and the links waiting for places, may hold
// across all connections of the process. A message of ordinary link length is always let
// through, so that a phone with a link is served while others hold the budget.
#pragma once

#include <atomic>
#include <cstdint>

namespace vorlane::phone {

class MessageBudget {
 public:
  // Messages up to this size are counted but never refused.
  static constexpr std::uint64_t kFreeMessageBytes = std::uint64_t{64} * 1024;

  explicit MessageBudget(std::uint64_t limit) : limit_(limit) {}
  MessageBudget(const MessageBudget&) = delete;
  MessageBudget& operator=(const MessageBudget&) = delete;

  // Takes `bytes` for a message that then holds `message_bytes`; false leaves the budget
  // as it was.
  bool take(std::uint64_t bytes, std::uint64_t message_bytes);
  // Takes `bytes` only while they fit, whatever their size; false leaves the budget as it was.
  bool take_within(std::uint64_t bytes);
  // Counts `bytes` that are held already, fitting or not.
  void hold(std::uint64_t bytes) { held_.fetch_add(bytes); }
  void give_back(std::uint64_t bytes) { held_.fetch_sub(bytes); }

  std::uint64_t held() const { return held_.load(); }
  std::uint64_t limit() const { return limit_; }
  // What is left for larger messages.
  std::uint64_t available() const;

 private:
  const std::uint64_t limit_;
  std::atomic<std::uint64_t> held_{0};
};

}  // namespace vorlane::phone
