// The tokenized form of a format string and the process-wide cache that keeps
// it, so that a command template is matched against its grammar only the
// first time it is used.
//
// A format is tokenized into FormatItems {kind, start, length}; `start` points
// into the entry's own copy of the text, so an item stays valid for as long as
// the entry does. An engine may also keep one plan per item (what it can work
// out of an item once, such as a parsed conversion), made by its planner right
// after tokenizing. Cached entries are immutable and live until the cache is
// destroyed (process exit), so any number of threads may read them at once.
//
// Look-ups take no lock: the table is an open-addressed array of atomic entry
// pointers that only ever go from null to an entry. Insertions are serialised
// by a mutex. The cache is bounded (entries and text length); a format that
// does not fit is tokenized into the caller's scratch entry instead, so a
// program that formats endless distinct texts cannot make it grow.
//
// Each engine keeps its own cache, built with its own tokenizer:
//   static zv::FormatCache cache(&TokenizeReadFormat);
//   zv::TokenizedFormat scratch;
//   const zv::TokenizedFormat* tokens = nullptr;
//   HRESULT hr = cache.Find(format, scratch, tokens);
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ComTypes.h"

// One item of a format string: the index of the grammar pattern that matched
// it, and where its text lies.
struct FormatItem {
  UINT kind = 0;
  const char* start = nullptr;
  LONG length = 0;
};

namespace zv {

// The plan of an engine that keeps none.
struct NoItemPlan {};

// A format string, its private text, its items and their plans (one per item,
// or none). `status` is S_OK when the text tokenized, otherwise the
// tokenizer's failure (then `items` is empty).
template <class Plan = NoItemPlan>
struct BasicTokenizedFormat {
  std::string text;
  std::vector<FormatItem> items;
  std::vector<Plan> plans;
  HRESULT status = S_OK;
};

template <class Plan = NoItemPlan>
class BasicFormatCache {
 public:
  using Tokenized = BasicTokenizedFormat<Plan>;
  // Appends one item per item of the zero-terminated text; S_OK when the whole
  // text was matched.
  using Tokenizer = HRESULT (*)(const char* text, std::vector<FormatItem>& items);
  // Fills the plans of a text that tokenized; may throw std::bad_alloc.
  using Planner = void (*)(Tokenized& tokens);

  static constexpr std::size_t kSlots = 4096;  // a power of two
  static constexpr std::size_t kMaxEntries = kSlots / 2;
  static constexpr std::size_t kMaxTextLength = 4096;

  explicit BasicFormatCache(Tokenizer tokenizer, Planner planner = nullptr)
      : m_tokenizer(tokenizer), m_planner(planner), m_slots(new std::atomic<const Entry*>[kSlots]) {
    for (std::size_t i = 0; i < kSlots; ++i) m_slots[i].store(nullptr, std::memory_order_relaxed);
  }
  BasicFormatCache(const BasicFormatCache&) = delete;
  BasicFormatCache& operator=(const BasicFormatCache&) = delete;
  ~BasicFormatCache() {
    for (std::size_t i = 0; i < kSlots; ++i) delete m_slots[i].load(std::memory_order_relaxed);
  }

  // Finds the tokenized form of `format`, tokenizing it on first use, and
  // returns the tokenizer's status for the text. On success `result` points
  // to the cached entry, or to `scratch` when the cache does not keep the
  // format (too long, or the cache is full); it stays valid while `scratch`
  // does. On failure `result` is null. A text that no grammar pattern matches
  // is remembered as such; a failure of the grammar itself is not, so the
  // next call tries again. May throw std::bad_alloc.
  HRESULT Find(std::string_view format, Tokenized& scratch, const Tokenized*& result) {
    result = nullptr;
    const std::size_t hash = std::hash<std::string_view>{}(format);
    if (const Entry* hit = Lookup(format, hash)) return Answer(hit->tokens, result);

    if (format.size() <= kMaxTextLength && m_count.load(std::memory_order_relaxed) < kMaxEntries) {
      auto entry = std::make_unique<Entry>();
      entry->hash = hash;
      Tokenize(format, entry->tokens);
      const HRESULT status = entry->tokens.status;
      if (SUCCEEDED(status) || status == E_UNEXPECTED) {
        if (const Entry* kept = Insert(entry)) return Answer(kept->tokens, result);
      } else {
        return status;
      }
    }
    Tokenize(format, scratch);
    return Answer(scratch, result);
  }

  // The number of cached formats.
  std::size_t Size() const noexcept { return m_count.load(std::memory_order_relaxed); }

 private:
  struct Entry {
    std::size_t hash = 0;
    Tokenized tokens;
  };

  const Entry* Lookup(std::string_view format, std::size_t hash) const noexcept {
    for (std::size_t i = hash & (kSlots - 1);; i = (i + 1) & (kSlots - 1)) {
      const Entry* e = m_slots[i].load(std::memory_order_acquire);
      if (e == nullptr) return nullptr;
      if (e->hash == hash && e->tokens.text == format) return e;
    }
  }

  // Files the entry and returns the kept one (this entry, or an equal one that
  // another thread filed first); null when the table is full, and `entry` is
  // then left with the caller.
  const Entry* Insert(std::unique_ptr<Entry>& entry) {
    std::lock_guard<std::mutex> lock(m_insertLock);
    if (const Entry* existing = Lookup(entry->tokens.text, entry->hash)) {
      entry.reset();
      return existing;
    }
    if (m_count.load(std::memory_order_relaxed) >= kMaxEntries) return nullptr;
    std::size_t i = entry->hash & (kSlots - 1);
    while (m_slots[i].load(std::memory_order_relaxed) != nullptr) i = (i + 1) & (kSlots - 1);
    const Entry* kept = entry.release();
    m_slots[i].store(kept, std::memory_order_release);
    m_count.fetch_add(1, std::memory_order_relaxed);
    return kept;
  }

  void Tokenize(std::string_view format, Tokenized& tokens) const {
    tokens.text.assign(format);
    tokens.items.clear();
    tokens.plans.clear();
    tokens.status = m_tokenizer(tokens.text.c_str(), tokens.items);
    if (FAILED(tokens.status)) {
      tokens.items.clear();
    } else if (m_planner != nullptr) {
      m_planner(tokens);
    }
  }

  static HRESULT Answer(const Tokenized& tokens, const Tokenized*& result) noexcept {
    if (SUCCEEDED(tokens.status)) result = &tokens;
    return tokens.status;
  }

  const Tokenizer m_tokenizer;
  const Planner m_planner;
  const std::unique_ptr<std::atomic<const Entry*>[]> m_slots;
  std::atomic<std::size_t> m_count{0};
  std::mutex m_insertLock;
};

using TokenizedFormat = BasicTokenizedFormat<>;
using FormatCache = BasicFormatCache<>;

}  // namespace zv
