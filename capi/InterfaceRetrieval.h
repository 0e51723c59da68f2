// One interface of the session's driver per C call.
#pragma once

#include "capi/zvscope.h"
#include "platform/ComObject.h"

// Fetches the session's driver and asks it for the interface I; on success
// `out` holds one reference, which the caller releases when its call ends.
// Every failure is recorded (see GetDriverFromSession and HresultToViStatus).
//
// needSession false lets handle VI_NULL through: the interface then belongs
// to a new, uninitialised driver object that lives as long as `out` holds it,
// so that the identity the driver has from its construction can be read
// before any session exists. A non-zero handle is always the session's.
//
// Defined for the driver's interfaces that C calls use: IIviDriverIdentity,
// IIviDriverOperation, IIviDriverUtility, IIviScopeAcquisition,
// IIviScopeChannels, IIviScopeMeasurements, IIviScopeReferenceLevel,
// IIviScopeTrigger and its six trigger-type interfaces, IZorvekScope and
// IZorvekScopeDirectIO.
template <class I>
ViStatus GetSessionInterface(ViSession vi, CComPtr<I>& out, bool needSession = true);
