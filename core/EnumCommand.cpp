// Enum-command rows, the installed converter look-ups and the driver's
// IEnumFormatter.
#include "core/EnumCommand.h"

#include <atomic>

#include "core/Driver.h"
#include "core/IErrorReporter.h"
#include "core/MessageTable.h"
#include "core/MethodInfo.h"

// ---------------------------------------------------------------- rows

CEnumCommandEntry::CEnumCommandEntry(LONG value, std::initializer_list<const char*> strings) : m_value(value) {
  // The reserve covers every text given. The copy stops at the first null, so GetCount counts only
  // the texts before it: {"EDGE", nullptr, "Edge"} keeps one text.
  m_strings.reserve(strings.size());
  for (const char* text : strings) {
    if (text == nullptr) break;
    m_strings.emplace_back(text);
  }
}

// GetCount is the vector size cast to int. The check rejects negative indexes as well as the end,
// and throws instead of reading outside the vector.
const CString& CEnumCommandEntry::GetAt(int index) const {
  if (index < 0 || index >= GetCount()) AtlThrow(E_INVALIDARG);
  return m_strings[static_cast<size_t>(index)];
}

const CString& GetFirstCommand(const CEnumCommandEntry& entry) {
  // The function-static empty string outlives every call, so the returned reference stays valid
  // for a row with no texts. CEnumCommand copies it as that value's command.
  static const CString empty;
  return entry.GetCount() > 0 ? entry.GetAt(0) : empty;
}

// ---------------------------------------------------------------- the driver class's look-ups

namespace zv {
namespace {

// Plain function pointers held in atomics. Both start null, so every look-up finds nothing until
// SetEnumConverterLookups runs.
std::atomic<EnumConverterLookup> g_enumLookup{nullptr};
std::atomic<VariantBoolConverterLookup> g_variantBoolLookup{nullptr};

}  // namespace

// Release stores pair with the acquire loads below, so a thread that sees a new look-up also sees
// what the installer wrote before it. The two stores are separate, so a reader may briefly see one
// new look-up next to the old other one.
void SetEnumConverterLookups(EnumConverterLookup enumLookup, VariantBoolConverterLookup variantBoolLookup) noexcept {
  g_enumLookup.store(enumLookup, std::memory_order_release);
  g_variantBoolLookup.store(variantBoolLookup, std::memory_order_release);
}

const IEnumCommandConverter* FindEnumConverter(const CString& enumName, const CString& propertyKey) {
  const EnumConverterLookup lookup = g_enumLookup.load(std::memory_order_acquire);
  return lookup != nullptr ? lookup(enumName, propertyKey) : nullptr;
}

const CEnumCommandConverter<SHORT>* FindVariantBoolConverter(const CString& propertyKey) {
  const VariantBoolConverterLookup lookup = g_variantBoolLookup.load(std::memory_order_acquire);
  return lookup != nullptr ? lookup(propertyKey) : nullptr;
}

}  // namespace zv

// ---------------------------------------------------------------- the driver's IEnumFormatter

namespace {

// The property key of the call in progress ("Interface.Property"); throws
// CAtlException(E_FAIL) when no call is in progress.
CString CurrentPropertyKey(CDriver& driver) { return driver.GetCurrentCallContext()->GetFullName(); }

// Reports an enum type name that neither the driver nor a personality knows:
// message 2 with the name in the detail.
HRESULT ReportUnknownEnumName(CDriver& driver, const CString& enumName) {
  CString detail;
  detail.Format("Unrecognized enum name '%s'.", enumName.GetString());
  return driver.ReportWith(zv::msg::kCannotRecover, [&](IErrorReporter& r) { return r.ReportCannotRecover(detail); });
}

}  // namespace

// The driver class's converter for (enum name, current property key) is tried first. Only when it
// has none are the active personalities asked, in map order, and the first success wins. When a
// converter exists but has no row for the value under the current model, the personalities are not
// consulted; the value is reported as invalid for "nVal", rendered with "%d".
HRESULT CDriver::FormatEnum(const CString& enumName, LONG value, CString& command) {
  // CurrentPropertyKey throws CAtlException(E_FAIL) when no call is in progress, so this must run
  // inside a driver call.
  const CString key = CurrentPropertyKey(*this);
  const IEnumCommandConverter* converter = zv::FindEnumConverter(enumName, key);
  if (converter == nullptr) {
    for (const auto& [name, personality] : m_activePersonalities) {
      IEnumFormatter* formatter = personality != nullptr ? personality->GetPersonalityEnumFormatter() : nullptr;
      if (formatter != nullptr && SUCCEEDED(formatter->FormatEnum(enumName, value, command))) return S_OK;
    }
    return ReportUnknownEnumName(*this, enumName);
  }
  if (converter->ToCommand(GetModel(), value, command)) return S_OK;
  return ReportWith(zv::msg::kInvalidValue,
                    [&](IErrorReporter& r) { return r.ReportInvalidValueForCurrentMethod("nVal", value, "%d", ""); });
}

// The null check comes before the call context is read, so a null output pointer gives E_POINTER
// even outside a call. The search then follows the same order as FormatEnum.
HRESULT CDriver::ParseEnum(const CString& enumName, const CString& response, LONG* value) {
  if (value == nullptr) return E_POINTER;
  const CString key = CurrentPropertyKey(*this);
  const IEnumCommandConverter* converter = zv::FindEnumConverter(enumName, key);
  if (converter == nullptr) {
    for (const auto& [name, personality] : m_activePersonalities) {
      IEnumFormatter* formatter = personality != nullptr ? personality->GetPersonalityEnumFormatter() : nullptr;
      if (formatter != nullptr && SUCCEEDED(formatter->ParseEnum(enumName, response, value))) return S_OK;
    }
    return ReportUnknownEnumName(*this, enumName);
  }
  // ToEnum trims white space at both ends first, so "EDGE \r\n" matches a row text "EDGE". A miss
  // reports an unexpected response naming both the response and the enum.
  if (converter->ToEnum(GetModel(), response, value)) return S_OK;
  CString detail;
  detail.Format("Unexpected value '%s' for enum '%s'.", response.GetString(), enumName.GetString());
  return ReportWith(zv::msg::kUnexpectedResponse,
                    [&](IErrorReporter& r) { return r.ReportUnexpectedResponse(detail); });
}

// With a converter, its longest response is used, never below 0. Otherwise the longest of all the
// personalities' answers is used, 0 when none answers. An unknown name is not reported here.
LONG CDriver::GetMaxEnumLength(const CString& enumName) {
  const CString key = CurrentPropertyKey(*this);
  const IEnumCommandConverter* converter = zv::FindEnumConverter(enumName, key);
  if (converter != nullptr) return std::max<LONG>(0, converter->GetMaxLength());
  LONG longest = 0;
  for (const auto& [name, personality] : m_activePersonalities) {
    IEnumFormatter* formatter = personality != nullptr ? personality->GetPersonalityEnumFormatter() : nullptr;
    if (formatter != nullptr) longest = std::max(longest, formatter->GetMaxEnumLength(enumName));
  }
  return longest;
}
