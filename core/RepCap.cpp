// CChildNode and CRepCap: forwarding to the root while attached, the detached
// answers after Close, and the full name of a repeated-capability instance.
#include "core/RepCap.h"

#include "core/IErrorReporter.h"
#include "core/MessageTable.h"

// ---------------------------------------------------------------- CChildNode

CChildNode::CChildNode() : m_treeShared(std::make_shared<zv::NodeTreeShared>()) {}

CChildNode::~CChildNode() = default;

void CChildNode::SetRoot(CNode* root) {
  CNode::SetRoot(root);
  // From its attachment on, the child shares its driver's tree state and
  // keeps it after detachment. Nobody else holds the child at that moment.
  if (CDriver* driver = root ? root->GetDriver() : nullptr) {
    // With a null root, the current tree state is kept. On attachment, the driver's state replaces
    // the child's own state from the constructor when the two differ.
    if (driver->GetTreeShared() != m_treeShared) m_treeShared = driver->GetTreeShared();
  }
}

// Each getter from here on forwards to the root while the child is attached. While detached it
// answers with null, an empty string or false.
CTraceLog* CChildNode::GetTraceLog() { return IsInitialized() ? GetRoot()->GetTraceLog() : nullptr; }

CString CChildNode::GetModel() { return IsInitialized() ? GetRoot()->GetModel() : CString(); }

CString CChildNode::GetResourceDescriptor() {
  return IsInitialized() ? GetRoot()->GetResourceDescriptor() : CString();
}

CString CChildNode::GetOptionValue(const CString& name) {
  return IsInitialized() ? GetRoot()->GetOptionValue(name) : CString();
}

CString CChildNode::GetDriverSetupValue(const CString& key) {
  return IsInitialized() ? GetRoot()->GetDriverSetupValue(key) : CString();
}

// While detached, these return false and leave the output untouched.
bool CChildNode::GetInitialSetting(const CString& name, bool* value) {
  return IsInitialized() && GetRoot()->GetInitialSetting(name, value);
}

bool CChildNode::GetInitialSetting(const CString& name, double* value) {
  return IsInitialized() && GetRoot()->GetInitialSetting(name, value);
}

bool CChildNode::GetInitialSetting(const CString& name, LONG* value) {
  return IsInitialized() && GetRoot()->GetInitialSetting(name, value);
}

bool CChildNode::GetInitialSetting(const CString& name, CString& value) {
  return IsInitialized() && GetRoot()->GetInitialSetting(name, value);
}

bool CChildNode::GetInitialSetting(const CString& name, VARIANT* value) {
  return IsInitialized() && GetRoot()->GetInitialSetting(name, value);
}

CString CChildNode::MapVirtualName(const CString& name) {
  return IsInitialized() ? GetRoot()->MapVirtualName(name) : CString();
}

// A child answers a look-up of the virtual name with the root's mapping of the
// name, as the original framework does.
CString CChildNode::LookupVirtualName(const CString& name) {
  return IsInitialized() ? GetRoot()->MapVirtualName(name) : CString();
}

CString CChildNode::MapRepCapName(const CString& repCapName, const CString& name) {
  return IsInitialized() ? GetRoot()->MapRepCapName(repCapName, name) : CString();
}

// Attachment means only that m_pRoot is not null.
bool CChildNode::IsInitialized() { return m_pRoot != nullptr; }

bool CChildNode::IsAvailable() { return m_pRoot ? m_pRoot->IsAvailable() : false; }

HRESULT CChildNode::CheckAvailable() {
  // While detached, the not-initialized message is reported through this child, which ReporterOf
  // routes to the detached reporter.
  if (m_pRoot) return m_pRoot->CheckAvailable();
  return zv::ReportThrough(this, zv::msg::kNotInitialized,
                           [](IErrorReporter& r) { return r.ReportNotInitialized(CString()); });
}

bool CChildNode::IsCacheEnabled() { return IsInitialized() && GetRoot()->IsCacheEnabled(); }

bool CChildNode::IsInterchangeCheckEnabled() { return IsInitialized() && GetRoot()->IsInterchangeCheckEnabled(); }

bool CChildNode::IsQueryInstrumentStatusEnabled() {
  return IsInitialized() && GetRoot()->IsQueryInstrumentStatusEnabled();
}

bool CChildNode::IsRangeCheckEnabled() { return IsInitialized() && GetRoot()->IsRangeCheckEnabled(); }

bool CChildNode::IsRecordCoercionsEnabled() { return IsInitialized() && GetRoot()->IsRecordCoercionsEnabled(); }

bool CChildNode::IsSimulating() { return IsInitialized() && GetRoot()->IsSimulating(); }

CCoercionRecordQueue* CChildNode::GetCoercionRecords() {
  return IsInitialized() ? GetRoot()->GetCoercionRecords() : nullptr;
}

HRESULT CChildNode::PollInstrumentStatus() {
  // With no root or no driver, nothing is polled and the call succeeds.
  CDriver* driver = IsInitialized() ? GetDriver() : nullptr;
  return driver ? driver->PollInstrumentStatus() : S_OK;
}

const CMethodInfo* CChildNode::GetCurrentCallContext() {
  return IsInitialized() ? GetRoot()->GetCurrentCallContext() : nullptr;
}

IErrorReporter* CChildNode::GetDetachedErrorReporter() {
  // Made on the first call from the tree state and kept for the child's lifetime. After an
  // attachment, that tree state is the driver's.
  if (!m_detachedReporter) m_detachedReporter = m_treeShared->MakeDetachedReporter(this);
  return m_detachedReporter.get();
}

// The node's own reporter comes first. A node that still has a root gets none here, and only a
// detached CChildNode falls back to its detached reporter.
IErrorReporter* zv::ReporterOf(CNode* node) {
  if (IErrorReporter* reporter = node->GetErrorReporter()) return reporter;
  if (node->GetRootPointer()) return nullptr;
  auto* child = dynamic_cast<CChildNode*>(node);
  return child ? child->GetDetachedErrorReporter() : nullptr;
}

// ---------------------------------------------------------------- CRepCap

CRepCap::~CRepCap() = default;

CDriver* CRepCap::GetDriver() { return m_pRoot ? m_pRoot->GetDriver() : nullptr; }

// The root of a repeated-capability instance is its driver, not m_pRoot itself.
CNode* CRepCap::GetRoot() { return m_pRoot ? m_pRoot->GetDriver() : nullptr; }

// Returns the kept name when there is one. Otherwise it joins the parent's full name, a dot, the
// class name and the virtual name of the physical name in brackets. For example, a parent named
// P[1] and a physical name mapped to A give P[1].<class>[A]. Without a parent, there is no leading
// dot.
CString CRepCap::GetFullName() {
  if (!m_fullName.IsEmpty()) return m_fullName;
  CString prefix = m_pParent ? m_pParent->GetFullName() : CString();
  if (!prefix.IsEmpty()) prefix += ".";
  CString fullName;
  fullName.Format("%s%s[%s]", prefix.GetString(), GetClassName().GetString(),
                  LookupVirtualName(m_physicalName).GetString());
  // A detached instance cannot name itself for good: its name is not kept.
  if (IsInitialized()) m_fullName = fullName;
  return fullName;
}
