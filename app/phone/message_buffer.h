// The buffer a phone's message is read into: a Beast dynamic buffer over one std::string,
// so that the text needs no second copy once it has arrived. Asio's string buffer clears
// the whole prepared space again before every read (quadratic for a large message); this
// one clears each byte once.
#pragma once

#include <algorithm>
#include <cstddef>
#include <stdexcept>
#include <string>

#include <boost/asio/buffer.hpp>

namespace vorlane::phone {

class MessageBuffer {
 public:
  using const_buffers_type = boost::asio::const_buffer;
  using mutable_buffers_type = boost::asio::mutable_buffer;

  explicit MessageBuffer(std::size_t max_size) : max_(max_size) {}

  std::size_t size() const { return size_; }
  std::size_t max_size() const { return max_; }
  std::size_t capacity() const { return text_.capacity(); }
  const_buffers_type data() const { return {text_.data(), size_}; }

  mutable_buffers_type prepare(std::size_t n) {
    if (n > max_ - size_) throw std::length_error("message buffer overflow");
    if (text_.size() < size_ + n) text_.resize(size_ + n);
    return {text_.data() + size_, n};
  }
  void commit(std::size_t n) { size_ += std::min(n, text_.size() - size_); }
  void consume(std::size_t n) {
    n = std::min(n, size_);
    text_.erase(0, n);
    size_ -= n;
  }

  // The bytes received; the buffer is empty afterwards.
  std::string take() {
    text_.resize(size_);
    size_ = 0;
    return std::move(text_);
  }

 private:
  std::size_t max_;
  std::size_t size_ = 0;  // received; text_ may hold prepared space behind it
  std::string text_;
};

}  // namespace vorlane::phone
