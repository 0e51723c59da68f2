// The bodies of the IVI inherent interfaces of the driver object
// (IIviDriver, IIviComponentIdentity, IIviDriverOperation, IIviDriverIdentity,
// IIviDriverUtility). Their COM entries have taken the object lock, pushed the
// call context and checked the arguments; nearly every body hands the call to
// the framework's operation of the same name. The driver adds its own Reset
// and ResetWithDefaults: after the framework's reset the instrument is put in
// its default setup and the capabilities are detected again. ErrorQuery's body
// is with the status poll.
#include "scope/ZorvekScope.h"

// ---------------------------------------------------------------- IIviDriver

HRESULT ZorvekScope::IIviDriver_get_DriverOperationImpl(IIviDriverOperation** val) {
  return QueryInterface(IID_IIviDriverOperation, reinterpret_cast<void**>(val));
}

HRESULT ZorvekScope::IIviDriver_get_IdentityImpl(IIviDriverIdentity** val) {
  return QueryInterface(IID_IIviDriverIdentity, reinterpret_cast<void**>(val));
}

HRESULT ZorvekScope::IIviDriver_get_UtilityImpl(IIviDriverUtility** val) {
  return QueryInterface(IID_IIviDriverUtility, reinterpret_cast<void**>(val));
}

HRESULT ZorvekScope::IIviDriver_InitializeImpl(BSTR ResourceName, VARIANT_BOOL IdQuery, VARIANT_BOOL Reset,
                                               BSTR OptionString) {
  return CDriver::Initialize(ResourceName, IdQuery, Reset, OptionString);
}

HRESULT ZorvekScope::IIviDriver_get_InitializedImpl(VARIANT_BOOL* val) { return CDriver::get_Initialized(val); }

HRESULT ZorvekScope::IIviDriver_CloseImpl() { return CDriver::Close(); }

// ---------------------------------------------------------------- IIviComponentIdentity

HRESULT ZorvekScope::IIviComponentIdentity_get_DescriptionImpl(BSTR* val) { return CDriver::get_Description(val); }

HRESULT ZorvekScope::IIviComponentIdentity_get_RevisionImpl(BSTR* val) { return CDriver::get_Revision(val); }

HRESULT ZorvekScope::IIviComponentIdentity_get_VendorImpl(BSTR* val) { return CDriver::get_Vendor(val); }

// ---------------------------------------------------------------- IIviDriverOperation

HRESULT ZorvekScope::IIviDriverOperation_get_LogicalNameImpl(BSTR* val) { return CDriver::get_LogicalName(val); }

HRESULT ZorvekScope::IIviDriverOperation_get_IoResourceDescriptorImpl(BSTR* val) {
  return CDriver::get_IoResourceDescriptor(val);
}

HRESULT ZorvekScope::IIviDriverOperation_get_CacheImpl(VARIANT_BOOL* val) { return CDriver::get_Cache(val); }

// Switching the cache off forgets every cached attribute.
HRESULT ZorvekScope::IIviDriverOperation_put_CacheImpl(VARIANT_BOOL val) { return CDriver::put_Cache(val); }

HRESULT ZorvekScope::IIviDriverOperation_get_InterchangeCheckImpl(VARIANT_BOOL* val) {
  return CDriver::get_InterchangeCheck(val);
}

HRESULT ZorvekScope::IIviDriverOperation_put_InterchangeCheckImpl(VARIANT_BOOL val) {
  return CDriver::put_InterchangeCheck(val);
}

HRESULT ZorvekScope::IIviDriverOperation_get_QueryInstrumentStatusImpl(VARIANT_BOOL* val) {
  return CDriver::get_QueryInstrumentStatus(val);
}

HRESULT ZorvekScope::IIviDriverOperation_put_QueryInstrumentStatusImpl(VARIANT_BOOL val) {
  return CDriver::put_QueryInstrumentStatus(val);
}

HRESULT ZorvekScope::IIviDriverOperation_get_RangeCheckImpl(VARIANT_BOOL* val) { return CDriver::get_RangeCheck(val); }

HRESULT ZorvekScope::IIviDriverOperation_put_RangeCheckImpl(VARIANT_BOOL val) { return CDriver::put_RangeCheck(val); }

HRESULT ZorvekScope::IIviDriverOperation_get_RecordCoercionsImpl(VARIANT_BOOL* val) {
  return CDriver::get_RecordCoercions(val);
}

HRESULT ZorvekScope::IIviDriverOperation_put_RecordCoercionsImpl(VARIANT_BOOL val) {
  return CDriver::put_RecordCoercions(val);
}

HRESULT ZorvekScope::IIviDriverOperation_get_SimulateImpl(VARIANT_BOOL* val) { return CDriver::get_Simulate(val); }

HRESULT ZorvekScope::IIviDriverOperation_put_SimulateImpl(VARIANT_BOOL val) { return CDriver::put_Simulate(val); }

HRESULT ZorvekScope::IIviDriverOperation_get_DriverSetupImpl(BSTR* val) { return CDriver::get_DriverSetup(val); }

HRESULT ZorvekScope::IIviDriverOperation_InvalidateAllAttributesImpl() { return CDriver::InvalidateAllAttributes(); }

HRESULT ZorvekScope::IIviDriverOperation_ClearInterchangeWarningsImpl() { return CDriver::ClearInterchangeWarnings(); }

HRESULT ZorvekScope::IIviDriverOperation_GetNextInterchangeWarningImpl(BSTR* val) {
  return CDriver::GetNextInterchangeWarning(val);
}

HRESULT ZorvekScope::IIviDriverOperation_ResetInterchangeCheckImpl() { return CDriver::ResetInterchangeCheck(); }

HRESULT ZorvekScope::IIviDriverOperation_GetNextCoercionRecordImpl(BSTR* val) {
  return CDriver::GetNextCoercionRecord(val);
}

// ---------------------------------------------------------------- IIviDriverIdentity

HRESULT ZorvekScope::IIviDriverIdentity_get_InstrumentManufacturerImpl(BSTR* val) {
  return CDriver::get_InstrumentManufacturer(val);
}

HRESULT ZorvekScope::IIviDriverIdentity_get_InstrumentModelImpl(BSTR* val) { return CDriver::get_InstrumentModel(val); }

HRESULT ZorvekScope::IIviDriverIdentity_get_InstrumentFirmwareRevisionImpl(BSTR* val) {
  return CDriver::get_InstrumentFirmwareRevision(val);
}

HRESULT ZorvekScope::IIviDriverIdentity_get_IdentifierImpl(BSTR* val) { return CDriver::get_Identifier(val); }

HRESULT ZorvekScope::IIviDriverIdentity_get_SupportedInstrumentModelsImpl(BSTR* val) {
  return CDriver::get_SupportedInstrumentModels(val);
}

HRESULT ZorvekScope::IIviDriverIdentity_get_SpecificationMajorVersionImpl(LONG* val) {
  return CDriver::get_SpecificationMajorVersion(val);
}

HRESULT ZorvekScope::IIviDriverIdentity_get_SpecificationMinorVersionImpl(LONG* val) {
  return CDriver::get_SpecificationMinorVersion(val);
}

HRESULT ZorvekScope::IIviDriverIdentity_get_GroupCapabilitiesImpl(BSTR* val) {
  return CDriver::get_GroupCapabilities(val);
}

// ---------------------------------------------------------------- IIviDriverUtility

HRESULT ZorvekScope::IIviDriverUtility_UnlockObjectImpl() { return CDriver::UnlockObject(); }

HRESULT ZorvekScope::IIviDriverUtility_LockObjectImpl() { return CDriver::LockObject(); }

HRESULT ZorvekScope::IIviDriverUtility_SelfTestImpl(LONG* TestResult, BSTR* TestMessage) {
  return CDriver::SelfTest(TestResult, TestMessage);
}

HRESULT ZorvekScope::IIviDriverUtility_DisableImpl() { return CDriver::Disable(); }

namespace {

// The instrument's own default setup, sent after "*RST".
constexpr char kDefaultSetupCommand[] = "VBS 'app.SetToDefaultSetup'";

}  // namespace

// The framework's reset (with its remembered-state and cache reset), then the
// default setup and a new capability detection, each only after the step
// before succeeded. A simulated driver keeps everything as it is.
HRESULT ZorvekScope::IIviDriverUtility_ResetWithDefaultsImpl() {
  if (IsSimulating()) return S_OK;
  HRESULT hr = CDriver::ResetWithDefaults();
  if (SUCCEEDED(hr)) hr = WriteCommand(kDefaultSetupCommand, -2);
  if (SUCCEEDED(hr)) hr = DetectCapabilities();
  return hr;
}

HRESULT ZorvekScope::IIviDriverUtility_ResetImpl() {
  if (IsSimulating()) return S_OK;
  HRESULT hr = CDriver::Reset();
  if (SUCCEEDED(hr)) hr = WriteCommand(kDefaultSetupCommand, -2);
  if (SUCCEEDED(hr)) hr = DetectCapabilities();
  return hr;
}
