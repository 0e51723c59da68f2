/*
 * Turns the HRESULT of each COM call into an IVI-C status and leaves a text for it on the
 * session's error record. HresultToViStatus looks the code up in a map built lazily from
 * kStatusRows. RecordFromErrorInfo then takes the thread's COM error object off the thread and
 * picks its description, the row's generic text or a hexadecimal fallback before
 * zv::SetSessionError writes the record. The same rows feed the status-to-text map read by
 * GetStatusMessage and zvscope_error_message. Each path through HresultToViStatus clears the
 * thread's error object.
 */
#include "capi/StatusMap.h"

#include <cstdio>
#include <cstring>
#include <iterator>
#include <new>
#include <optional>
#include <string>

#include "platform/ComRuntime.h"
#include "platform/IviSession.h"
#include "platform/OleAuto.h"

namespace {

// Every IVI code the driver reports, by its HRESULT, with the generic text of
// its ViStatus (zv::IviCStatusFromHresult). Both maps are filled from these
// rows, in this order.
struct StatusRow {
  // The COM code the driver returns; for example 0x80047010 keeps its low 0x010 and becomes
  // 0xBFFA0010, while 0x80042001 keeps 0x2001 and becomes 0xBFFA2001.
  HRESULT hresult;
  // A string literal with any %1-style placeholders left as they are, so the string_view kept in
  // the message map stays valid for the whole run.
  const char* text;
};

// Both maps are filled with emplace, which keeps the first row for a key, so a later row yielding
// the same HRESULT or ViStatus would be skipped.
constexpr StatusRow kStatusRows[] = {
    {hr_(0x80047000u), "Failure cannot recover."},
    {hr_(0x80047001u), "Instrument error detected.  Use ErrorQuery() to determine the error(s)."},
    {hr_(0x80047002u), "Cannot open file."},
    {hr_(0x80047003u), "Error reading file."},
    {hr_(0x80047004u), "Error writing file."},
    {hr_(0x8004700Bu), "The pathname is invalid."},
    {hr_(0x80047010u), "Invalid value (%1) for method %2, parameter %3."},
    {hr_(0x80047011u), "Does not support this class-compliant feature: method %1"},
    {hr_(0x80047012u), "Does not support this class-compliant feature: property %1."},
    {hr_(0x80047013u),
     "Does not support this class-compliant feature:  (enumeration) value %1 passed as the value for parameter %2 in "
     "method %3."},
    {hr_(0x8004701Du), "A connection to the instrument has not been established."},
    {hr_(0x80047020u), "Unknown channel name."},
    {hr_(0x80047023u), "Too many files are open."},
    {hr_(0x80047044u), "A channel name is required."},
    {hr_(0x80047049u), "The option string is missing an option name."},
    {hr_(0x8004704Au), "The option string is missing an option value."},
    {hr_(0x8004704Bu), "The %1 name in the option string is unknown."},
    {hr_(0x8004704Cu), "The %1 value in the option string is unknown."},
    {hr_(0x80047056u), "Could not allocate necessary memory."},
    {hr_(0x80047057u), "Operation in progress."},
    {hr_(0x80047058u), "Null pointer passed for method %1, parameter %2."},
    {hr_(0x80047059u), "Unexpected response from instrument."},
    {hr_(0x8004705Bu), "File not found."},
    {hr_(0x8004705Cu), "Invalid file format."},
    {hr_(0x8004705Du), "The instrument status is not available."},
    {hr_(0x8004705Eu), "Instrument ID query failed."},
    {hr_(0x8004705Fu), "Instrument reset failed."},
    {hr_(0x80047060u), "Unknown resource."},
    {hr_(0x80047061u), "The driver is already initialized."},
    {hr_(0x80047062u), "The simulation state cannot be changed."},
    {hr_(0x80047063u), "The number of levels in the selector is not valid for the %1 repeated capability."},
    {hr_(0x80047064u), "The range %1 is not valid for the repeated capability %2."},
    {hr_(0x80047065u), "Unknown name in selector."},
    {hr_(0x80047066u), "The repeated capability selector is badly-formed."},
    {hr_(0x80047067u), "Unknown physical repeated capability selector."},
    {hr_(0x80042001u), "Specified channel is not enabled."},
    {hr_(0x80042002u), "Unable to perform desired measurement operation."},
    {hr_(0x80042003u), "Maximum time exceeded before the operation completed."},
    {hr_(0x80042004u), "Invalid acquisition type."},
    {hr_(0x80044211u), "Personality is not active."},
    {hr_(0x80044212u), "Personality is not installed."},
    {hr_(0x80044214u), "IO error: %1."},
    {hr_(0x80044215u), "IO timeout error: %1."},
    {hr_(0x80044216u), "Instrument model does not support this feature: %1."},
    {hr_(0x80044218u), "Error in call to wrapped driver: ViStatus = %1."},
    {hr_(0x80044001u), "The Trigger Type attribute is not set to Edge Trigger."},
    {hr_(0x80044002u), "The Trigger Type attribute is not set to AC Line Trigger."},
    {hr_(0x80044003u), "The Trigger Type attribute is not set to Width Trigger."},
    {hr_(0x80044004u), "The Trigger Type attribute is not set to Runt Trigger."},
    {hr_(0x80044005u), "The Trigger Type attribute is not set to Glitch Trigger."},
    {hr_(0x80044006u), "The Trigger Type attribute is not set to TV Trigger."},
    {hr_(0x80044007u),
     "The record length available (%1) with the current settings is less than the desired minimum number of points "
     "(%2)."},
    {S_OK, "Success."},
    {hr_(0x00047065u), "ID Query is not supported by this instrument."},
    {hr_(0x00047066u), "Reset is not supported by this instrument."},
    {hr_(0x00047067u), "Self test is not supported by this instrument."},
    {hr_(0x00047068u), "Error query is not supported by this instrument."},
    {hr_(0x00047069u), "Firmware revision query is not supported by this instrument."},
    {hr_(0x00042001u), "One of the elements in the waveform array is invalid."},
    {hr_(0x00044008u), "The measurement generated a warning."},
};

// zvscope_error_message copies as if the caller's buffer held this many bytes.
constexpr ViInt32 kErrorMessageBufferSize = 256;

// Takes the calling thread's error object off the thread; its description,
// or nothing when the thread has no object. A description that cannot be
// read counts as empty.
std::optional<std::string> TakeErrorDescription() {
  IErrorInfo* info = nullptr;
  // GetErrorInfo answers S_FALSE when the thread has no error object, and otherwise hands the
  // object over and clears it from the thread, so a second call finds nothing.
  if (GetErrorInfo(0, &info) != S_OK || info == nullptr) return std::nullopt;
  std::string text;
  BSTR description = nullptr;
  if (SUCCEEDED(info->GetDescription(&description))) {
    try {
      // A conversion that runs out of memory leaves an empty text, which RecordFromErrorInfo
      // treats like no description for an error.
      text = BstrToAnsi(description);
    } catch (const std::bad_alloc&) {
      text.clear();
    }
  }
  // Runs even when GetDescription failed; the pointer starts as null, which SysFreeString ignores.
  SysFreeString(description);
  info->Release();
  return text;
}

void DropErrorInfo() {
  IErrorInfo* info = nullptr;
  if (GetErrorInfo(0, &info) == S_OK && info != nullptr) info->Release();
}

// The text recorded for an error that came without a description.
std::string FallbackText(ViStatus status, std::optional<HRESULT> hr) {
  // ZVSCOPE_ERROR_GENERAL_FAILURE is never a key of the message map, so an unmapped 0x80004005 is
  // recorded as "Unknown error (HRESULT 0x80004005)."
  const std::string_view generic = GetStatusMessage(status);
  if (!generic.empty()) return std::string(generic);
  char text[64];
  if (hr) {
    std::snprintf(text, sizeof text, "Unknown error (HRESULT 0x%08X).", static_cast<unsigned>(*hr));
  } else {
    std::snprintf(text, sizeof text, "Unknown error (status 0x%08X).", static_cast<unsigned>(status));
  }
  return text;
}

ViStatus RecordFromErrorInfo(ViSession vi, ViStatus status, std::optional<HRESULT> hr) {
  // The error object is taken off before the status is looked at, so a warning recorded without
  // text leaves no object behind either.
  std::optional<std::string> description = TakeErrorDescription();
  if (status >= 0) {
    // A warning is recorded only with the COM side's own text.
    if (description) zv::SetSessionError(vi, status, *description);
    return status;
  }
  // An empty description gives way to the generic or hexadecimal text, so an error gets a text
  // unless memory runs out.
  if (description && !description->empty()) return zv::SetSessionError(vi, status, *description);
  try {
    return zv::SetSessionError(vi, status, FallbackText(status, hr));
  } catch (const std::bad_alloc&) {
    // Building the fallback string failed: the status is still recorded, with an empty text.
    return zv::SetSessionError(vi, status, {});
  }
}

}  // namespace

// ---------------------------------------------------------------- maps
void BuildHresultStatusMap(HresultStatusMap& map) {
  map.reserve(std::size(kStatusRows));
  for (const StatusRow& row : kStatusRows) map.emplace(row.hresult, zv::IviCStatusFromHresult(row.hresult));
}

void BuildStatusMessageMap(StatusMessageMap& map) {
  map.reserve(std::size(kStatusRows));
  for (const StatusRow& row : kStatusRows) map.emplace(zv::IviCStatusFromHresult(row.hresult), row.text);
}

const HresultStatusMap& GetHresultStatusMap() {
  // A function-local static is built once even under concurrent first calls; if the fill throws,
  // nothing is kept and the next call tries again.
  static const HresultStatusMap map = [] {
    HresultStatusMap filled;
    BuildHresultStatusMap(filled);
    return filled;
  }();
  return map;
}

const StatusMessageMap& GetStatusMessageMap() {
  static const StatusMessageMap map = [] {
    StatusMessageMap filled;
    BuildStatusMessageMap(filled);
    return filled;
  }();
  return map;
}

std::string_view GetStatusMessage(ViStatus status) {
  // Only the first call can throw, while the map is being built; later calls only search it.
  try {
    const StatusMessageMap& map = GetStatusMessageMap();
    auto it = map.find(status);
    if (it != map.end()) return it->second;
  } catch (const std::bad_alloc&) {
    // The first fill ran out of memory: no text this time.
  }
  return "";
}

// ---------------------------------------------------------------- conversion
ViStatus HresultToViStatus(ViSession vi, HRESULT hr) {
  // S_OK skips the lookup; its row only gives VI_SUCCESS the text "Success." in the message map.
  if (hr == S_OK) {
    DropErrorInfo();
    return VI_SUCCESS;
  }
  std::optional<ViStatus> mapped;
  try {
    const HresultStatusMap& map = GetHresultStatusMap();
    if (auto it = map.find(hr); it != map.end()) mapped = it->second;
  } catch (const std::bad_alloc&) {
    // The first fill ran out of memory: the code counts as unknown.
  }
  if (mapped) return RecordFromErrorInfo(vi, *mapped, hr);
  if (SUCCEEDED(hr)) {
    // A success the IVI tables do not know (S_FALSE, a VISA completion
    // code) is still a success.
    DropErrorInfo();
    return VI_SUCCESS;
  }
  return ReportUnmappedHresult(vi, hr);
}

ViStatus SetErrorFromErrorInfo(ViSession vi, ViStatus status) { return RecordFromErrorInfo(vi, status, std::nullopt); }

ViStatus ReportUnmappedHresult(ViSession vi, HRESULT hr) {
  return RecordFromErrorInfo(vi, ZVSCOPE_ERROR_GENERAL_FAILURE, hr);
}

// ---------------------------------------------------------------- recording
ViStatus zv::SetSessionError(ViSession vi, ViStatus status, std::string_view text) {
  if (status == VI_SUCCESS) return status;
  // A warning skips the clear, leaving any earlier entry in the record.
  if (status < 0) IviSession_ClearError(vi);
  try {
    // The view need not end in a null character, so it is copied into a string whose c_str does.
    const std::string terminated(text);
    IviSession_SetError(vi, status, terminated.c_str());
  } catch (const std::bad_alloc&) {
    // Without memory for the copy, the status is still recorded, with a null text.
    IviSession_SetError(vi, status, nullptr);
  }
  return status;
}

ViInt32 zv::CopyTextToBuffer(std::string_view text, ViChar* buffer, ViInt32 size) noexcept {
  // Example with text "abc" (needed 4): size 4 or -1 copies everything and gives 0; size 2 copies
  // "a" plus a terminator and gives 4; size 0 or a null buffer gives 4.
  const auto needed = static_cast<ViInt32>(text.size() + 1);
  if (buffer == nullptr || size == 0) return needed;
  std::size_t count = text.size();
  ViInt32 result = 0;
  if (size > 0 && size < needed) {
    count = static_cast<std::size_t>(size) - 1;
    result = needed;
  }
  std::memcpy(buffer, text.data(), count);
  buffer[count] = '\0';
  return result;
}

// ---------------------------------------------------------------- exports
ViStatus zvscope_error_message(ViSession, ViStatus ErrorCode, ViChar ErrorMessage[]) {
  // An unknown code has no generic text, so only a terminator is written and 0 is returned.
  return zv::CopyTextToBuffer(GetStatusMessage(ErrorCode), ErrorMessage, kErrorMessageBufferSize);
}

ViStatus zvscope_GetError(ViSession Vi, ViStatus* ErrorCode, ViInt32 ErrorDescriptionBufferSize,
                          ViChar ErrorDescription[]) {
  // A null ErrorCode is itself recorded as an error, replacing the entry the caller wanted to
  // read.
  if (ErrorCode == nullptr) return zv::SetSessionError(Vi, IVI_ERROR_NULL_POINTER, "Parameter ErrorCode is VI_NULL.");
  return IviSession_GetError(Vi, ErrorDescriptionBufferSize, ErrorCode, ErrorDescription);
}

ViStatus zvscope_ClearError(ViSession Vi) { return IviSession_ClearError(Vi); }
