// The number transfers of the session, once per element type (BYTE, SHORT,
// LONG, float, double): a number written as decimal text, a command followed
// by a number as one message, one number read from the current reply, and a
// query of a command and its number.
//
// A number is read as a double by the real-number scanner (it starts a new
// message when none is in progress and leaves the character after the number
// unread), checked against the element type and then stored: float rounded to
// the nearest float, the integers truncated toward zero. With the end flag
// the rest of the reply is dropped before the check, so a refused value does
// not leave its message behind. The status says whether the message has more
// data (S_MORE_DATA) or ended (S_OK).
//
// A query sends its command as a complete message and reads the number; what
// is left of an earlier reply is not dropped first. The polling forms poll
// only when the end flag completed the message; CommandWriteNumber polls once,
// after the number.
#include <cmath>
#include <charconv>
#include <limits>
#include <string>
#include <type_traits>

#include "formattedio/Scanners.h"
#include "io/InstrBuffer.h"
#include "io/IoSession.h"
#include "io/IoSessionShared.h"
#include "io/NumberTransfer.h"
#include "io/TimeoutScope.h"
#include "platform/NumberFormat.h"

namespace {

using zv::PollAfter;

// Characters the scanner takes for one number at most.
constexpr LONG kNumberWidth = 100;

// The element types: how a refusal names them and what integers they hold.
template <class T>
struct Element;
template <>
struct Element<BYTE> {
  static constexpr const char* kName = "BYTE";
  static constexpr double kLowest = 0.0;
  static constexpr double kHighest = 255.0;
};
template <>
struct Element<SHORT> {
  static constexpr const char* kName = "short";
  static constexpr double kLowest = -32768.0;
  static constexpr double kHighest = 32767.0;
};
template <>
struct Element<LONG> {
  static constexpr const char* kName = "long";
  static constexpr double kLowest = -2147483648.0;
  static constexpr double kHighest = 2147483647.0;
};
template <>
struct Element<float> {
  static constexpr const char* kName = "single-precision float";
};

template <class T>
bool Fits(double value) noexcept {
  if constexpr (std::is_same_v<T, float>) {
    // Too large for a float, or so small that only a denormal float would
    // hold it (magnitudes at or below the smallest normal double read as 0).
    const double magnitude = std::fabs(value);
    const bool tooLarge = magnitude > static_cast<double>(std::numeric_limits<float>::max());
    const bool tooSmall = magnitude > std::numeric_limits<double>::min() &&
                          magnitude < static_cast<double>(std::numeric_limits<float>::min());
    return !tooLarge && !tooSmall;  // not-a-number passes: a float holds it
  } else {
    // Written as an acceptance, so that not-a-number is refused: it has no
    // integer value to truncate to.
    return value >= Element<T>::kLowest && value <= Element<T>::kHighest;
  }
}

// Whether the rendered text reads back as exactly the value.
template <class T>
bool ReadsBackAs(std::string_view text, T value) noexcept {
  T parsed{};
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), parsed);
  return error == std::errc() && end == text.data() + text.size() && parsed == value;
}

// The shortest "%.<n>g" rendering, n from `digits` to `maxDigits`, that reads
// back as the value; infinities and not-a-number print as printf prints them.
template <class T>
void AppendRealText(std::string& out, T value, int digits, int maxDigits) {
  zv::PrintfSpec conv;
  conv.conversion = 'g';
  const std::size_t start = out.size();
  for (;; ++digits) {
    out.resize(start);
    conv.precision = digits;
    zv::AppendPrintfReal(out, conv, static_cast<double>(value));
    if (digits >= maxDigits || !std::isfinite(value) ||
        ReadsBackAs<T>(std::string_view(out).substr(start), value))
      return;
  }
}

CString NumberText(auto value) {
  std::string text;
  zv::AppendNumberText(text, value);
  return CString(text.data(), static_cast<int>(text.size()));
}

// Reads one number of the current message into *value (see the top of the file).
template <class T>
HRESULT ReadNumberFrom(IIoBuffer& buffer, IErrorReporter& reporter, bool end, T* value) {
  double number = 0.0;
  HRESULT status = ScanReal<double>(&buffer, CString("%e"), kNumberWidth, &number);
  if (FAILED(status)) return status;
  if (end) {
    status = buffer.DiscardRead();
    if (FAILED(status)) return status;
  }
  const HRESULT range = CheckRange<T>(reporter, number);
  if (FAILED(range)) return range;
  *value = static_cast<T>(number);
  return status;
}

}  // namespace

// ---------------------------------------------------------------- range check, number text

template <class T>
HRESULT CheckRange(IErrorReporter& reporter, double value) {
  if constexpr (std::is_same_v<T, double>) {
    return S_OK;
  } else {
    if (Fits<T>(value)) return S_OK;
    std::string detail;
    zv::FormatPrintf(detail, "Overflow or underflow reading value of '%e' into a %s.", value, Element<T>::kName);
    return reporter.ReportIoGeneral(CString(detail.data(), static_cast<int>(detail.size())));
  }
}

template HRESULT CheckRange<BYTE>(IErrorReporter&, double);
template HRESULT CheckRange<SHORT>(IErrorReporter&, double);
template HRESULT CheckRange<LONG>(IErrorReporter&, double);
template HRESULT CheckRange<float>(IErrorReporter&, double);
template HRESULT CheckRange<double>(IErrorReporter&, double);

namespace zv {

template <class T>
void AppendNumberText(std::string& out, T value) {
  if constexpr (std::is_same_v<T, double>) {
    AppendRealText(out, value, 15, 17);
  } else if constexpr (std::is_same_v<T, float>) {
    AppendRealText(out, value, 6, 9);
  } else {
    FormatPrintf(out, "%d", static_cast<int>(value));  // a BYTE stays positive
  }
}

template void AppendNumberText<BYTE>(std::string&, BYTE);
template void AppendNumberText<SHORT>(std::string&, SHORT);
template void AppendNumberText<LONG>(std::string&, LONG);
template void AppendNumberText<float>(std::string&, float);
template void AppendNumberText<double>(std::string&, double);

}  // namespace zv

// ---------------------------------------------------------------- the transfers, per element type

// A query with a null out pointer is refused before the command goes out, so
// that no reply is left behind unread.
#define ZV_NUMBER_TRANSFERS(T)                                                                          \
  HRESULT CIoSession::WriteNumberNoPoll(T value, bool end, LONG timeout) {                              \
    return WriteStringNoPoll(NumberText(value), end, timeout);                                          \
  }                                                                                                     \
  HRESULT CIoSession::WriteNumber(T value, bool end, LONG timeout) {                                    \
    auto lock = LockSession();                                                                          \
    return PollAfter(*this, WriteNumberNoPoll(value, end, timeout), end);                               \
  }                                                                                                     \
  HRESULT CIoSession::CommandWriteNumberNoPoll(const CString& command, T value, bool end, LONG timeout) { \
    auto lock = LockSession();                                                                          \
    const HRESULT hr = WriteStringNoPoll(command, false, timeout);                                      \
    if (FAILED(hr)) return hr;                                                                          \
    return WriteNumberNoPoll(value, end, timeout);                                                      \
  }                                                                                                     \
  HRESULT CIoSession::CommandWriteNumber(const CString& command, T value, bool end, LONG timeout) {     \
    auto lock = LockSession();                                                                          \
    const HRESULT hr = WriteStringNoPoll(command, false, timeout);                                      \
    if (FAILED(hr)) return hr;                                                                          \
    return WriteNumber(value, end, timeout);                                                            \
  }                                                                                                     \
  HRESULT CIoSession::ReadNumberNoPoll(T* value, bool end, LONG timeout) {                              \
    auto lock = LockSession();                                                                          \
    if (!m_buffer) return ReportNotOpen();                                                              \
    if (value == nullptr) return m_reporter->ReportNullPointerForCurrentMethod("pValue", "");           \
    CTimeoutScope scope(*this, timeout);                                                                \
    return ReadNumberFrom(*m_buffer, *m_reporter, end, value);                                          \
  }                                                                                                     \
  HRESULT CIoSession::ReadNumber(T* value, bool end, LONG timeout) {                                    \
    auto lock = LockSession();                                                                          \
    return PollAfter(*this, ReadNumberNoPoll(value, end, timeout), end);                                \
  }                                                                                                     \
  HRESULT CIoSession::QueryNumberNoPoll(const CString& command, T* value, bool end, LONG timeout) {     \
    auto lock = LockSession();                                                                          \
    if (m_buffer && value == nullptr) return m_reporter->ReportNullPointerForCurrentMethod("pValue", ""); \
    const HRESULT hr = WriteStringNoPoll(command, true, timeout);                                       \
    if (FAILED(hr)) return hr;                                                                          \
    return ReadNumberNoPoll(value, end, timeout);                                                       \
  }                                                                                                     \
  HRESULT CIoSession::QueryNumber(const CString& command, T* value, bool end, LONG timeout) {           \
    auto lock = LockSession();                                                                          \
    return PollAfter(*this, QueryNumberNoPoll(command, value, end, timeout), end);                      \
  }

ZV_NUMBER_TRANSFERS(BYTE)
ZV_NUMBER_TRANSFERS(SHORT)
ZV_NUMBER_TRANSFERS(LONG)
ZV_NUMBER_TRANSFERS(float)
ZV_NUMBER_TRANSFERS(double)

#undef ZV_NUMBER_TRANSFERS
