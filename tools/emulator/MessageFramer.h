// Cuts the byte stream of one connection into program messages and their
// commands, the way an IEEE-488.2 instrument parses its input:
//  - a message ends with "\n";
//  - its commands are separated by ";", except inside a quoted string ('...' or
//    "...", a doubled quote staying inside), inside the data of a
//    definite-length block ("#<N><len>" followed by len bytes, which may hold
//    ";" and "\n") and inside an indefinite-length block ("#0" followed by
//    data up to the "\n" that ends the message);
//  - a "\n" ends the message even inside an unclosed quote, so one stray quote
//    cannot swallow every later message.
// Bytes arrive in arbitrary pieces; the framer keeps its place between them and
// looks at every byte once (block data is skipped, not scanned).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zv::emu {

class MessageFramer {
 public:
  // The exact bytes of each command of one message, its separator (";") or the
  // message terminator ("\n") included: their concatenation is the message.
  using Message = std::vector<std::string>;

  void Append(std::string_view bytes);
  // The next complete message, or nothing while its terminator has not arrived.
  std::optional<Message> Next();
  // Bytes received and not yet handed out as part of a message.
  std::size_t Pending() const { return buffer_.size() - start_; }

 private:
  std::string buffer_;
  std::size_t start_ = 0;  // first byte of the current message
  std::size_t pos_ = 0;    // first byte not yet scanned
  char quote_ = 0;         // the open quote character, or 0
  std::uint64_t blockLeft_ = 0;
  bool indefinite_ = false;  // inside "#0" data
  std::vector<std::size_t> cuts_;  // positions just after each ";" of the current message
};

}  // namespace zv::emu
