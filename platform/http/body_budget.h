// The bytes that the response bodies of one kind of transfer may hold together, from their
// first byte until their reader lets go of them. An ordinary page is always let through,
// so that it is served while large bodies hold the budget.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "core/byte_budget.h"

namespace platform::http {

class BodyBudget : public std::enable_shared_from_this<BodyBudget> {
 public:
  // A body of up to this size is counted but never refused.
  static constexpr std::uint64_t kFreeBodyBytes = std::uint64_t{256} * 1024;

  // What one body holds of the budget; given back when the lease ends.
  class Lease {
   public:
    Lease() = default;
    Lease(Lease&& other) noexcept;
    Lease& operator=(Lease&& other) noexcept;
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;
    ~Lease() { release(); }

    // Counts the body as holding `bytes` from now on; false (the lease unchanged) when that
    // would take the budget past its limit. A lease of no budget always grows.
    bool resize(std::uint64_t bytes);
    std::uint64_t bytes() const { return bytes_; }
    void release();

   private:
    friend class BodyBudget;
    explicit Lease(std::shared_ptr<BodyBudget> budget) : budget_(std::move(budget)) {}
    std::shared_ptr<BodyBudget> budget_;
    std::uint64_t bytes_ = 0;
  };

  static std::shared_ptr<BodyBudget> make(std::uint64_t limit) {
    return std::shared_ptr<BodyBudget>(new BodyBudget(limit));
  }
  BodyBudget(const BodyBudget&) = delete;
  BodyBudget& operator=(const BodyBudget&) = delete;

  Lease lease() { return Lease(shared_from_this()); }
  std::uint64_t limit() const { return shared_.limit(); }
  std::uint64_t held() const { return shared_.held(); }
  // The cause of a read it ended, as the failure shows it.
  std::string passed_text() const;

 private:
  explicit BodyBudget(std::uint64_t limit) : shared_(limit) {}

  core::ByteBudget shared_;
};

}  // namespace platform::http
