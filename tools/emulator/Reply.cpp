/*
 * Builds block headers and replies, and turns the replies of one program message into a
 * ReplyStream of literal and block segments. A block's data is produced by its fill callback only
 * when Read reaches it. The constructor puts ";" before each unit that follows another unit, and a
 * Raw reply breaks that joining. It appends "\n" only when at least one Text or Block unit was
 * present. Read keeps segment_ and offset_ between calls, so the stream can be sent in pieces of
 * any size.
 */
#include "tools/emulator/Reply.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <utility>

namespace zv::emu {

std::string BlockHeader(std::uint64_t size) {
  if (size > kMaxBlockSize) throw std::length_error("block larger than a definite-length header can state");
  const std::string digits = std::to_string(size);
  // For example, size 1200 gives digits "1200" and the header "#41200"; size 0 gives "#10".
  return "#" + std::to_string(digits.size()) + digits;
}

Block BytesBlock(std::string data) {
  // Shared, so that a rule's reply is copied for each answer without its data.
  auto bytes = std::make_shared<const std::string>(std::move(data));
  Block block;
  block.size = bytes->size();
  block.fill = [bytes](std::uint64_t offset, std::span<std::uint8_t> out) {
    std::memcpy(out.data(), bytes->data() + offset, out.size());
  };
  return block;
}

Reply Reply::OfBlock(zv::emu::Block block, std::string prefix) {
  if (block.size > kMaxBlockSize) throw std::length_error("block larger than a definite-length header can state");
  if (block.size > 0 && !block.fill) throw std::invalid_argument("block without a generator");
  Reply reply;
  reply.kind = Kind::Block;
  reply.text = std::move(prefix);
  reply.block = std::move(block);
  return reply;
}

ReplyStream::ReplyStream(const std::vector<Reply>& replies) {
  bool anyUnit = false;
  bool afterUnit = false;
  for (const Reply& reply : replies) {
    switch (reply.kind) {
      case Reply::Kind::None:
        break;
      case Reply::Kind::Raw:
        AddLiteral(reply.text);
        afterUnit = false;
        break;
      case Reply::Kind::Text:
        AddLiteral((afterUnit ? ";" : "") + reply.text);
        anyUnit = afterUnit = true;
        break;
      case Reply::Kind::Block: {
        AddLiteral((afterUnit ? ";" : "") + reply.text + BlockHeader(reply.block.size));
        // An empty block contributes only its header and no segment.
        if (reply.block.size > 0) {
          segments_.push_back(Segment{{}, reply.block});
          total_ += reply.block.size;
        }
        anyUnit = afterUnit = true;
        break;
      }
    }
  }
  if (anyUnit) AddLiteral("\n");
}

void ReplyStream::AddLiteral(std::string bytes) {
  if (bytes.empty()) return;
  total_ += bytes.size();
  segments_.push_back(Segment{std::move(bytes), {}});
}

std::size_t ReplyStream::Read(std::span<std::uint8_t> out) {
  std::size_t written = 0;
  while (written < out.size() && segment_ < segments_.size()) {
    const Segment& seg = segments_[segment_];
    const std::uint64_t size = seg.Size();
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(size - offset_, out.size() - written));
    const auto piece = out.subspan(written, n);
    if (seg.block.size) {
      seg.block.fill(offset_, piece);
      // The overrides apply only to the piece that holds data byte 0 or the last data byte, so
      // they hold whatever piece sizes Read is called with.
      if (seg.block.firstByte && offset_ == 0) piece[0] = *seg.block.firstByte;
      if (seg.block.lastByte && offset_ + n == size) piece[n - 1] = *seg.block.lastByte;
    } else {
      std::memcpy(piece.data(), seg.bytes.data() + offset_, n);
    }
    written += n;
    offset_ += n;
    // After the last segment, segment_ equals segments_.size(), so later calls return 0.
    if (offset_ == size) {
      ++segment_;
      offset_ = 0;
    }
  }
  return written;
}

}  // namespace zv::emu
