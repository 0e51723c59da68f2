// The driver's personality host: activation by name and the hooks through
// which the session's life reaches the active personalities.
#include "core/Personality.h"

#include <utility>
#include <vector>

#include "core/Driver.h"
#include "core/IErrorReporter.h"
#include "core/MessageTable.h"
#include "platform/OleAuto.h"

namespace {
// The active personalities at this moment: a hook may change the map while it runs.
std::vector<CComPtr<IPersonality>> Snapshot(const std::map<CString, CComPtr<IPersonality>>& active) {
  std::vector<CComPtr<IPersonality>> objects;
  objects.reserve(active.size());
  for (const auto& [name, object] : active) objects.push_back(object);
  return objects;
}
}  // namespace

HRESULT CDriver::ActivatePersonality(BSTR name) {
  CString key(BstrToAnsi(name));
  key.MakeLower();
  const auto& registry = m_driverDescription.m_personalityRegistry;
  const auto installed = registry.find(key);
  const auto active = m_activePersonalities.find(key);
  if (installed == registry.end() || active == m_activePersonalities.end() || !active->second) {
    return ReportWith(zv::msg::kPersonalityNotInstalled,
                      [](IErrorReporter& r) { return r.ReportPersonalityNotInstalled(CString()); });
  }
  CComPtr<IPersonality> object = active->second;
  return RunPersonality(object, installed->second);
}

HRESULT CDriver::RunPersonality(IPersonality* personality, const CPersonalityRegistryEntry& /*entry*/) {
  HRESULT hr = personality->PersonalityActivate();
  if (FAILED(hr)) return hr;
  for (const CComPtr<IPersonality>& other : Snapshot(m_activePersonalities)) {
    if (other == personality) continue;
    hr = other->PersonalityOtherActivated();
    if (FAILED(hr)) break;
  }
  return hr;
}

void CDriver::ClosePersonalities() {
  std::map<CString, CComPtr<IPersonality>> closing;
  closing.swap(m_activePersonalities);
  for (auto& [name, object] : closing) {
    if (object) object->PersonalityClose();  // the result is not used
    object.Release();
  }
}

HRESULT CDriver::ForEachActivePersonality(HRESULT (IPersonality::*op)()) {
  HRESULT hr = S_OK;
  for (const CComPtr<IPersonality>& object : Snapshot(m_activePersonalities)) {
    if (!object) continue;
    hr = (object.p->*op)();
    if (FAILED(hr)) break;
  }
  return hr;
}
