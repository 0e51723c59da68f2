// A fake IIoBuffer for tests of the format engines.
//
// Write side: every byte written is appended to `written`; a write or flush
// with the end flag closes the current message, which then appears in
// `messages` (the bytes since the previous end). `writes` records each write
// call (its operation, bytes and end flag). Failures can be injected: the
// n-th write call and the ones after it fail with a given HRESULT, or every
// byte-buffer write takes at most a given number of bytes and reports that
// count with S_OK (a short write).
//
// Read side: SetReply scripts one message. ReadChar and the character- and
// byte-buffer reads hand out its characters with S_MORE_DATA, and with S_OK
// with the last one, as a real buffer does (an empty message reads as no
// characters and S_OK); PushBackChar makes the last character unread again
// (E_FAIL when nothing was read). Reading after the message ended returns
// kReadPastEnd, so a test sees a scanner that reads past the end of a message.
//
// Other operations return E_NOTIMPL.
//
// FakeEnumFormatter, the enum conversion of the same tests: a table of
// (enum name, value) -> command text; every FormatEnum call is recorded as
// "name=value". An unknown pair fails with kUnknownEnum and leaves the
// command text unchanged.
#pragma once

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "core/IEnumFormatter.h"
#include "io/IIoBuffer.h"
#include "platform/ComTypes.h"
#include "platform/OleAuto.h"

namespace zv::test {

class FakeIoBuffer : public IIoBuffer {
 public:
  // Returned by ReadChar after the scripted message has ended.
  static constexpr HRESULT kReadPastEnd = hr_(0x80041FFFu);

  struct WriteCall {
    std::string op;  // "WriteChar", "WriteText", "WriteBytes", "WriteBinary", "WriteBstr", "WriteArray"
    std::string bytes;
    bool end = false;
  };

  // ---------------------------------------------------------------- write side
  std::string written;
  std::vector<std::string> messages;
  std::vector<WriteCall> writes;
  bool bigEndian = true;

  // The write call with this index (0-based) and every later one fail with `hr`.
  void FailWritesFrom(int index, HRESULT hr) {
    m_failFrom = index;
    m_failWith = hr;
  }
  // Every write takes at most `limit` bytes and reports that count.
  void LimitWrites(LONG limit) { m_limit = limit; }
  // The bytes of the message in progress (written since the last end flag).
  std::string Pending() const { return written.substr(m_messageStart); }

  // ---------------------------------------------------------------- read side
  void SetReply(std::string message) {
    m_reply = std::move(message);
    m_position = 0;
    m_ended = false;
  }
  // Characters handed out and not pushed back.
  std::size_t Consumed() const { return m_position; }
  std::string Unread() const { return m_reply.substr(m_position); }

  // ---------------------------------------------------------------- IIoBuffer
  HRESULT ReadChar(char* ch) override { return Read(ch, 1, nullptr, false); }
  HRESULT Read(BSTR*, LONG, bool) override { return E_NOTIMPL; }
  HRESULT Read(SAFEARRAY**, LONG, bool) override { return E_NOTIMPL; }
  HRESULT Read(char* buffer, LONG count, LONG* countRead, bool discard) override {
    if (discard) return E_NOTIMPL;
    if (countRead != nullptr) *countRead = 0;
    if (m_ended && m_position >= m_reply.size()) return kReadPastEnd;
    const std::size_t n = std::min(static_cast<std::size_t>(std::max<LONG>(count, 0)), m_reply.size() - m_position);
    std::memcpy(buffer, m_reply.data() + m_position, n);
    m_position += n;
    if (countRead != nullptr) *countRead = static_cast<LONG>(n);
    if (m_position < m_reply.size()) return S_MORE_DATA;
    m_ended = true;
    return S_OK;
  }
  HRESULT Read(BYTE* buffer, LONG count, LONG* countRead, bool discard) override {
    return Read(reinterpret_cast<char*>(buffer), count, countRead, discard);
  }
  HRESULT PushBackChar() override {
    if (m_position == 0) return E_FAIL;
    --m_position;
    m_ended = false;
    return S_OK;
  }
  HRESULT ReadBinary(BYTE*, LONG, LONG*, bool) override { return E_NOTIMPL; }

  HRESULT WriteChar(char ch, bool end) override { return Record("WriteChar", std::string(1, ch), nullptr, end); }
  HRESULT Write(BSTR text, LONG* countWritten, bool end) override {
    return Record("WriteBstr", BstrToAnsi(text), countWritten, end);
  }
  HRESULT Write(SAFEARRAY* data, LONG count, LONG* countWritten, bool end) override {
    void* bytes = nullptr;
    const HRESULT hr = SafeArrayAccessData(data, &bytes);
    if (FAILED(hr)) return hr;
    const HRESULT result =
        Record("WriteArray", std::string(static_cast<const char*>(bytes), static_cast<std::size_t>(count)),
               countWritten, end);
    SafeArrayUnaccessData(data);
    return result;
  }
  HRESULT Write(const char* text, LONG* countWritten, bool end) override {
    return Record("WriteText", std::string(text != nullptr ? text : ""), countWritten, end);
  }
  HRESULT Write(const BYTE* buffer, LONG count, LONG* countWritten, bool end) override {
    return Record("WriteBytes", std::string(reinterpret_cast<const char*>(buffer), static_cast<std::size_t>(count)),
                  countWritten, end);
  }
  HRESULT WriteBinary(const BYTE* buffer, LONG count, LONG* countWritten, bool end) override {
    return Record("WriteBinary", std::string(reinterpret_cast<const char*>(buffer), static_cast<std::size_t>(count)),
                  countWritten, end);
  }
  HRESULT DiscardRead() override { return E_NOTIMPL; }
  HRESULT FlushWrite(bool end) override {
    if (end) EndMessage();
    return S_OK;
  }
  HRESULT SetBufferSize(LONG, LONG) override { return E_NOTIMPL; }
  HRESULT GetReadBufferSize(LONG*) override { return E_NOTIMPL; }
  HRESULT GetWriteBufferSize(LONG*) override { return E_NOTIMPL; }
  bool GetBigEndian() override { return bigEndian; }
  void SetBigEndian(bool value) override { bigEndian = value; }

 private:
  HRESULT Record(const char* op, std::string bytes, LONG* countWritten, bool end) {
    const int index = static_cast<int>(writes.size());
    if (m_failFrom >= 0 && index >= m_failFrom) {
      writes.push_back({op, std::string(), end});
      return m_failWith;
    }
    if (m_limit >= 0 && bytes.size() > static_cast<std::size_t>(m_limit)) {
      bytes.resize(static_cast<std::size_t>(m_limit));
    }
    written += bytes;
    if (countWritten != nullptr) *countWritten = static_cast<LONG>(bytes.size());
    writes.push_back({op, bytes, end});
    if (end) EndMessage();
    return S_OK;
  }
  void EndMessage() {
    if (m_messageStart == written.size()) return;
    messages.push_back(written.substr(m_messageStart));
    m_messageStart = written.size();
  }

  int m_failFrom = -1;
  HRESULT m_failWith = S_OK;
  LONG m_limit = -1;
  std::size_t m_messageStart = 0;
  std::string m_reply;
  std::size_t m_position = 0;
  bool m_ended = false;
};

class FakeEnumFormatter : public IEnumFormatter {
 public:
  static constexpr HRESULT kUnknownEnum = hr_(0x80044002u);

  std::map<std::pair<std::string, LONG>, std::string> commands;
  std::vector<std::string> calls;

  HRESULT FormatEnum(const CString& enumName, LONG value, CString& command) override {
    calls.push_back(std::string(enumName.View()) + "=" + std::to_string(value));
    const auto it = commands.find({std::string(enumName.View()), value});
    if (it == commands.end()) return kUnknownEnum;
    command = it->second.c_str();
    return S_OK;
  }
  HRESULT ParseEnum(const CString&, const CString&, LONG*) override { return E_NOTIMPL; }
  LONG GetMaxEnumLength(const CString&) override { return 0; }
};

}  // namespace zv::test
