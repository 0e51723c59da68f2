// Message layer of the VISA library over a byte stream: reads that end on the
// termination character, on the requested count or (when END is not
// suppressed) when the stream has nothing more to give, with the bytes that
// arrived past the terminator kept for the next read; writes that send every
// byte; and a clear that drops all input not yet read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/visa/Transport.h"
#include "platform/visa/visa.h"

namespace zv::visa {

struct ReadSettings {
  bool termCharEnabled = false;
  std::uint8_t termChar = '\n';
  // A socket carries no END indicator. When END is not suppressed, a read that
  // has data and finds nothing more ready at once counts as ended (VI_SUCCESS).
  bool suppressEnd = true;
};

class MessageChannel {
 public:
  // Reads below this size are served from a staging buffer filled by larger
  // receives; larger ones receive straight into the caller's buffer.
  static constexpr std::size_t kStageSize = 64 * 1024;
  static constexpr std::size_t kDirectThreshold = 4096;

  explicit MessageChannel(Stream& stream) : stream_(stream) {}

  // One VISA read of at most `count` bytes into `dst`. `received` is the count
  // delivered whatever the outcome (a time-out still tells how much arrived).
  // Results: VI_SUCCESS_TERM_CHAR, VI_SUCCESS_MAX_CNT, VI_SUCCESS (END, only
  // when not suppressed), VI_ERROR_TMO, VI_ERROR_CONN_LOST, VI_ERROR_IO.
  ViStatus Read(std::uint8_t* dst, std::size_t count, const ReadSettings& settings, const Deadline& deadline,
                std::size_t& received);

  // Sends all `count` bytes: VI_SUCCESS, or VI_ERROR_TMO / VI_ERROR_CONN_LOST /
  // VI_ERROR_IO with `sent` telling how many bytes left before the failure.
  ViStatus Write(const std::uint8_t* src, std::size_t count, const Deadline& deadline, std::size_t& sent);

  // Drops the pending bytes and everything the stream holds now, without
  // waiting for more. VI_SUCCESS, VI_ERROR_CONN_LOST or VI_ERROR_IO.
  ViStatus Clear(const Deadline& deadline);

  std::size_t PendingBytes() const noexcept { return end_ - begin_; }

 private:
  // Serves the read from the pending bytes. Returns true with `status` set
  // when the read is complete; otherwise every pending byte has been moved to
  // the caller and the pending buffer is empty.
  bool ServePending(std::uint8_t* dst, std::size_t count, std::size_t& got, const ReadSettings& settings,
                    ViStatus& status);
  void KeepPending(const std::uint8_t* src, std::size_t n);

  Stream& stream_;
  // Bytes received but not yet read live in pending_[begin_, end_). Every byte
  // is scanned for the terminator once, when it is served, and leaves the
  // buffer at that moment, so nothing is ever scanned twice.
  std::vector<std::uint8_t> pending_;
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
};

}  // namespace zv::visa
