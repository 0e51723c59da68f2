// The driver class's life cycle: construction, final construction and
// release, the identity block, the framework hooks (initialise, close, open
// the session, forget the remembered state), the child-descriptor table, the
// simulated physical names and the model check. Entered into the module's
// object map as the creatable class CLSID_ZorvekScope.
#include "scope/ZorvekScope.h"

#include <memory>
#include <new>

#include "core/EnumCommand.h"
#include "scope/ZorvekScopeChannel.h"

namespace {

// Time-outs of SelfTest, Disable and the resets: first the identity block's,
// then the driver's own once final construction runs its hook.
constexpr LONG kInitialTimeout = 2000;
constexpr LONG kDriverTimeout = 30000;
constexpr ULONG kCoercionRecordCapacity = 1000;

// The channel objects of a simulated session, in creation order.
constexpr const char* kSimulatedPhysicalNames[] = {"C1", "C2", "C3", "C4", "C5", "C6", "C7", "C8", "F1", "F2",
                                                   "F3", "F4", "M1", "M2", "M3", "M4", "Z1", "Z2", "Z3", "Z4"};

// Buckets of the measurement-parameter set.
constexpr std::size_t kMeasurementParameterBuckets = 17;

}  // namespace

ZorvekScope::ZorvekScope() : m_measurementParameters(kMeasurementParameterBuckets) {}

ZorvekScope::~ZorvekScope() = default;

// ---------------------------------------------------------------- COM object life

HRESULT ZorvekScope::FinalConstruct() {
  CDriverDescription& d = m_driverDescription;
  d.m_driverPrefix = "zvscope";
  d.m_identifier = "ZorvekScope";
  d.m_vendor = "Zorvek";
  d.m_description = "IVI-COM/IVI-C driver for Zorvek oscilloscopes.";
  d.m_revision = "3.2.9.0";
  d.m_groupCapabilities =
      "IviScopeBase,IviScopeInterpolation,IviScopeTVTrigger,IviScopeRuntTrigger,IviScopeGlitchTrigger,"
      "IviScopeWidthTrigger,IviScopeAcLineTrigger,IviScopeWaveformMeas,IviScopeProbeAutoSense,"
      "IviScopeContinuousAcquisition,IviScopeAverageAcquisition,IviScopeSampleMode,IviScopeTriggerModifier,"
      "IviScopeAutoSetup";
  d.m_supportedInstrumentModels =
      "Kelvane,Ostrel,Brimlo,Tasmin,Quillet,Pardeen,Vossik,Lumbret,Dravon,Ketra,Ombrel,"
      "Feltran,Corvane,Ispen";
  d.m_defaultModelForSimulation = "Kelvane";
  d.m_specificationMinorVersion = 0;
  d.m_specificationMajorVersion = 3;
  d.m_interchangeCheckSupported = false;
  d.m_selfTestTimeout = kInitialTimeout;
  d.m_disableTimeout = kInitialTimeout;
  d.m_resetTimeout = kInitialTimeout;
  d.m_coercionRecordCapacity = kCoercionRecordCapacity;

  m_errorReporter = new (std::nothrow) CZorvekScopeErrorReporter(CLSID_ZorvekScope, *this);

  // A channel that outlives the tree (a client holds it after Close) still
  // refuses calls with a proper error object: it makes its own reporter. The
  // factory keeps nothing of the driver, so it may outlive it.
  GetTreeShared()->SetDetachedReporterFactory([](ICallContextProvider* provider) {
    return std::shared_ptr<IErrorReporter>(std::make_shared<CZorvekScopeErrorReporter>(CLSID_ZorvekScope, *provider));
  });

  return _Driver<ZorvekScope>::FinalConstruct();
}

void ZorvekScope::FinalRelease() {
  _Driver<ZorvekScope>::FinalRelease();
  delete m_errorReporter;
  m_errorReporter = nullptr;
}

std::span<const IID* const> ZorvekScope::ErrorInfoInterfaces() {
  // The class information, then every IVI and own interface in map order.
  static constexpr const IID* kInterfaces[] = {&IID_IProvideClassInfo, &IID_IProvideClassInfo2,
                                               ZV_ZORVEKSCOPE_INTERFACE_IIDS};
  return kInterfaces;
}

GUID* ZorvekScope::GetObjectCLSID(GUID* buffer) {
  *buffer = CLSID_ZorvekScope;
  return buffer;
}

ZorvekScope* ZorvekScope::FromNode(CNode* node) {
  CDriver* driver = node ? node->GetDriver() : nullptr;
  return static_cast<ZorvekScope*>(driver);
}

const CString& ZorvekScope::GetClassNameStatic() {
  static const CString kName("ZorvekScope");
  return kName;
}

void ZorvekScope::ObjectMain(bool starting) {
  if (starting) {
    zv::SetEnumConverterLookups(&GetEnumConverter, &GetVariantBoolConverter);
  } else {
    zv::SetEnumConverterLookups(nullptr, nullptr);
  }
}

// ---------------------------------------------------------------- framework hooks

HRESULT ZorvekScope::OnInitialize() {
  HRESULT hr = S_OK;
  // With the reset flag, Initialize's Reset detects the capabilities itself.
  if (!GetResetFlag() && !IsSimulating() && !IsModelInFamily("Feltran")) hr = DetectCapabilities();
  if (SUCCEEDED(hr) && !IsSimulating()) GetIoSession()->SetBigEndian(false);
  return hr;
}

HRESULT ZorvekScope::OnClose() { return S_OK; }

void ZorvekScope::ResetState() {
  m_channelCount = -1;
  // The acquisition type the instrument starts in: normal.
  m_acquisitionType = 0;
  m_numberOfPointsMin = -1;
  m_triggerSource.Empty();
  m_triggerType = -1;
  m_triggerModifier = -1;
  m_referenceLevelHigh = IviFloat_NaN();
  m_referenceLevelMid = IviFloat_NaN();
  m_referenceLevelLow = IviFloat_NaN();
  m_triggerLevel = IviFloat_NaN();
  m_acLineSlope = -1;
  m_edgeSlope = -1;
  m_glitchPolarity = -1;
  m_glitchWidth = IviFloat_NaN();
  m_runtPolarity = -1;
  m_runtThresholdHigh = IviFloat_NaN();
  m_runtThresholdLow = IviFloat_NaN();
  m_tvPolarity = -1;
  m_tvEvent = -1;
  m_tvLineNumber = -1;
  m_tvSignalFormat = -1;
  m_widthPolarity = -1;
  m_widthCondition = -1;
  m_widthThresholdHigh = IviFloat_NaN();
  m_widthThresholdLow = IviFloat_NaN();
  m_family.Empty();
  m_bandwidthInterleaveOption = false;
  ClearErrorQueue();
}

IIoSession* ZorvekScope::GetIoSession() { return &m_ioProvider; }

IErrorReporter* ZorvekScope::GetErrorReporter() { return m_errorReporter; }

const CString& ZorvekScope::GetClassName() { return GetClassNameStatic(); }

bool ZorvekScope::IsModelSupported() {
  if (IsSimulating()) return true;
  for (const char* family : kSupportedFamilies) {
    if (IsModelInFamily(family)) return true;
  }
  return false;
}

HRESULT ZorvekScope::GetPhysicalNames(const CString& childClassName, std::vector<CString>& names) {
  if (childClassName != ZorvekScopeChannel::GetClassNameStatic()) return S_OK;
  if (!IsSimulating()) return GetInstrumentPhysicalNames(names);
  for (const char* name : kSimulatedPhysicalNames) names.emplace_back(name);
  return S_OK;
}

const CChildDescriptor* const* ZorvekScope::GetChildDescriptors() {
  static const CChildDescriptor kChannels{ZorvekScopeChannel::GetClassNameStatic(), &ZorvekScopeChannel::CreateRepCap,
                                          &ZorvekScopeChannel::GetStaticPhysicalNames};
  static const CChildDescriptor* const kDescriptors[] = {&kChannels, nullptr};
  return kDescriptors;
}

HRESULT ZorvekScope::OnFinalConstruct() {
  m_driverDescription.m_selfTestTimeout = kDriverTimeout;
  m_driverDescription.m_disableTimeout = kDriverTimeout;
  m_driverDescription.m_resetTimeout = kDriverTimeout;
  return S_OK;
}

void ZorvekScope::OnFinalRelease() {}

HRESULT ZorvekScope::OpenIo() {
  const HRESULT hr = CDriver::OpenIo();
  if (FAILED(hr) || IsSimulating()) return hr;
  // Replies without command headers; an instrument that refuses it still works.
  const HRESULT written = WriteCommandNoPoll("CHDR OFF", -2);
  return FAILED(written) ? S_OK : written;
}

// ---------------------------------------------------------------- own operations

CZorvekScopeIoProvider* ZorvekScope::GetIoProvider() { return &m_ioProvider; }

OBJECT_ENTRY_AUTO(CLSID_ZorvekScope, ZorvekScope)
