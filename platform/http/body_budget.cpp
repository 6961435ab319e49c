/*
 * Leases that count each response body's bytes against one shared byte budget. A lease grows or
 * shrinks by the difference from what it last held, and gives all of it back when it is released,
 * assigned over or destroyed.
 */
#include "platform/http/body_budget.h"

#include <utility>

#include <fmt/format.h>

namespace platform::http {

std::string BodyBudget::passed_text() const {
  return fmt::format("the response bodies being read together passed their limit of {} MiB", shared_.limit() >> 20);
}

BodyBudget::Lease::Lease(Lease&& other) noexcept
    : budget_(std::move(other.budget_)), bytes_(std::exchange(other.bytes_, 0)) {}

BodyBudget::Lease& BodyBudget::Lease::operator=(Lease&& other) noexcept {
  if (this != &other) {
    release();
    budget_ = std::move(other.budget_);
    bytes_ = std::exchange(other.bytes_, 0);
  }
  return *this;
}

bool BodyBudget::Lease::resize(std::uint64_t bytes) {
  if (budget_ && bytes > bytes_) {
    if (!budget_->shared_.take(bytes - bytes_, bytes, kFreeBodyBytes)) return false;
  } else if (budget_ && bytes < bytes_) {
    budget_->shared_.give_back(bytes_ - bytes);
  }
  bytes_ = bytes;
  return true;
}

void BodyBudget::Lease::release() {
  if (budget_) budget_->shared_.give_back(bytes_);
  bytes_ = 0;
  budget_.reset();
}

}  // namespace platform::http
