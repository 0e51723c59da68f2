// The cache of tokenized formats: a format is tokenized once and then shared,
// also by threads that use it for the first time together; the cache stays
// bounded and answers correctly when full.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "formattedio/FormatCache.h"
#include "formattedio/FormatWrite.h"
#include "formattedio/FormattedIo.h"
#include "platform/CString.h"

namespace {

// Counts tokenizer calls from every thread; atomic because the threaded test tokenizes
// concurrently, and reset in SetUp.
std::atomic<int> g_tokenized{0};

// One item per character; a "!" does not tokenize, a "?" is a grammar failure.
HRESULT CountingTokenizer(const char* text, std::vector<FormatItem>& items) {
  g_tokenized.fetch_add(1);
  for (const char* p = text; *p != '\0'; ++p) {
    if (*p == '!') return E_UNEXPECTED;
    if (*p == '?') return E_FAIL;
    // Each item records its character as the kind and a pointer into the text handed to the
    // tokenizer, so item starts show which copy of the text was tokenized.
    items.push_back(FormatItem{static_cast<UINT>(*p), p, 1});
  }
  return S_OK;
}

class FormatCacheTest : public testing::Test {
 protected:
  void SetUp() override { g_tokenized = 0; }
  // Each test gets a fresh cache bound to the counting tokenizer.
  zv::FormatCache cache{&CountingTokenizer};
};

TEST_F(FormatCacheTest, TokenizesOnceAndItemsPointIntoTheEntry) {
  zv::TokenizedFormat scratch;
  const zv::TokenizedFormat* first = nullptr;
  const zv::TokenizedFormat* second = nullptr;
  std::string format = "ab";
  ASSERT_EQ(cache.Find(format, scratch, first), S_OK);
  format[0] = 'x';  // the caller's text may change afterwards
  ASSERT_EQ(cache.Find("ab", scratch, second), S_OK);
  EXPECT_EQ(first, second);
  EXPECT_EQ(g_tokenized.load(), 1);
  ASSERT_EQ(first->items.size(), 2u);
  // The item points into the entry's own copy of the text, which is why changing `format` above
  // left the entry intact.
  EXPECT_EQ(first->items[0].start, first->text.c_str());
  EXPECT_EQ(first->items[0].kind, static_cast<UINT>('a'));
  EXPECT_EQ(cache.Size(), 1u);
}

TEST_F(FormatCacheTest, UnmatchedTextIsRememberedButGrammarFailuresAreNot) {
  zv::TokenizedFormat scratch;
  const zv::TokenizedFormat* tokens = nullptr;
  EXPECT_EQ(cache.Find("a!", scratch, tokens), E_UNEXPECTED);
  // On failure no entry pointer is handed back.
  EXPECT_EQ(tokens, nullptr);
  EXPECT_EQ(cache.Find("a!", scratch, tokens), E_UNEXPECTED);
  // The E_UNEXPECTED result is remembered: the second lookup of "a!" did not tokenize again.
  EXPECT_EQ(g_tokenized.load(), 1);
  EXPECT_EQ(cache.Find("a?", scratch, tokens), E_FAIL);
  EXPECT_EQ(cache.Find("a?", scratch, tokens), E_FAIL);
  EXPECT_EQ(g_tokenized.load(), 3) << "the next call tries the grammar again";
}

TEST_F(FormatCacheTest, LongFormatsAreNotKept) {
  const std::string longFormat(zv::FormatCache::kMaxTextLength + 1, 'z');
  zv::TokenizedFormat scratch;
  const zv::TokenizedFormat* tokens = nullptr;
  // A format longer than kMaxTextLength is tokenized into the caller's scratch and not stored.
  ASSERT_EQ(cache.Find(longFormat, scratch, tokens), S_OK);
  EXPECT_EQ(tokens, &scratch);
  EXPECT_EQ(tokens->items.size(), longFormat.size());
  EXPECT_EQ(cache.Size(), 0u);
}

TEST_F(FormatCacheTest, FullCacheStillAnswers) {
  zv::TokenizedFormat scratch;
  const zv::TokenizedFormat* tokens = nullptr;
  // Ten more formats than the cache holds; every lookup must still succeed with its own text and
  // items.
  for (std::size_t i = 0; i < zv::FormatCache::kMaxEntries + 10; ++i) {
    const std::string format = std::string("f").append(std::to_string(i));
    ASSERT_EQ(cache.Find(format, scratch, tokens), S_OK);
    ASSERT_EQ(std::string(tokens->text), format);
    ASSERT_EQ(tokens->items.size(), format.size());
  }
  // The cache stops at kMaxEntries, and "f1", one of the first formats, is still among its
  // entries.
  EXPECT_EQ(cache.Size(), zv::FormatCache::kMaxEntries);
  ASSERT_EQ(cache.Find("f1", scratch, tokens), S_OK);
  EXPECT_NE(tokens, &scratch) << "earlier formats stay cached";
}

TEST_F(FormatCacheTest, ThreadsThatMeetOnFirstUseShareOneEntry) {
  constexpr int kThreads = 8;
  constexpr int kFormats = 200;
  std::atomic<bool> go{false};
  std::vector<std::vector<const zv::TokenizedFormat*>> seen(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      while (!go.load()) std::this_thread::yield();
      zv::TokenizedFormat scratch;
      for (int i = 0; i < kFormats; ++i) {
        const zv::TokenizedFormat* tokens = nullptr;
        const std::string format = "thread format " + std::to_string(i);
        // A failed call, a scratch answer or mismatched text is recorded as nullptr so the checks
        // below catch it.
        if (cache.Find(format, scratch, tokens) != S_OK || tokens == &scratch || tokens->text != format) {
          seen[t].push_back(nullptr);
        } else {
          seen[t].push_back(tokens);
        }
      }
    });
  }
  go = true;
  for (auto& thread : threads) thread.join();
  for (int t = 0; t < kThreads; ++t) {
    ASSERT_EQ(seen[t].size(), static_cast<std::size_t>(kFormats));
    for (int i = 0; i < kFormats; ++i) {
      ASSERT_NE(seen[t][i], nullptr);
      EXPECT_EQ(seen[t][i], seen[0][i]) << "every thread gets the one kept entry";
    }
  }
  // One entry per format, so the concurrent first uses stored no duplicates.
  EXPECT_EQ(cache.Size(), static_cast<std::size_t>(kFormats));
}

// ------------------------------------------------------------------ the engine's cache

TEST(WriteFormatCacheTest, TemplateIsTokenizedOnlyOnFirstUse) {
  const char* const format = "CACHE TEST C%d:VDIV %.3e";
  // WriteFormatCache is shared by the whole process, so its size is compared with the count before
  // this test.
  const std::size_t before = WriteFormatCache().Size();
  CString text;
  ASSERT_EQ(CFormattedIo::FormatToString(&text, nullptr, format, 1, 0.5), S_OK);
  EXPECT_EQ(WriteFormatCache().Size(), before + 1);
  ASSERT_EQ(CFormattedIo::FormatToString(&text, nullptr, format, 2, 0.25), S_OK);
  EXPECT_EQ(WriteFormatCache().Size(), before + 1);
  // FormatToString appends, so text holds both results; exponents come out with three digits.
  EXPECT_EQ(text, "CACHE TEST C1:VDIV 5.000e-001CACHE TEST C2:VDIV 2.500e-001");
}

TEST(WriteFormatCacheTest, ConcurrentFirstUseFormatsAlike) {
  constexpr int kThreads = 8;
  std::atomic<bool> go{false};
  std::vector<std::string> results(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      while (!go.load()) std::this_thread::yield();
      for (int i = 0; i < 50; ++i) {
        CString text;
        // Every thread uses the same format strings, so they meet on each first use; only the %d
        // argument differs.
        const std::string format = "CONCURRENT %d " + std::to_string(i) + " %s";
        if (CFormattedIo::FormatToString(&text, nullptr, format.c_str(), t, "x") != S_OK) {
          results[t] += "<failed>";
        }
        // The text is appended even after a failure marker, so the comparison below shows what
        // came out.
        results[t] += std::string(text.View()) + ";";
      }
    });
  }
  go = true;
  for (auto& thread : threads) thread.join();
  for (int t = 0; t < kThreads; ++t) {
    std::string expected;
    for (int i = 0; i < 50; ++i) expected += "CONCURRENT " + std::to_string(t) + " " + std::to_string(i) + " x;";
    EXPECT_EQ(results[t], expected);
  }
}

}  // namespace
