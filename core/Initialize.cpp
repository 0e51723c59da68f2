// Initialize and Close of a driver session, and the steps Initialize is built
// from: opening and closing the I/O session and the identification query.
//
// Initialize gathers the configuration, starts the trace, opens the I/O
// session, identifies the instrument, builds the node tree and optionally
// resets the instrument through the driver's own IIviDriverUtility. When the
// configuration, the trace start or the opening of the session fails, the
// driver stays uninitialised. When a step after the session was opened fails
// (or throws), everything that Initialize set up is taken down again before
// the failure is returned: the session is closed, the node tree is torn down
// (so no reference cycle between the driver and its children is left) and a
// trace file this Initialize opened is closed, so that the next Initialize
// starts afresh. The thread's error object stays the one of the failure.
#include <functional>
#include <utility>

#include "core/CacheEntry.h"
#include "core/Driver.h"
#include "core/IErrorReporter.h"
#include "core/MessageTable.h"
#include "core/RepCap.h"
#include "core/TraceLog.h"
#include "io/IIoSession.h"
#include "platform/ComRuntime.h"

namespace {

// Keeps the calling thread's COM error object across clean-up work that might
// replace it, and puts it back when the scope ends.
class ErrorObjectKeeper {
 public:
  ErrorObjectKeeper() noexcept { GetErrorInfo(0, &m_info.p); }
  ~ErrorObjectKeeper() { SetErrorInfo(0, m_info); }
  ErrorObjectKeeper(const ErrorObjectKeeper&) = delete;
  ErrorObjectKeeper& operator=(const ErrorObjectKeeper&) = delete;

 private:
  CComPtr<IErrorInfo> m_info;
};

// Splits an identification reply into its first four fields: tokens between
// commas, where runs of commas and commas at the start separate only once, so
// that empty fields are skipped; each token is trimmed of white space.
void SplitIdentification(const CString& reply, CString fields[4]) {
  int position = 0;
  for (int i = 0; i < 4; ++i) {
    fields[i] = position >= 0 ? reply.Tokenize(",", position) : CString();
    fields[i].Trim();
  }
}

}  // namespace

HRESULT CDriver::ReportWith(DWORD messageId, const std::function<HRESULT(IErrorReporter&)>& report) {
  return zv::ReportThrough(this, messageId, report);
}

// ---------------------------------------------------------------- Initialize

HRESULT CDriver::Initialize(BSTR resourceName, VARIANT_BOOL idQuery, VARIANT_BOOL reset, BSTR optionString) {
  if (resourceName == nullptr) return ReportInvalidValue(CString("Initialize"), CString("ResourceName"), LONG{0});
  if (m_initialized) {
    return ReportWith(zv::msg::kAlreadyInitialized,
                      [](IErrorReporter& r) { return r.ReportAlreadyInitialized(CString()); });
  }
  m_idQueryFlag = idQuery != VARIANT_FALSE;
  m_resetFlag = reset != VARIANT_FALSE;

  HRESULT hr = LoadConfiguration(resourceName, optionString);
  if (FAILED(hr)) return hr;
  if (m_interchangeCheck && !m_driverDescription.m_interchangeCheckSupported) {
    return ReportWith(zv::msg::kBadOptionValue, [](IErrorReporter& r) {
      return r.ReportBadOptionValue(CString("True"), CString("Interchange checking is not supported by the driver."));
    });
  }
  hr = StartTracing();
  if (FAILED(hr)) return hr;

  bool sessionOpened = false;
  bool treeInitialized = false;
  try {
    hr = OpenIo();
    if (SUCCEEDED(hr)) {
      sessionOpened = true;
      m_initialized = true;
      hr = QueryInstrumentIdentity();
      if (SUCCEEDED(hr) && m_idQueryFlag && !IsModelSupported()) {
        const CString detail = "Unrecognized model: " + m_instrumentModel + ".";
        hr = ReportWith(zv::msg::kIdQueryFailed, [&](IErrorReporter& r) { return r.ReportIdQueryFailed(detail); });
      }
      if (SUCCEEDED(hr)) {
        hr = InitializeNodeTree();
        treeInitialized = SUCCEEDED(hr);
      }
      if (SUCCEEDED(hr) && m_resetFlag) hr = ResetThroughOwnInterface();
    }
  } catch (...) {
    hr = zv::HresultOfCurrentException();
  }
  if (FAILED(hr)) UndoFailedInitialize(sessionOpened, treeInitialized);
  return hr;
}

HRESULT CDriver::ResetThroughOwnInterface() {
  CComPtr<IIviDriverUtility> utility;
  HRESULT hr = QueryInterface(IID_IIviDriverUtility, reinterpret_cast<void**>(&utility.p));
  if (SUCCEEDED(hr) && utility) hr = utility->Reset();
  else if (SUCCEEDED(hr)) hr = E_NOINTERFACE;
  utility.Release();
  if (FAILED(hr)) {
    hr = ReportWith(zv::msg::kResetFailed, [](IErrorReporter& r) { return r.ReportResetFailed(CString()); });
  }
  return hr;
}

void CDriver::UndoFailedInitialize(bool sessionOpened, bool treeInitialized) noexcept {
  ErrorObjectKeeper keeper;
  // Each step is tried on its own: one that fails or throws does not keep
  // the others from running, and the failure of Initialize stands.
  const auto attempt = [](const auto& step) noexcept {
    try {
      step();
    } catch (...) {
    }
  };
  if (sessionOpened) attempt([&] { CloseIo(); });  // the result is not used
  m_initialized = false;
  // A tree whose hooks all ran is closed as Close would; a tree still half
  // built is only taken down. Either way no child keeps the driver alive.
  attempt([&] {
    if (treeInitialized) CloseNodeTree();
    else DestroyNodeTree();
  });
  // The trace file this Initialize opened is finished now: no record of the
  // failed session is left to close it.
  attempt([&] {
    if (m_pTraceLog != nullptr) m_pTraceLog->Close();
  });
}

// ---------------------------------------------------------------- Close

HRESULT CDriver::Close() {
  if (!m_initialized) {
    return ReportWith(zv::msg::kNotInitialized, [](IErrorReporter& r) { return r.ReportNotInitialized(CString()); });
  }
  ClosePersonalities();
  // The file closes when the trace record of this Close call completes.
  if (m_pTraceLog != nullptr) m_pTraceLog->m_closeRequested = true;
  CloseIo();  // a failure to close the session is not reported
  m_cacheEntries.clear();
  m_initialized = false;
  return CloseNodeTree();
}

// ---------------------------------------------------------------- I/O session and identification

HRESULT CDriver::OpenIo() {
  if (m_simulate) return S_OK;
  IIoSession* session = GetIoSession();
  if (session == nullptr) {
    return ReportWith(zv::msg::kNotInitialized, [](IErrorReporter& r) { return r.ReportNotInitialized(CString()); });
  }
  const HRESULT hr = session->Open(m_resourceDescriptor, static_cast<IInstrErrorPoller*>(this), GetErrorReporter(),
                                   static_cast<IEnumFormatter*>(this));
  if (hr == zv::GetMessageHresult(zv::msg::kResourceUnknown)) {
    const CString detail = "Resource descriptor = " + m_resourceDescriptor + ".";
    return ReportWith(zv::msg::kResourceUnknown, [&](IErrorReporter& r) { return r.ReportResourceUnknown(detail); });
  }
  return hr;
}

HRESULT CDriver::CloseIo() {
  IIoSession* session = GetIoSession();
  return session != nullptr ? session->Close() : S_OK;
}

HRESULT CDriver::QueryInstrumentIdentity() {
  if (m_simulate) return S_OK;
  IIoSession* session = GetIoSession();
  if (session == nullptr) {
    return ReportWith(zv::msg::kNotInitialized, [](IErrorReporter& r) { return r.ReportNotInitialized(CString()); });
  }
  CString reply;
  const HRESULT hr = session->QueryString(CString("*IDN?"), reply, -2);
  if (FAILED(hr)) return hr;

  CString fields[4];
  SplitIdentification(reply, fields);
  m_identificationReply = std::move(reply);
  m_instrumentManufacturer = std::move(fields[0]);
  m_instrumentModel = std::move(fields[1]);  // also when empty: the instrument's answer wins
  m_serialNumber = std::move(fields[2]);
  m_firmwareRevision = std::move(fields[3]);
  return hr;
}
