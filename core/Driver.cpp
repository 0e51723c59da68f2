// CDriver: construction and destruction, final construction and release, the
// node operations the driver answers for the whole tree (configuration
// look-ups, virtual names, switches, model, identity), the call-context stack
// and the tree's shared lock.
#include "core/Driver.h"

#include <utility>

#include "core/MethodInfo.h"
#include "platform/OleAuto.h"

// ---------------------------------------------------------------- tree state

void zv::NodeTreeShared::SetDetachedReporterFactory(DetachedReporterFactory factory) {
  // The factory has its own plain mutex, so setting or reading it never takes the tree's
  // re-entrant lock.
  std::lock_guard<std::mutex> guard(m_factoryMutex);
  m_factory = std::move(factory);
}

std::shared_ptr<IErrorReporter> zv::NodeTreeShared::MakeDetachedReporter(ICallContextProvider* provider) {
  // The factory is copied under the mutex and called after the guard is released, so the call
  // itself runs without the mutex held. An empty factory yields null.
  DetachedReporterFactory factory;
  {
    std::lock_guard<std::mutex> guard(m_factoryMutex);
    factory = m_factory;
  }
  return factory ? factory(provider) : nullptr;
}

// ---------------------------------------------------------------- call context scope

zv::CallContextScope::CallContextScope(CNode* node, const CMethodInfo& info) {
  // The driver answers itself; an attached child its root's driver; a
  // detached child none.
  CDriver* driver = node ? node->GetDriver() : nullptr;
  // A node with no driver pushes nothing, and m_driver stays null, so the destructor does nothing.
  if (!driver) return;
  driver->PushCallContext(&info);
  // m_driver is set only after the push has succeeded, so the destructor pops only an entry that
  // this scope added.
  m_driver = driver;
}

zv::CallContextScope::~CallContextScope() {
  if (!m_driver) return;
  // PopCallContext throws on an empty stack, and a destructor must not let that escape.
  try {
    m_driver->PopCallContext();
  } catch (const CAtlException&) {
    // The stack was emptied under the scope; nothing is left to undo.
  }
}

// ---------------------------------------------------------------- coercion records

void CCoercionRecordQueue::Add(const CString& record) {
  // With capacity 0, every record is discarded.
  if (m_capacity == 0) return;
  // For example, with capacity 2 and records A, B, adding C drops A and leaves B, C.
  if (m_records.size() >= m_capacity) m_records.pop_front();
  m_records.push_back(record);
}

bool CCoercionRecordQueue::RemoveOldest(CString& record) {
  if (m_records.empty()) return false;
  // The front is the oldest record; it is moved out before the pop removes it.
  record = std::move(m_records.front());
  m_records.pop_front();
  return true;
}

// ---------------------------------------------------------------- construction

namespace {
// All of the driver's name maps are keyed lower-cased, so each look-up lowers the name first and
// matches case-insensitively.
CString Lowered(const CString& text) {
  CString lowered(text);
  lowered.MakeLower();
  return lowered;
}

// Returns a copy of the stored value, or of fallback when the key is absent.
CString FindOr(const std::unordered_map<CString, CString>& map, const CString& key, const CString& fallback) {
  auto found = map.find(key);
  return found != map.end() ? found->second : fallback;
}
}  // namespace

// The shared tree state exists from construction, before any child can attach and take a reference
// to it.
CDriver::CDriver() : m_treeShared(std::make_shared<zv::NodeTreeShared>()) { m_pTraceLog = zv::NewTraceLog(); }

CDriver::~CDriver() {
  m_coercionRecords.reset();
  // std::exchange nulls the member before deletion, so m_pTraceLog never holds a deleted pointer.
  zv::DeleteTraceLog(std::exchange(m_pTraceLog, nullptr));
}

HRESULT CDriver::FinalConstructNode() {
  const HRESULT hr = OnFinalConstruct();
  // The queue is built after the hook because its capacity comes from m_driverDescription, which
  // the hook fills. It is built even when the hook failed.
  m_coercionRecords = std::make_unique<CCoercionRecordQueue>(m_driverDescription.m_coercionRecordCapacity);
  return hr;
}

void CDriver::FinalReleaseNode() {
  OnFinalRelease();
  // The driver's own hook runs before the node's link release.
  CNode::FinalReleaseNode();
}

// ---------------------------------------------------------------- node operations

CDriver* CDriver::GetDriver() { return this; }

CNode* CDriver::GetRoot() { return this; }

CTraceLog* CDriver::GetTraceLog() { return m_pTraceLog; }

// A model left over from an earlier session is hidden until Initialize succeeds again.
CString CDriver::GetModel() { return m_initialized ? m_instrumentModel : CString(); }

CString CDriver::GetResourceDescriptor() { return m_resourceDescriptor; }

CString CDriver::GetOptionValue(const CString& name) { return FindOr(m_optionMap, Lowered(name), CString()); }

CString CDriver::GetDriverSetupValue(const CString& key) { return FindOr(m_driverSetupMap, Lowered(key), CString()); }

bool CDriver::GetInitialSetting(const CString& name, VARIANT* value) {
  auto found = m_initialSettings.find(Lowered(name));
  if (found == m_initialSettings.end()) return false;
  const HRESULT hr = VariantCopy(value, &found->second);
  // On failure the out variant carries the code as VT_ERROR before the exception leaves.
  if (FAILED(hr)) {
    value->vt = VT_ERROR;
    value->scode = hr;
    AtlThrow(hr);
  }
  return true;
}

namespace {
// The setting converted to vt in place; false when absent or not convertible.
bool GetConvertedSetting(CDriver& driver, const CString& name, VARTYPE vt, CComVariant& setting) {
  // CComVariant derives from VARIANT, so the copy lands straight in setting.
  if (!driver.GetInitialSetting(name, static_cast<VARIANT*>(&setting))) return false;
  // Converts in place with default flags; a conversion failure reports the setting as absent
  // rather than throwing.
  return SUCCEEDED(VariantChangeType(&setting, &setting, 0, vt));
}
}  // namespace

bool CDriver::GetInitialSetting(const CString& name, bool* value) {
  CComVariant setting;
  if (!GetConvertedSetting(*this, name, VT_BOOL, setting)) return false;
  *value = setting.boolVal != VARIANT_FALSE;
  return true;
}

bool CDriver::GetInitialSetting(const CString& name, double* value) {
  CComVariant setting;
  if (!GetConvertedSetting(*this, name, VT_R8, setting)) return false;
  *value = setting.dblVal;
  return true;
}

bool CDriver::GetInitialSetting(const CString& name, LONG* value) {
  CComVariant setting;
  if (!GetConvertedSetting(*this, name, VT_I4, setting)) return false;
  *value = setting.lVal;
  return true;
}

bool CDriver::GetInitialSetting(const CString& name, CString& value) {
  auto found = m_initialSettings.find(Lowered(name));
  // No conversion is done here: a setting stored as anything but VT_BSTR reads as absent.
  if (found == m_initialSettings.end() || found->second.vt != VT_BSTR) return false;
  value = CString(BstrToAnsi(found->second.bstrVal));
  return true;
}

CString CDriver::MapVirtualName(const CString& name) {
  // Unknown names map to themselves before the split.
  CString physical = FindOr(m_virtualNames, Lowered(name), name);
  const int separator = physical.Find("!!");
  // For example, "Mod!!Out1" becomes "Out1": Find gives 3 and Mid(5) skips both separator
  // characters. Without "!!", Find gives -1 and the text is kept.
  if (separator >= 0) physical = physical.Mid(separator + 2);
  return physical;
}

CString CDriver::LookupVirtualName(const CString& name) {
  return FindOr(m_physicalToVirtualNames, Lowered(name), name);
}

CString CDriver::MapRepCapName(const CString& repCapName, const CString& name) {
  // Unlike the other look-ups, this key is not lower-cased.
  return FindOr(m_softwareModuleNames, repCapName + "!!" + name, name);
}

bool CDriver::IsInitialized() { return m_initialized; }

bool CDriver::IsAvailable() { return true; }

HRESULT CDriver::CheckAvailable() { return S_OK; }

bool CDriver::IsCacheEnabled() { return m_cache; }

bool CDriver::IsInterchangeCheckEnabled() { return m_interchangeCheck; }

bool CDriver::IsQueryInstrumentStatusEnabled() { return m_queryInstrumentStatus; }

bool CDriver::IsRangeCheckEnabled() { return m_rangeCheck; }

bool CDriver::IsRecordCoercionsEnabled() { return m_recordCoercions; }

bool CDriver::IsSimulating() { return m_simulate; }

CCoercionRecordQueue* CDriver::GetCoercionRecords() { return m_coercionRecords.get(); }

// ---------------------------------------------------------------- call context

const CMethodInfo* CDriver::GetCurrentCallContext() {
  // The front is the innermost call in progress.
  if (m_callContextStack.empty()) AtlThrow(E_FAIL);
  return m_callContextStack.front();
}

// push_front keeps nested calls innermost-first, so a pop returns to the caller's context.
void CDriver::PushCallContext(const CMethodInfo* info) { m_callContextStack.push_front(info); }

void CDriver::PopCallContext() {
  if (m_callContextStack.empty()) AtlThrow(E_FAIL);
  m_callContextStack.pop_front();
}

// ---------------------------------------------------------------- small session queries

CString CDriver::GetSerialNumber() { return m_serialNumber; }

void CDriver::SetQueryInstrumentStatus(bool enabled) { m_queryInstrumentStatus = enabled; }

bool CDriver::GetResetFlag() { return m_resetFlag; }

bool CDriver::GetIdQueryFlag() { return m_idQueryFlag; }

// ---------------------------------------------------------------- the tree of a session

HRESULT CDriver::InitializeNodeTree() {
  HRESULT hr = BuildNodeTree(this, nullptr);  // a failed build tears itself down
  if (FAILED(hr)) return hr;
  // The driver's hook runs only on a built tree, and the children's hooks run only after the
  // driver's hook has succeeded.
  hr = OnInitialize();
  if (SUCCEEDED(hr)) hr = InitializeChildren();
  // A tree whose hooks failed is not left behind holding its reference cycles.
  if (FAILED(hr)) DestroyNodeTree();
  return hr;
}

HRESULT CDriver::CloseNodeTree() {
  HRESULT hr = CloseChildren();
  if (SUCCEEDED(hr)) hr = OnClose();
  // The tree goes whatever the close hooks returned; the first failure is the result.
  const HRESULT destroyed = DestroyNodeTree();
  // For example, if CloseChildren fails with E_FAIL, OnClose is skipped and E_FAIL is returned
  // even when the tree is destroyed cleanly. When both hooks succeed, DestroyNodeTree's result is
  // returned.
  return FAILED(hr) ? hr : destroyed;
}
