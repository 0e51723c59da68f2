// What the instrument emulator sends back: response units, raw bytes and
// IEEE-488.2 definite-length blocks whose data comes from a generator, so that
// blocks of hundreds of megabytes are produced piece by piece while they are
// sent and never held whole in memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace zv::emu {

enum class ByteOrder { BigEndian, LittleEndian };

// The data of a definite-length block. `fill` writes the data bytes
// [offset, offset + out.size()); the connection's thread calls it with
// increasing offsets while it sends, holding no lock of the emulator.
// `firstByte` and `lastByte`, when set, replace the first and the last data
// byte after `fill` produced them (a first data byte 0x0A, for instance).
struct Block {
  std::uint64_t size = 0;
  std::function<void(std::uint64_t offset, std::span<std::uint8_t> out)> fill;
  std::optional<std::uint8_t> firstByte;
  std::optional<std::uint8_t> lastByte;
};

// The largest data size an IEEE-488.2 definite-length header can state (nine digits).
inline constexpr std::uint64_t kMaxBlockSize = 999'999'999;

// "#<N><len>": N is the number of digits of len. Throws std::length_error above kMaxBlockSize.
std::string BlockHeader(std::uint64_t size);

// A block holding exactly these bytes.
Block BytesBlock(std::string data);

// A block of `count` 16-bit samples, sample i being sample(i) (any callable
// taking the index and giving a value convertible to std::int16_t), in the
// given byte order. The callable is copied into the block.
template <class Sample>
Block Int16Block(std::uint64_t count, Sample sample, ByteOrder order) {
  Block block;
  block.size = count * 2;
  const bool big = order == ByteOrder::BigEndian;
  block.fill = [sample = std::move(sample), big](std::uint64_t offset, std::span<std::uint8_t> out) {
    // Byte k of the data is byte k % 2 of sample k / 2 in the byte order;
    // a piece may start and end in the middle of a sample.
    const auto bytesOf = [&](std::uint64_t index, std::uint8_t& first, std::uint8_t& second) {
      const auto value = static_cast<std::uint16_t>(static_cast<std::int16_t>(sample(index)));
      const auto hi = static_cast<std::uint8_t>(value >> 8);
      const auto lo = static_cast<std::uint8_t>(value & 0xFF);
      first = big ? hi : lo;
      second = big ? lo : hi;
    };
    std::uint8_t first = 0;
    std::uint8_t second = 0;
    std::size_t i = 0;
    std::uint64_t index = offset / 2;
    if (offset % 2 == 1 && !out.empty()) {
      bytesOf(index++, first, second);
      out[i++] = second;
    }
    for (; i + 1 < out.size(); i += 2) {
      bytesOf(index++, out[i], out[i + 1]);
    }
    if (i < out.size()) {
      bytesOf(index, first, second);
      out[i] = first;
    }
  };
  return block;
}

// The reply to one command.
//  - None: the command answers nothing.
//  - Text: one response unit; the units of one message are joined with ";" and
//    the response message ends with "\n", as IEEE-488.2 has it.
//  - Raw: these bytes exactly, with no separator before them and no terminator
//    added for them (for replies that lack a terminator or are malformed).
//  - Block: `text` (for instance "DAT1,") followed by the block's header and data;
//    a unit like Text.
struct Reply {
  enum class Kind { None, Text, Raw, Block };
  Kind kind = Kind::None;
  std::string text;
  zv::emu::Block block;

  static Reply None() { return {}; }
  static Reply Text(std::string unit) { return {Kind::Text, std::move(unit), {}}; }
  static Reply Raw(std::string bytes) { return {Kind::Raw, std::move(bytes), {}}; }
  // Throws std::length_error when the block is larger than kMaxBlockSize and
  // std::invalid_argument when it has data but no generator.
  static Reply OfBlock(zv::emu::Block block, std::string prefix = {});
};

// The bytes of one response message, produced in order on demand. Built from
// the replies of the commands of one program message.
class ReplyStream {
 public:
  explicit ReplyStream(const std::vector<Reply>& replies);

  std::uint64_t Size() const { return total_; }
  bool Empty() const { return total_ == 0; }
  // Writes the next bytes into `out` and answers how many (0 at the end).
  std::size_t Read(std::span<std::uint8_t> out);

 private:
  struct Segment {
    std::string bytes;  // literal bytes, used when `block` has no size
    Block block;
    std::uint64_t Size() const { return block.size ? block.size : bytes.size(); }
  };
  std::vector<Segment> segments_;
  std::uint64_t total_ = 0;
  std::size_t segment_ = 0;
  std::uint64_t offset_ = 0;  // inside segments_[segment_]

  void AddLiteral(std::string bytes);
};

}  // namespace zv::emu
