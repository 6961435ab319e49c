/*
 * Charges bytes against a shared limit: a message within kFreeMessageBytes is always held, and a
 * larger one only when its bytes fit what is left.
 */
#include "app/phone/message_budget.h"

namespace vorlane::phone {

bool MessageBudget::take(std::uint64_t bytes, std::uint64_t message_bytes) {
  if (message_bytes <= kFreeMessageBytes) {
    hold(bytes);
    return true;
  }
  return take_within(bytes);
}

bool MessageBudget::take_within(std::uint64_t bytes) {
  std::uint64_t held = held_.load();
  do {
    // Free messages can push held past limit_, so that is tested before limit_ - held, which would
    // otherwise wrap.
    if (held > limit_ || bytes > limit_ - held) return false;
  } while (!held_.compare_exchange_weak(held, held + bytes));
  return true;
}

std::uint64_t MessageBudget::available() const {
  const std::uint64_t held = held_.load();
  return held >= limit_ ? 0 : limit_ - held;
}

}  // namespace vorlane::phone
