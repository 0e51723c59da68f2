#include "capi/Session.h"

#include <cstdint>
#include <cstdio>
#include <string_view>

#include "capi/CallGuard.h"
#include "capi/StatusMap.h"
#include "com/IviInterfaces.h"
#include "core/Guids.h"
#include "platform/ComBstr.h"
#include "platform/ComObject.h"
#include "platform/ComRuntime.h"
#include "platform/IviSession.h"

namespace {

constexpr std::string_view kComNotInitialized = "Could not initialize COM.";
constexpr std::string_view kNoGlobalInterfaceTable = "Could not access global interface table.";
constexpr std::string_view kNotRegistered = "Could not register IVI-COM driver pointer in global interface table.";
constexpr std::string_view kNotRetrieved = "Could not retrieve pointer to IVI-COM driver from global interface table.";
constexpr std::string_view kNotRevoked = "Could not remove IVI-COM driver pointer from global interface table.";
constexpr std::string_view kNullSessionPointer = "Parameter Vi is VI_NULL.";
constexpr std::string_view kNoIviDriver = "The IVI-COM driver object does not support IIviDriver.";
constexpr std::string_view kSessionNotCreated = "Could not create IVI session.";
constexpr std::string_view kCookieNotStored = "Could not store IVI-COM driver cookie in IVI session.";

// Set on a thread once CoInitializeEx answered S_OK there: the C interface
// joined the thread to the multithreaded apartment, and it stays joined.
thread_local bool t_comInitializedHere = false;

// A new reference to the process's global interface table.
HRESULT GetGlobalInterfaceTable(CComPtr<IGlobalInterfaceTable>& git) {
  return git.CoCreateInstance(CLSID_StdGlobalInterfaceTable, nullptr, CLSCTX_ALL);
}

// The session's data pointer holds the driver's 32-bit cookie, zero-extended.
ViAddr CookieToDataPtr(DWORD cookie) {
  return reinterpret_cast<ViAddr>(static_cast<std::uintptr_t>(cookie));
}
DWORD DataPtrToCookie(ViAddr data) {
  return static_cast<DWORD>(reinterpret_cast<std::uintptr_t>(data) & 0xFFFFFFFFu);
}

// A failed COM call may leave its error object on the thread. Where the C
// interface records a text of its own instead, the object goes, so that no
// later failure can pick it up as its own description.
void DropThreadErrorObject() { SetErrorInfo(0, nullptr); }

// The session lock, held while the driver is fetched from the session (and
// given back however the fetch ends). Handle VI_NULL has no lock.
class SessionUnlockGuard {
 public:
  explicit SessionUnlockGuard(ViSession vi)
      : m_vi(vi), m_locked(vi != VI_NULL && IviSession_Lock(vi, nullptr) == VI_SUCCESS) {}
  ~SessionUnlockGuard() {
    if (m_locked) IviSession_Unlock(m_vi, nullptr);
  }
  SessionUnlockGuard(const SessionUnlockGuard&) = delete;
  SessionUnlockGuard& operator=(const SessionUnlockGuard&) = delete;

 private:
  ViSession m_vi;
  bool m_locked;
};

// A status the C interface detected itself, with the text that goes with it.
struct Outcome {
  ViStatus status = VI_SUCCESS;
  std::string_view text;
};

// Takes a session down: revokes the driver's registration and disposes of
// the session, the latter in any case once the session is known. Records
// nothing; the caller decides which failure the client sees.
Outcome UnregisterDriverFromSession(ViSession vi) {
  ViAddr data = VI_NULL;
  const ViStatus known = IviSession_GetDataPtr(vi, &data);
  if (known != VI_SUCCESS) return {known, zv::kInvalidSessionText};

  Outcome revoked;
  CComPtr<IGlobalInterfaceTable> git;
  if (FAILED(GetGlobalInterfaceTable(git))) {
    revoked = {IVI_ERROR_CANNOT_RECOVER, kNoGlobalInterfaceTable};
  } else if (FAILED(git->RevokeInterfaceFromGlobal(DataPtrToCookie(data)))) {
    revoked = {IVI_ERROR_CANNOT_RECOVER, kNotRevoked};
  }
  const ViStatus disposed = IviSession_Dispose(vi);
  if (revoked.status != VI_SUCCESS) return revoked;
  return {disposed, disposed != VI_SUCCESS ? zv::kInvalidSessionText : std::string_view()};
}

// Undoes a registration that failed part-way: the driver is closed (it was
// initialised), the registration revoked and the new session disposed. The
// failure is recorded on the calling thread's record, as no session is left.
ViStatus AbandonRegistration(IIviDriver* driver, ViSession handle, IGlobalInterfaceTable* git, DWORD cookie,
                             Outcome failure) {
  if (git != nullptr && cookie != 0) git->RevokeInterfaceFromGlobal(cookie);
  driver->Close();
  DropThreadErrorObject();
  if (handle != VI_NULL) IviSession_Dispose(handle);
  return zv::RecordError(VI_NULL, failure.status, failure.text);
}

VARIANT_BOOL ToVariantBool(ViBoolean value) { return value != VI_FALSE ? VARIANT_TRUE : VARIANT_FALSE; }

}  // namespace

ViStatus zv::RecordDriverNotCreated(HRESULT hr) {
  DropThreadErrorObject();
  char text[96];
  std::snprintf(text, sizeof text, "Could not create IVI-COM driver object (HRESULT 0x%08X).",
                static_cast<unsigned>(hr));
  return RecordError(VI_NULL, ZVSCOPE_ERROR_GENERAL_FAILURE, text);
}

// ---------------------------------------------------------------- COM per thread
HRESULT EnsureComInitialized() {
  if (t_comInitializedHere) return S_OK;
  const HRESULT hr = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  if (hr == S_OK) {
    t_comInitializedHere = true;
    return S_OK;
  }
  if (hr == S_FALSE) {
    // The thread joined the multithreaded apartment itself: balance our call.
    CoUninitialize();
    return S_OK;
  }
  // A single-threaded apartment keeps its thread.
  if (hr == RPC_E_CHANGED_MODE) return S_OK;
  return hr;
}

HRESULT CreateDriverObject(IUnknown** ppDriver) {
  *ppDriver = nullptr;
  const HRESULT hr = EnsureComInitialized();
  if (FAILED(hr)) return hr;
  return CoCreateInstance(CLSID_ZorvekScope, nullptr, CLSCTX_ALL, IID_IUnknown, reinterpret_cast<void**>(ppDriver));
}

// ---------------------------------------------------------------- session life cycle
ViStatus InitializeSession(ViConstRsrc resourceName, ViBoolean idQuery, ViBoolean reset, ViConstString optionString,
                           ViSession* vi) {
  if (vi == nullptr) return zv::RecordError(VI_NULL, IVI_ERROR_NULL_POINTER, kNullSessionPointer);
  *vi = VI_NULL;

  if (FAILED(EnsureComInitialized())) {
    return zv::RecordError(VI_NULL, ZVSCOPE_ERROR_GENERAL_FAILURE, kComNotInitialized);
  }
  CComPtr<IUnknown> object;
  const HRESULT created = CreateDriverObject(&object);
  if (FAILED(created) || !object) return zv::RecordDriverNotCreated(FAILED(created) ? created : E_POINTER);
  CComPtr<IIviDriver> driver;
  if (FAILED(object.QueryInterface(&driver)) || !driver) {
    DropThreadErrorObject();
    return zv::RecordError(VI_NULL, ZVSCOPE_ERROR_GENERAL_FAILURE, kNoIviDriver);
  }

  // A null text passes as a null COM string, which the driver reads as "".
  CComBSTR resource(resourceName);
  CComBSTR options(optionString);
  const HRESULT hr = driver->Initialize(resource, ToVariantBool(idQuery), ToVariantBool(reset), options);
  if (FAILED(hr)) {
    // No session: the text belongs to the thread, and the driver goes with
    // the last reference.
    return HresultToViStatus(VI_NULL, hr);
  }
  const ViStatus registered = RegisterDriverInSession(driver, vi);
  if (registered != VI_SUCCESS) return registered;
  // S_OK, or a warning of Initialize recorded on the new session.
  return HresultToViStatus(*vi, hr);
}

ViStatus RegisterDriverInSession(IIviDriver* driver, ViSession* vi) {
  *vi = VI_NULL;
  ViSession handle = VI_NULL;
  const ViStatus created = IviSession_New(&handle);
  if (created != VI_SUCCESS) return AbandonRegistration(driver, VI_NULL, nullptr, 0, {created, kSessionNotCreated});

  CComPtr<IGlobalInterfaceTable> git;
  if (FAILED(GetGlobalInterfaceTable(git))) {
    return AbandonRegistration(driver, handle, nullptr, 0, {IVI_ERROR_CANNOT_RECOVER, kNoGlobalInterfaceTable});
  }
  DWORD cookie = 0;
  if (FAILED(git->RegisterInterfaceInGlobal(driver, IID_IUnknown, &cookie))) {
    return AbandonRegistration(driver, handle, git, 0, {IVI_ERROR_CANNOT_RECOVER, kNotRegistered});
  }
  const ViStatus stored = IviSession_SetDataPtr(handle, CookieToDataPtr(cookie));
  if (stored != VI_SUCCESS) return AbandonRegistration(driver, handle, git, cookie, {stored, kCookieNotStored});
  *vi = handle;
  return VI_SUCCESS;
}

ViStatus GetDriverFromSession(ViSession vi, IUnknown** ppDriver) {
  *ppDriver = nullptr;
  SessionUnlockGuard lock(vi);
  if (FAILED(EnsureComInitialized())) return zv::RecordError(vi, IVI_ERROR_CANNOT_RECOVER, kComNotInitialized);
  ViAddr data = VI_NULL;
  const ViStatus known = IviSession_GetDataPtr(vi, &data);
  if (known != VI_SUCCESS) return zv::RecordError(vi, known, zv::kInvalidSessionText);
  CComPtr<IGlobalInterfaceTable> git;
  if (FAILED(GetGlobalInterfaceTable(git))) {
    return zv::RecordError(vi, IVI_ERROR_CANNOT_RECOVER, kNoGlobalInterfaceTable);
  }
  const HRESULT hr = git->GetInterfaceFromGlobal(DataPtrToCookie(data), IID_IUnknown, reinterpret_cast<void**>(ppDriver));
  if (FAILED(hr) || *ppDriver == nullptr) {
    if (*ppDriver != nullptr) (*ppDriver)->Release();
    *ppDriver = nullptr;
    return zv::RecordError(vi, IVI_ERROR_CANNOT_RECOVER, kNotRetrieved);
  }
  return VI_SUCCESS;
}

// The driver object goes with the last reference, which `object` and
// `driver` hold once the registration is revoked.
ViStatus CloseSession(ViSession vi) {
  CComPtr<IUnknown> object;
  const ViStatus fetched = GetDriverFromSession(vi, &object);
  if (fetched != VI_SUCCESS) return fetched;

  CComPtr<IIviDriver> driver;
  HRESULT hr = object.QueryInterface(&driver);
  if (SUCCEEDED(hr)) hr = driver->Close();
  // The session's record goes with the session: a failure of Close is put on
  // the calling thread's record too (SetError writes both when the thread's
  // holds no error).
  if (FAILED(hr)) IviSession_ClearError(VI_NULL);
  const ViStatus closed = HresultToViStatus(vi, hr);

  const Outcome unregistered = UnregisterDriverFromSession(vi);
  if (closed != VI_SUCCESS) return closed;
  if (unregistered.status != VI_SUCCESS) {
    return zv::RecordError(VI_NULL, unregistered.status, unregistered.text);
  }
  return VI_SUCCESS;
}

// ---------------------------------------------------------------- exports
ViStatus zvscope_init(ViConstRsrc ResourceName, ViBoolean IdQuery, ViBoolean Reset, ViSession* Vi) {
  return zv::GuardedCall(VI_NULL, [&] { return InitializeSession(ResourceName, IdQuery, Reset, "", Vi); });
}

ViStatus zvscope_InitWithOptions(ViConstRsrc ResourceName, ViBoolean IdQuery, ViBoolean Reset,
                                 ViConstString OptionString, ViSession* Vi) {
  return zv::GuardedCall(VI_NULL,
                         [&] { return InitializeSession(ResourceName, IdQuery, Reset, OptionString, Vi); });
}

ViStatus zvscope_close(ViSession Vi) {
  return zv::GuardedCall(Vi, [&] { return CloseSession(Vi); });
}
