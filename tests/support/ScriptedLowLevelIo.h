// Test doubles for everything that reads or writes instrument messages
// through the unbuffered channel:
//
// ScriptedLowLevelIo, a scripted ILowLevelIo standing in for the instrument
// and the bus:
//  - Input is a queue of segments. QueueReply(bytes, end) adds bytes that the
//    instrument sends; with `end` the last byte carries END. QueueReadFailure
//    adds a failed read (a time-out by default) at that point of the stream.
//  - A read (LowLevelReadNoPoll and the forms built on it) takes bytes in
//    order and stops, like a VISA read, at END (S_OK), at the termination
//    character when `termCharEnabled` (S_OK), or when `count` bytes arrived
//    (S_MORE_DATA). SetChunkSize(k) makes the link slow: a read then hands
//    over at most k bytes (S_MORE_DATA unless END or the termination
//    character came with the last of them). A read also stops with
//    S_MORE_DATA where the queued input runs out or a failure is queued, and
//    a read that finds nothing at all fails with kTimeout.
//  - Writes are recorded whole, with the send-END state they went out with
//    (`end`). FailNextWrite and AcceptOnNextWrite inject a failed or short
//    write. `onWrite`, when set, sees every recorded write, so a test can
//    answer a command by queueing its reply.
//  - Every call is appended to `calls` by name ("LowLevelReadNoPoll",
//    "SetSendEndEnabled(false)", ...); FailNextCall(name, hr) makes the next
//    call of an attribute operation fail.
//  - The polling forms run the NoPoll form and count a poll in `polls`.
//
// ScriptedIoSession, a CIoSession whose bus operations go to a
// ScriptedLowLevelIo: time-outs are kept and recorded in `timeoutCalls`
// ("Get", "Set(500)"), Clear drops the queued input and the session buffer
// (what a device clear does) and counts itself in `clears`.
//
// Neither is thread-safe on its own; ScriptedIoSession is serialised by the
// session's lock.
#pragma once

#include <algorithm>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "io/IIoSession.h"
#include "io/IoSession.h"
#include "platform/OleAuto.h"

namespace zv::test {

class ScriptedLowLevelIo : public ILowLevelIo {
 public:
  // What a read that finds no input returns: the result of the I/O time-out
  // report ("IO timeout error: %1.").
  static constexpr HRESULT kTimeout = static_cast<HRESULT>(0x80044215u);

  struct WriteRecord {
    std::string bytes;  // the bytes the device accepted
    bool end = false;   // send-END was enabled for this transfer
    LONG timeout = 0;
  };
  struct ReadRecord {
    ULONG count = 0;  // bytes asked for
    std::string bytes;
    HRESULT result = S_OK;
    LONG timeout = 0;
  };

  // ---------------------------------------------------------------- script
  void QueueReply(std::string_view bytes, bool end = true) {
    if (!bytes.empty()) m_input.push_back(Segment{std::string(bytes), end, S_OK, 0});
  }
  // A read reaching this point fails with `hr`. `partial` bytes are stored in
  // the caller's buffer first (at most its count), and the out count reports
  // the whole of `partial`, even beyond the count, as a channel may leave an
  // unreliable count behind a failure.
  void QueueReadFailure(HRESULT hr = kTimeout, std::string_view partial = {}) {
    m_input.push_back(Segment{std::string(partial), false, hr, 0});
  }
  // At most `size` bytes per read; 0 for no limit.
  void SetChunkSize(ULONG size) { m_chunk = size; }
  // Drops all queued input (what a device clear does to bytes not yet read).
  void DropInput() { m_input.clear(); }
  // Bytes still queued for reading.
  std::size_t QueuedInput() const {
    std::size_t n = 0;
    for (const auto& s : m_input) n += s.bytes.size() - s.pos;
    return n;
  }

  void FailNextWrite(HRESULT hr) { m_writeFailure = hr; }
  // The next write sends only the first `count` bytes and says so (S_OK).
  void AcceptOnNextWrite(ULONG count) {
    m_shortWrite = true;
    m_shortCount = count;
  }
  // The next call of the named attribute operation ("SetSendEndEnabled",
  // "GetTerminationCharacterEnabled", ...) fails with hr.
  void FailNextCall(const std::string& name, HRESULT hr) { m_callFailures[name] = hr; }

  // ---------------------------------------------------------------- state and records
  bool termCharEnabled = true;
  char termChar = '\n';
  bool sendEndEnabled = true;

  std::vector<WriteRecord> writes;
  std::vector<ReadRecord> reads;
  std::vector<std::string> calls;
  int polls = 0;
  std::function<void(const std::string& bytes)> onWrite;

  // All bytes written, in order.
  std::string Written() const {
    std::string all;
    for (const auto& w : writes) all += w.bytes;
    return all;
  }
  int CountCalls(std::string_view name) const { return static_cast<int>(std::count(calls.begin(), calls.end(), name)); }

  // ---------------------------------------------------------------- ILowLevelIo
  HRESULT SetTerminationCharacterEnabled(bool enabled) override {
    return Attribute(std::string("SetTerminationCharacterEnabled(") + (enabled ? "true)" : "false)"),
                     "SetTerminationCharacterEnabled", [&] { termCharEnabled = enabled; });
  }
  HRESULT GetTerminationCharacterEnabled(bool* pbEnabled) override {
    return Attribute("GetTerminationCharacterEnabled", "GetTerminationCharacterEnabled",
                     [&] { *pbEnabled = termCharEnabled; });
  }
  HRESULT SetSendEndEnabled(bool enabled) override {
    return Attribute(std::string("SetSendEndEnabled(") + (enabled ? "true)" : "false)"), "SetSendEndEnabled",
                     [&] { sendEndEnabled = enabled; });
  }
  HRESULT GetSendEndEnabled(bool* pbEnabled) override {
    return Attribute("GetSendEndEnabled", "GetSendEndEnabled", [&] { *pbEnabled = sendEndEnabled; });
  }

  HRESULT LowLevelReadNoPoll(BYTE* buffer, ULONG count, ULONG* countRead, LONG timeout) override {
    calls.push_back("LowLevelReadNoPoll");
    if (buffer == nullptr) return E_POINTER;
    ReadRecord record{count, {}, S_OK, timeout};
    ULONG got = 0;
    ULONG reported = 0;
    HRESULT status = S_MORE_DATA;
    const ULONG limit = m_chunk > 0 ? std::min(count, m_chunk) : count;
    if (m_input.empty()) {
      status = kTimeout;
    } else if (FAILED(m_input.front().failure)) {
      const Segment failure = m_input.front();
      m_input.pop_front();
      got = static_cast<ULONG>(std::min<std::size_t>(failure.bytes.size(), count));
      std::memcpy(buffer, failure.bytes.data(), got);
      reported = static_cast<ULONG>(failure.bytes.size());
      status = failure.failure;
    } else {
      while (got < limit && !m_input.empty() && SUCCEEDED(m_input.front().failure)) {
        Segment& segment = m_input.front();
        const char byte = segment.bytes[segment.pos++];
        buffer[got++] = static_cast<BYTE>(byte);
        const bool lastOfSegment = segment.pos == segment.bytes.size();
        const bool end = lastOfSegment && segment.end;
        if (lastOfSegment) m_input.pop_front();
        if (end || (termCharEnabled && byte == termChar)) {
          status = S_OK;
          break;
        }
      }
    }
    if (SUCCEEDED(status)) reported = got;
    if (countRead != nullptr) *countRead = reported;
    record.bytes.assign(reinterpret_cast<const char*>(buffer), got);
    record.result = status;
    reads.push_back(record);
    return status;
  }

  HRESULT LowLevelReadNoPoll(SAFEARRAY** data, ULONG count, LONG timeout) override {
    if (data == nullptr) return E_POINTER;
    std::vector<BYTE> bytes(count);
    ULONG got = 0;
    const HRESULT hr = LowLevelReadNoPoll(bytes.data(), count, &got, timeout);
    if (FAILED(hr)) return hr;
    *data = SafeArrayCreateVector(VT_UI1, 0, got);
    void* elements = nullptr;
    SafeArrayAccessData(*data, &elements);
    if (got > 0) std::memcpy(elements, bytes.data(), got);
    SafeArrayUnaccessData(*data);
    return S_OK;
  }

  HRESULT LowLevelReadStringNoPoll(BSTR* text, ULONG count, LONG timeout) override {
    if (text == nullptr) return E_POINTER;
    CString value;
    const HRESULT hr = LowLevelReadStringNoPoll(value, count, timeout);
    if (SUCCEEDED(hr)) *text = AnsiToBstr(value.View());
    return hr;
  }

  HRESULT LowLevelReadStringNoPoll(CString& text, ULONG count, LONG timeout) override {
    std::vector<BYTE> bytes(count + 1);
    ULONG got = 0;
    const HRESULT hr = LowLevelReadNoPoll(bytes.data(), count, &got, timeout);
    if (SUCCEEDED(hr)) text = CString(reinterpret_cast<const char*>(bytes.data()));
    return hr;
  }

  HRESULT LowLevelWriteNoPoll(const BYTE* buffer, ULONG count, ULONG* countWritten, LONG timeout) override {
    calls.push_back("LowLevelWriteNoPoll");
    if (buffer == nullptr) return E_POINTER;
    if (FAILED(m_writeFailure)) {
      const HRESULT hr = m_writeFailure;
      m_writeFailure = S_OK;
      return hr;
    }
    ULONG accepted = count;
    if (m_shortWrite) {
      accepted = std::min(count, m_shortCount);
      m_shortWrite = false;
    }
    writes.push_back(
        WriteRecord{std::string(reinterpret_cast<const char*>(buffer), accepted), sendEndEnabled, timeout});
    if (countWritten != nullptr) *countWritten = accepted;
    if (onWrite) onWrite(writes.back().bytes);
    return S_OK;
  }

  HRESULT LowLevelWriteNoPoll(SAFEARRAY* data, ULONG count, ULONG* countWritten, LONG timeout) override {
    if (data == nullptr) return E_POINTER;
    void* elements = nullptr;
    SafeArrayAccessData(data, &elements);
    const HRESULT hr = LowLevelWriteNoPoll(static_cast<const BYTE*>(elements), count, countWritten, timeout);
    SafeArrayUnaccessData(data);
    return hr;
  }

  HRESULT LowLevelWriteStringNoPoll(BSTR text, ULONG* countWritten, LONG timeout) override {
    const std::string bytes = BstrToAnsi(text);
    return LowLevelWriteNoPoll(reinterpret_cast<const BYTE*>(bytes.data()), static_cast<ULONG>(bytes.size()),
                               countWritten, timeout);
  }

  HRESULT LowLevelWriteStringNoPoll(const CString& text, ULONG* countWritten, LONG timeout) override {
    return LowLevelWriteNoPoll(reinterpret_cast<const BYTE*>(text.GetString()), static_cast<ULONG>(text.GetLength()),
                               countWritten, timeout);
  }

  HRESULT LowLevelRead(SAFEARRAY** data, ULONG count, LONG timeout) override {
    return Polled(LowLevelReadNoPoll(data, count, timeout));
  }
  HRESULT LowLevelRead(BYTE* buffer, ULONG count, ULONG* countRead, LONG timeout) override {
    return Polled(LowLevelReadNoPoll(buffer, count, countRead, timeout));
  }
  HRESULT LowLevelReadString(BSTR* text, ULONG count, LONG timeout) override {
    return Polled(LowLevelReadStringNoPoll(text, count, timeout));
  }
  HRESULT LowLevelReadString(CString& text, ULONG count, LONG timeout) override {
    return Polled(LowLevelReadStringNoPoll(text, count, timeout));
  }
  HRESULT LowLevelWrite(SAFEARRAY* data, ULONG count, ULONG* countWritten, LONG timeout) override {
    return Polled(LowLevelWriteNoPoll(data, count, countWritten, timeout));
  }
  HRESULT LowLevelWrite(const BYTE* buffer, ULONG count, ULONG* countWritten, LONG timeout) override {
    return Polled(LowLevelWriteNoPoll(buffer, count, countWritten, timeout));
  }
  HRESULT LowLevelWriteString(BSTR text, ULONG* countWritten, LONG timeout) override {
    return Polled(LowLevelWriteStringNoPoll(text, countWritten, timeout));
  }
  HRESULT LowLevelWriteString(const CString& text, ULONG* countWritten, LONG timeout) override {
    return Polled(LowLevelWriteStringNoPoll(text, countWritten, timeout));
  }

 private:
  struct Segment {
    std::string bytes;
    bool end = true;
    HRESULT failure = S_OK;  // a failed read instead of data
    std::size_t pos = 0;
  };

  template <class Effect>
  HRESULT Attribute(const std::string& record, const std::string& name, Effect effect) {
    calls.push_back(record);
    const auto failure = m_callFailures.find(name);
    if (failure != m_callFailures.end()) {
      const HRESULT hr = failure->second;
      m_callFailures.erase(failure);
      return hr;
    }
    effect();
    return S_OK;
  }

  HRESULT Polled(HRESULT hr) {
    if (SUCCEEDED(hr)) ++polls;
    return hr;
  }

  std::deque<Segment> m_input;
  ULONG m_chunk = 0;
  HRESULT m_writeFailure = S_OK;
  bool m_shortWrite = false;
  ULONG m_shortCount = 0;
  std::map<std::string, HRESULT> m_callFailures;
};

// A CIoSession over a ScriptedLowLevelIo (see above).
class ScriptedIoSession : public CIoSession {
 public:
  ScriptedLowLevelIo io;
  LONG timeout = 2000;
  HRESULT getTimeoutResult = S_OK;
  std::vector<std::string> timeoutCalls;
  int clears = 0;

  HRESULT ReadStatusBte(SHORT* psStatusByte) override {
    if (psStatusByte == nullptr) return E_POINTER;
    *psStatusByte = 0;
    return S_OK;
  }
  HRESULT Clear() override {
    ++clears;
    io.DropInput();
    DropBufferedData();
    return S_OK;
  }
  HRESULT SetTimeout(LONG value) override {
    timeoutCalls.push_back("Set(" + std::to_string(value) + ")");
    timeout = value;
    return S_OK;
  }
  HRESULT GetTimeout(LONG* plTimeout) override {
    timeoutCalls.push_back("Get");
    if (FAILED(getTimeoutResult)) return getTimeoutResult;
    *plTimeout = timeout;
    return S_OK;
  }
  HRESULT SetTerminationCharacter(char termChar) override {
    io.termChar = termChar;
    return S_OK;
  }
  HRESULT GetTerminationCharacter(char* pcTermChar) override {
    *pcTermChar = io.termChar;
    return S_OK;
  }
  HRESULT SetTerminationCharacterEnabled(bool enabled) override { return io.SetTerminationCharacterEnabled(enabled); }
  HRESULT GetTerminationCharacterEnabled(bool* pbEnabled) override {
    return io.GetTerminationCharacterEnabled(pbEnabled);
  }
  HRESULT Lock(SessionAccessModeEnum, ULONG, const CString&, CString&) override { return S_OK; }
  HRESULT Unlock() override { return S_OK; }
  HRESULT SetSendEndEnabled(bool enabled) override { return io.SetSendEndEnabled(enabled); }
  HRESULT GetSendEndEnabled(bool* pbEnabled) override { return io.GetSendEndEnabled(pbEnabled); }
  HRESULT LowLevelReadNoPoll(SAFEARRAY** data, ULONG count, LONG t) override {
    return io.LowLevelReadNoPoll(data, count, t);
  }
  HRESULT LowLevelReadNoPoll(BYTE* buffer, ULONG count, ULONG* countRead, LONG t) override {
    return io.LowLevelReadNoPoll(buffer, count, countRead, t);
  }
  HRESULT LowLevelReadStringNoPoll(BSTR* text, ULONG count, LONG t) override {
    return io.LowLevelReadStringNoPoll(text, count, t);
  }
  HRESULT LowLevelReadStringNoPoll(CString& text, ULONG count, LONG t) override {
    return io.LowLevelReadStringNoPoll(text, count, t);
  }
  HRESULT LowLevelWriteNoPoll(SAFEARRAY* data, ULONG count, ULONG* countWritten, LONG t) override {
    return io.LowLevelWriteNoPoll(data, count, countWritten, t);
  }
  HRESULT LowLevelWriteNoPoll(const BYTE* buffer, ULONG count, ULONG* countWritten, LONG t) override {
    return io.LowLevelWriteNoPoll(buffer, count, countWritten, t);
  }
  HRESULT LowLevelWriteStringNoPoll(BSTR text, ULONG* countWritten, LONG t) override {
    return io.LowLevelWriteStringNoPoll(text, countWritten, t);
  }
  HRESULT LowLevelWriteStringNoPoll(const CString& text, ULONG* countWritten, LONG t) override {
    return io.LowLevelWriteStringNoPoll(text, countWritten, t);
  }
};

}  // namespace zv::test
