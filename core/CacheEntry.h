// The simulation value cache. While the driver simulates, a property setter's
// COM entry stores its value in a cache entry of the object that was called
// (the driver or one channel) under the key "Interface.Property", and the
// getter's entry answers from it, falling back to the property's fixed
// default while the entry holds no value. Every node has its own map of
// entries, so each channel keeps its own simulated settings.
//
// An entry owns its value: a BSTR entry frees its string when the value is
// replaced, invalidated or destroyed (also through a CCacheEntryBase
// pointer), and hands out a new copy on every Get.
#pragma once

#include <memory>
#include <type_traits>
#include <utility>

#include "core/Node.h"
#include "platform/CString.h"
#include "platform/ComTypes.h"
#include "platform/OleAuto.h"

// {valid flag}: the part of an entry that does not depend on the value type.
class CCacheEntryBase {
 public:
  CCacheEntryBase() = default;
  CCacheEntryBase(const CCacheEntryBase&) = delete;
  CCacheEntryBase& operator=(const CCacheEntryBase&) = delete;

  // Marks the entry empty.
  virtual void Invalidate() { m_valid = false; }
  // Marks the entry as holding a value.
  virtual void SetValid() { m_valid = true; }
  // Whether the entry holds a value.
  virtual bool IsValid() const { return m_valid; }
  virtual ~CCacheEntryBase() = default;

 protected:
  bool m_valid = false;
};

// How a value of a plain type is held: copied in and out, nothing to release.
template <class T>
struct SimpleCacheEntryTraits {
  static_assert(std::is_arithmetic_v<T> || std::is_enum_v<T>, "a plain cache value is a number or an enumeration");

  static void CopyIn(T& held, T value) noexcept { held = value; }
  static void CopyOut(const T& held, T* out) noexcept { *out = held; }
  static void Release(T& /*held*/) noexcept {}

  T m_value{};
};

// Numbers (long, short holding a VARIANT_BOOL, double) and every enumeration.
template <class T>
struct CacheEntryTraits : SimpleCacheEntryTraits<T> {};

// COM strings: a copy is stored and a copy handed out; a null string stays null.
template <>
struct CacheEntryTraits<BSTR> {
  static BSTR Copy(BSTR value) {
    if (!value) return nullptr;
    BSTR copy = SysAllocStringLen(value, SysStringLen(value));
    if (!copy) AtlThrow(E_OUTOFMEMORY);
    return copy;
  }
  static void CopyIn(BSTR& held, BSTR value) { held = Copy(value); }
  static void CopyOut(const BSTR& held, BSTR* out) { *out = Copy(held); }
  static void Release(BSTR& held) noexcept {
    SysFreeString(held);
    held = nullptr;
  }

  BSTR m_value = nullptr;
};

// One cached value of type T.
template <class T>
class CCacheEntry : public CCacheEntryBase, public CacheEntryTraits<T> {
  using Traits = CacheEntryTraits<T>;

 public:
  CCacheEntry() = default;
  ~CCacheEntry() override {
    if (m_valid) Traits::Release(this->m_value);
  }

  // Releases the held value and marks the entry empty.
  void Invalidate() override {
    if (m_valid) Traits::Release(this->m_value);
    CCacheEntryBase::Invalidate();
  }

  // When the entry holds a value: copies it to *out (a BSTR as a new string
  // the caller frees) and returns true; otherwise returns false and leaves
  // *out untouched.
  bool Get(T* out) const {
    if (!m_valid) return false;
    Traits::CopyOut(this->m_value, out);
    return true;
  }

  // Stores a copy of the value, releasing the one held before.
  void Set(T value) {
    T copy{};
    Traits::CopyIn(copy, value);  // may throw: the entry is unchanged then
    if (m_valid) Traits::Release(this->m_value);
    this->m_value = copy;
    SetValid();
  }
};

// The entry of type T under the key in the node's cache; a new, empty entry
// when there is none. An entry found under the key but made for another type
// is replaced by a new, empty one of type T: a value is never read through a
// type it was not stored with.
template <class T>
CCacheEntry<T>& FindOrCreateCacheEntry(CNode* node, const CString& key) {
  auto found = node->m_cacheEntries.find(key);
  if (found != node->m_cacheEntries.end()) {
    if (auto* entry = dynamic_cast<CCacheEntry<T>*>(found->second.get())) return *entry;
  }
  auto created = std::make_unique<CCacheEntry<T>>();
  created->Invalidate();
  CCacheEntry<T>& result = *created;
  if (found != node->m_cacheEntries.end())
    found->second = std::move(created);
  else
    node->m_cacheEntries.emplace(key, std::move(created));
  return result;
}
