// The print engine on the driver's own command templates: tokenizing a
// template, and FormatToString of a template that is already cached, against
// snprintf of the same template into a stack buffer. The "allocs" counter is
// the number of heap allocations per call (target: at most one for
// FormatToString, the target string's storage).
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <vector>

#include "core/IEnumFormatter.h"
#include "formattedio/FormatWrite.h"
#include "formattedio/FormattedIo.h"
#include "platform/CString.h"

// ------------------------------------------------------------------ allocation count

namespace {
// Total of every call to the replacement operator new below, from any thread; relaxed ordering is
// enough because only the running count is ever read.
std::atomic<long long> g_allocations{0};
}  // namespace

// The replacements pair malloc with free; the compiler cannot see that every
// operator new of the program is the one below.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

void* operator new(std::size_t size) {
  // Each allocation of the program counts here, including those made by the benchmark library and
  // by CString; a size of zero still asks malloc for one byte.
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  // Failure throws as the standard operator new does, so callers relying on std::bad_alloc keep
  // working.
  throw std::bad_alloc();
}
// Memory from the operator new above came from malloc, so both delete forms hand it to free; the
// sized form ignores the size.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

// Takes a snapshot of the count at construction and, in its destructor after the timed loop,
// stores the average per iteration; 1000 iterations with 1000 new allocations give "allocs" = 1.0,
// and zero iterations give 0 instead of dividing by zero.
class AllocationCounter {
 public:
  explicit AllocationCounter(benchmark::State& state) : m_state(state), m_start(g_allocations.load()) {}
  ~AllocationCounter() {
    const double calls = static_cast<double>(m_state.iterations());
    m_state.counters["allocs"] = calls > 0 ? static_cast<double>(g_allocations.load() - m_start) / calls : 0.0;
  }

 private:
  benchmark::State& m_state;
  long long m_start;
};

// The enum conversion of a VARIANT_BOOL property: "-1" or "0".
class BoolFormatter : public IEnumFormatter {
 public:
  // The property name is ignored; any nonzero value, such as VARIANT_TRUE (-1), yields "-1".
  HRESULT FormatEnum(const CString&, LONG value, CString& command) override {
    command = value != 0 ? "-1" : "0";
    return S_OK;
  }
  HRESULT ParseEnum(const CString&, const CString&, LONG*) override { return E_NOTIMPL; }
  // Two characters cover the longer of the two outputs, "-1".
  LONG GetMaxEnumLength(const CString&) override { return 2; }
};
BoolFormatter g_boolFormatter;

// The templates use %lg while the snprintf cases use %g, which prints a double the same way;
// %{VARIANT_BOOL}s is converted through the enum formatter.
const char* const kVerOffset = "VBS 'app.Acquisition.C%d.VerOffset = %.15lg'";
const char* const kTriggerSlope = "%s:TRSL %s";
const char* const kDataFormat = "CFMT DEF9,WORD,BIN";
const char* const kGlitchHigh = "VBS 'app.Acquisition.Trigger.GlitchHigh = %.15lg'";
const char* const kActiveChannel = "VBS 'app.Acquisition.C%d.ActiveChannel = %{VARIANT_BOOL}s'";
const char* const kStatusQuery = "*ESR?;DDR?;CMR?;EXR?\n";

// ------------------------------------------------------------------ tokenizing

void BM_Tokenize(benchmark::State& state, const char* format) {
  std::vector<FormatItem> items;
  // Reserving once and clearing each pass keeps the vector's capacity, so only tokenizing, not
  // vector growth, is timed.
  items.reserve(16);
  for (auto _ : state) {
    items.clear();
    benchmark::DoNotOptimize(TokenizeWriteFormat(format, items));
    benchmark::DoNotOptimize(items.data());
  }
}
BENCHMARK_CAPTURE(BM_Tokenize, VerOffset, kVerOffset);
BENCHMARK_CAPTURE(BM_Tokenize, TriggerSlope, kTriggerSlope);
BENCHMARK_CAPTURE(BM_Tokenize, DataFormat, kDataFormat);
BENCHMARK_CAPTURE(BM_Tokenize, ActiveChannel, kActiveChannel);

// ------------------------------------------------------------------ formatting

template <class... A>
void RunFormatToString(benchmark::State& state, IEnumFormatter* formatter, const char* format, A... args) {
  {
    CString warm;
    // Runs before the counter exists, so the tokenizing and caching of the first use are neither
    // timed nor counted.
    CFormattedIo::FormatToString(&warm, formatter, format, args...);  // first use tokenizes
  }
  AllocationCounter count(state);
  for (auto _ : state) {
    // A fresh string each pass, so its storage allocation is counted in every iteration.
    CString text;
    benchmark::DoNotOptimize(CFormattedIo::FormatToString(&text, formatter, format, args...));
    benchmark::DoNotOptimize(text.GetString());
  }
}

template <class... A>
void RunSnprintf(benchmark::State& state, const char* format, A... args) {
  AllocationCounter count(state);
  // 256 bytes hold every output of the templates here.
  char buffer[256];
  for (auto _ : state) {
    benchmark::DoNotOptimize(std::snprintf(buffer, sizeof buffer, format, args...));
    benchmark::DoNotOptimize(buffer);
  }
}

void BM_FormatToString_VerOffset(benchmark::State& state) { RunFormatToString(state, nullptr, kVerOffset, 2, 0.05); }
void BM_Snprintf_VerOffset(benchmark::State& state) {
  RunSnprintf(state, "VBS 'app.Acquisition.C%d.VerOffset = %.15g'", 2, 0.05);
}
void BM_FormatToString_TriggerSlope(benchmark::State& state) {
  RunFormatToString(state, nullptr, kTriggerSlope, "C1", "POS");
}
void BM_Snprintf_TriggerSlope(benchmark::State& state) { RunSnprintf(state, kTriggerSlope, "C1", "POS"); }
void BM_FormatToString_DataFormat(benchmark::State& state) { RunFormatToString(state, nullptr, kDataFormat); }
// Templates without conversions go through "%s" so that snprintf copies them as text.
void BM_Snprintf_DataFormat(benchmark::State& state) { RunSnprintf(state, "%s", kDataFormat); }
void BM_FormatToString_GlitchHigh(benchmark::State& state) {
  RunFormatToString(state, nullptr, kGlitchHigh, 1.25e-9);
}
void BM_Snprintf_GlitchHigh(benchmark::State& state) {
  RunSnprintf(state, "VBS 'app.Acquisition.Trigger.GlitchHigh = %.15g'", 1.25e-9);
}
void BM_FormatToString_ActiveChannel(benchmark::State& state) {
  // With VARIANT_TRUE, BoolFormatter supplies "-1", the same text the snprintf case passes
  // directly.
  RunFormatToString(state, &g_boolFormatter, kActiveChannel, 3, VARIANT_TRUE);
}
void BM_Snprintf_ActiveChannel(benchmark::State& state) {
  RunSnprintf(state, "VBS 'app.Acquisition.C%d.ActiveChannel = %s'", 3, "-1");
}
void BM_FormatToString_StatusQuery(benchmark::State& state) { RunFormatToString(state, nullptr, kStatusQuery); }
void BM_Snprintf_StatusQuery(benchmark::State& state) { RunSnprintf(state, "%s", kStatusQuery); }

BENCHMARK(BM_FormatToString_VerOffset);
BENCHMARK(BM_Snprintf_VerOffset);
BENCHMARK(BM_FormatToString_TriggerSlope);
BENCHMARK(BM_Snprintf_TriggerSlope);
BENCHMARK(BM_FormatToString_DataFormat);
BENCHMARK(BM_Snprintf_DataFormat);
BENCHMARK(BM_FormatToString_GlitchHigh);
BENCHMARK(BM_Snprintf_GlitchHigh);
BENCHMARK(BM_FormatToString_ActiveChannel);
BENCHMARK(BM_Snprintf_ActiveChannel);
BENCHMARK(BM_FormatToString_StatusQuery);
BENCHMARK(BM_Snprintf_StatusQuery);

}  // namespace
