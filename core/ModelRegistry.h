// Instrument models and the objects that depend on them.
//
// CModelRegistry knows every model name and the group (parent) it belongs to.
// The driver's registry, GetModelRegistry(), holds the 14 instrument families,
// each a member of the group "Default".
//
// CModelBasedType is the base of an object that applies to one model, to a
// group of models, or to all models (the empty model name).
//
// CModelBasedMap<T> files such objects by model name. An object given for a
// group is filed under every member of the group, but never in place of an
// object a member already has (unless the new object's DefersTo says it
// does not defer); an object given for a model, or for all models, replaces
// the entry of that name. GetForModel looks a model up and falls back to the
// object for all models. Every name look-up is exact and case-sensitive.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <memory>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/CString.h"

// One row of a registry: a model and the group it belongs to (empty: none).
class CModelParentPair {
 public:
  CModelParentPair(const CString& model, const CString& parent) : m_model(model), m_parent(parent) {}

  const CString& GetModel() const noexcept { return m_model; }
  const CString& GetParent() const noexcept { return m_parent; }

 private:
  CString m_model;
  CString m_parent;
};

class CModelRegistry {
 public:
  // The members of one group: member model name -> group name.
  using MemberSet = std::unordered_map<CString, CString>;

  // Files the rows in order: a row with a parent adds the model to that
  // group's members; every row sets the model's parent, a later row for the
  // same model replacing the earlier parent.
  explicit CModelRegistry(std::initializer_list<CModelParentPair> pairs);
  CModelRegistry(const CModelRegistry&) = delete;
  CModelRegistry& operator=(const CModelRegistry&) = delete;
  ~CModelRegistry();

  // Whether a row named the model (a group is not a model).
  bool IsKnownModel(const CString& model) const;
  // Whether a row named the group as its parent.
  bool IsKnownParent(const CString& parent) const;
  // The members of the group, or null when no row names it as parent.
  const MemberSet* FindMembers(const CString& parent) const;
  // Whether the group is known and the model is one of its members.
  bool IsMemberOf(const CString& model, const CString& parent) const;
  // The parent of a known model (empty for a row without one); false for an
  // unknown model.
  bool GetParent(const CString& model, CString& parent) const;

 private:
  std::unordered_map<CString, std::unique_ptr<MemberSet>> m_parents;
  std::unordered_map<CString, CString> m_models;
};

// The driver's registry: the families Kelvane, Ostrel, Brimlo, Tasmin,
// Quillet, Pardeen, Vossik, Lumbret, Dravon, Ketra, Ombrel, Feltran, Corvane
// and Ispen, each with the parent "Default". Built on the first call (safe
// against first calls on several threads at once), read-only afterwards, and
// kept until the module unloads.
const CModelRegistry& GetModelRegistry();

class CModelBasedType {
 public:
  // model: the model or group the object applies to; empty for all models.
  explicit CModelBasedType(const CString& model) : m_model(model) {}
  virtual ~CModelBasedType() = default;

  // Whether an object given for a group leaves `existing`, the entry a member
  // model already has, in place. Always true here.
  virtual bool DefersTo(const CModelBasedType& existing) const;

  const CString& GetModel() const noexcept { return m_model; }

 private:
  CString m_model;
};

template <class T>
class CModelBasedMap {
  static_assert(std::is_base_of_v<CModelBasedType, T>, "a model-based map holds CModelBasedType objects");

 public:
  CModelBasedMap() = default;
  CModelBasedMap(const CModelBasedMap&) = delete;
  CModelBasedMap& operator=(const CModelBasedMap&) = delete;
  // Deletes every item it owns, in the order they were added.
  virtual ~CModelBasedMap() {
    for (std::unique_ptr<T>& item : m_items) item.reset();
  }

  // Files one item by its model against the driver's registry:
  //  - the empty name or a known model: filed under that name, replacing what
  //    was there, and owned;
  //  - a group: filed under each member that has no entry yet, or whose entry
  //    the item does not defer to; owned once;
  //  - any other name: neither filed nor kept; the item is deleted.
  void Add(std::unique_ptr<T> item) {
    if (!item) return;
    const CModelRegistry& registry = GetModelRegistry();
    const CString& model = item->GetModel();
    const bool single = model.IsEmpty() || registry.IsKnownModel(model);
    const CModelRegistry::MemberSet* members = single ? nullptr : registry.FindMembers(model);
    if (!single && !members) return;

    // Owned before it is filed, so that no entry can outlive it.
    m_items.push_back(std::move(item));
    T* added = m_items.back().get();
    if (single) {
      m_entries[added->GetModel()] = added;
      return;
    }
    for (const auto& member : *members) {
      auto [it, inserted] = m_entries.try_emplace(member.first, added);
      if (!inserted && !added->DefersTo(*it->second)) it->second = added;
    }
  }

  // Files the items in order and takes ownership of each; null entries are
  // skipped, so a list may end with one as a C-style list does.
  void Add(std::initializer_list<T*> items) {
    std::vector<std::unique_ptr<T>> owned;
    owned.reserve(items.size());
    for (T* item : items)
      if (item) owned.emplace_back(item);
    for (std::unique_ptr<T>& item : owned) Add(std::move(item));
  }

  // The item for the model, else the item for all models, else null.
  T* GetForModel(const CString& model) const {
    auto it = m_entries.find(model);
    if (it == m_entries.end()) it = m_entries.find(CString());
    return it != m_entries.end() ? it->second : nullptr;
  }

  // The number of items the map owns.
  std::size_t GetItemCount() const noexcept { return m_items.size(); }

 private:
  std::unordered_map<CString, T*> m_entries;
  std::vector<std::unique_ptr<T>> m_items;
};
