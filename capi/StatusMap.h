// Status conversion of the C interface: the HRESULT that ends every COM call
// becomes a ViStatus, and the text of the thread's COM error object goes to
// the IVI session's error record, where zvscope_GetError finds it.
//
// Two fixed tables, each filled once on first use (safely against concurrent
// first calls) and only read afterwards: the HRESULT-to-ViStatus map, which
// knows exactly the codes of the driver's messages, and the ViStatus-to-text
// map behind zvscope_error_message.
#pragma once

#include <string_view>
#include <unordered_map>

#include "capi/zvscope.h"
#include "platform/ComTypes.h"

using HresultStatusMap = std::unordered_map<HRESULT, ViStatus>;
using StatusMessageMap = std::unordered_map<ViStatus, std::string_view>;

// Fill the maps with their rows (the getters below do it once).
void BuildHresultStatusMap(HresultStatusMap& map);
void BuildStatusMessageMap(StatusMessageMap& map);

const HresultStatusMap& GetHresultStatusMap();
const StatusMessageMap& GetStatusMessageMap();

// The generic text of a status, or an empty text when it has none. The text
// is followed by a terminating null character.
std::string_view GetStatusMessage(ViStatus status);

// The ViStatus of a COM call's HRESULT, with the failure recorded on the
// session (VI_NULL: on the calling thread):
// - S_OK and every other success code without a row give VI_SUCCESS and leave
//   the error record alone; an error object left on the thread by an earlier
//   failure that was dealt with is dropped, so that it cannot describe a
//   later failure.
// - A code with a row gives its status; a warning's text is recorded when the
//   thread has an error object.
// - Any other failure gives ZVSCOPE_ERROR_GENERAL_FAILURE (0x80000000).
// Every error status is recorded so that zvscope_GetError shows it: with the
// error object's description, or without one (or with an empty one) with the
// status's generic text, or a text naming the HRESULT.
ViStatus HresultToViStatus(ViSession vi, HRESULT hr);

// Records `status` on the session with the description of the thread's error
// object (taking it off the thread) and returns `status`. Without an error
// object a warning records nothing, and an error records its generic text (or
// one naming the status when it has none).
ViStatus SetErrorFromErrorInfo(ViSession vi, ViStatus status);

// ZVSCOPE_ERROR_GENERAL_FAILURE, recorded as SetErrorFromErrorInfo does; the
// text names `hr` when the thread has no error object.
ViStatus ReportUnmappedHresult(ViSession vi, HRESULT hr);

namespace zv {

// The IVI-C form of an IVI HRESULT: an inherent code 0x80047000 + n becomes
// 0xBFFA0000 + n, any other 0x8004nnnn becomes 0xBFFAnnnn and a warning
// 0x0004nnnn becomes 0x3FFAnnnn (0x00047000 + n: 0x3FFA0000 + n); S_OK is
// VI_SUCCESS. Which HRESULTs are IVI codes at all is the map's business.
constexpr ViStatus IviCStatusFromHresult(HRESULT hr) noexcept {
  if (hr == S_OK) return VI_SUCCESS;
  std::uint32_t code = static_cast<std::uint32_t>(hr) & 0xFFFFu;
  if ((code & 0xF000u) == 0x7000u) code &= 0x0FFFu;
  const std::uint32_t base = hr < 0 ? 0xBFFA0000u : 0x3FFA0000u;
  return static_cast<ViStatus>(base | code);
}

// Records a status and its text on the session (VI_NULL: the calling thread)
// so that zvscope_GetError shows it, and returns the status. An error
// replaces whatever the record held, so the record always describes the
// failure just returned to the caller; a warning follows the session
// support's rule (it neither replaces an error nor an earlier warning);
// VI_SUCCESS records nothing. Every text the C interface records for a
// failure goes through here.
ViStatus SetSessionError(ViSession vi, ViStatus status, std::string_view text);

// The IVI string return rule for 8-bit text: a null buffer or a size of 0
// writes nothing and gives the size the text needs (length + 1); a negative
// size, or one of at least length + 1, copies the text and a terminator and
// gives 0; a smaller positive size copies size - 1 bytes and a terminator and
// gives length + 1.
ViInt32 CopyTextToBuffer(std::string_view text, ViChar* buffer, ViInt32 size) noexcept;

}  // namespace zv
