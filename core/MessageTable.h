// The driver's message table: every message the driver reports, with its ID,
// text, HRESULT and help context, read from resources/MessageTable.def. A
// message text is "ZorvekScope: ", the message and "\r\n"; inserts are
// written %1, %2 and %3 and are filled with 8-bit text.
//
// Formatting a message substitutes each insert once and never scans the
// inserted text again, so a "%1" inside an insert stays as it is. The
// formatted text is trimmed of white space at both ends (the message's own
// line break goes).
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "formattedio/FormatArgs.h"
#include "platform/CString.h"
#include "platform/ComTypes.h"

namespace zv {

// The message IDs by name: zv::msg::kNullPointer is 22, and so on.
namespace msg {
#define ZV_MESSAGE(id, name, hresult, helpContext, text) inline constexpr DWORD k##name = id;
#include "resources/MessageTable.def"
#undef ZV_MESSAGE
}  // namespace msg

// The text every message starts with.
inline constexpr std::string_view kMessagePrefix = "ZorvekScope: ";
// The help file named by the error objects of messages with a help context.
inline constexpr char kMessageHelpFile[] = "ZorvekScope.chm";

// One message of the table.
struct MessageEntry {
  DWORD id;
  std::string_view name;  // symbolic name, as "NullPointer"
  HRESULT hresult;
  DWORD helpContext;      // 0: no help context (and no help file)
  std::string_view text;  // the whole text: prefix, message, "\r\n"
};

// Every message, in ascending order of ID.
std::span<const MessageEntry> GetMessageTable() noexcept;
// The message with the ID, or null when the table has none.
const MessageEntry* FindMessage(DWORD id) noexcept;
// The HRESULT of the message, E_UNEXPECTED for an ID without a message.
HRESULT GetMessageHresult(DWORD id) noexcept;
// The help context of the message, 0 for an ID without a message.
DWORD GetMessageHelpContext(DWORD id) noexcept;

// Appends `text` to `out` with %1 ... %99 replaced by the inserts taken from
// the list in order (the first argument is %1). An insert is 8-bit text
// (char* or CString; null is empty), a BSTR (converted through the ANSI code
// page), an integer (as "%d", 64-bit as "%I64d") or a real (as "%.15g"). An
// insert the list does not hold is empty; "%%" is one '%', and any other '%'
// stands for itself. Returns false, leaving `out` unspecified, when an
// argument the text refers to is of another kind (a pointer or a SAFEARRAY).
bool SubstituteInserts(std::string_view text, FormatArgs& inserts, std::string& out);

// Formats the message `id` with its inserts into `text`, trimmed at both
// ends, and returns true. When the table has no such message, or an insert
// cannot be rendered, `text` receives the internal-error text naming the ID
// and the reason, and the result is false.
bool FormatTableMessage(DWORD id, FormatArgs& inserts, CString& text);

// "Internal Error: Unable to retrieve and format error message from message
// table.\nResource ID = <id>\nLanguage ID = <language>\nReason = '<reason>'".
CString FormatInternalErrorText(DWORD id, DWORD languageId, std::string_view reason);

}  // namespace zv
