// CMethodInfo: the record of one COM method, built once per entry function
// and read by the error reporter (interface of the error object, name of the
// current method), the enum converters and the simulation cache (the
// "Interface.Property" key).
#pragma once

#include <string_view>

#include "platform/CString.h"
#include "platform/ComTypes.h"

class CMethodInfo {
 public:
  // Keeps the interface identifier and names and builds the full name: the
  // interface name, ".", and the method name without a leading "put_" or
  // "get_" (case-sensitive; only at the start of the name).
  CMethodInfo(const IID& iid, const CString& interfaceName, const CString& methodName)
      : m_iid(iid), m_interfaceName(interfaceName), m_methodName(methodName), m_fullName(interfaceName) {
    std::string_view method = m_methodName.View();
    if (method.starts_with("put_") || method.starts_with("get_")) method.remove_prefix(4);
    m_fullName += ".";
    m_fullName += method;
  }

  // Identifier of the interface that declares the method.
  const IID& GetIid() const noexcept { return m_iid; }
  // Interface name, as "IIviScopeTrigger".
  const CString& GetInterfaceName() const noexcept { return m_interfaceName; }
  // Method name as declared, accessor prefix included, as "get_Coupling".
  const CString& GetMethodName() const noexcept { return m_methodName; }
  // "Interface.Method" without the accessor prefix, as "IIviScopeTrigger.Coupling".
  const CString& GetFullName() const noexcept { return m_fullName; }

 private:
  IID m_iid;
  CString m_interfaceName;
  CString m_methodName;
  CString m_fullName;
};
