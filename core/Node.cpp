// CNode's own bodies: tree links, building and tearing down the tree, the
// recursive hooks, cache invalidation, model checks, the defaults of the
// configuration look-ups and the command and response-format stacks.
//
// The tree is a set of reference cycles (a child holds its root and parent, a
// parent's list holds its children). Every path that fails half-way releases
// what it built, so no cycle outlives a failure: a child list that could not
// be completed is torn down and released, a node whose build failed is
// detached again, and a teardown goes on past a child that fails.
#include "core/Node.h"

#include <utility>

#include "core/CacheEntry.h"
#include "core/ModelRegistry.h"
#include "core/RepCap.h"

namespace {

// Tears every child of the list down and drops the list's reference on it;
// returns the first failure of a teardown, else S_OK.
HRESULT ReleaseChildList(std::vector<CNode*>& children) noexcept {
  HRESULT first = S_OK;
  for (CNode* child : children) {
    HRESULT hr = E_FAIL;
    try {
      hr = child->DestroyNodeTree();
    } catch (...) {
      hr = zv::HresultOfCurrentException();
    }
    if (FAILED(hr) && SUCCEEDED(first)) first = hr;
    child->Release();
  }
  children.clear();
  return first;
}

}  // namespace

CNode::CNode() = default;

CNode::~CNode() = default;

HRESULT CNode::FinalConstructNode() { return S_OK; }

void CNode::FinalReleaseNode() {
  // A node without a parent is its own root and holds no reference on it.
  if (m_pRoot && m_pParent) std::exchange(m_pRoot, nullptr)->Release();
  if (m_pParent) std::exchange(m_pParent, nullptr)->Release();
}

void CNode::ResetState() {}

void CNode::SetRoot(CNode* root) {
  if (root == m_pRoot) return;
  CNode* old = std::exchange(m_pRoot, root);
  if (root && root != this) root->AddRef();
  if (old && old != this) old->Release();
}

void CNode::SetParent(CNode* parent) {
  if (parent == m_pParent) return;
  CNode* old = std::exchange(m_pParent, parent);
  if (parent) parent->AddRef();
  if (old) old->Release();
}

bool CNode::IsRoot() { return m_pRoot == this; }

// ---------------------------------------------------------------- model checks

bool CNode::IsModelSupported() { return IsRegisteredModel(); }

bool CNode::IsRegisteredModel() {
  if (!IsInitialized()) return false;
  return GetModelRegistry().IsKnownModel(GetModel());
}

bool CNode::IsModelInFamily(const CString& family) { return IsModelInRegisteredFamily(family); }

bool CNode::IsModelInRegisteredFamily(const CString& family) {
  if (!IsInitialized()) return false;
  return IsRegisteredMemberOfFamily(GetModel(), family);
}

bool CNode::IsModel(const CString& model) { return IsModelEqual(model); }

bool CNode::IsModelEqual(const CString& model) {
  if (!IsInitialized()) return false;
  return GetModel() == model;
}

bool CNode::IsMemberOfFamily(const CString& model, const CString& family) {
  return IsRegisteredMemberOfFamily(model, family);
}

bool CNode::IsRegisteredMemberOfFamily(const CString& model, const CString& family) {
  return GetModelRegistry().IsMemberOf(model, family);
}

// ---------------------------------------------------------------- defaults

HRESULT CNode::GetPhysicalNames(const CString& /*childClassName*/, std::vector<CString>& /*names*/) { return S_OK; }

CString CNode::GetFullName() { return CString(); }

// ---------------------------------------------------------------- the tree

HRESULT CNode::BuildNodeTree(CNode* root, CNode* parent) {
  SetRoot(root);
  SetParent(parent);
  ResetState();
  HRESULT hr = S_OK;
  const CChildDescriptor* const* descriptors = GetChildDescriptors();
  for (; descriptors && *descriptors && SUCCEEDED(hr); ++descriptors) hr = CreateChildren(*descriptors);
  // A failed build leaves nothing behind: the children made so far are torn
  // down and the node is detached again, so no reference cycle remains.
  if (FAILED(hr)) DestroyNodeTree();
  return hr;
}

HRESULT CNode::CreateChildren(const CChildDescriptor* descriptor) {
  std::vector<CNode*> children;
  try {
    std::vector<CString> names;
    if (descriptor->m_staticNames) {
      for (const CString* name = descriptor->m_staticNames(); name && !name->IsEmpty(); ++name)
        names.push_back(*name);
    }
    std::vector<CString> physicalNames;
    HRESULT hr = GetPhysicalNames(descriptor->m_className, physicalNames);
    if (FAILED(hr)) return hr;
    names.insert(names.end(), physicalNames.begin(), physicalNames.end());

    children.reserve(names.size());
    for (size_t i = 0; i < names.size() && SUCCEEDED(hr); ++i) {
      CNode* child = descriptor->m_creator ? descriptor->m_creator() : nullptr;
      if (!child) {
        hr = E_FAIL;
        break;
      }
      child->AddRef();
      children.push_back(child);  // reserved: cannot throw
      if (auto* repCap = dynamic_cast<CRepCap*>(child)) {
        repCap->m_physicalName = names[i];
        repCap->m_index = static_cast<ULONG>(i);
      }
      hr = child->BuildNodeTree(m_pRoot, this);
    }
    if (FAILED(hr)) {
      ReleaseChildList(children);
      return hr;
    }

    // A list from an earlier build that was not torn down is released first.
    auto found = m_childMap.find(descriptor->m_className);
    if (found != m_childMap.end()) {
      std::vector<CNode*> old = std::move(found->second);
      found->second = std::move(children);
      ReleaseChildList(old);
    } else {
      m_childMap.emplace(descriptor->m_className, std::move(children));
    }
    return hr;
  } catch (...) {
    ReleaseChildList(children);
    return zv::HresultOfCurrentException();
  }
}

HRESULT CNode::DestroyNodeTree() {
  HRESULT first = S_OK;
  const CChildDescriptor* const* descriptors = GetChildDescriptors();
  for (; descriptors && *descriptors; ++descriptors) {
    const HRESULT hr = DestroyChildren(*descriptors);
    if (FAILED(hr) && SUCCEEDED(first)) first = hr;
  }
  // Lists under names no descriptor gives (none with the driver's classes) go as well.
  while (!m_childMap.empty()) {
    auto node = m_childMap.extract(m_childMap.begin());
    const HRESULT hr = ReleaseChildList(node.mapped());
    if (FAILED(hr) && SUCCEEDED(first)) first = hr;
  }
  SetRoot(nullptr);
  SetParent(nullptr);
  return first;
}

HRESULT CNode::DestroyChildren(const CChildDescriptor* descriptor) {
  auto found = m_childMap.find(descriptor->m_className);
  if (found == m_childMap.end()) return S_OK;
  std::vector<CNode*> children = std::move(found->second);
  m_childMap.erase(found);
  return ReleaseChildList(children);
}

void CNode::ResetStateRecursive() {
  ResetState();
  for (auto& [name, children] : m_childMap)
    for (CNode* child : children) child->ResetStateRecursive();
}

HRESULT CNode::InitializeChildren() {
  HRESULT hr = S_OK;
  for (auto& [name, children] : m_childMap) {
    for (CNode* child : children) {
      hr = child->OnInitialize();
      if (SUCCEEDED(hr)) hr = child->InitializeChildren();
      if (FAILED(hr)) return hr;
    }
  }
  return hr;
}

HRESULT CNode::CloseChildren() {
  HRESULT hr = S_OK;
  for (auto& [name, children] : m_childMap) {
    for (CNode* child : children) {
      hr = child->CloseChildren();
      if (SUCCEEDED(hr)) hr = child->OnClose();
      if (FAILED(hr)) return hr;
    }
  }
  return hr;
}

void CNode::InvalidateCache() {
  for (auto& [key, entry] : m_cacheEntries)
    if (entry) entry->Invalidate();
  for (auto& [name, children] : m_childMap)
    for (CNode* child : children) child->InvalidateCache();
}

CNode* CNode::GetRootPointer() { return m_pRoot; }

// ---------------------------------------------------------------- command and response-format stacks

namespace {
const CString& EmptyString() noexcept {
  static const CString kEmpty;
  return kEmpty;
}

void PopHead(std::deque<CString>& stack, CString& text) {
  if (stack.empty()) AtlThrow(E_FAIL);
  text = std::move(stack.front());
  stack.pop_front();
}
}  // namespace

const CString& CNode::GetCurrentCommand() {
  return m_commandStack.empty() ? EmptyString() : m_commandStack.front();
}

const CString& CNode::GetCurrentResponseFormat() {
  return m_responseFormatStack.empty() ? EmptyString() : m_responseFormatStack.front();
}

void PushCommand(CNode* node, const CString& command) { node->m_commandStack.push_front(command); }

void PushResponseFormat(CNode* node, const CString& format) { node->m_responseFormatStack.push_front(format); }

void PopCommand(CNode* node, CString& command) { PopHead(node->m_commandStack, command); }

void PopResponseFormat(CNode* node, CString& format) { PopHead(node->m_responseFormatStack, format); }
