/*
 * Turns a byte stream into VISA reads, writes and clears. Read first drains bytes left over from
 * earlier reads through ServePending, then loops on the stream. A large remaining count is
 * received straight into the caller's buffer; a small one is received into the pending buffer,
 * which ServePending then serves. Bytes that arrive past a terminator in the direct path go
 * through KeepPending into the pending buffer for the next Read. Read, KeepPending and Clear all
 * work on the same pending_[begin_, end_) range and the same stream.
 */
#include "platform/visa/MessageChannel.h"

#include <algorithm>
#include <cstring>

namespace zv::visa {
namespace {

// Callers pass only results other than Ok; anything that is neither Timeout nor Closed becomes
// VI_ERROR_IO.
ViStatus FailureStatus(IoResult r) {
  switch (r) {
    case IoResult::Timeout: return VI_ERROR_TMO;
    case IoResult::Closed: return VI_ERROR_CONN_LOST;
    default: return VI_ERROR_IO;
  }
}

}  // namespace

bool MessageChannel::ServePending(std::uint8_t* dst, std::size_t count, std::size_t& got,
                                  const ReadSettings& settings, ViStatus& status) {
  const std::size_t want = count - got;
  const std::size_t avail = end_ - begin_;
  const std::size_t limit = std::min(avail, want);
  const std::uint8_t* from = pending_.data() + begin_;
  std::size_t take = limit;
  // The read is complete when the pending bytes cover the rest of the request: count 10, got 4 and
  // 8 pending give want 6, take 6, done with VI_SUCCESS_MAX_CNT, and 2 bytes stay pending.
  bool done = avail >= want;
  status = VI_SUCCESS_MAX_CNT;
  if (settings.termCharEnabled && limit > 0) {
    // A terminator inside the first `limit` bytes shortens the take so that it ends on the
    // terminator, and ends the read whatever the count.
    if (const void* t = std::memchr(from, settings.termChar, limit)) {
      take = static_cast<const std::uint8_t*>(t) - from + 1;
      done = true;
      status = VI_SUCCESS_TERM_CHAR;
    }
  }
  if (take > 0) std::memcpy(dst + got, from, take);
  got += take;
  begin_ += take;
  // Resetting both indices once drained lets the next fill start at offset 0.
  if (begin_ == end_) begin_ = end_ = 0;
  return done;
}

void MessageChannel::KeepPending(const std::uint8_t* src, std::size_t n) {
  // Only called with the pending buffer empty.
  begin_ = 0;
  end_ = n;
  if (n == 0) return;
  // Grows to at least the stage size, so a later staged receive needs no resize.
  if (pending_.size() < n) pending_.resize(std::max(n, kStageSize));
  std::memcpy(pending_.data(), src, n);
}

ViStatus MessageChannel::Read(std::uint8_t* dst, std::size_t count, const ReadSettings& settings,
                              const Deadline& deadline, std::size_t& received) {
  std::size_t got = 0;
  ViStatus status = VI_SUCCESS;
  if (ServePending(dst, count, got, settings, status)) {
    received = got;
    return status;
  }
  // The pending buffer is empty from here on, and each pass either completes
  // the read or hands every byte it received to the caller.
  // END (when not suppressed): data has arrived and nothing more is ready now.
  bool endPossible = !settings.suppressEnd && got > 0;
  for (;;) {
    // Once data has arrived and END is allowed, each receive gets a zero budget, so finding
    // nothing times out at once and is reported as END below.
    const Deadline wait = endPossible ? Deadline::After(std::chrono::milliseconds(0)) : deadline;
    const std::size_t want = count - got;
    std::size_t n = 0;
    IoResult r;
    // Large remainders receive straight into the caller's buffer and save a copy; small ones go
    // through the pending buffer so that extra bytes stay for the next read.
    if (want >= kDirectThreshold) {
      r = stream_.Receive(dst + got, want, wait, n);
      if (r == IoResult::Ok) {
        if (settings.termCharEnabled) {
          // Only the n new bytes are scanned; the bytes already in dst were scanned when they were
          // delivered.
          if (const void* t = std::memchr(dst + got, settings.termChar, n)) {
            const std::size_t upTo = static_cast<const std::uint8_t*>(t) - (dst + got) + 1;
            // With n 10 and the terminator at index 3, upTo is 4 and the 6 bytes after it go to
            // the pending buffer.
            KeepPending(dst + got + upTo, n - upTo);
            received = got + upTo;
            return VI_SUCCESS_TERM_CHAR;
          }
        }
        got += n;
        if (got == count) {
          received = got;
          return VI_SUCCESS_MAX_CNT;
        }
      }
    } else {
      if (pending_.size() < kStageSize) pending_.resize(kStageSize);
      // Receives up to the whole stage size, so one receive may bring bytes for several later
      // reads.
      r = stream_.Receive(pending_.data(), pending_.size(), wait, n);
      if (r == IoResult::Ok) {
        begin_ = 0;
        end_ = n;
        if (ServePending(dst, count, got, settings, status)) {
          received = got;
          return status;
        }
      }
    }
    if (r == IoResult::Ok) {
      // A successful pass has delivered bytes, so END becomes possible from now on unless it is
      // suppressed.
      endPossible = !settings.suppressEnd;
      continue;
    }
    received = got;
    // A zero-budget wait that finds nothing means END, not a time-out.
    if (r == IoResult::Timeout && endPossible) return VI_SUCCESS;
    return FailureStatus(r);
  }
}

ViStatus MessageChannel::Write(const std::uint8_t* src, std::size_t count, const Deadline& deadline,
                               std::size_t& sent) {
  sent = 0;
  // A zero-length write returns without touching the stream.
  if (count == 0) return VI_SUCCESS;
  const IoResult r = stream_.Send(src, count, deadline, sent);
  return r == IoResult::Ok ? VI_SUCCESS : FailureStatus(r);
}

ViStatus MessageChannel::Clear(const Deadline& deadline) {
  begin_ = end_ = 0;
  if (pending_.size() < kStageSize) pending_.resize(kStageSize);
  // Take what the stream holds now; stop at the first wait, or when the
  // deadline passes under a peer that never stops sending.
  const Deadline now = Deadline::After(std::chrono::milliseconds(0));
  for (;;) {
    std::size_t n = 0;
    const IoResult r = stream_.Receive(pending_.data(), pending_.size(), now, n);
    if (r == IoResult::Timeout) return VI_SUCCESS;
    if (r != IoResult::Ok) return FailureStatus(r);
    // The caller's deadline only limits how long draining goes on under a steady stream; reaching
    // it still counts as success.
    if (deadline.Expired()) return VI_SUCCESS;
  }
}

}  // namespace zv::visa
