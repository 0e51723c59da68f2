// The channel collection of the driver object: how many channel objects the
// driver has and their names. The channel objects are the driver's children
// of class "ZorvekScopeChannel", in the order of their physical names
// (acquisition channels, then math, memory and zoom traces); the framework
// makes them while Initialize builds the node tree and takes them down at
// Close. Nothing here talks to the instrument.
#include <vector>

#include "core/IErrorReporter.h"
#include "core/MessageTable.h"
#include "core/RepCap.h"
#include "platform/OleAuto.h"
#include "scope/ZorvekScope.h"
#include "scope/ZorvekScopeChannel.h"

namespace {

// The repeated capability whose names the configuration store may map.
constexpr char kChannelRepCapName[] = "Channel";

// The driver's channel objects; null while it has none (not initialised).
const std::vector<CNode*>* ChannelObjects(ZorvekScope& scope) {
  const auto found = scope.m_childMap.find(ZorvekScopeChannel::GetClassNameStatic());
  return found == scope.m_childMap.end() ? nullptr : &found->second;
}

}  // namespace

HRESULT ZorvekScope::GetChannelCount(LONG* count) {
  if (count == nullptr) return E_POINTER;
  const std::vector<CNode*>* channels = ChannelObjects(*this);
  if (channels == nullptr) return E_UNEXPECTED;
  *count = static_cast<LONG>(channels->size());
  return S_OK;
}

HRESULT ZorvekScope::GetChannelName(LONG index, BSTR* name) {
  if (name == nullptr) return E_POINTER;
  const std::vector<CNode*>* channels = ChannelObjects(*this);
  if (channels == nullptr) return E_UNEXPECTED;

  if (index < 1 || static_cast<std::size_t>(index) > channels->size()) {
    return ReportWith(zv::msg::kInvalidValue, [&](IErrorReporter& reporter) {
      return reporter.ReportInvalidValueForCurrentMethod(CString("Index"), index, CString("%d"), CString());
    });
  }
  const auto* channel = static_cast<const CRepCap*>((*channels)[static_cast<std::size_t>(index) - 1]);
  const CString mapped = MapRepCapName(kChannelRepCapName, channel->m_physicalName);
  BSTR text = AnsiToBstr(mapped.View());
  if (text == nullptr) return E_OUTOFMEMORY;
  *name = text;
  return S_OK;
}

// ---------------------------------------------------------------- IIviScopeChannels

HRESULT ZorvekScope::IIviScopeChannels_get_CountImpl(LONG* val) { return GetChannelCount(val); }

HRESULT ZorvekScope::IIviScopeChannels_get_NameImpl(LONG Index, BSTR* val) { return GetChannelName(Index, val); }
