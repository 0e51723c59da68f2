/*
 * Hands a C call one interface of the driver behind a session: the driver comes from
 * GetDriverFromSession, or from a fresh CreateDriverObject when the handle is VI_NULL and
 * needSession is false, and the HRESULT of QueryInterface is converted and recorded by
 * HresultToViStatus.
 */
#include "capi/InterfaceRetrieval.h"

#include "capi/Session.h"
#include "capi/StatusMap.h"
#include "com/IviInterfaces.h"

template <class I>
ViStatus GetSessionInterface(ViSession vi, CComPtr<I>& out, bool needSession) {
  // Drops any reference `out` already held, so every early return leaves it null.
  out.Release();
  CComPtr<IUnknown> driver;
  if (needSession || vi != VI_NULL) {
    const ViStatus fetched = GetDriverFromSession(vi, &driver);
    if (fetched != VI_SUCCESS) return fetched;
  } else {
    const HRESULT created = CreateDriverObject(&driver);
    // A creation that succeeds without an object is recorded as E_POINTER.
    if (FAILED(created) || !driver) return zv::RecordDriverNotCreated(FAILED(created) ? created : E_POINTER);
  }
  const HRESULT hr = driver.QueryInterface(&out.p);
  const ViStatus status = HresultToViStatus(vi, hr);
  // Only an error empties `out`; a warning status keeps the interface.
  if (status < VI_SUCCESS) out.Release();
  return status;
}

// The template body exists only in this file, so each interface a C call needs must be
// instantiated here.
#define ZV_SESSION_INTERFACE(I) template ViStatus GetSessionInterface<I>(ViSession, CComPtr<I>&, bool);
ZV_SESSION_INTERFACE(IIviDriverIdentity)
ZV_SESSION_INTERFACE(IIviDriverOperation)
ZV_SESSION_INTERFACE(IIviDriverUtility)
ZV_SESSION_INTERFACE(IIviScopeAcquisition)
ZV_SESSION_INTERFACE(IIviScopeChannels)
ZV_SESSION_INTERFACE(IIviScopeMeasurements)
ZV_SESSION_INTERFACE(IIviScopeReferenceLevel)
ZV_SESSION_INTERFACE(IIviScopeTrigger)
ZV_SESSION_INTERFACE(IIviScopeTriggerAcLine)
ZV_SESSION_INTERFACE(IIviScopeTriggerEdge)
ZV_SESSION_INTERFACE(IIviScopeTriggerGlitch)
ZV_SESSION_INTERFACE(IIviScopeTriggerRunt)
ZV_SESSION_INTERFACE(IIviScopeTriggerTv)
ZV_SESSION_INTERFACE(IIviScopeTriggerWidth)
ZV_SESSION_INTERFACE(IZorvekScope)
ZV_SESSION_INTERFACE(IZorvekScopeDirectIO)
#undef ZV_SESSION_INTERFACE
