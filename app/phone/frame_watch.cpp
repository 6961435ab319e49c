/*
 * Parses WebSocket frame headers from the raw byte stream one byte at a time and skips payloads by
 * count, so limits apply before any payload is buffered. Each whole header goes to on_header,
 * which checks the frame and message sizes and reserves the message's bytes from the shared
 * budget. The reservation is given back when the final payload is skipped, when a new message
 * begins, or on destruction. A breach latches and stops all further taking.
 */
#include "app/phone/frame_watch.h"

#include <algorithm>

namespace vorlane::phone {

namespace {
constexpr std::uint8_t kFin = 0x80;
constexpr std::uint8_t kControl = 0x08;
constexpr std::uint8_t kContinuation = 0x00;
}  // namespace

std::size_t FrameWatch::header_size() const {
  // Two bytes are needed before the length code and mask bit are known; for example, a second byte
  // 0xFE (mask set, code 126) gives 2 + 2 + 4 = 8.
  if (have_ < 2) return 2;
  const std::uint8_t length7 = header_[1] & 0x7F;
  const std::size_t extended = length7 == 126 ? 2 : length7 == 127 ? 8 : 0;
  const std::size_t mask = (header_[1] & 0x80) != 0 ? 4 : 0;
  return 2 + extended + mask;
}

std::optional<LimitBreach> FrameWatch::on_header() {
  const std::uint8_t length7 = header_[1] & 0x7F;
  std::uint64_t length = length7;
  if (length7 >= 126) {
    const std::size_t bytes = length7 == 126 ? 2 : 8;
    length = 0;
    // Extended lengths are big-endian: the bytes 0x01 0x00 after code 126 give 256.
    for (std::size_t i = 0; i < bytes; ++i) length = (length << 8) | header_[2 + i];
  }
  have_ = 0;
  payload_left_ = length;
  final_payload_ = false;
  if (length > kMaxFrameBytes) return LimitBreach{length, kMaxFrameBytes};
  const std::uint8_t opcode = header_[0] & 0x0F;
  // Control frames end no message and take no budget, so a ping between fragments leaves the open
  // message untouched.
  if ((opcode & kControl) != 0) return std::nullopt;
  if (opcode != kContinuation) {
    give_back();
    message_bytes_ = 0;
  }
  message_bytes_ += length;
  if (message_bytes_ > max_message_) return LimitBreach{message_bytes_, max_message_};
  if (budget_ != nullptr) {
    // `room` is what this message could have reached, its earlier frames plus what the budget
    // still has, and it is reported as the max on refusal.
    const std::uint64_t room = message_bytes_ - length + budget_->available();
    if (!budget_->take(length, message_bytes_)) return LimitBreach{message_bytes_, room};
    reserved_ += length;
  }
  const bool fin = (header_[0] & kFin) != 0;
  message_open_ = !fin;
  final_payload_ = fin;
  // An empty final frame has no payload to skip, so its reservation is returned here rather than
  // in take.
  if (fin && length == 0) give_back();
  return std::nullopt;
}

void FrameWatch::give_back() {
  if (budget_ != nullptr && reserved_ > 0) budget_->give_back(reserved_);
  reserved_ = 0;
}

std::optional<FrameWatch::Found> FrameWatch::take(std::span<const std::uint8_t> bytes) {
  const std::size_t total = bytes.size();
  // Where the current header began in this span; 0 when it began in an earlier one.
  std::size_t header_start = 0;
  while (!breached_ && !bytes.empty()) {
    if (payload_left_ > 0) {
      const std::uint64_t skipped = std::min<std::uint64_t>(payload_left_, bytes.size());
      payload_left_ -= skipped;
      bytes = bytes.subspan(static_cast<std::size_t>(skipped));
      // The message is complete: its bytes now belong to whoever reads it.
      if (payload_left_ == 0 && final_payload_) give_back();
      continue;
    }
    if (have_ == 0) header_start = total - bytes.size();
    header_[have_++] = bytes.front();
    bytes = bytes.subspan(1);
    if (have_ < header_size()) continue;
    if (auto breach = on_header()) {
      breached_ = true;
      return Found{*breach, header_start};
    }
  }
  return std::nullopt;
}

}  // namespace vorlane::phone
