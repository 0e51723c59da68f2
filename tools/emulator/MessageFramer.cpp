/*
 * Scans each connection's buffered bytes once, and keeps between calls its place (pos_), any open
 * quote, the block bytes still to skip and the ";" cut positions. Because of this, Append can take
 * the stream in any pieces and Next resumes where its last scan stopped. When a "\n" is reached,
 * Next copies the message's commands out of buffer_ at the recorded cuts, then resets the
 * per-message state and drops consumed bytes.
 */
#include "tools/emulator/MessageFramer.h"

#include <algorithm>

namespace zv::emu {

namespace {
constexpr std::size_t kCompactAbove = 1 << 20;
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
}  // namespace

void MessageFramer::Append(std::string_view bytes) { buffer_.append(bytes); }

std::optional<MessageFramer::Message> MessageFramer::Next() {
  const std::size_t end = buffer_.size();
  while (pos_ < end) {
    if (blockLeft_ > 0) {
      // Block data is skipped, not scanned; a block longer than what has arrived leaves blockLeft_
      // above zero, so the next call goes on skipping in the newly appended bytes.
      const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(blockLeft_, end - pos_));
      pos_ += n;
      blockLeft_ -= n;
      continue;
    }
    const char c = buffer_[pos_];
    if (c == '\n') {
      Message message;
      std::size_t from = start_;
      for (std::size_t cut : cuts_) {
        message.emplace_back(buffer_, from, cut - from);
        from = cut;
      }
      // The last command keeps the terminator; for example "A;B\n" has cuts {2} and gives "A;" and
      // "B\n".
      message.emplace_back(buffer_, from, pos_ + 1 - from);
      start_ = pos_ = pos_ + 1;
      quote_ = 0;
      indefinite_ = false;
      cuts_.clear();
      // Consumed bytes are erased only when nothing is pending or more than kCompactAbove are
      // consumed, so the pending bytes are not moved after every message.
      if (start_ == buffer_.size()) {
        buffer_.clear();
        start_ = pos_ = 0;
      } else if (start_ > kCompactAbove) {
        buffer_.erase(0, start_);
        start_ = pos_ = 0;
      }
      return message;
    }
    if (indefinite_) {
      // data up to the terminator
    } else if (quote_) {
      if (c == quote_) quote_ = 0;
    } else if (c == '\'' || c == '"') {
      quote_ = c;
    } else if (c == ';') {
      cuts_.push_back(pos_ + 1);
    } else if (c == '#') {
      // "#<N><N digits>" with N from 1 to 9 opens a definite-length block.
      if (pos_ + 1 >= end) return std::nullopt;  // wait for the next byte
      const char n = buffer_[pos_ + 1];
      if (n == '0') {
        indefinite_ = true;
        pos_ += 2;
        continue;
      }
      if (n >= '1' && n <= '9') {
        // For "#3512" followed by 512 data bytes, digits is 3, length is 512 and pos_ moves past
        // the five header bytes.
        const std::size_t digits = static_cast<std::size_t>(n - '0');
        if (pos_ + 2 + digits > end) return std::nullopt;  // wait for the whole header
        std::uint64_t length = 0;
        bool valid = true;
        for (std::size_t i = 0; i < digits; ++i) {
          const char d = buffer_[pos_ + 2 + i];
          if (!IsDigit(d)) {
            valid = false;
            break;
          }
          length = length * 10 + static_cast<std::uint64_t>(d - '0');
        }
        // A header with a non-digit opens no block; the "#" is then passed over as an ordinary
        // byte.
        if (valid) {
          pos_ += 2 + digits;
          blockLeft_ = length;
          continue;
        }
      }
    }
    ++pos_;
  }
  return std::nullopt;
}

}  // namespace zv::emu
