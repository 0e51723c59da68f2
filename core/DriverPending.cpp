// Temporary bodies of the CDriver operations that the Initialize/Close,
// inherent-capability and trace steps define. Each answers E_NOTIMPL (never
// success) so that a driver links and a call fails plainly until its step
// replaces it; the trace log factory gives no log yet.
#include "core/Driver.h"

// NewTraceLog gives no log, so a caller must treat null as "no log". DeleteTraceLog accepts any
// pointer, null included, and does nothing, so pairing it with NewTraceLog does no harm.
CTraceLog* zv::NewTraceLog() { return nullptr; }
void zv::DeleteTraceLog(CTraceLog* /*log*/) noexcept {}

// Like every body below, this answers E_NOTIMPL and never writes its out-parameters, so a caller
// must not read them after the failure.
HRESULT CDriver::PollInstrumentStatus() { return E_NOTIMPL; }

HRESULT CDriver::Close() { return E_NOTIMPL; }
// Initialize ignores its resource name, both flags and the option string. No session is ever
// opened, so get_Initialized and the property reads below fail too instead of reporting a state.
HRESULT CDriver::Initialize(BSTR, VARIANT_BOOL, VARIANT_BOOL, BSTR) { return E_NOTIMPL; }
HRESULT CDriver::get_Initialized(VARIANT_BOOL*) { return E_NOTIMPL; }
HRESULT CDriver::Disable() { return E_NOTIMPL; }
HRESULT CDriver::ErrorQuery(LONG*, BSTR*) { return E_NOTIMPL; }
HRESULT CDriver::LockObject() { return E_NOTIMPL; }
HRESULT CDriver::Reset() { return E_NOTIMPL; }
HRESULT CDriver::ResetWithDefaults() { return E_NOTIMPL; }
HRESULT CDriver::SelfTest(LONG*, BSTR*) { return E_NOTIMPL; }
HRESULT CDriver::UnlockObject() { return E_NOTIMPL; }
HRESULT CDriver::get_Description(BSTR*) { return E_NOTIMPL; }
HRESULT CDriver::get_Revision(BSTR*) { return E_NOTIMPL; }
HRESULT CDriver::get_Vendor(BSTR*) { return E_NOTIMPL; }
HRESULT CDriver::get_GroupCapabilities(BSTR*) { return E_NOTIMPL; }
HRESULT CDriver::get_Identifier(BSTR*) { return E_NOTIMPL; }
HRESULT CDriver::get_InstrumentFirmwareRevision(BSTR*) { return E_NOTIMPL; }
HRESULT CDriver::get_InstrumentManufacturer(BSTR*) { return E_NOTIMPL; }
HRESULT CDriver::get_InstrumentModel(BSTR*) { return E_NOTIMPL; }
HRESULT CDriver::get_SpecificationMajorVersion(LONG*) { return E_NOTIMPL; }
HRESULT CDriver::get_SpecificationMinorVersion(LONG*) { return E_NOTIMPL; }
HRESULT CDriver::get_SupportedInstrumentModels(BSTR*) { return E_NOTIMPL; }
HRESULT CDriver::get_LogicalName(BSTR*) { return E_NOTIMPL; }
HRESULT CDriver::get_IoResourceDescriptor(BSTR*) { return E_NOTIMPL; }
// Each put_ discards the value it is given, so the matching get_ can never reflect it; both
// directions of every pair fail.
HRESULT CDriver::get_Cache(VARIANT_BOOL*) { return E_NOTIMPL; }
HRESULT CDriver::put_Cache(VARIANT_BOOL) { return E_NOTIMPL; }
HRESULT CDriver::get_InterchangeCheck(VARIANT_BOOL*) { return E_NOTIMPL; }
HRESULT CDriver::put_InterchangeCheck(VARIANT_BOOL) { return E_NOTIMPL; }
HRESULT CDriver::get_QueryInstrumentStatus(VARIANT_BOOL*) { return E_NOTIMPL; }
HRESULT CDriver::put_QueryInstrumentStatus(VARIANT_BOOL) { return E_NOTIMPL; }
HRESULT CDriver::get_RangeCheck(VARIANT_BOOL*) { return E_NOTIMPL; }
HRESULT CDriver::put_RangeCheck(VARIANT_BOOL) { return E_NOTIMPL; }
HRESULT CDriver::get_RecordCoercions(VARIANT_BOOL*) { return E_NOTIMPL; }
HRESULT CDriver::put_RecordCoercions(VARIANT_BOOL) { return E_NOTIMPL; }
HRESULT CDriver::get_Simulate(VARIANT_BOOL*) { return E_NOTIMPL; }
HRESULT CDriver::put_Simulate(VARIANT_BOOL) { return E_NOTIMPL; }
HRESULT CDriver::get_DriverSetup(BSTR*) { return E_NOTIMPL; }
HRESULT CDriver::InvalidateAllAttributes() { return E_NOTIMPL; }
HRESULT CDriver::ClearInterchangeWarnings() { return E_NOTIMPL; }
HRESULT CDriver::GetNextInterchangeWarning(BSTR*) { return E_NOTIMPL; }
HRESULT CDriver::ResetInterchangeCheck() { return E_NOTIMPL; }
HRESULT CDriver::GetNextCoercionRecord(BSTR*) { return E_NOTIMPL; }
// Attaching to an existing session and reading the native handle both fail, so no handle value
// ever reaches the caller.
HRESULT CDriver::AttachToExistingCSession(LONG) { return E_NOTIMPL; }
HRESULT CDriver::get_NativeCHandle(LONG*) { return E_NOTIMPL; }
// These four take no arguments and fail alike, so a caller that chains them and stops on the first
// failure stops at the identity query.
HRESULT CDriver::QueryInstrumentIdentity() { return E_NOTIMPL; }
HRESULT CDriver::OpenIo() { return E_NOTIMPL; }
HRESULT CDriver::CloseIo() { return E_NOTIMPL; }
HRESULT CDriver::ApplyInitialSettings() { return E_NOTIMPL; }
