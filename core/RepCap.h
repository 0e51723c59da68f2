// Repeated-capability nodes: the children of the driver's tree (in this
// driver one channel object per physical channel name).
//
// CChildNode forwards every question about the session (configuration,
// switches, model, trace log, call context, status poll) to the root while it
// is attached to a tree, and gives the detached answer (false, empty, none)
// once Close has torn the tree down: a client may still hold the object.
// CRepCap adds the physical name, the index and the full name.
//
// Locking and detachment: a child takes its driver's tree state when it is
// attached (a counted reference that outlives the tree): its lock is the
// driver's lock from then on, and after detachment it makes its own error
// reporter through the driver's detached-reporter factory, so that a call on
// it can still be refused with message 12 without the root.
//
// _RepCap<T> joins CRepCap to the COM object machinery for a channel class T:
// reference count (with CComObject<T>), the tree's lock as the object lock,
// ISupportErrorInfo, and the defaults every channel class shares.
#pragma once

#include <memory>

#include "core/Driver.h"
#include "core/MessageTable.h"
#include "core/Node.h"
#include "platform/CString.h"
#include "platform/ComObject.h"
#include "platform/ComRuntime.h"

class CChildNode : public CNode {
 public:
  CChildNode();
  ~CChildNode() override;

  // Sets the root link; a root also gives the child its driver's tree state (lock, reporter factory).
  void SetRoot(CNode* root) override;
  CTraceLog* GetTraceLog() override;
  CString GetModel() override;
  CString GetResourceDescriptor() override;
  CString GetOptionValue(const CString& name) override;
  CString GetDriverSetupValue(const CString& key) override;
  bool GetInitialSetting(const CString& name, bool* value) override;
  bool GetInitialSetting(const CString& name, double* value) override;
  bool GetInitialSetting(const CString& name, LONG* value) override;
  bool GetInitialSetting(const CString& name, CString& value) override;
  bool GetInitialSetting(const CString& name, VARIANT* value) override;
  // Both answer the root's MapVirtualName.
  CString MapVirtualName(const CString& name) override;
  CString LookupVirtualName(const CString& name) override;
  CString MapRepCapName(const CString& repCapName, const CString& name) override;
  // True while the root link is set.
  bool IsInitialized() override;
  bool IsAvailable() override;
  // Detached: message 12 through the child's reporter.
  HRESULT CheckAvailable() override;
  bool IsCacheEnabled() override;
  bool IsInterchangeCheckEnabled() override;
  bool IsQueryInstrumentStatusEnabled() override;
  bool IsRangeCheckEnabled() override;
  bool IsRecordCoercionsEnabled() override;
  bool IsSimulating() override;
  CCoercionRecordQueue* GetCoercionRecords() override;
  // The driver's poll; S_OK without I/O when detached.
  HRESULT PollInstrumentStatus() override;
  // The root's call context; none (null) when detached.
  const CMethodInfo* GetCurrentCallContext() override;

  // The tree's lock (the child's own until it is attached).
  void LockTree() { m_treeShared->Lock(); }
  void UnlockTree() noexcept { m_treeShared->Unlock(); }
  bool TryLockTree() noexcept { return m_treeShared->TryLock(); }
  const std::shared_ptr<zv::NodeTreeShared>& GetTreeShared() const noexcept { return m_treeShared; }

  // The reporter of a child that has left its tree, made once through the
  // tree's factory; null when the driver set none.
  IErrorReporter* GetDetachedErrorReporter();

 private:
  std::shared_ptr<zv::NodeTreeShared> m_treeShared;
  std::shared_ptr<IErrorReporter> m_detachedReporter;
};

class CRepCap : public CChildNode {
 public:
  CRepCap() = default;
  ~CRepCap() override;

  // The root's driver; null when detached.
  CDriver* GetDriver() override;
  // The root of a tree is always the driver; null when detached.
  CNode* GetRoot() override;
  // "<parent's full name>.<class name>[<name>]", without the parent part and
  // the dot when the parent's is empty; <name> is LookupVirtualName of the
  // physical name. Built once, while attached.
  CString GetFullName() override;

  // The instance's physical name, as "C1"; set by the tree build.
  CString m_physicalName;
  // Position in its class's child list, from 0; set by the tree build.
  ULONG m_index = 0;
  // The full name once built.
  CString m_fullName;
};

namespace zv {
// The node's error reporter, or a detached child's own one; null when neither exists.
IErrorReporter* ReporterOf(CNode* node);

// Calls report on the node's reporter (ReporterOf). A node without one answers
// the HRESULT of the message it would have reported (DISP_E_EXCEPTION for the
// success message), without an error object.
template <class Report>
HRESULT ReportThrough(CNode* node, DWORD messageId, Report&& report) {
  IErrorReporter* reporter = ReporterOf(node);
  if (reporter == nullptr) {
    const HRESULT hr = GetMessageHresult(messageId);
    return hr == S_OK ? DISP_E_EXCEPTION : hr;
  }
  return report(*reporter);
}
}  // namespace zv

// The framework base of a channel class T:
//   class ZorvekScopeChannel : public _RepCap<ZorvekScopeChannel>, public IIviScopeChannel, ... {
//     BEGIN_COM_MAP(ZorvekScopeChannel) ... END_COM_MAP()
//     HRESULT InterfaceSupportsErrorInfo(REFIID riid) override;
//   };
// Its object lock (Lock, Unlock, ObjectLock) is the driver tree's one lock.
template <class T>
class _RepCap : public CRepCap, public CComObjectRootEx<CComMultiThreadModel>, public ISupportErrorInfo {
 public:
  using ObjectLock = CComObjectLockT<_RepCap>;

  // Two bases are IUnknown; one declaration of each operation here keeps a
  // call on the object unambiguous (CComObject<T> supplies them).
  HRESULT QueryInterface(REFIID riid, void** ppv) override = 0;
  ULONG AddRef() override = 0;
  ULONG Release() override = 0;

  // The object lock: the tree's lock.
  HRESULT Lock() {
    LockTree();
    return S_OK;
  }
  void Unlock() noexcept { UnlockTree(); }
  bool TryLock() noexcept { return TryLockTree(); }

  HRESULT FinalConstruct() { return FinalConstructNode(); }
  // Drops the tree links when the last reference goes.
  void FinalRelease() { FinalReleaseNode(); }

  HRESULT OnInitialize() override { return S_OK; }
  HRESULT OnClose() override { return S_OK; }
  // The driver's session; null when detached.
  IIoSession* GetIoSession() override {
    CNode* root = GetRootPointer();
    return root ? root->GetIoSession() : nullptr;
  }
  // The driver's reporter; once detached, the child's own.
  IErrorReporter* GetErrorReporter() override {
    CNode* root = GetRootPointer();
    return root ? root->GetErrorReporter() : GetDetachedErrorReporter();
  }
  // A channel has no children.
  const CChildDescriptor* const* GetChildDescriptors() override {
    static const CChildDescriptor* const kNone[] = {nullptr};
    return kNone;
  }

  // The creator of the child descriptor: a new, finally constructed
  // CComObject<T> with no reference taken, or null when creation failed.
  static CNode* CreateRepCap() noexcept {
    CComObject<T>* object = nullptr;
    if (FAILED(CComObject<T>::CreateInstance(&object))) return nullptr;
    return object;
  }
};
