// Waveform-sized binary-block reads through the instrument session against
// the plain socket calls, on loopback, in one run:
// - a raw recv() loop taking the whole reply (header, 16-bit samples,
//   terminator) into a ready buffer;
// - ReadBinaryBlock of the same reply into a caller's array, with and without
//   byte swapping, after the query went out with WriteString (target: within
//   1.2 times the raw loop);
// - the same into a new SAFEARRAY, the driver's waveform path.
// Each for 1 M and 10 M samples. The server is a thread of this program:
// "WAV n\n" answers a definite-length block of n samples and a line feed.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/LoopbackServer.h"
#include "core/ErrorReporter.h"
#include "io/ZorvekScopeIoProvider.h"
#include "platform/OleAuto.h"
#include "tests/io/SessionTestSupport.h"

namespace {

constexpr std::int64_t kMega = 1'000'000;
constexpr std::int64_t kMostSamples = 10 * kMega;
constexpr LONG kTimeoutMs = 20000;

std::string BlockHeader(std::int64_t bytes) {
  const std::string digits = std::to_string(bytes);
  return "#" + std::to_string(digits.size()) + digits;
}

using zv::bench::SendAll;

// The server of this program, answering the commands at the top of the file.
class BlockServer : public zv::bench::LoopbackServer {
 public:
  static BlockServer& Instance() {
    static BlockServer* server = new BlockServer;
    return *server;
  }

 private:
  BlockServer() : samples_(static_cast<std::size_t>(kMostSamples) * 2) {
    for (std::size_t i = 0; i < samples_.size(); ++i) samples_[i] = static_cast<char>((i * 2654435761u) >> 13);
    Start();
  }

  bool Answer(int fd, const std::string& line) override {
    if (line.rfind("WAV ", 0) != 0) return true;
    const std::int64_t n = std::min<std::int64_t>(std::strtoll(line.c_str() + 4, nullptr, 10), kMostSamples);
    const std::string header = BlockHeader(n * 2);
    return SendAll(fd, header.data(), header.size()) &&
           SendAll(fd, samples_.data(), static_cast<std::size_t>(n) * 2) && SendAll(fd, "\n", 1);
  }

  std::vector<char> samples_;
};

// One destination for every transfer into a caller's array, touched once so
// that page faults are not measured.
std::vector<SHORT>& Destination() {
  static std::vector<SHORT> buffer(static_cast<std::size_t>(kMostSamples) + 16, 1);
  return buffer;
}

// No COM call is in progress here.
class NoCallContext : public ICallContextProvider {
 public:
  const CMethodInfo* GetCurrentCallContext() override { AtlThrow(E_FAIL); }
};

// An open session to the server, with the byte order of the case.
struct SessionConnection {
  zv::test::NoPoll poller;
  zv::test::NoEnums enums;
  NoCallContext context;
  CZorvekScopeErrorReporter reporter{CLSID{}, context};
  CZorvekScopeIoProvider session;
  bool open = false;

  explicit SessionConnection(bool bigEndian) {
    open = session.Open(BlockServer::Instance().Resource().c_str(), &poller, &reporter, &enums) == S_OK &&
           session.SetTimeout(kTimeoutMs) == S_OK;
    session.SetBigEndian(bigEndian);
  }
  ~SessionConnection() { session.Close(); }
};

void RawRecvLoop(benchmark::State& state) {
  const std::int64_t samples = state.range(0);
  const std::size_t total = BlockHeader(samples * 2).size() + static_cast<std::size_t>(samples) * 2 + 1;
  char* dst = reinterpret_cast<char*>(Destination().data());
  const int fd = zv::bench::ConnectRaw(BlockServer::Instance().Port());
  if (fd < 0) return state.SkipWithError("connect failed");
  const std::string request = "WAV " + std::to_string(samples) + "\n";
  for (auto _ : state) {
    if (!SendAll(fd, request.data(), request.size())) return state.SkipWithError("send failed");
    if (!zv::bench::RecvAll(fd, dst, total)) return state.SkipWithError("recv failed");
    benchmark::DoNotOptimize(dst);
  }
  ::close(fd);
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(total));
}

// ReadBinaryBlock into the caller's array; range 1: byte swapping.
void ReadBlockIntoArray(benchmark::State& state) {
  const std::int64_t samples = state.range(0);
  SessionConnection c(state.range(1) != 0);
  if (!c.open) return state.SkipWithError("session did not open");
  SHORT* dst = Destination().data();
  const CString request(("WAV " + std::to_string(samples)).c_str());
  for (auto _ : state) {
    if (c.session.WriteString(request, true, -2) != S_OK) return state.SkipWithError("write failed");
    LONG read = 0;
    if (c.session.ReadBinaryBlock(dst, static_cast<LONG>(samples), &read, false, true, -2) != S_OK || read != samples)
      return state.SkipWithError("block read failed");
    benchmark::DoNotOptimize(dst);
  }
  state.SetBytesProcessed(state.iterations() * samples * 2);
}

// ReadBinaryBlock into a new SAFEARRAY; range 1: byte swapping.
void ReadBlockIntoSafeArray(benchmark::State& state) {
  const std::int64_t samples = state.range(0);
  SessionConnection c(state.range(1) != 0);
  if (!c.open) return state.SkipWithError("session did not open");
  const CString request(("WAV " + std::to_string(samples)).c_str());
  for (auto _ : state) {
    if (c.session.WriteString(request, true, -2) != S_OK) return state.SkipWithError("write failed");
    SAFEARRAY* psa = nullptr;
    if (c.session.ReadBinaryBlock(&psa, ListElementShort, true, true, -2) != S_OK)
      return state.SkipWithError("block read failed");
    benchmark::DoNotOptimize(psa);
    SafeArrayDestroy(psa);
  }
  state.SetBytesProcessed(state.iterations() * samples * 2);
}

void Options(benchmark::internal::Benchmark* b) { b->Unit(benchmark::kMillisecond)->UseRealTime(); }

BENCHMARK(RawRecvLoop)->ArgName("samples")->Arg(1 * kMega)->Arg(10 * kMega)->Apply(Options);
BENCHMARK(ReadBlockIntoArray)
    ->ArgNames({"samples", "swap"})
    ->ArgsProduct({{1 * kMega, 10 * kMega}, {0, 1}})
    ->Apply(Options);
BENCHMARK(ReadBlockIntoSafeArray)
    ->ArgNames({"samples", "swap"})
    ->ArgsProduct({{1 * kMega, 10 * kMega}, {0, 1}})
    ->Apply(Options);

}  // namespace
