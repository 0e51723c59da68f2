/*
 * Keeps a set of model names with their groups and answers membership questions about them. The
 * constructor files each row twice: under the model name with its parent, and, when the parent is
 * not empty, in that parent's member map. GetModelRegistry builds the driver's single registry on
 * first use, and CModelBasedMap reads it to decide where an item is filed.
 */
#include "core/ModelRegistry.h"

CModelRegistry::CModelRegistry(std::initializer_list<CModelParentPair> pairs) {
  for (const CModelParentPair& pair : pairs) {
    if (!pair.GetParent().IsEmpty()) {
      // operator[] creates an empty pointer the first time a group appears, and the next line then
      // gives it a member map.
      std::unique_ptr<MemberSet>& members = m_parents[pair.GetParent()];
      if (!members) members = std::make_unique<MemberSet>();
      (*members)[pair.GetModel()] = pair.GetParent();
    }
    // Rows without a parent are still recorded here, so IsKnownModel accepts them and GetParent
    // returns an empty parent for them.
    m_models[pair.GetModel()] = pair.GetParent();
  }
}

CModelRegistry::~CModelRegistry() = default;

bool CModelRegistry::IsKnownModel(const CString& model) const { return m_models.contains(model); }

bool CModelRegistry::IsKnownParent(const CString& parent) const { return m_parents.contains(parent); }

const CModelRegistry::MemberSet* CModelRegistry::FindMembers(const CString& parent) const {
  const auto it = m_parents.find(parent);
  // The pointer stays valid for as long as the registry exists.
  return it != m_parents.end() ? it->second.get() : nullptr;
}

bool CModelRegistry::IsMemberOf(const CString& model, const CString& parent) const {
  const MemberSet* members = FindMembers(parent);
  return members && members->contains(model);
}

bool CModelRegistry::GetParent(const CString& model, CString& parent) const {
  const auto it = m_models.find(model);
  if (it == m_models.end()) return false;
  parent = it->second;
  return true;
}

const CModelRegistry& GetModelRegistry() {
  // A function-local static: its one-time construction is safe against first
  // calls on several threads at once.
  static const CModelRegistry registry{
      {"Kelvane", "Default"}, {"Ostrel", "Default"}, {"Brimlo", "Default"},  {"Tasmin", "Default"},
      {"Quillet", "Default"}, {"Pardeen", "Default"}, {"Vossik", "Default"}, {"Lumbret", "Default"},
      {"Dravon", "Default"},  {"Ketra", "Default"},   {"Ombrel", "Default"}, {"Feltran", "Default"},
      {"Corvane", "Default"}, {"Ispen", "Default"},
  };
  return registry;
}

// Because this always returns true, an item given for a group never replaces the entry a member
// model already has.
bool CModelBasedType::DefersTo(const CModelBasedType& /*existing*/) const { return true; }
