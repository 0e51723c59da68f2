// The channel class's life cycle, its forwarding to the driver, and the two
// tables its bodies load from the instrument: the couplings and the bandwidth
// limits the instrument offers for the channel. Entered into the module's
// object map as a class that clients cannot create.
#include "scope/ZorvekScopeChannel.h"

#include <charconv>
#include <string_view>
#include <system_error>

#include "core/IErrorReporter.h"
#include "core/MessageTable.h"
#include "scope/ZorvekScope.h"

namespace {

// Replies of the table queries are read into at most this many characters.
constexpr LONG kReplyLength = 1024;

// Ground couplings are listed without an impedance; they go with 50 ohms.
constexpr double kGroundImpedance = 50.0;
// A coupling named without an impedance ("DC") is the 1 Mohm input.
constexpr double kDefaultImpedance = 1e6;

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// The decimal number at the start of the text, as the standard conversion
// reads it (leading white space skipped, optional sign, digits with an
// optional decimal point, optional exponent), in the C locale. False when no
// digit could be converted. Hexadecimal, infinity and not-a-number forms are
// not decimal numbers and are not read.
bool ParseLeadingDecimal(std::string_view text, double* value) {
  std::size_t i = 0;
  while (i < text.size() && IsSpace(text[i])) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  const std::size_t start = i;
  std::size_t digits = 0;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i, ++digits;
  if (i < text.size() && text[i] == '.') {
    ++i;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i, ++digits;
  }
  if (digits == 0) return false;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    std::size_t j = i + 1;
    if (j < text.size() && (text[j] == '+' || text[j] == '-')) ++j;
    if (j < text.size() && text[j] >= '0' && text[j] <= '9') {
      while (j < text.size() && text[j] >= '0' && text[j] <= '9') ++j;
      i = j;
    }
  }
  double parsed = 0.0;
  const auto [end, ec] = std::from_chars(text.data() + start, text.data() + i, parsed);
  if (ec != std::errc()) return false;
  *value = negative ? -parsed : parsed;
  return true;
}

// The instrument's coupling list split into trimmed pieces: empty pieces
// between separators are skipped, and the list ends at the first piece that
// is blank.
std::vector<CString> SplitCouplingList(CString reply) {
  reply.Trim();
  std::vector<CString> pieces;
  const std::string_view text = reply.View();
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t comma = text.find(',', pos);
    const std::size_t end = comma == std::string_view::npos ? text.size() : comma;
    if (end > pos) {
      CString piece(text.substr(pos, end - pos));
      piece.Trim();
      if (piece.IsEmpty()) break;
      pieces.push_back(piece);
    }
    if (comma == std::string_view::npos) break;
    pos = comma + 1;
  }
  return pieces;
}

// The channel's reporter: the driver's while attached, its own once detached.
HRESULT ReportUnexpectedResponse(CNode* node, const CString& detail) {
  return zv::ReportThrough(node, zv::msg::kUnexpectedResponse,
                           [&](IErrorReporter& r) { return r.ReportUnexpectedResponse(detail); });
}

}  // namespace

ZorvekScopeChannel::ZorvekScopeChannel() = default;

ZorvekScopeChannel::~ZorvekScopeChannel() = default;

const CString& ZorvekScopeChannel::GetClassNameStatic() {
  static const CString kName("ZorvekScopeChannel");
  return kName;
}

const CString& ZorvekScopeChannel::GetRepCapNameStatic() {
  static const CString kName("Channel");
  return kName;
}

const CString* ZorvekScopeChannel::GetStaticPhysicalNames() {
  static const CString kNames[] = {CString()};
  return kNames;
}

// ---------------------------------------------------------------- framework hooks

void ZorvekScopeChannel::ResetState() {
  m_bandwidthLimits.clear();
  m_couplings.clear();
  m_inputImpedance = IviFloat_NaN();
}

IIoSession* ZorvekScopeChannel::GetIoSession() {
  ZorvekScope* driver = ZorvekScope::FromNode(this);
  return driver ? driver->GetIoSession() : nullptr;
}

IErrorReporter* ZorvekScopeChannel::GetErrorReporter() {
  ZorvekScope* driver = ZorvekScope::FromNode(this);
  return driver ? driver->GetErrorReporter() : GetDetachedErrorReporter();
}

const CString& ZorvekScopeChannel::GetClassName() { return GetClassNameStatic(); }

CZorvekScopeIoProvider* ZorvekScopeChannel::GetIoProvider() {
  ZorvekScope* driver = ZorvekScope::FromNode(this);
  return driver ? driver->GetIoProvider() : nullptr;
}

HRESULT ZorvekScopeChannel::InterfaceSupportsErrorInfo(REFIID riid) {
  static constexpr const IID* kInterfaces[] = {ZV_ZORVEKSCOPECHANNEL_INTERFACE_IIDS};
  for (const IID* iid : kInterfaces) {
    if (*iid == riid) return S_OK;
  }
  return S_FALSE;
}

// ---------------------------------------------------------------- coupling table

HRESULT ZorvekScopeChannel::LoadCouplings() {
  CString reply;
  HRESULT hr = PrintfQuery("VBS? 'return=app.Acquisition.%s.Coupling.RangeStringAutomation'", reply, kReplyLength,
                           m_physicalName);
  if (FAILED(hr)) return hr;

  m_couplings.clear();
  hr = S_OK;
  for (const CString& piece : SplitCouplingList(reply)) {
    if (piece.CompareNoCase("GND") == 0) {
      m_couplings.push_back({2, kGroundImpedance, piece});
      continue;
    }
    if (piece.CompareNoCase("DIFF") == 0) continue;

    // A bare number is a DC input of that impedance ("50").
    double number = 0.0;
    if (ParseLeadingDecimal(piece.View(), &number) && number != 0.0) {
      m_couplings.push_back({1, number, piece});
      continue;
    }

    // "AC1M", "DC50", "DC1K", "DC": the kind, then the impedance.
    ULONG kind = 0;
    if (piece.View().starts_with("AC")) {
      kind = 0;
    } else if (piece.View().starts_with("DC")) {
      kind = 1;
    } else {
      // A coupling the driver does not know cannot be selected: it gets no row.
      continue;
    }
    CString part(piece.View().substr(2));
    double impedance = kDefaultImpedance;
    if (!part.IsEmpty()) {
      double factor = 1.0;
      const char last = part[part.GetLength() - 1];
      if (last == 'K' || last == 'k') {
        part.TrimRight("Kk");
        factor = 1000.0;
      } else if (last == 'M' || last == 'm') {
        part.TrimRight("Mm");
        factor = 1e6;
      }
      double value = 0.0;
      impedance = ParseLeadingDecimal(part.View(), &value) ? value * factor : 0.0;
    }
    if (impedance == 0.0) {
      CString detail;
      detail.Format("Unexpected coupling mode '%s'.", piece.GetString());
      hr = ReportUnexpectedResponse(this, detail);
      break;
    }
    m_couplings.push_back({kind, impedance, piece});
  }
  return hr;
}

bool ZorvekScopeChannel::FindCoupling(const CString& text, CCouplingEntry& row) const {
  for (const CCouplingEntry& entry : m_couplings) {
    if (entry.m_text == text) {
      row = entry;
      return true;
    }
  }
  return false;
}

// ---------------------------------------------------------------- bandwidth limits

HRESULT ZorvekScopeChannel::LoadBandwidthLimits() {
  m_bandwidthLimits.clear();
  CString reply;
  HRESULT hr =
      PrintfQuery("VBS? 'return=app.Acquisition.%s.BandwidthLimit.Range'", reply, kReplyLength, m_physicalName);
  if (FAILED(hr)) return hr;

  hr = S_OK;
  const std::string_view text = reply.View();
  std::size_t pos = 0;
  while (pos <= text.size()) {
    const std::size_t comma = text.find(',', pos);
    const std::size_t end = comma == std::string_view::npos ? text.size() : comma;
    const CString piece(text.substr(pos, end - pos));
    if (piece.IsEmpty()) break;
    if (piece.CompareNoCase("Full") != 0 && piece.CompareNoCase("Raw") != 0) {
      double frequency = 0.0;
      hr = ParseFrequency(piece, &frequency);
      if (FAILED(hr)) break;
      m_bandwidthLimits.insert_or_assign(frequency, piece);
    }
    if (comma == std::string_view::npos) break;
    pos = comma + 1;
  }
  return hr;
}

HRESULT ZorvekScopeChannel::ParseFrequency(const CString& text, double* value) {
  *value = 0.0;
  const std::string_view whole = text.View();
  const std::size_t split = whole.size() >= 3 ? whole.size() - 3 : 0;
  double number = 0.0;
  if (!ParseLeadingDecimal(whole.substr(0, split), &number)) return ReportUnexpectedResponse(this, CString());

  const CString unit(whole.substr(split));
  double factor = 0.0;
  if (unit.CompareNoCase("KHz") == 0) {
    factor = 1000.0;
  } else if (unit.CompareNoCase("MHz") == 0) {
    factor = 1e6;
  } else if (unit.CompareNoCase("GHz") == 0) {
    factor = 1e9;
  } else {
    return ReportUnexpectedResponse(this, CString());
  }
  *value = number * factor;
  return S_OK;
}

HRESULT ZorvekScopeChannel::IsProbeAttenuationReadOnly(bool* readOnly) {
  *readOnly = false;
  CString reply;
  const HRESULT hr =
      PrintfQuery("VBS? 'return=app.Acquisition.%s.ProbeAttenuation.IsReadOnly'", reply, kReplyLength, m_physicalName);
  if (FAILED(hr)) return hr;
  reply.Trim();
  if (reply == "0") return hr;
  if (reply == "1") {
    *readOnly = true;
    return hr;
  }
  return ReportUnexpectedResponse(this, CString());
}

OBJECT_ENTRY_NON_CREATEABLE_EX_AUTO(CLSID_ZorvekScopeChannel, ZorvekScopeChannel)
