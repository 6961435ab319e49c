// How many of one connection's links are unfinished: read from the phone and not yet
// ended by their task. A connection with none may be closed to make room for a newer one
// from its address.
#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <utility>

namespace vorlane::phone {

class UnfinishedLinks {
 public:
  // One unfinished link; it counts until the mark goes.
  class [[nodiscard]] Mark {
   public:
    Mark() = default;
    explicit Mark(std::shared_ptr<UnfinishedLinks> owner) : owner_(std::move(owner)) {
      if (owner_) ++owner_->count_;
    }
    Mark(Mark&&) noexcept = default;
    Mark& operator=(Mark&& other) noexcept {
      if (this != &other) {
        release();
        owner_ = std::move(other.owner_);
      }
      return *this;
    }
    ~Mark() { release(); }

   private:
    void release() {
      if (owner_) std::exchange(owner_, nullptr)->count_.fetch_sub(1);
    }
    std::shared_ptr<UnfinishedLinks> owner_;
  };

  std::size_t count() const { return count_.load(); }

 private:
  std::atomic<std::size_t> count_{0};
};

}  // namespace vorlane::phone
