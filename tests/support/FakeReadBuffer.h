// FakeReadBuffer: an in-memory IIoBuffer that hands out scripted instrument
// messages, for tests of everything that reads through IIoBuffer.
//
// Each scripted message is the bytes the instrument sends, read terminator
// included ("-113,\"Undefined header\"\n"). The device side delivers a message
// in pieces of at most `fillSize` bytes, the last piece with END; the read
// side follows the rules of the instrument buffer:
//   - a fill asks the device for up to the read capacity (4096 by default);
//   - text reads (ReadChar, Read) never hand out the read terminator that ends
//     a message, and say S_MORE_DATA while the message has unread data
//     (buffered or not yet delivered), S_OK once its last byte is out;
//   - a read that finds nothing buffered starts the next message;
//   - ReadBinary hands out the buffered bytes and reads the rest straight from
//     the device; served from the buffer alone it says S_OK even when the
//     message goes on; terminator bytes are data to it; once the message has
//     ended it hands out what is buffered and does not reach into the next
//     message;
//   - ReadBinaryChar is ReadChar without swallowing a terminator;
//   - PushBackChar makes the last byte handed out unread again (not at the
//     start of a fill), also when the read that took it swallowed the
//     terminator after it;
//   - DiscardRead drops the rest of the current message.
// A device read when no message is left fails with kNoMessage, as a time-out
// would; FailAt makes the device fail at a byte offset of the current stream.
//
// Writes are collected in Written(); FlushWrite with the end flag adds the
// write terminator unless the text already ends with it.
//
// Inspection: Unread() is what the reads have not handed out of the current
// message (terminator included), or the next message when none is in
// progress and nothing is buffered; Fills() counts device reads, MaxBinaryRequest() is the largest count that
// one ReadBinary asked for.
#pragma once

#include <algorithm>
#include <cstring>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "io/IIoBuffer.h"
#include "platform/ComTypes.h"
#include "platform/OleAuto.h"

namespace zv::test {

class FakeReadBuffer : public IIoBuffer {
 public:
  // The failure of a device read with no message to deliver (a time-out).
  static constexpr HRESULT kNoMessage = static_cast<HRESULT>(0x80040F00u);
  // The failure that FailAt injects.
  static constexpr HRESULT kDeviceError = static_cast<HRESULT>(0x80040F01u);

  explicit FakeReadBuffer(std::string_view message = {}, LONG fillSize = 4096, std::string readTerminator = "\n")
      : m_fillSize(fillSize > 0 ? fillSize : 1), m_readTerminator(std::move(readTerminator)) {
    m_buffer.resize(static_cast<std::size_t>(m_capacity));
    if (!message.empty()) AddMessage(message);
  }

  // Queues one more message.
  void AddMessage(std::string_view message) { m_queue.emplace_back(message); }
  // The device fails (kDeviceError) once it has delivered `offset` bytes of
  // the message in progress or of the next one.
  void FailAt(std::size_t offset) { m_failAt = offset; }
  void SetFillSize(LONG fillSize) { m_fillSize = fillSize > 0 ? fillSize : 1; }

  // What the reads have not handed out of the current message.
  std::string Unread() const {
    if (m_unread == 0 && !m_deviceActive) return m_queue.empty() ? std::string() : m_queue.front();
    std::string rest(reinterpret_cast<const char*>(m_buffer.data()) + m_position, static_cast<std::size_t>(m_unread));
    if (m_deviceActive) rest += m_current.substr(m_delivered);
    return rest;
  }
  int Fills() const { return m_fills; }
  LONG MaxBinaryRequest() const { return m_maxBinaryRequest; }
  bool MessagesLeft() const { return !m_queue.empty(); }
  const std::string& Written() const { return m_written; }

  // ---------------------------------------------------------------- reads
  HRESULT ReadChar(char* ch) override { return Read(ch, 1, nullptr, false); }

  HRESULT Read(BSTR* text, LONG count, bool discard) override {
    if (text == nullptr) return E_POINTER;
    *text = nullptr;
    std::string bytes(static_cast<std::size_t>(count > 0 ? count : 0), '\0');
    LONG got = 0;
    const HRESULT hr = Read(bytes.data(), count, &got, discard);
    if (FAILED(hr)) return hr;
    *text = SysAllocStringByteLen(bytes.data(), static_cast<UINT>(got));
    return *text != nullptr ? hr : E_OUTOFMEMORY;
  }

  HRESULT Read(SAFEARRAY** data, LONG count, bool discard) override {
    if (data == nullptr) return E_POINTER;
    *data = nullptr;
    std::vector<BYTE> bytes(static_cast<std::size_t>(count > 0 ? count : 0));
    LONG got = 0;
    const HRESULT hr = Read(bytes.data(), count, &got, discard);
    if (FAILED(hr)) return hr;
    SAFEARRAY* array = SafeArrayCreateVector(VT_UI1, 0, static_cast<ULONG>(got));
    if (array == nullptr) return E_OUTOFMEMORY;
    void* target = nullptr;
    SafeArrayAccessData(array, &target);
    if (got > 0) std::memcpy(target, bytes.data(), static_cast<std::size_t>(got));
    SafeArrayUnaccessData(array);
    *data = array;
    return S_OK;
  }

  HRESULT Read(char* buffer, LONG count, LONG* countRead, bool discard) override {
    return Read(reinterpret_cast<BYTE*>(buffer), count, countRead, discard);
  }

  HRESULT Read(BYTE* buffer, LONG count, LONG* countRead, bool discard) override {
    if (buffer == nullptr) return E_POINTER;
    ++m_reads;
    HRESULT status = S_OK;
    LONG done = 0;
    if (count > 0 && m_unreadData == 0) status = Fill();
    while (SUCCEEDED(status)) {
      if (m_unreadData > 0) {
        const LONG n = std::min(count - done, m_unreadData);
        CopyOut(buffer + done, n, true);
        done += n;
      }
      if (count - done > m_unreadData && !m_ended) status = Fill();
      if (!(done < count && m_unreadData > 0 && SUCCEEDED(status))) break;
    }
    if (countRead != nullptr) *countRead = done;
    if (FAILED(status)) return status;
    if (discard) return DiscardRead();
    return (m_unreadData > 0 || !m_ended) ? S_MORE_DATA : S_OK;
  }

  HRESULT PushBackChar() override {
    if (m_position <= 0) return E_FAIL;
    if (m_swallowed > 0) {
      // The last text read also took the terminator after its last byte.
      m_position -= m_swallowed;
      m_unread += m_swallowed;
      m_swallowed = 0;
    }
    if (m_unreadData == 0) m_ended = m_endedAtFill;
    --m_position;
    ++m_unread;
    ++m_unreadData;
    return S_OK;
  }

  HRESULT ReadBinary(BYTE* buffer, LONG count, LONG* countRead, bool discard) override {
    if (buffer == nullptr) return E_POINTER;
    ++m_reads;
    m_maxBinaryRequest = std::max(m_maxBinaryRequest, count);
    const LONG n = std::min(count, m_unread);
    CopyOut(buffer, n, false);
    HRESULT status = S_OK;
    LONG done = n;
    if (count > n && !(n > 0 && m_ended)) {
      LONG got = 0;
      status = DeviceRead(buffer + n, count - n, &got);
      if (SUCCEEDED(status)) {
        done += got;
        m_ended = m_endedAtFill = status != S_MORE_DATA;
      }
    }
    if (countRead != nullptr) *countRead = done;
    if (discard) {
      const HRESULT hr = DiscardRead();
      if (SUCCEEDED(status)) status = hr;
    }
    return status;
  }

  HRESULT ReadBinaryChar(char* ch) override {
    if (ch == nullptr) return E_POINTER;
    HRESULT status = S_OK;
    if (m_unread == 0) {
      status = Fill();
      if (FAILED(status)) return status;
    }
    if (m_unread > 0) CopyOut(reinterpret_cast<BYTE*>(ch), 1, false);
    return (m_unread > 0 || !m_ended) ? S_MORE_DATA : S_OK;
  }

  HRESULT DiscardRead() override {
    HRESULT status = S_OK;
    if (!m_endedAtFill && m_deviceActive) {
      m_delivered = m_current.size();
      m_deviceActive = false;
    }
    m_position = m_unread = m_unreadData = m_swallowed = 0;
    m_ended = m_endedAtFill = true;
    return status;
  }

  // ---------------------------------------------------------------- writes
  HRESULT WriteChar(char ch, bool end) override { return Write(reinterpret_cast<const BYTE*>(&ch), 1, nullptr, end); }
  HRESULT Write(BSTR text, LONG* countWritten, bool end) override {
    const std::string bytes = BstrToAnsi(text);
    return Write(reinterpret_cast<const BYTE*>(bytes.data()), static_cast<LONG>(bytes.size()), countWritten, end);
  }
  HRESULT Write(SAFEARRAY*, LONG, LONG*, bool) override { return E_NOTIMPL; }
  HRESULT Write(const char* text, LONG* countWritten, bool end) override {
    if (text == nullptr) return E_POINTER;
    return Write(reinterpret_cast<const BYTE*>(text), static_cast<LONG>(std::strlen(text)), countWritten, end);
  }
  HRESULT Write(const BYTE* buffer, LONG count, LONG* countWritten, bool end) override {
    if (buffer == nullptr) return E_POINTER;
    m_pending.append(reinterpret_cast<const char*>(buffer), static_cast<std::size_t>(count));
    if (countWritten != nullptr) *countWritten = count;
    return end ? FlushWrite(true) : S_OK;
  }
  HRESULT FlushWrite(bool end) override {
    if (m_pending.empty()) return S_OK;
    if (end && !m_pending.ends_with("\n")) m_pending += '\n';
    m_written += m_pending;
    m_pending.clear();
    return S_OK;
  }

  // ---------------------------------------------------------------- management
  HRESULT SetBufferSize(LONG selector, LONG capacity) override {
    if (capacity <= 0) return E_INVALIDARG;
    if (selector == 0 || selector == 2) {
      DiscardRead();
      m_capacity = capacity;
      m_buffer.assign(static_cast<std::size_t>(capacity), 0);
    }
    return S_OK;
  }
  HRESULT GetReadBufferSize(LONG* capacity) override {
    if (capacity == nullptr) return E_POINTER;
    *capacity = m_capacity;
    return S_OK;
  }
  HRESULT GetWriteBufferSize(LONG* capacity) override {
    if (capacity == nullptr) return E_POINTER;
    *capacity = 4096;
    return S_OK;
  }
  bool GetBigEndian() override { return m_bigEndian; }
  void SetBigEndian(bool bigEndian) override { m_bigEndian = bigEndian; }

 private:
  // The device: up to `count` bytes of the message in progress, starting the
  // next scripted message when none is.
  HRESULT DeviceRead(BYTE* target, LONG count, LONG* got) {
    *got = 0;
    ++m_fills;
    if (!m_deviceActive) {
      if (m_queue.empty()) return kNoMessage;
      m_current = std::move(m_queue.front());
      m_queue.pop_front();
      m_delivered = 0;
      m_deviceActive = true;
    }
    std::size_t n = std::min<std::size_t>(
        {static_cast<std::size_t>(count), static_cast<std::size_t>(m_fillSize), m_current.size() - m_delivered});
    if (m_failAt != std::string::npos) {
      if (m_delivered >= m_failAt) {
        m_failAt = std::string::npos;
        return kDeviceError;
      }
      n = std::min(n, m_failAt - m_delivered);
    }
    std::memcpy(target, m_current.data() + m_delivered, n);
    m_delivered += n;
    *got = static_cast<LONG>(n);
    if (m_delivered < m_current.size()) return S_MORE_DATA;
    m_deviceActive = false;
    return S_OK;
  }

  HRESULT Fill() {
    LONG got = 0;
    const HRESULT status = DeviceRead(m_buffer.data(), m_capacity, &got);
    if (FAILED(status)) {
      m_position = m_unread = m_unreadData = 0;
      return status;
    }
    m_unread = got;
    m_position = 0;
    m_swallowed = 0;
    m_ended = m_endedAtFill = status != S_MORE_DATA;
    const auto term = static_cast<LONG>(m_readTerminator.size());
    m_unreadData = m_unread;
    if (m_ended && term > 0 && m_unread >= term &&
        std::memcmp(m_buffer.data() + m_unread - term, m_readTerminator.data(), m_readTerminator.size()) == 0) {
      m_unreadData = m_unread - term;
    }
    return status;
  }

  void CopyOut(BYTE* target, LONG n, bool text) {
    m_swallowed = 0;
    std::memcpy(target, m_buffer.data() + m_position, static_cast<std::size_t>(n));
    m_unread -= n;
    m_unreadData = std::max<LONG>(0, m_unreadData - n);
    m_position += n;
    const auto term = static_cast<LONG>(m_readTerminator.size());
    if (text && m_ended && term > 0 && m_unread == term &&
        std::memcmp(m_buffer.data() + m_position, m_readTerminator.data(), m_readTerminator.size()) == 0) {
      m_position += term;
      m_unread = 0;
      m_swallowed = term;
    }
  }

  // Device side.
  std::deque<std::string> m_queue;
  std::string m_current;
  std::size_t m_delivered = 0;
  bool m_deviceActive = false;
  LONG m_fillSize;
  std::size_t m_failAt = std::string::npos;
  int m_fills = 0;
  int m_reads = 0;
  LONG m_maxBinaryRequest = 0;

  // Buffer side.
  std::vector<BYTE> m_buffer;
  LONG m_capacity = 4096;
  LONG m_position = 0;
  LONG m_unread = 0;
  LONG m_unreadData = 0;
  LONG m_swallowed = 0;  // terminator bytes that the last text read took after its data
  bool m_ended = true;
  bool m_endedAtFill = true;
  std::string m_readTerminator;
  bool m_bigEndian = true;

  std::string m_pending;
  std::string m_written;
};

}  // namespace zv::test
