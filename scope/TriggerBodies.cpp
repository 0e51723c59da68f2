// The bodies of the trigger interface IIviScopeTrigger of the driver object.
// Their COM entries have taken the object lock, pushed the call context,
// checked that the driver is initialised and the out pointer is not null,
// answered from the simulation cache while simulating, and pushed the
// property's query on the command stack ("the entry's command").
//
// The driver remembers the trigger type it has learnt or set (m_triggerType,
// -1 while unknown); capability detection reads source and type through these
// getters after Initialize and after every reset.
#include "platform/OleAuto.h"
#include "scope/ZorvekScope.h"

namespace {

// Keeps the session's time-out for the call.
constexpr LONG kSessionTimeout = -2;
// Longest reply read by the first trigger-type query.
constexpr LONG kMaxReplyLength = 1024;

constexpr char kTriggerTypeQuery[] = "VBS? 'return=app.Acquisition.Trigger.Type'";
// The instrument's eight-channel synchronised trigger, which has no IVI type.
constexpr char kSync8ChannelType[] = "Sync8CH";
constexpr LONG kSync8ChannelTypeValue = 8;

constexpr LONG kUnset = -1;

}  // namespace

// The instrument's source name as the client knows it (its virtual name when
// the configuration store gives one). The remembered source stays as it is.
HRESULT ZorvekScope::IIviScopeTrigger_get_SourceImpl(BSTR* val) {
  BSTR reply = nullptr;
  const HRESULT hr = QueryCurrentCommand(&reply, kSessionTimeout);
  const std::string physical = BstrToAnsi(reply);
  SysFreeString(reply);
  if (FAILED(hr)) return hr;

  const CString name = LookupVirtualName(CString(physical));
  BSTR text = AnsiToBstr(name.View());
  if (text == nullptr) return E_OUTOFMEMORY;
  *val = text;
  return S_OK;
}

// The remembered type when there is one; otherwise the instrument's, which
// is then remembered. "Sync8CH" becomes 8; any other reply is asked again
// through the entry's command and converted by the trigger-type table.
HRESULT ZorvekScope::IIviScopeTrigger_get_TypeImpl(IviScopeTriggerTypeEnum* val) {
  if (m_triggerType != kUnset) {
    *val = static_cast<IviScopeTriggerTypeEnum>(m_triggerType);
    return S_OK;
  }

  CString reply;
  HRESULT hr = QueryString(CString(kTriggerTypeQuery), reply, kMaxReplyLength, kSessionTimeout);
  if (FAILED(hr)) return hr;

  LONG type = kSync8ChannelTypeValue;
  if (reply != kSync8ChannelType) {
    IviScopeTriggerTypeEnum parsed{};
    hr = QueryEnum(&parsed, kSessionTimeout);
    if (FAILED(hr)) return hr;
    type = static_cast<LONG>(parsed);
  }
  m_triggerType = type;
  *val = static_cast<IviScopeTriggerTypeEnum>(type);
  return S_OK;
}
