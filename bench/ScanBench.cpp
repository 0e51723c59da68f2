// The scan engine against plain C: reading 100,000 reals with Scanf (as one
// list item and as one item per call) against a strtod loop over the same
// text, and reading a 16 MB definite-length block against memcpy.
//
// Replies come from the in-memory buffer of the tests, which hands a message
// out like the instrument buffer does (4096-byte fills, block data straight
// into the destination); preparing each reply is not timed.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "formattedio/FormattedIo.h"
#include "tests/support/FakeReadBuffer.h"

namespace {

constexpr int kReals = 100000;
constexpr LONG kBlockBytes = 16 * 1024 * 1024;

const std::string& RealsText() {
  static const std::string text = [] {
    std::string s;
    char number[64];
    for (int i = 0; i < kReals; ++i) {
      std::snprintf(number, sizeof(number), "%.15g,", (i - kReals / 2) * 1.2345678901234e-3);
      s += number;
    }
    s.back() = '\n';
    return s;
  }();
  return text;
}

const std::string& BlockMessage() {
  static const std::string text = [] {
    std::string s = "#8" + std::to_string(kBlockBytes);
    s.resize(s.size() + kBlockBytes);
    for (std::size_t i = 10; i < s.size(); ++i) s[i] = static_cast<char>(i * 7);
    s += '\n';
    return s;
  }();
  return text;
}

void BM_StrtodLoop(benchmark::State& state) {
  const std::string& text = RealsText();
  std::vector<double> values(kReals);
  for (auto _ : state) {
    const char* p = text.c_str();
    for (int i = 0; i < kReals; ++i) {
      char* end = nullptr;
      values[i] = std::strtod(p, &end);
      p = end + 1;  // the comma
    }
    benchmark::DoNotOptimize(values.data());
  }
  state.SetItemsProcessed(state.iterations() * kReals);
}
BENCHMARK(BM_StrtodLoop)->Unit(benchmark::kMillisecond);

void BM_ScanfRealList(benchmark::State& state) {
  std::vector<double> values(kReals);
  zv::test::FakeReadBuffer buffer;
  for (auto _ : state) {
    state.PauseTiming();
    buffer.AddMessage(RealsText());
    state.ResumeTiming();
    LONG count = kReals;
    const HRESULT hr = CFormattedIo::Scanf(&buffer, nullptr, "%,#lf", &count, values.data());
    if (FAILED(hr) || count != kReals) state.SkipWithError("scan failed");
    benchmark::DoNotOptimize(values.data());
  }
  state.SetItemsProcessed(state.iterations() * kReals);
}
BENCHMARK(BM_ScanfRealList)->Unit(benchmark::kMillisecond);

void BM_ScanfRealEach(benchmark::State& state) {
  std::vector<double> values(kReals);
  zv::test::FakeReadBuffer buffer;
  for (auto _ : state) {
    state.PauseTiming();
    buffer.AddMessage(RealsText());
    state.ResumeTiming();
    for (int i = 0; i < kReals; ++i) {
      if (FAILED(CFormattedIo::Scanf(&buffer, nullptr, "%lf,", &values[i]))) {
        state.SkipWithError("scan failed");
        break;
      }
    }
    benchmark::DoNotOptimize(values.data());
  }
  state.SetItemsProcessed(state.iterations() * kReals);
}
BENCHMARK(BM_ScanfRealEach)->Unit(benchmark::kMillisecond);

void BM_Memcpy16MB(benchmark::State& state) {
  const std::string& message = BlockMessage();
  std::vector<BYTE> target(kBlockBytes);
  for (auto _ : state) {
    std::memcpy(target.data(), message.data() + 10, kBlockBytes);
    benchmark::DoNotOptimize(target.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(kBlockBytes));
}
BENCHMARK(BM_Memcpy16MB)->Unit(benchmark::kMillisecond);

// Bytes (no byte-order work) and 16-bit elements reversed into the host order.
template <class T>
void BM_ScanfBlock16MB(benchmark::State& state, const char* format) {
  std::vector<T> target(kBlockBytes / sizeof(T));
  zv::test::FakeReadBuffer buffer;
  for (auto _ : state) {
    state.PauseTiming();
    buffer.AddMessage(BlockMessage());
    state.ResumeTiming();
    LONG count = static_cast<LONG>(target.size());
    const HRESULT hr = CFormattedIo::Scanf(&buffer, nullptr, format, &count, target.data());
    if (FAILED(hr) || count != static_cast<LONG>(target.size())) state.SkipWithError("scan failed");
    benchmark::DoNotOptimize(target.data());
    state.PauseTiming();
    buffer.DiscardRead();
    state.ResumeTiming();
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(kBlockBytes));
}
void BM_ScanfBlock16MBBytes(benchmark::State& state) { BM_ScanfBlock16MB<BYTE>(state, "%#b"); }
void BM_ScanfBlock16MBShortsSwapped(benchmark::State& state) { BM_ScanfBlock16MB<SHORT>(state, "%#hb"); }
BENCHMARK(BM_ScanfBlock16MBBytes)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScanfBlock16MBShortsSwapped)->Unit(benchmark::kMillisecond);

}  // namespace
