// Follows the frames a phone sends, header by header, as the bytes arrive and before Beast
// reads their payloads: a frame or message announced beyond its limit, or a message that
// would pass the budget of unfinished messages, is found at its header; whether the phone
// is inside a message tells the stall time-out when to run.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "app/phone/message_budget.h"

namespace vorlane::phone {

inline constexpr std::uint64_t kMaxFrameBytes = 16ull << 20;

// A size the phone announced and the limit it passed: "Message too long: {size} > {max}".
struct LimitBreach {
  std::uint64_t size;
  std::uint64_t max;
};

class FrameWatch {
 public:
  // `budget` may be null: no budget applies.
  FrameWatch(std::uint64_t max_message_bytes, MessageBudget* budget)
      : max_message_(max_message_bytes), budget_(budget) {}
  FrameWatch(const FrameWatch&) = delete;
  FrameWatch& operator=(const FrameWatch&) = delete;
  ~FrameWatch() { give_back(); }

  struct Found {
    LimitBreach breach;
    std::size_t before_header;  // bytes of the taken span in front of the breaching header
  };
  // Takes the next bytes of the stream, in order; once a breach is found nothing more is
  // taken.
  std::optional<Found> take(std::span<const std::uint8_t> bytes);
  // A frame or a message has begun and not ended.
  bool inside_message() const { return have_ > 0 || payload_left_ > 0 || message_open_; }

 private:
  std::size_t header_size() const;
  std::optional<LimitBreach> on_header();
  void give_back();

  const std::uint64_t max_message_;
  MessageBudget* budget_;
  std::array<std::uint8_t, 14> header_{};
  std::size_t have_ = 0;            // header bytes so far
  std::uint64_t payload_left_ = 0;  // of the current frame
  bool message_open_ = false;       // a data frame without FIN came, its final frame not yet
  bool final_payload_ = false;      // the current payload ends its message
  std::uint64_t message_bytes_ = 0;
  std::uint64_t reserved_ = 0;  // of the budget, for the current message
  bool breached_ = false;
};

}  // namespace vorlane::phone
