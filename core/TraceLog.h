// CTraceLog: the driver's XML trace log. This first part holds the settings
// that the DriverSetup keys Trace, TraceName, TraceSizeMax, TraceArray,
// TraceArraySizeMax, TraceSaveInterval and TraceTransform write, and the
// trace state they are checked against. The file, the element writer and the
// listeners come with the trace log's own step, which extends this class.
#pragma once

#include "platform/CString.h"
#include "platform/ComTypes.h"

// The state of the trace file.
enum TraceState : LONG {
  TraceOpen = 0,     // the file is open and takes records
  TraceNotOpen = 1,  // no file, or tracing switched off
  TraceStopped = 2,  // the file passed TraceSizeMax and takes no more records
};

class CTraceLog {
 public:
  // E_UNEXPECTED while tracing is off or no file is open (TraceNotOpen);
  // otherwise stores the state.
  HRESULT SetState(TraceState state) {
    if (!m_trace || m_state == TraceNotOpen) return E_UNEXPECTED;
    m_state = state;
    return S_OK;
  }

  // File name asked for by DriverSetup; empty: the default name.
  CString m_traceName;
  // Stylesheet asked for by DriverSetup.
  CString m_traceTransform;
  TraceState m_state = TraceNotOpen;
  // Tracing to the file is wanted.
  bool m_trace = false;
  // Size in bytes above which the log takes no more records.
  LONG m_traceSizeMax = 1000000;
  // Array elements are written, at most m_traceArraySizeMax of them.
  bool m_traceArray = false;
  LONG m_traceArraySizeMax = 10;
  // Minutes between the periodic flushes and size checks.
  LONG m_traceSaveInterval = 1;
};
