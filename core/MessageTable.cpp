/*
 * Holds the driver's message rows, built at compile time from resources/MessageTable.def and
 * checked there to be in ascending, unique ID order, and formats a message by ID. FindMessage is a
 * binary search over the rows, and the HRESULT and help-context getters go through it.
 * FormatTableMessage looks the row up, hands its text to SubstituteInserts and trims the result.
 * When the row is missing or an insert cannot be rendered, FormatTableMessage returns
 * FormatInternalErrorText instead.
 */
#include "core/MessageTable.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

#include "platform/NumberFormat.h"
#include "platform/OleAuto.h"

namespace zv {
namespace {

// Each row's text is built by literal concatenation, so a message "Bad value." becomes
// "ZorvekScope: Bad value.\r\n".
constexpr std::array kMessages = {
#define ZV_MESSAGE(id, name, hresult, helpContext, text) \
  MessageEntry{id, #name, hr_(hresult##u), helpContext, "ZorvekScope: " text "\r\n"},
#include "resources/MessageTable.def"
#undef ZV_MESSAGE
};

// FindMessage's lower_bound needs this order. A repeated ID also fails the check, because the
// comparison is >= rather than >.
constexpr bool IsSortedById() {
  for (std::size_t i = 1; i < kMessages.size(); ++i)
    if (kMessages[i - 1].id >= kMessages[i].id) return false;
  return true;
}
static_assert(IsSortedById(), "message rows must stand in ascending order of ID, each ID once");

// The system's texts for the two reasons a message cannot be formatted. The
// system table's inserts are not filled.
constexpr std::string_view kReasonMessageNotFound =
    "The system cannot find message text for message number 0x%1 in the message file for %2.";
constexpr std::string_view kReasonBadInsert = "The parameter is incorrect.";

// Renders one insert; false for an argument that cannot be one.
bool AppendInsert(std::string& out, const FormatArg& arg) {
  std::int64_t integer = 0;
  double real = 0;
  const CString* cstring = nullptr;
  const char* text = nullptr;
  BSTR bstr = nullptr;
  // The kinds are tried in this order, and the first getter that accepts the argument decides how
  // it is rendered.
  if (arg.GetCString(cstring)) {
    out += cstring->View();
  } else if (arg.GetSource(text)) {  // char* text, or nullptr
    if (text) out += text;
  } else if (arg.GetBstr(bstr)) {
    out += BstrToAnsi(bstr);
  } else if (arg.GetInteger(integer)) {
    // Only a 64-bit argument keeps its full width; any other integer is cast to 32 bits before
    // "%d".
    if (arg.Kind() == FormatArgKind::kInteger64)
      FormatPrintf(out, "%I64d", static_cast<long long>(integer));
    else
      FormatPrintf(out, "%d", static_cast<std::int32_t>(integer));
  } else if (arg.GetReal(real)) {
    FormatPrintf(out, "%.15g", real);
  } else {
    // Pointers and SAFEARRAYs end up here, and SubstituteInserts then fails the whole format.
    return false;
  }
  return true;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

std::span<const MessageEntry> GetMessageTable() noexcept { return kMessages; }

const MessageEntry* FindMessage(DWORD id) noexcept {
  const auto it = std::lower_bound(kMessages.begin(), kMessages.end(), id,
                                   [](const MessageEntry& entry, DWORD value) { return entry.id < value; });
  // lower_bound yields the first row whose ID is not less than the one sought, so the IDs must
  // also be compared for equality: with rows 10, 22 and 30, ID 25 lands on 30 and gives null.
  return it != kMessages.end() && it->id == id ? &*it : nullptr;
}

HRESULT GetMessageHresult(DWORD id) noexcept {
  const MessageEntry* entry = FindMessage(id);
  return entry ? entry->hresult : E_UNEXPECTED;
}

DWORD GetMessageHelpContext(DWORD id) noexcept {
  const MessageEntry* entry = FindMessage(id);
  return entry ? entry->helpContext : 0;
}

bool SubstituteInserts(std::string_view text, FormatArgs& inserts, std::string& out) {
  // FormatArgs is read with Next, one argument at a time, so the arguments are first copied into a
  // vector that %n can index directly.
  std::vector<const FormatArg*> args;
  args.reserve(inserts.Remaining());
  while (const FormatArg* arg = inserts.Next()) args.push_back(arg);

  std::size_t i = 0;
  while (i < text.size()) {
    const std::size_t percent = text.find('%', i);
    if (percent == std::string_view::npos) {
      out += text.substr(i);
      break;
    }
    out += text.substr(i, percent - i);
    i = percent + 1;
    // With inserts "a" and "b", the text "%1 of %2%%" becomes "a of b%".
    if (i < text.size() && text[i] == '%') {
      out += '%';
      ++i;
      continue;
    }
    // A '%' at the end, or one followed by a non-digit or by '0', is kept as is. i still points at
    // the next character, so that character is copied on the next pass.
    if (i >= text.size() || !IsDigit(text[i]) || text[i] == '0') {
      out += '%';
      continue;
    }
    std::size_t number = static_cast<std::size_t>(text[i++] - '0');
    // At most two digits are read, so "%123" is insert 12 followed by "3".
    if (i < text.size() && IsDigit(text[i])) number = number * 10 + static_cast<std::size_t>(text[i++] - '0');
    // An insert number beyond the argument count appends nothing. Arguments the text never refers
    // to are never rendered, so they cannot cause a failure.
    if (number <= args.size() && !AppendInsert(out, *args[number - 1])) return false;
  }
  return true;
}

bool FormatTableMessage(DWORD id, FormatArgs& inserts, CString& text) {
  const MessageEntry* entry = FindMessage(id);
  if (!entry) {
    // The language ID is always reported as 0 here.
    text = FormatInternalErrorText(id, 0, kReasonMessageNotFound);
    return false;
  }
  std::string formatted;
  if (!SubstituteInserts(entry->text, inserts, formatted)) {
    text = FormatInternalErrorText(id, 0, kReasonBadInsert);
    return false;
  }
  text = formatted;
  // Trimming removes the row's trailing "\r\n" along with any other white space at either end.
  text.Trim();
  return true;
}

CString FormatInternalErrorText(DWORD id, DWORD languageId, std::string_view reason) {
  std::string out;
  FormatPrintf(out,
               "Internal Error: Unable to retrieve and format error message from message table.\n"
               "Resource ID = %d\nLanguage ID = %d\nReason = '",
               static_cast<std::int32_t>(id), static_cast<std::int32_t>(languageId));
  out += reason;
  out += '\'';
  return CString(out);
}

}  // namespace zv
