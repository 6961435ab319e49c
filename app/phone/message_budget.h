// The bytes that unfinished phone messages, and the links waiting for places, may hold
// across all connections of the process. A message of ordinary link length is always let
// through, so that a phone with a link is served while others hold the budget.
#pragma once

#include <cstdint>

#include "core/byte_budget.h"

namespace vorlane::phone {

class MessageBudget : public core::ByteBudget {
 public:
  // Messages up to this size are counted but never refused.
  static constexpr std::uint64_t kFreeMessageBytes = std::uint64_t{64} * 1024;

  using core::ByteBudget::ByteBudget;

  // Takes `bytes` for a message that then holds `message_bytes`; false leaves the budget
  // as it was.
  bool take(std::uint64_t bytes, std::uint64_t message_bytes) {
    return core::ByteBudget::take(bytes, message_bytes, kFreeMessageBytes);
  }
};

}  // namespace vorlane::phone
