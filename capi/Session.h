// The C session: one COM driver object per IVI-C session, initialised before
// the session exists and kept in the process's global interface table, whose
// cookie is the session's data pointer. The table holds the only lasting
// reference to the driver; every C call takes a reference of its own for the
// length of the call.
//
// COM per calling thread: every path into COM first joins the calling thread
// to the multithreaded apartment, unless it belongs to an apartment already
// (a single-threaded one stays as it is). A thread that the C interface
// joined stays joined for the rest of its life.
#pragma once

#include "capi/zvscope.h"
#include "platform/ComTypes.h"

struct IIviDriver;

// Makes sure the calling thread can use COM; S_OK, or the failure of
// CoInitializeEx.
HRESULT EnsureComInitialized();

// A new, uninitialised driver object (its IUnknown, one reference for the
// caller); *ppDriver is null on failure.
HRESULT CreateDriverObject(IUnknown** ppDriver);

namespace zv {
// ZVSCOPE_ERROR_GENERAL_FAILURE with a text naming `hr`, recorded on the
// calling thread's record: no driver object could be created.
ViStatus RecordDriverNotCreated(HRESULT hr);
}  // namespace zv

// The body of zvscope_init and zvscope_InitWithOptions: creates a driver,
// initialises it and binds it to a new session. On failure *vi is VI_NULL and
// the text is on the calling thread's record (VI_NULL).
ViStatus InitializeSession(ViConstRsrc resourceName, ViBoolean idQuery, ViBoolean reset, ViConstString optionString,
                           ViSession* vi);

// Binds an initialised driver to a new session: *vi receives its handle. A
// failure leaves nothing behind: the driver is closed, the registration and
// the session are taken back, *vi is VI_NULL and the text is on the calling
// thread's record.
ViStatus RegisterDriverInSession(IIviDriver* driver, ViSession* vi);

// The session's driver (one reference for the caller), fetched while the
// session lock is held. Every failure is recorded: on the session, or on the
// calling thread's record when the handle names no session.
ViStatus GetDriverFromSession(ViSession vi, IUnknown** ppDriver);

// The body of zvscope_close: Close on the driver and, whatever Close
// returned, the session taken down. Close's status wins over the take-down's.
// Texts go to the calling thread's record, as the session is gone afterwards.
ViStatus CloseSession(ViSession vi);
