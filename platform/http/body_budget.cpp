#include "platform/http/body_budget.h"

#include <utility>

#include <fmt/format.h>

namespace platform::http {

bool BodyBudget::take(std::uint64_t bytes, std::uint64_t body_bytes) {
  if (body_bytes <= kFreeBodyBytes) {
    held_.fetch_add(bytes);
    return true;
  }
  std::uint64_t held = held_.load();
  do {
    if (held > limit_ || bytes > limit_ - held) return false;
  } while (!held_.compare_exchange_weak(held, held + bytes));
  return true;
}

std::string BodyBudget::passed_text() const {
  return fmt::format("the response bodies being read together passed their limit of {} MiB", limit_ >> 20);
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
    if (!budget_->take(bytes - bytes_, bytes)) return false;
  } else if (budget_ && bytes < bytes_) {
    budget_->held_.fetch_sub(bytes_ - bytes);
  }
  bytes_ = bytes;
  return true;
}

void BodyBudget::Lease::release() {
  if (budget_) budget_->held_.fetch_sub(bytes_);
  bytes_ = 0;
  budget_.reset();
}

}  // namespace platform::http
