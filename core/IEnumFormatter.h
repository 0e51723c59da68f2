// The two interfaces of enum conversion. IEnumFormatter is what the format
// engines call for the enum items of a format ("%{IviScopeTriggerSlopeEnum}s");
// the driver implements it and picks the conversion by the enum type name and
// the property of the call in progress. IEnumCommandConverter is the
// conversion table of one enum type. Neither is reference counted nor deleted
// through these types.
#pragma once

#include "platform/CString.h"
#include "platform/ComTypes.h"

class IEnumFormatter {
 public:
  // The command text of an enum value; reports and returns the failure when
  // the type name or the value is unknown (the text is then unchanged).
  virtual HRESULT FormatEnum(const CString& enumName, LONG value, CString& command) = 0;
  // The enum value of an instrument response; reports and returns the failure
  // when the type name or the response is unknown.
  virtual HRESULT ParseEnum(const CString& enumName, const CString& response, LONG* value) = 0;
  // The length of the longest response of the enum type; 0 when unknown.
  virtual LONG GetMaxEnumLength(const CString& enumName) = 0;

 protected:
  ~IEnumFormatter() = default;
};

class IEnumCommandConverter {
 public:
  // The command text of a value for the model; false when there is none.
  virtual bool ToCommand(const CString& model, LONG value, CString& command) const = 0;
  // The value of a response (white space at both ends ignored, otherwise an
  // exact match) for the model; false when there is none.
  virtual bool ToEnum(const CString& model, const CString& response, LONG* value) const = 0;
  // The length of the longest response text of all tables.
  virtual LONG GetMaxLength() const = 0;

 protected:
  ~IEnumCommandConverter() = default;
};
