// Which instrument the driver talks to and what it can do: the instrument
// family (which the model check asks), installed options, the acquisition channels and
// the math, memory and zoom traces that become the channel objects' physical
// names, the capabilities learnt after Initialize and every reset, and the
// measurement parameters of the instrument's parameter engine.
//
// Every query keeps the session's own time-out. Trimming removes white space
// at both ends; comparisons are case-sensitive unless said otherwise.
#include <algorithm>
#include <string_view>

#include "core/IErrorReporter.h"
#include "core/MessageTable.h"
#include "io/IIoSession.h"
#include "platform/ComBstr.h"
#include "platform/OleAuto.h"
#include "scope/ZorvekScope.h"

namespace {

// Keeps the session's time-out for the call.
constexpr LONG kSessionTimeout = -2;
// Longest reply read by the family and option queries.
constexpr LONG kMaxReplyLength = 1024;
// Longest reply read by the measurement-parameter query.
constexpr LONG kMaxParameterListLength = 100000;

constexpr char kFamilyQuery[] = "VBS? 'return=app.InstrumentFamily'";
constexpr char kFeltranFamily[] = "Feltran";
// Models that belong to the Feltran family without asking the instrument
// (compared without regard to case).
constexpr const char* kFeltranModelNumbers[] = {"PLX9000", "QRA100G", "FT100H", "FT9000", "FT9100"};

// The instrument's list of acquisition channels. The statement is sent
// exactly so, without a closing quote.
constexpr char kChannelListQuery[] = "VBS? 'return=app.ExecsNameCx";
// Acquisition channels are C1 to C8: a reply never yields more.
constexpr LONG kMaxAcquisitionChannels = 8;

// The math, memory and zoom traces: the display count query and the prefix
// of the physical names, in the order the names are appended.
struct TraceKind {
  const char* countQuery;
  const char* namePrefix;
};
constexpr TraceKind kTraceKinds[] = {
    {"VBS? 'return=app.Display.NumFunctions'", "F"},
    {"VBS? 'return=app.Display.NumMemories'", "M"},
    {"VBS? 'return=app.Display.NumZooms'", "Z"},
};

constexpr char kEightChannelSyncOption[] = "8CH-SYNC";
// The bandwidth-interleave options, probed in this order.
constexpr const char* kBandwidthInterleaveOptions[] = {"HBX", "HBX2", "DHO"};

constexpr char kTriggerModeQuery[] = "VBS? 'return=app.Acquisition.TriggerMode'";
constexpr char kTriggerModeAuto[] = "Auto";

constexpr char kParameterListQuery[] = "VBS? 'return=app.Measure.P1.ParamEngine.RangeStringAutomation'";

// The number of acquisition channels in a channel-list reply: of the
// comma-separated tokens, those whose first character is "C" and whose second
// is a digit from 1 to 8. Only the first token is trimmed.
LONG CountAcquisitionChannels(const CString& reply) {
  LONG count = 0;
  std::string_view rest = reply.View();
  bool first = true;
  for (;;) {
    const std::size_t comma = rest.find(',');
    CString token(rest.substr(0, comma));
    if (first) {
      token.Trim();
      first = false;
    }
    const std::string_view text = token.View();
    if (text.size() >= 2 && text[0] == 'C' && text[1] >= '1' && text[1] <= '8') ++count;
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  return std::min(count, kMaxAcquisitionChannels);
}

// Appends prefix1 .. prefix<count>.
void AppendNumberedNames(std::vector<CString>& names, const char* prefix, LONG count) {
  for (LONG i = 1; i <= count; ++i) {
    CString name;
    name.Format("%s%d", prefix, static_cast<int>(i));
    names.push_back(name);
  }
}

// Fills the family cache: "Feltran" for one of its model numbers, otherwise
// the instrument's trimmed answer. A failed query leaves the cache empty.
void LearnFamily(ZorvekScope& scope) {
  const CString model = scope.GetModel();
  for (const char* feltranModel : kFeltranModelNumbers) {
    if (model.CompareNoCase(feltranModel) == 0) {
      scope.m_family = kFeltranFamily;
      return;
    }
  }
  CString reply;
  if (SUCCEEDED(scope.QueryString(CString(kFamilyQuery), reply, kMaxReplyLength, kSessionTimeout))) {
    reply.Trim();
    scope.m_family = reply;
  }
}

}  // namespace

// ---------------------------------------------------------------- family and model

bool ZorvekScope::IsModelInFamily(const CString& family) {
  if (m_family.IsEmpty()) LearnFamily(*this);
  return family.CompareNoCase(m_family) == 0;
}

// ---------------------------------------------------------------- options

bool ZorvekScope::IsOptionPresent(const CString& option) {
  CString command;
  command.Format("$$OP_PRESENT? %s", option.GetString());
  CString reply;
  if (FAILED(QueryString(command, reply, kMaxReplyLength, kSessionTimeout))) return false;
  reply.Trim();
  return reply.Find('1') >= 0;
}

// ---------------------------------------------------------------- channel objects

HRESULT ZorvekScope::GetInstrumentPhysicalNames(std::vector<CString>& names) {
  CString channelList;
  HRESULT hr = GetIoSession()->QueryString(CString(kChannelListQuery), channelList, kSessionTimeout);
  if (FAILED(hr)) return hr;
  AppendNumberedNames(names, "C", CountAcquisitionChannels(channelList));

  for (const TraceKind& kind : kTraceKinds) {
    LONG count = 0;
    hr = QueryNumber(CString(kind.countQuery), &count, kSessionTimeout);
    if (FAILED(hr)) return hr;
    AppendNumberedNames(names, kind.namePrefix, std::clamp<LONG>(count, 0, kMaxTracesPerKind));
  }
  return S_OK;
}

// ---------------------------------------------------------------- capabilities

HRESULT ZorvekScope::DetectCapabilities() {
  // The channel objects bound the number of acquisition channels.
  LONG channelLimit = 0;
  HRESULT hr = static_cast<IIviScopeChannels*>(this)->get_Count(&channelLimit);
  if (FAILED(hr)) return hr;

  IIoSession* session = GetIoSession();
  CString channelList;
  hr = session->QueryString(CString(kChannelListQuery), channelList, kSessionTimeout);
  if (FAILED(hr)) return hr;
  const LONG channelCount = CountAcquisitionChannels(channelList);
  m_eightChannelSync = IsOptionPresent(CString(kEightChannelSyncOption));

  m_channelCount = channelCount;
  if (channelCount > channelLimit) {
    CString detail;
    detail.Format("The driver detected %d channels present in the instrument when a maximum of %d are expected.",
                  static_cast<int>(channelCount), static_cast<int>(channelLimit));
    return ReportWith(zv::msg::kUnexpectedResponse,
                      [&](IErrorReporter& reporter) { return reporter.ReportUnexpectedResponse(detail); });
  }

  // With eight-channel sync the upper four channels follow the lower four.
  const LONG variableScaleChannels = m_eightChannelSync ? std::min<LONG>(channelCount, 4) : channelCount;
  for (LONG i = 1; i <= variableScaleChannels; ++i) {
    CString command;
    command.Format("VBS 'app.Acquisition.C%d.VerScaleVariable = True'", static_cast<int>(i));
    hr = session->WriteString(command, true, kSessionTimeout);
    if (FAILED(hr)) return hr;
  }

  CString triggerMode;
  hr = session->QueryString(CString(kTriggerModeQuery), triggerMode, kSessionTimeout);
  if (FAILED(hr)) return hr;
  // Auto is the modifier of command text "Auto", none the one of "Normal".
  m_triggerModifier = triggerMode == kTriggerModeAuto ? IviScopeTriggerModifierAuto : IviScopeTriggerModifierNone;

  for (const char* option : kBandwidthInterleaveOptions) {
    if (IsOptionPresent(CString(option))) {
      m_bandwidthInterleaveOption = true;
      break;
    }
  }

  IIviScopeTrigger* trigger = this;
  CComBSTR source;
  hr = trigger->get_Source(&source);
  if (FAILED(hr)) return hr;
  m_triggerSource = MapVirtualName(CString(BstrToAnsi(source)));

  IviScopeTriggerTypeEnum triggerType{};
  hr = trigger->get_Type(&triggerType);
  if (FAILED(hr)) return hr;
  m_triggerType = static_cast<LONG>(triggerType);

  // Instrument errors of the steps above wait in the queue for ErrorQuery.
  static_cast<IInstrErrorPoller*>(this)->PollInstrumentStatus();
  return S_OK;
}

// ---------------------------------------------------------------- measurement parameters

bool ZorvekScope::IsMeasurementParameterSupported(const CString& name) {
  if (m_measurementParameters.empty()) {
    CString reply;
    if (SUCCEEDED(QueryString(CString(kParameterListQuery), reply, kMaxParameterListLength, kSessionTimeout))) {
      reply.Trim();
      int position = 0;
      while (position >= 0) {
        CString parameter = reply.Tokenize(",", position);
        parameter.Trim();
        if (parameter.IsEmpty()) break;
        m_measurementParameters.emplace(parameter, parameter);
      }
    }
  }
  return m_measurementParameters.contains(name);
}
