// The typed argument list of the formatted transfers and of the message
// reports: what a C program would pass through "...", as a list of tagged
// values that the engines take one by one.
//
// A FormatArg holds one argument and the kind that its C++ type chose. The
// write engine takes values (integers of each width, reals, 8-bit text, BSTRs,
// CStrings, SAFEARRAYs, pointers to the elements of a list or block, one
// integer per "*"); the read engine takes destinations (pointers to each
// integer width, float, double, char buffers, BSTR*, CString*, SAFEARRAY**,
// one pointer to a 32-bit integer per "#"). An engine that finds the wrong
// kind fails the call instead of reading memory that was never passed.
//
// Rules the engines follow when they take an argument:
//  - Integer values are accepted whatever their width, as a C argument list
//    promotes them: the engine converts the value to the width its item asks
//    for (GetInteger). Enumeration values travel as integers of their
//    underlying width. A `bool` is refused at compile time (use VARIANT_BOOL).
//  - Real values are doubles; a float is widened, as a C argument list does.
//    An integer is not a real and a real is not an integer.
//  - Text values of the write side ("%s", "%$Cs", message inserts) may be
//    given as zero-terminated text (const char* or char*) or as a CString;
//    both are 8-bit text and the engine takes either. A BSTR ("%$Bs") is a
//    kind of its own.
//  - Pointers must match exactly by element type and width, and a destination
//    must not point to const. `nullptr` is a null pointer of every pointer kind,
//    so the engine sees it and refuses it.
//  - A CString is held by reference: the argument list must not outlive the
//    string. Temporaries are refused at compile time, except inside the
//    variadic helpers of the interfaces, which build the list within the
//    caller's full expression.
//
// FormatArgs is a cursor over a span of FormatArg. The engines advance it
// through the reference they are given, so a query hands one list to the write
// engine and then the same, advanced list to the read engine.
//
// Everything here is header-only and allocation-free.
#pragma once

#include <array>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <span>
#include <type_traits>

#include "platform/ComTypes.h"

class CString;

namespace zv {

enum class FormatArgKind : std::uint8_t {
  kNone = 0,  // default-constructed: carries nothing
  kNull,      // nullptr: a null pointer of any pointer kind

  // Values.
  kInteger8,   // 8-bit integer (BYTE, char)
  kInteger16,  // 16-bit integer (short, VARIANT_BOOL)
  kInteger32,  // 32-bit integer (LONG, int, enumerations)
  kInteger64,  // 64-bit integer
  kReal,       // double (float widened)
  kBstr,       // BSTR
  kCString,    // CString, held by reference
  kSafeArray,  // SAFEARRAY* (the source of a "$S" list or block)

  // Pointers: a destination of the read side, or the elements of a list,
  // block or raw item of the write side.
  kText,          // char* (buffer or zero-terminated text)
  kPtrInteger8,   // BYTE* / signed char*
  kPtrInteger16,  // short* / unsigned short* / VARIANT_BOOL*
  kPtrInteger32,  // LONG* / ULONG*
  kPtrInteger64,  // 64-bit integers
  kPtrFloat,      // float*
  kPtrDouble,     // double*
  kPtrText,       // array of char* or const char*
  kPtrBstr,       // BSTR*
  kPtrCString,    // CString*
  kPtrSafeArray,  // SAFEARRAY**
};

namespace detail {

template <class T>
concept FormatIntegerValue =
    std::is_integral_v<T> && !std::is_same_v<T, bool> && !std::is_same_v<T, wchar_t> &&
    !std::is_same_v<T, char8_t> && !std::is_same_v<T, char16_t> && !std::is_same_v<T, char32_t>;

template <class T>
constexpr FormatArgKind IntegerValueKind() noexcept {
  if constexpr (sizeof(T) == 1) return FormatArgKind::kInteger8;
  else if constexpr (sizeof(T) == 2) return FormatArgKind::kInteger16;
  else if constexpr (sizeof(T) == 4) return FormatArgKind::kInteger32;
  else return FormatArgKind::kInteger64;
}

// The kind of a pointer to T (T as written, const included); kNone when the
// pointer cannot travel in a format argument list. Integer pointers are
// accepted only for the exact fixed-width types and their unsigned twins, so
// that an engine never reads an object through a type it does not have.
template <class T>
constexpr FormatArgKind PointerKind() noexcept {
  using U = std::remove_cv_t<T>;
  if constexpr (std::is_same_v<U, char>) return FormatArgKind::kText;
  else if constexpr (std::is_same_v<U, std::int8_t> || std::is_same_v<U, std::uint8_t>)
    return FormatArgKind::kPtrInteger8;
  else if constexpr (std::is_same_v<U, std::int16_t> || std::is_same_v<U, std::uint16_t>)
    return FormatArgKind::kPtrInteger16;
  else if constexpr (std::is_same_v<U, std::int32_t> || std::is_same_v<U, std::uint32_t>)
    return FormatArgKind::kPtrInteger32;
  else if constexpr (std::is_same_v<U, std::int64_t> || std::is_same_v<U, std::uint64_t>)
    return FormatArgKind::kPtrInteger64;
  else if constexpr (std::is_same_v<U, float>) return FormatArgKind::kPtrFloat;
  else if constexpr (std::is_same_v<U, double>) return FormatArgKind::kPtrDouble;
  else if constexpr (std::is_same_v<U, char*> || std::is_same_v<U, const char*>)
    return FormatArgKind::kPtrText;
  else if constexpr (std::is_same_v<U, BSTR>) return FormatArgKind::kPtrBstr;
  else if constexpr (std::is_same_v<U, CString>) return FormatArgKind::kPtrCString;
  else if constexpr (std::is_same_v<U, SAFEARRAY*>) return FormatArgKind::kPtrSafeArray;
  else return FormatArgKind::kNone;
}

// Whether the pointed-to storage may be written through a pointer to T. For an
// array of text pointers it is the text buffers that a read fills.
template <class T>
constexpr bool PointerWritable() noexcept {
  if constexpr (PointerKind<T>() == FormatArgKind::kPtrText)
    return std::is_same_v<std::remove_cv_t<T>, char*>;
  else
    return !std::is_const_v<T>;
}

template <class T>
concept FormatPointee = PointerKind<T>() != FormatArgKind::kNone;

}  // namespace detail

// One argument of a formatted transfer or of a message report.
class FormatArg {
 public:
  constexpr FormatArg() noexcept = default;

  // Integer values, by width. Signed values keep their sign, unsigned values
  // their magnitude, in the 64-bit store.
  template <detail::FormatIntegerValue T>
  constexpr FormatArg(T value) noexcept  // NOLINT: implicit by design
      : m_kind(detail::IntegerValueKind<T>()) {
    m_value.integer = static_cast<std::int64_t>(value);
  }
  template <class E>
    requires std::is_enum_v<E>
  constexpr FormatArg(E value) noexcept  // NOLINT: implicit by design
      : FormatArg(static_cast<std::underlying_type_t<E>>(value)) {}
  FormatArg(bool) = delete;  // a C++ bool has no format item; pass a VARIANT_BOOL

  // Real values.
  constexpr FormatArg(double value) noexcept : m_kind(FormatArgKind::kReal) {  // NOLINT: implicit
    m_value.real = value;
  }
  FormatArg(long double) = delete;  // would lose precision silently

  // A BSTR (a length-prefixed COM string; a plain UTF-16 literal is not one).
  FormatArg(BSTR text) noexcept : m_kind(FormatArgKind::kBstr) {  // NOLINT: implicit
    m_value.pointer = text;
  }
  FormatArg(const OLECHAR* text) = delete;

  // A CString value ("%$Cs"), held by reference for the duration of the call.
  template <class S>
    requires std::same_as<S, CString>
  FormatArg(const S& text) noexcept : m_kind(FormatArgKind::kCString) {  // NOLINT: implicit
    m_value.pointer = &text;
  }
  template <class S>
    requires std::same_as<S, CString>
  FormatArg(const S&& text) = delete;  // the list would refer to a dead string

  // A SAFEARRAY ("$S" source of a list, block or raw item).
  FormatArg(SAFEARRAY* array) noexcept : m_kind(FormatArgKind::kSafeArray) {  // NOLINT: implicit
    m_value.pointer = array;
  }

  // Pointers: char* text or buffers, and pointers to elements or destinations.
  template <class T>
    requires detail::FormatPointee<T>
  FormatArg(T* pointer) noexcept  // NOLINT: implicit by design
      : m_kind(detail::PointerKind<T>()), m_writable(detail::PointerWritable<T>()) {
    m_value.pointer = pointer;
  }

  constexpr FormatArg(std::nullptr_t) noexcept : m_kind(FormatArgKind::kNull) {}  // NOLINT: implicit

  FormatArgKind Kind() const noexcept { return m_kind; }
  bool IsNull() const noexcept { return m_kind == FormatArgKind::kNull; }
  bool IsInteger() const noexcept {
    return m_kind == FormatArgKind::kInteger8 || m_kind == FormatArgKind::kInteger16 ||
           m_kind == FormatArgKind::kInteger32 || m_kind == FormatArgKind::kInteger64;
  }

  // An integer value of any width, as it was passed; false for other kinds.
  bool GetInteger(std::int64_t& value) const noexcept {
    if (!IsInteger()) return false;
    value = m_value.integer;
    return true;
  }
  // A real value; false for other kinds (an integer is not converted).
  bool GetReal(double& value) const noexcept {
    if (m_kind != FormatArgKind::kReal) return false;
    value = m_value.real;
    return true;
  }
  // A BSTR value, or null for nullptr.
  bool GetBstr(BSTR& text) const noexcept {
    if (m_kind != FormatArgKind::kBstr && m_kind != FormatArgKind::kNull) return false;
    text = static_cast<BSTR>(const_cast<void*>(m_value.pointer));
    return true;
  }
  // A CString value.
  bool GetCString(const CString*& text) const noexcept {
    if (m_kind != FormatArgKind::kCString) return false;
    text = static_cast<const CString*>(m_value.pointer);
    return true;
  }
  // A SAFEARRAY value, or null for nullptr.
  bool GetSafeArray(SAFEARRAY*& array) const noexcept {
    if (m_kind != FormatArgKind::kSafeArray && m_kind != FormatArgKind::kNull) return false;
    array = static_cast<SAFEARRAY*>(const_cast<void*>(m_value.pointer));
    return true;
  }
  // A pointer to T elements that the engine only reads (text for "%s" with
  // T = char, list and block elements, text arrays with T = const char*).
  // Null for nullptr; false when the kind does not match T.
  template <class T>
    requires detail::FormatPointee<T>
  bool GetSource(const T*& elements) const noexcept {
    if (m_kind == FormatArgKind::kNull) {
      elements = nullptr;
      return true;
    }
    if (m_kind != detail::PointerKind<T>()) return false;
    elements = static_cast<const T*>(m_value.pointer);
    return true;
  }
  // A pointer to T storage that the engine writes (destinations, "#" counts,
  // char buffers with T = char, text buffer arrays with T = char*). Null for
  // nullptr; false when the kind does not match T or the storage is const.
  template <class T>
    requires detail::FormatPointee<T>
  bool GetDestination(T*& target) const noexcept {
    if (m_kind == FormatArgKind::kNull) {
      target = nullptr;
      return true;
    }
    if (m_kind != detail::PointerKind<T>() || !m_writable) return false;
    target = static_cast<T*>(const_cast<void*>(m_value.pointer));
    return true;
  }

 private:
  union Value {
    std::int64_t integer;
    double real;
    const void* pointer;
  };
  Value m_value{.integer = 0};
  FormatArgKind m_kind = FormatArgKind::kNone;
  bool m_writable = false;
};

// The cursor over one argument list; the engines advance it as they take
// arguments.
class FormatArgs {
 public:
  constexpr FormatArgs() noexcept = default;
  constexpr explicit FormatArgs(std::span<const FormatArg> args) noexcept
      : m_begin(args.data()), m_next(args.data()), m_end(args.data() + args.size()) {}

  // The next argument, and the cursor moves past it; null when none is left.
  const FormatArg* Next() noexcept { return m_next != m_end ? m_next++ : nullptr; }
  // The next argument without moving; null when none is left.
  const FormatArg* Peek() const noexcept { return m_next != m_end ? m_next : nullptr; }
  std::size_t Remaining() const noexcept { return static_cast<std::size_t>(m_end - m_next); }
  std::size_t Consumed() const noexcept { return static_cast<std::size_t>(m_next - m_begin); }
  bool AtEnd() const noexcept { return m_next == m_end; }

 private:
  const FormatArg* m_begin = nullptr;
  const FormatArg* m_next = nullptr;
  const FormatArg* m_end = nullptr;
};

// Packs C++ arguments into a list and calls `call` with its cursor. The list
// lives until `call` returns. The interfaces' variadic helpers use it.
template <class Call, class... A>
decltype(auto) CallWithFormatArgs(Call&& call, A&&... args) {
  const std::array<FormatArg, sizeof...(A)> list{FormatArg(args)...};
  FormatArgs cursor{std::span<const FormatArg>(list)};
  return call(cursor);
}

}  // namespace zv
