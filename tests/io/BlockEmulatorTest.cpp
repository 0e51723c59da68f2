// A waveform-sized block through the session and the VISA library's socket
// backend against the instrument emulator on 127.0.0.1: 1,000,000 16-bit
// samples behind a text prefix, read into a SAFEARRAY with header search and
// discard, come out exactly as generated, in either byte order and also when
// the first or last data byte is a line feed (the termination character);
// the query that follows answers with its own reply.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "io/ZorvekScopeIoProvider.h"
#include "platform/OleAuto.h"
#include "tests/io/SessionTestSupport.h"
#include "tests/support/MockErrorReporter.h"
#include "tools/emulator/Emulator.h"

namespace {

using ::testing::_;
using ::testing::NiceMock;
using ::testing::Return;
using namespace std::chrono_literals;
using zv::emu::ByteOrder;
using zv::test::CountingPoller;
using zv::test::NoEnums;

constexpr HRESULT kReported = static_cast<HRESULT>(0x80040000u);  // any report fails the test's reads
constexpr LONG kGenerous = 20000;                                 // ms, for operations expected to succeed
constexpr std::uint64_t kSamples = 1'000'000;

// Sample i of the generated waveform.
std::int16_t Sample(std::uint64_t i) { return static_cast<std::int16_t>((i * 2654435761u) >> 11); }

struct WaveformCase {
  const char* name;
  ByteOrder order;
  std::optional<std::uint8_t> firstByte;
  std::optional<std::uint8_t> lastByte;
};

// The samples as the instrument sends them: the generated values, with the
// first or last data byte replaced where the case says so.
std::vector<std::int16_t> ExpectedSamples(const WaveformCase& c) {
  std::vector<std::int16_t> samples(kSamples);
  for (std::uint64_t i = 0; i < kSamples; ++i) samples[i] = Sample(i);
  // Data byte 0 is the high byte of sample 0 in big-endian order and its low
  // byte in little-endian order; the last data byte the other one of the
  // last sample.
  const auto replace = [&](std::int16_t& sample, bool highByte, std::uint8_t byte) {
    auto bits = static_cast<std::uint16_t>(sample);
    bits = highByte ? static_cast<std::uint16_t>((bits & 0x00FF) | (byte << 8))
                    : static_cast<std::uint16_t>((bits & 0xFF00) | byte);
    sample = static_cast<std::int16_t>(bits);
  };
  const bool big = c.order == ByteOrder::BigEndian;
  if (c.firstByte) replace(samples.front(), big, *c.firstByte);
  if (c.lastByte) replace(samples.back(), !big, *c.lastByte);
  return samples;
}

class BlockEmulatorTest : public ::testing::TestWithParam<WaveformCase> {
 protected:
  void SetUp() override {
    ON_CALL(reporter, ReportIoTimeout(_)).WillByDefault(Return(kReported));
    ON_CALL(reporter, ReportIoGeneral(_)).WillByDefault(Return(kReported));
    ON_CALL(reporter, ReportUnexpectedResponse(_)).WillByDefault(Return(kReported));
    ON_CALL(reporter, ReportOutOfMemory(_)).WillByDefault(Return(kReported));
    ON_CALL(reporter, ReportHresult(_, _)).WillByDefault(Return(kReported));
    ON_CALL(reporter, ReportNotInitialized(_)).WillByDefault(Return(kReported));
    const std::string resource = "TCPIP0::127.0.0.1::" + std::to_string(emulator.Port()) + "::SOCKET";
    ASSERT_EQ(S_OK, session.Open(resource.c_str(), &poller, &reporter, &formatter));
    ASSERT_TRUE(emulator.WaitForAcceptedConnections(1, 10s));
  }
  void TearDown() override { EXPECT_EQ(S_OK, session.Close()); }

  zv::emu::Emulator emulator;
  NiceMock<MockErrorReporter> reporter;
  CountingPoller poller;
  NoEnums formatter;
  CZorvekScopeIoProvider session;
};

TEST_P(BlockEmulatorTest, MillionSampleBlockArrivesExactlyAndTheNextQueryAnswersWithItsOwnReply) {
  const WaveformCase& c = GetParam();
  zv::emu::Block block = zv::emu::Int16Block(kSamples, Sample, c.order);
  block.firstByte = c.firstByte;
  block.lastByte = c.lastByte;
  emulator.AddRule("C1:WF? DAT1", zv::emu::Reply::OfBlock(std::move(block), "DAT1,"));
  session.SetBigEndian(c.order == ByteOrder::BigEndian);

  ASSERT_EQ(S_OK, session.WriteString("C1:WF? DAT1", true, kGenerous));
  SAFEARRAY* psa = nullptr;
  ASSERT_EQ(S_OK, session.ReadBinaryBlock(&psa, ListElementShort, true, true, kGenerous));
  ASSERT_NE(psa, nullptr);
  EXPECT_EQ(poller.polls, 2) << "after the command and after the block";

  VARTYPE vt = VT_EMPTY;
  EXPECT_EQ(S_OK, SafeArrayGetVartype(psa, &vt));
  EXPECT_EQ(vt, VT_I2);
  LONG upper = -1;
  EXPECT_EQ(S_OK, SafeArrayGetUBound(psa, 1, &upper));
  ASSERT_EQ(static_cast<std::uint64_t>(upper) + 1, kSamples);
  std::vector<std::int16_t> samples(kSamples);
  void* data = nullptr;
  ASSERT_EQ(S_OK, SafeArrayAccessData(psa, &data));
  std::memcpy(samples.data(), data, kSamples * sizeof(std::int16_t));
  SafeArrayUnaccessData(psa);
  SafeArrayDestroy(psa);
  const std::vector<std::int16_t> expected = ExpectedSamples(c);
  for (std::uint64_t i = 0; i < kSamples; ++i) ASSERT_EQ(samples[i], expected[i]) << "sample " << i;

  // Nothing of the block's reply is left on the line or in the buffer.
  CString idn;
  ASSERT_EQ(S_OK, session.QueryString("*IDN?", idn, kGenerous));
  EXPECT_EQ(idn, CString(zv::emu::kDefaultIdn));
}

INSTANTIATE_TEST_SUITE_P(
    Waveforms, BlockEmulatorTest,
    ::testing::Values(WaveformCase{"LittleEndian", ByteOrder::LittleEndian, std::nullopt, std::nullopt},
                      WaveformCase{"LittleEndianFirstByteLineFeed", ByteOrder::LittleEndian, 0x0A, std::nullopt},
                      WaveformCase{"LittleEndianLastByteLineFeed", ByteOrder::LittleEndian, std::nullopt, 0x0A},
                      WaveformCase{"BigEndianFirstByteLineFeed", ByteOrder::BigEndian, 0x0A, std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
