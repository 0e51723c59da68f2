// CTraceLog: the driver's XML trace log. Every driver object owns one; channel
// objects reach it through their root. Each traced COM call becomes one
// "Method" record in the file (CMethodTrace, core/MethodTrace.h), and each
// completed outermost record is also handed as text to the trace listeners:
// the COM classes registered in the trace-listener component category
// (CATID_ZorvekScopeTraceListener), called through IDispatch as
//   OnTraceEvent(ULONG processId, BSTR driverIdentifier, LONG kind, BSTR record)
// with kind 1.
//
// The file: 8-bit text, CR LF line ends, one TAB per nesting level, the root
// element "TraceRecords", an optional stylesheet instruction. Every text that
// goes into it is escaped (see zv::AppendXmlEscaped), so no value can break
// the markup. One file belongs to one log: a file that another open trace log
// (in this process or another) is writing is never opened a second time.
//
// The DriverSetup keys Trace, TraceName, TraceSizeMax, TraceArray,
// TraceArraySizeMax, TraceSaveInterval and TraceTransform write the public
// settings below directly; CDriver::StartTracing (run by Initialize) creates
// the listeners and opens the file; the driver's Close sets m_closeRequested,
// and the file is closed when the outermost record in progress completes.
//
// The log has no lock of its own: it is used under the lock of the driver
// tree that owns it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/CString.h"
#include "platform/ComObject.h"
#include "platform/ComTypes.h"
#include "platform/Windows.h"

class CMethodTraceParam;

// The state of the trace file.
enum TraceState : LONG {
  TraceOpen = 0,     // the file is open and takes records
  TraceNotOpen = 1,  // no file, or tracing switched off
  TraceStopped = 2,  // the file passed TraceSizeMax and takes no more records
};

namespace zv {

// Where the trace log takes its times and the thread identifier from. The
// system clock serves the driver; tests put in fixed values.
class TraceClock {
 public:
  virtual ~TraceClock() = default;
  // The local date and time with milliseconds.
  virtual void LocalTime(SYSTEMTIME& time) = 0;
  // Seconds since 1970-01-01 UTC.
  virtual std::int64_t Now() = 0;
  // The high-resolution counter and its counts per second.
  virtual std::uint64_t Counter() = 0;
  virtual std::uint64_t Frequency() = 0;
  virtual DWORD ThreadId() = 0;
};

// The operating system's clock (the counter's frequency is read once per process).
TraceClock& SystemTraceClock() noexcept;

// Appends text as the value of a double-quoted XML attribute: & < > and "
// become entity references; TAB, LF and CR, DEL and every byte from 0x80 up
// (ISO-8859-1 text) become character references (&#9; ... &#255;), so the file
// stays plain ASCII and well-formed whatever encoding a reader assumes; the
// other control characters, which XML 1.0 cannot carry at all, become the
// replacement character &#65533;.
void AppendXmlEscaped(std::string& out, std::string_view text);
std::string EscapeXml(std::string_view text);

}  // namespace zv

// The DataType text of a VARIANT type (by value or by reference): "Int32",
// "Double", "String", ...; with the array flag "[]" is appended. "(unknown)"
// (never with "[]") for every type without a name.
std::string VartypeName(VARTYPE type, bool array);

class CTraceLog {
 public:
  CTraceLog();
  ~CTraceLog();
  CTraceLog(const CTraceLog&) = delete;
  CTraceLog& operator=(const CTraceLog&) = delete;

  // ---------------------------------------------------------------- set-up
  // Releases the listeners of an earlier session, then creates one listener
  // per class of the trace-listener category that can be created and answers
  // IDispatch (the others are skipped). Fails only when the category manager
  // cannot be created or the category cannot be enumerated.
  HRESULT CreateListeners();
  // Builds the file name and opens the file with its header; state TraceOpen.
  // The default name (TraceName empty) is "<prefix>_<YYYY-MM-DD>_<hh-mm-ss>.xml"
  // in the current directory; when that file exists already, "_2", "_3", ...
  // go before ".xml", so a session never replaces an earlier trace. A given
  // TraceName gets ".xml" unless it ends with it (any case), is placed in the
  // current directory when relative, and replaces an existing file - unless
  // another trace log is writing that file, which gives
  // HRESULT_FROM_WIN32(ERROR_SHARING_VIOLATION). E_UNEXPECTED when a file is
  // open already; a failure leaves the state as it was.
  HRESULT OpenTraceFile();
  // Creates the file (with onlyNew, only when it does not exist yet:
  // HRESULT_FROM_WIN32(ERROR_FILE_EXISTS) otherwise) and writes the XML
  // declaration, the stylesheet instruction when the stylesheet exists, and the
  // root start tag, left open.
  HRESULT WriteTraceHeader(const CString& fileName, bool onlyNew = false);
  // The stylesheet of that name (".xslt" appended unless present) in the
  // stylesheet folder: <IVI root>/Components/<CompanyName of this module>, or
  // <IVI root>/Components/Thessalind when that does not exist.
  CString FindTraceStylesheet(const CString& name);

  // ---------------------------------------------------------------- element writer
  // Each returns S_OK; failures of the file writes are not reported. Nothing is
  // written while no file is open. With copy set (and while listeners exist)
  // the text also goes into the record buffer that FireTraceEvent hands out.
  HRESULT StartElement(const char* name, bool copy);
  // One attribute into the open start tag (nothing when no start tag is open);
  // the value is escaped. Always copied into the record buffer.
  HRESULT WriteAttribute(const char* name, std::string_view value);
  HRESULT EndElement(bool copy);

  // TraceNotOpen switches the file off: a file still open is closed (as Close
  // does) and S_OK returned, also when no file was open. Any other state:
  // E_UNEXPECTED while Trace is off or the state is TraceNotOpen, else the state
  // is stored.
  HRESULT SetState(TraceState state);

  // Hands the record buffer (from its first "<") to the listeners with kind 1,
  // then empties it. Always S_OK.
  HRESULT FireTraceEvent();
  // Calls "OnTraceEvent" on every listener, looking the name up each time; a
  // failing lookup or call is skipped. The thread's COM error object is the
  // same afterwards. Always S_OK.
  HRESULT NotifyListeners(LONG kind, const CString& text);
  // Ends every element still open (the root's end tag last), closes the file,
  // clears m_closeRequested and sets TraceNotOpen. Always S_OK.
  HRESULT Close();

  // ---------------------------------------------------------------- record writers (core/MethodTrace.cpp)
  // Attributes Name, Direction and the value of one parameter.
  HRESULT WriteParameter(const CMethodTraceParam& param);
  // The caller's array as it is now, else the held array, else the VARIANT.
  HRESULT WriteParameterValue(const CMethodTraceParam& param);
  // Attributes Value and DataType of a VARIANT (a by-reference VARIANT from the
  // variable it points at).
  HRESULT WriteVariant(const VARIANT& value);
  // Attributes NumDims, DimSizes and DataType, then with TraceArray up to
  // TraceArraySizeMax "Element" children of a one-dimensional array.
  HRESULT WriteSafeArray(SAFEARRAY* array);
  // The periodic flush and size check, at most once per TraceSaveInterval
  // minutes: a file larger than TraceSizeMax stops taking records
  // (TraceStopped). The HRESULT of a failing flush or size read; E_UNEXPECTED
  // when the file is too large while tracing is switched off.
  HRESULT CheckSize();

  // ---------------------------------------------------------------- inspection
  bool IsFileOpen() const noexcept { return m_file.IsOpen(); }
  // The path of the file open now or last opened.
  const CString& GetFileName() const noexcept { return m_fileName; }
  // Elements open in the file, the root included.
  size_t GetOpenElementCount() const noexcept { return m_elements.size(); }
  size_t GetListenerCount() const noexcept { return m_listeners.size(); }
  DWORD GetProcessId() const noexcept { return m_processId; }
  // Changes whenever a file is opened or closed: a record begun in one file
  // is never completed in another.
  std::uint64_t GetFileGeneration() const noexcept { return m_fileGeneration; }

  zv::TraceClock& Clock() const noexcept { return *m_clock; }
  // Null restores the system clock. The clock must outlive its use.
  void SetClock(zv::TraceClock* clock) noexcept { m_clock = clock != nullptr ? clock : &zv::SystemTraceClock(); }

  // ---------------------------------------------------------------- settings (DriverSetup, Close)
  // File name asked for by DriverSetup; empty: the default name.
  CString m_traceName;
  // The driver's Identifier, taken at each StartTracing: begins the default
  // file name and is passed to the listeners.
  CString m_filePrefix;
  // Stylesheet asked for by DriverSetup; replaced by the resolved path when the
  // file is opened.
  CString m_traceTransform;
  // Set by the driver's Close: the file is closed when the outermost record
  // in progress completes.
  bool m_closeRequested = false;
  // Seconds since 1970 of the last periodic check; 0 makes the first completed
  // record run it.
  std::int64_t m_lastCheckTime = 0;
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

 private:
  struct OpenElement {
    std::string name;
    bool hasChildren = false;
  };

  // Writes text to the file (results ignored) and, with copy while listeners
  // exist, into the record buffer.
  void Put(std::string_view text, bool copy);
  HRESULT CreateTraceFile(const std::string& path, bool onlyNew);
  HRESULT WriteArrayElements(SAFEARRAY* array, VARTYPE type);

  zv::TraceClock* m_clock;
  DWORD m_processId = 0;
  CString m_fileName;
  zv::File m_file;
  std::uint64_t m_fileGeneration = 0;
  std::string m_recordBuffer;
  // The open elements, innermost last; its size is the nesting depth.
  std::vector<OpenElement> m_elements;
  // The innermost start tag still takes attributes (no ">" written yet).
  bool m_startTagOpen = false;
  std::vector<CComPtr<IDispatch>> m_listeners;
};
