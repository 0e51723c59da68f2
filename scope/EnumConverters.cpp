// The driver's enum-command tables and the look-ups through which the
// framework's enum conversion finds them: by the enum type name of a format
// item and by the property of the call in progress.
//
// Every table serves all instrument models (it is filed under the empty model
// name). Each converter is a function-static object, built once on first use
// (thread-safe) and only read afterwards.
//
// Enum types whose properties have no table yet answer no converter; the
// framework then reports the enum name as unrecognised.
//
// Also here: the driver's typed enum queries (ResponseToEnum, QueryEnum),
// which the bodies use to read an enum property through the same tables.
#include <array>

#include "core/EnumCommand.h"
#include "core/IErrorReporter.h"
#include "core/MessageTable.h"
#include "core/MethodInfo.h"
#include "scope/ZorvekScope.h"

namespace {

using PropertyConverterGetter = const IEnumCommandConverter* (*)(const CString& propertyKey);

// "IIviScopeChannel.Coupling": the vertical couplings. AC has no command text
// of its own (the channel body picks the instrument's AC coupling by name).
const IEnumCommandConverter* GetIviScopeVerticalCouplingEnumConverter(const CString& propertyKey) {
  static const CEnumCommandConverter<IviScopeVerticalCouplingEnum> kCoupling("",
                                                                             {{0, {}}, {1, {"DC50"}}, {2, {"Gnd"}}});
  if (propertyKey.IsEmpty() || propertyKey.CompareNoCase("IIviScopeChannel.Coupling") == 0) return &kCoupling;
  return nullptr;
}

// "IIviScopeTrigger.Type": the trigger types. The instrument answers edge and
// width in either letter case; immediate and AC line have no command text
// (the type body refuses the one and selects the other by its source).
const CEnumCommandConverter<IviScopeTriggerTypeEnum>* GetIviScopeTriggerTypeEnumConverter(const CString& propertyKey) {
  static const CEnumCommandConverter<IviScopeTriggerTypeEnum> kType(
      "",
      {{1, {"EDGE", "Edge"}}, {2, {"WIDTH", "Width"}}, {3, {"Runt"}}, {4, {"Glitch"}}, {5, {"TV"}}, {6, {}}, {7, {}}});
  if (propertyKey.IsEmpty() || propertyKey.CompareNoCase("IIviScopeTrigger.Type") == 0) return &kType;
  return nullptr;
}

const IEnumCommandConverter* TriggerTypeGetter(const CString& propertyKey) {
  return GetIviScopeTriggerTypeEnumConverter(propertyKey);
}

// The typed converter getter of each enum type that the typed queries serve.
template <class E>
struct TypedConverter;
template <>
struct TypedConverter<IviScopeTriggerTypeEnum> {
  static const CEnumCommandConverter<IviScopeTriggerTypeEnum>* Get(const CString& propertyKey) {
    return GetIviScopeTriggerTypeEnumConverter(propertyKey);
  }
};

// The longest reply the typed query keeps.
constexpr int kMaxEnumReplyLength = 1024;

// The VARIANT_BOOL getter of the dispatcher table.
const IEnumCommandConverter* VariantBoolGetter(const CString& propertyKey) {
  return GetVariantBoolConverter(propertyKey);
}

// One enum type: the names a format item may give it (compared without
// regard to case) and the getter of its converters; null while the type has
// no table.
struct EnumTypeRow {
  std::array<const char*, 4> names;
  PropertyConverterGetter getter;
};

const EnumTypeRow kEnumTypes[] = {
    {{"VARIANT_BOOL", nullptr, nullptr, nullptr}, &VariantBoolGetter},
    {{"Input", "ZorvekScopeInputEnum", "ZorvekScopeInput", "InputEnum"}, nullptr},
    {{"Interpolation", "IviScopeInterpolationEnum", "IviScopeInterpolation", "InterpolationEnum"}, nullptr},
    {{"SampleMode", "IviScopeSampleModeEnum", "IviScopeSampleMode", "SampleModeEnum"}, nullptr},
    {{"AcquisitionType", "IviScopeAcquisitionTypeEnum", "IviScopeAcquisitionType", "AcquisitionTypeEnum"}, nullptr},
    {{"VerticalCoupling", "IviScopeVerticalCouplingEnum", "IviScopeVerticalCoupling", "VerticalCouplingEnum"},
     &GetIviScopeVerticalCouplingEnumConverter},
    {{"Measurement", "IviScopeMeasurementEnum", "IviScopeMeasurement", "MeasurementEnum"}, nullptr},
    {{"AcquisitionStatus", "IviScopeAcquisitionStatusEnum", "IviScopeAcquisitionStatus", "AcquisitionStatusEnum"},
     nullptr},
    {{"TriggerType", "IviScopeTriggerTypeEnum", "IviScopeTriggerType", "TriggerTypeEnum"}, &TriggerTypeGetter},
    {{"TriggerCoupling", "IviScopeTriggerCouplingEnum", "IviScopeTriggerCoupling", "TriggerCouplingEnum"}, nullptr},
    {{"TriggerModifier", "IviScopeTriggerModifierEnum", "IviScopeTriggerModifier", "TriggerModifierEnum"}, nullptr},
    {{"ACLineSlope", "IviScopeACLineSlopeEnum", "IviScopeACLineSlope", "ACLineSlopeEnum"}, nullptr},
    {{"TriggerSlope", "IviScopeTriggerSlopeEnum", "IviScopeTriggerSlope", "TriggerSlopeEnum"}, nullptr},
    {{"GlitchPolarity", "IviScopeGlitchPolarityEnum", "IviScopeGlitchPolarity", "GlitchPolarityEnum"}, nullptr},
    {{"GlitchCondition", "IviScopeGlitchConditionEnum", "IviScopeGlitchCondition", "GlitchConditionEnum"}, nullptr},
    {{"RuntPolarity", "IviScopeRuntPolarityEnum", "IviScopeRuntPolarity", "RuntPolarityEnum"}, nullptr},
    {{"TVSignalFormat", "IviScopeTVSignalFormatEnum", "IviScopeTVSignalFormat", "TVSignalFormatEnum"}, nullptr},
    {{"TVTriggerEvent", "IviScopeTVTriggerEventEnum", "IviScopeTVTriggerEvent", "TVTriggerEventEnum"}, nullptr},
    {{"TVTriggerPolarity", "IviScopeTVTriggerPolarityEnum", "IviScopeTVTriggerPolarity", "TVTriggerPolarityEnum"},
     nullptr},
    {{"WidthPolarity", "IviScopeWidthPolarityEnum", "IviScopeWidthPolarity", "WidthPolarityEnum"}, nullptr},
    {{"WidthCondition", "IviScopeWidthConditionEnum", "IviScopeWidthCondition", "WidthConditionEnum"}, nullptr},
    {{"TimeOut", "IviScopeTimeOutEnum", "IviScopeTimeOut", "TimeOutEnum"}, nullptr},
};

bool NamesType(const EnumTypeRow& row, const CString& enumName) {
  for (const char* name : row.names) {
    if (name != nullptr && enumName.CompareNoCase(name) == 0) return true;
  }
  return false;
}

}  // namespace

const CEnumCommandConverter<SHORT>* GetVariantBoolConverter(const CString& propertyKey) {
  // The driver's own switches answer -1 for true; the IviScope properties 1.
  static const CEnumCommandConverter<SHORT> kHbx2Active("", {{1, {"-1"}}, {-1, {"-1"}}, {0, {"0"}}});
  static const CEnumCommandConverter<SHORT> kHbx3Active("", {{1, {"-1"}}, {-1, {"-1"}}, {0, {"0"}}});
  static const CEnumCommandConverter<SHORT> kEnabled("", {{1, {"1"}}, {-1, {"1"}}, {0, {"0"}}});
  static const CEnumCommandConverter<SHORT> kContinuous("", {{1, {"1"}}, {-1, {"1"}}, {0, {"0"}}});
  static const CEnumCommandConverter<SHORT> kOther("", {{1, {"1"}}, {-1, {"1"}}, {0, {"0"}}});

  if (propertyKey.IsEmpty() || propertyKey.CompareNoCase("IZorvekScope.Hbx2Active") == 0) return &kHbx2Active;
  if (propertyKey.CompareNoCase("IZorvekScope.Hbx3Active") == 0) return &kHbx3Active;
  if (propertyKey.CompareNoCase("IIviScopeChannel.Enabled") == 0) return &kEnabled;
  if (propertyKey.CompareNoCase("IIviScopeTrigger.Continuous") == 0) return &kContinuous;
  return &kOther;
}

const IEnumCommandConverter* GetEnumConverter(const CString& enumName, const CString& propertyKey) {
  for (const EnumTypeRow& row : kEnumTypes) {
    if (NamesType(row, enumName)) return row.getter ? row.getter(propertyKey) : nullptr;
  }
  return nullptr;
}

// ---------------------------------------------------------------- typed enum queries

template <class E>
bool ZorvekScope::ResponseToEnum(const CString& response, E* value) {
  const auto* converter = TypedConverter<E>::Get(GetCurrentCallContext()->GetFullName());
  return converter != nullptr && converter->ResponseToEnum(GetModel(), response, value);
}

template <class E>
HRESULT ZorvekScope::QueryEnum(E* value, LONG timeout) {
  if (value == nullptr) return E_POINTER;
  CString reply;
  const HRESULT hr = QueryCurrentCommand(reply, kMaxEnumReplyLength, timeout);
  if (FAILED(hr)) return hr;
  if (reply.GetLength() > kMaxEnumReplyLength) reply = reply.Left(kMaxEnumReplyLength);

  E parsed{};
  if (!ResponseToEnum(reply, &parsed)) {
    CString detail;
    detail.Format("Method %s received unrecognized string '%s'.", GetCurrentCallContext()->GetFullName().GetString(),
                  reply.GetString());
    return ReportWith(zv::msg::kUnexpectedResponse,
                      [&](IErrorReporter& reporter) { return reporter.ReportUnexpectedResponse(detail); });
  }
  *value = parsed;
  return S_OK;
}

// The enum types served so far; another type adds its TypedConverter and these two lines.
template bool ZorvekScope::ResponseToEnum(const CString&, IviScopeTriggerTypeEnum*);
template HRESULT ZorvekScope::QueryEnum(IviScopeTriggerTypeEnum*, LONG);
