// Resource names, attributes, status descriptions and handles of the VISA
// library.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "platform/visa/VisaStatusText.h"
#include "platform/visa/visa.h"
#include "tests/platform/VisaTestPeer.h"

namespace {

using zvtest::LoopbackPeer;

// Each test gets its own default resource manager in rm_, opened in SetUp and closed in TearDown,
// and every session opened through Open below is opened from it.
class VisaRm : public ::testing::Test {
 protected:
  // A failed ASSERT in SetUp stops the test before its body runs, so no test body ever sees an
  // unopened rm_.
  void SetUp() override { ASSERT_EQ(viOpenDefaultRM(&rm_), VI_SUCCESS); }
  void TearDown() override { viClose(rm_); }

  // Opens without a lock and with a 2000 ms open time-out, and returns the status rather than
  // asserting on it, so tests can expect failures too.
  ViStatus Open(const std::string& name, ViSession& vi) { return viOpen(rm_, name.c_str(), VI_NO_LOCK, 2000, &vi); }

  // The buffer is filled with 'x' first, so strnlen stops at 256 if the library writes no
  // terminating NUL. The result is then 256 characters long and fails the comparison instead of
  // reading past the buffer.
  std::string StringAttribute(ViSession vi, ViAttr attr) {
    char text[256];
    std::memset(text, 'x', sizeof text);
    EXPECT_EQ(viGetAttribute(vi, attr, text), VI_SUCCESS) << std::hex << attr;
    return std::string(text, strnlen(text, sizeof text));
  }

  ViSession rm_ = VI_NULL;
};

// ------------------------------------------------------------ resource names

TEST_F(VisaRm, SocketNamesOpenWhateverTheCaseOfTheirKeywords) {
  // Serve is never called: the peer's listen backlog holds the connection, so sessions open
  // although nothing is ever accepted.
  LoopbackPeer peer;
  const std::string port = std::to_string(peer.port());
  struct Case {
    std::string name;
    std::string canonical;
    ViUInt16 board;
  };
  // The canonical name upper-cases the keywords and adds board 0 when the number is left out. The
  // host is kept as written, so "localhost" stays "localhost". "TcpIp3" yields board 3 both in the
  // name and in VI_ATTR_INTF_NUM.
  const Case cases[] = {
      {"TCPIP0::127.0.0.1::" + port + "::SOCKET", "TCPIP0::127.0.0.1::" + port + "::SOCKET", 0},
      {"tcpip::127.0.0.1::" + port + "::socket", "TCPIP0::127.0.0.1::" + port + "::SOCKET", 0},
      {"TcpIp3::localhost::" + port + "::Socket", "TCPIP3::localhost::" + port + "::SOCKET", 3},
  };
  for (const Case& c : cases) {
    ViSession vi = VI_NULL;
    ASSERT_EQ(Open(c.name, vi), VI_SUCCESS) << c.name;
    EXPECT_NE(vi, VI_NULL);
    EXPECT_EQ(StringAttribute(vi, VI_ATTR_RSRC_NAME), c.canonical);
    EXPECT_EQ(StringAttribute(vi, VI_ATTR_RSRC_CLASS), "SOCKET");
    // The 0xFFFF preset cannot pass for board 0 or 3, so a viGetAttribute that writes nothing is
    // caught.
    ViUInt16 board = 0xFFFF;
    EXPECT_EQ(viGetAttribute(vi, VI_ATTR_INTF_NUM, &board), VI_SUCCESS);
    EXPECT_EQ(board, c.board);
    EXPECT_EQ(viClose(vi), VI_SUCCESS);
  }
}

// These names are syntactically valid for GPIB, VXI, serial, USB, PXI, TCPIP INSTR and TLS
// sockets. They must give VI_ERROR_RSRC_NFOUND, not VI_ERROR_INV_RSRC_NAME, which keeps "valid but
// not provided" apart from "malformed".
TEST_F(VisaRm, WellFormedNamesOfOtherInterfacesAreNotFound) {
  // None of these is ever contacted: the library does not provide them.
  const char* names[] = {
      "GPIB0::1::INSTR",
      "gpib::12::3",
      "GPIB1::INTFC",
      "GPIB-VXI0::24::INSTR",
      "VXI0::1::INSTR",
      "VXI::MEMACC",
      "VXI0::2::BACKPLANE",
      "ASRL1::INSTR",
      "ASRL3",
      "USB0::0x1AB1::0x04CE::DS1ZA1234::INSTR",
      "USB::1234::5678::SN-1::0::RAW",
      "PXI0::3::INSTR",
      "PXI::1-3.0::INSTR",
      "PXI0::CHASSIS1::SLOT2::INSTR",
      "PXI0::MEMACC",
      "TCPIP0::127.0.0.1::inst0::INSTR",
      "TCPIP::127.0.0.1::INSTR",
      "TCPIP::127.0.0.1",
      "TCPIP::127.0.0.1::hislip0::INSTR",
      "TCPIP::127.0.0.1::hislip1,4881::INSTR",
      "TCPIP::[::1]::hislip0::INSTR",
      "TCPIP0::inst0::SERVANT",
      "TCPIP::@127.0.0.1::5025::SOCKET",       // TLS: never falls back to a plain socket
      "TCPIP::#client@127.0.0.1::5025::SOCKET",
  };
  for (const char* name : names) {
    // The 1234 preset shows that viOpen writes VI_NULL to the output on failure rather than
    // leaving it untouched.
    ViSession vi = 1234;
    EXPECT_EQ(viOpen(rm_, name, VI_NO_LOCK, 2000, &vi), VI_ERROR_RSRC_NFOUND) << name;
    EXPECT_EQ(vi, VI_NULL) << name;
  }
}

TEST_F(VisaRm, MalformedNamesAreRefused) {
  // The cases cover a bad interface keyword or suffix, a non-numeric port, port 0 and a port above
  // 65535, an extra section, an empty host, a stray colon, a space or other characters in the
  // host, a trailing space, and out-of-range numbers in GPIB and PXI names.
  const char* names[] = {
      "",
      "TCPIP",
      "TCPIP::",
      "::SOCKET",
      "FOO0::1::INSTR",
      "TCPIPx::127.0.0.1::5025::SOCKET",
      "TCPIP::127.0.0.1::abc::SOCKET",
      "TCPIP::127.0.0.1::0::SOCKET",
      "TCPIP::127.0.0.1::70000::SOCKET",
      "TCPIP::127.0.0.1::5025::SOCKET::INSTR",
      "TCPIP::::5025::SOCKET",
      "TCPIP::127.0.0.1:::5025::SOCKET",
      "TCPIP::bad host::5025::SOCKET",
      "TCPIP::127.0.0.1;rm -rf::5025::SOCKET",
      "TCPIP::127.0.0.1::5025::SOCKET ",
      "TCPIP::$key@127.0.0.1::5025::SOCKET",
      "GPIB0::31::INSTR",
      "GPIB0::abc::INSTR",
      "USB::0x1234::SN::INSTR",
      "PXI0::1-40::INSTR",
  };
  for (const char* name : names) {
    ViSession vi = 1234;
    EXPECT_EQ(viOpen(rm_, name, VI_NO_LOCK, 2000, &vi), VI_ERROR_INV_RSRC_NAME) << '"' << name << '"';
    EXPECT_EQ(vi, VI_NULL) << name;
  }
  // A null name pointer is refused with the same status as a malformed name; only the status is
  // checked here.
  ViSession vi;
  EXPECT_EQ(viOpen(rm_, nullptr, VI_NO_LOCK, 2000, &vi), VI_ERROR_INV_RSRC_NAME);
}

TEST_F(VisaRm, RefusedConnectionIsNotFound) {
  // A port that was just free and has no listener.
  const int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  socklen_t len = sizeof a;
  ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(s);
  ViSession vi = 1234;
  const std::string name = "TCPIP::127.0.0.1::" + std::to_string(ntohs(a.sin_port)) + "::SOCKET";
  // A refused connection is reported as "not found", and the output handle is still reset to
  // VI_NULL.
  EXPECT_EQ(Open(name, vi), VI_ERROR_RSRC_NFOUND);
  EXPECT_EQ(vi, VI_NULL);
}

TEST_F(VisaRm, OpenChecksItsArguments) {
  LoopbackPeer peer;
  ViSession vi = VI_NULL;
  // Only VI_NO_LOCK is accepted as an access mode; a null output pointer is a parameter error.
  EXPECT_EQ(viOpen(rm_, peer.Resource().c_str(), VI_SHARED_LOCK, 2000, &vi), VI_ERROR_INV_ACC_MODE);
  EXPECT_EQ(viOpen(rm_, peer.Resource().c_str(), VI_NO_LOCK, 2000, nullptr), VI_ERROR_INV_PARAMETER);
  ASSERT_EQ(Open(peer.Resource(), vi), VI_SUCCESS);
  ViSession inner = VI_NULL;
  // A session handle cannot stand in for a resource manager, even though it is valid.
  EXPECT_EQ(viOpen(vi, peer.Resource().c_str(), VI_NO_LOCK, 2000, &inner), VI_ERROR_INV_OBJECT);  // not a manager
  EXPECT_EQ(viOpenDefaultRM(nullptr), VI_ERROR_INV_PARAMETER);
}

// ------------------------------------------------------------ attributes

TEST_F(VisaRm, SocketAttributesHaveTheirDefaultsAndWidths) {
  LoopbackPeer peer;
  ViSession vi = VI_NULL;
  ASSERT_EQ(Open(peer.Resource(), vi), VI_SUCCESS);
  struct Case {
    ViAttr attr;
    // The widths are 4 for 32-bit values, 1 for the termination character and 2 for booleans and
    // 16-bit values.
    std::size_t width;  // bytes of the attribute's type
    ViUInt64 value;
  };
  const Case cases[] = {
      {VI_ATTR_TMO_VALUE, 4, 2000},          {VI_ATTR_TERMCHAR, 1, 0x0A},
      {VI_ATTR_TERMCHAR_EN, 2, VI_FALSE},    {VI_ATTR_SEND_END_EN, 2, VI_TRUE},
      {VI_ATTR_SUPPRESS_END_EN, 2, VI_TRUE}, {VI_ATTR_IO_PROT, 2, VI_PROT_NORMAL},
      {VI_ATTR_INTF_TYPE, 2, VI_INTF_TCPIP}, {VI_ATTR_TCPIP_PORT, 2, peer.port()},
      {VI_ATTR_TCPIP_NODELAY, 2, VI_TRUE},   {VI_ATTR_TCPIP_KEEPALIVE, 2, VI_FALSE},
      {VI_ATTR_RSRC_LOCK_STATE, 4, VI_NO_LOCK}, {VI_ATTR_RSRC_SPEC_VERSION, 4, 0x00700200},
      {VI_ATTR_RM_SESSION, 4, rm_},
  };
  for (const Case& c : cases) {
    // The value fills exactly the type's width; the bytes after it stay as they were.
    unsigned char buf[8];
    // The 0xAA fill shows any byte written past the attribute's width.
    std::memset(buf, 0xAA, sizeof buf);
    EXPECT_EQ(viGetAttribute(vi, c.attr, buf), VI_SUCCESS) << std::hex << c.attr;
    for (std::size_t i = c.width; i < 8; ++i) EXPECT_EQ(buf[i], 0xAA) << std::hex << c.attr << " byte " << i;
    ViUInt64 value = 0;
    // Only the first width bytes are copied into a zeroed 64-bit value, which matches the value on
    // a little-endian host. For example, VI_ATTR_TERMCHAR writes one byte 0x0A and reads back as
    // 0x0A.
    std::memcpy(&value, buf, c.width);
    EXPECT_EQ(value, c.value) << std::hex << c.attr;
  }
  // Both address and hostname come back as the dotted address, because the resource name used the
  // numeric host.
  EXPECT_EQ(StringAttribute(vi, VI_ATTR_TCPIP_ADDR), "127.0.0.1");
  EXPECT_EQ(StringAttribute(vi, VI_ATTR_TCPIP_HOSTNAME), "127.0.0.1");
  EXPECT_EQ(StringAttribute(vi, VI_ATTR_INTF_INST_NAME), "TCPIP0");
  EXPECT_FALSE(StringAttribute(vi, VI_ATTR_RSRC_MANF_NAME).empty());
}

// Each case sets a value and checks the status. If the attribute was readable beforehand, a
// successful set must read back as the value, and a refused set must leave the attribute's bytes
// as they were.
TEST_F(VisaRm, SettingAttributes) {
  LoopbackPeer peer;
  ViSession vi = VI_NULL;
  ASSERT_EQ(Open(peer.Resource(), vi), VI_SUCCESS);
  struct Case {
    ViAttr attr;
    ViAttrState value;
    ViStatus status;
  };
  // 0x100000000 does not fit a 32-bit time-out, 0x100 does not fit a one-byte termination
  // character, and 2 is not a boolean; all are refused.
  const Case cases[] = {
      {VI_ATTR_TMO_VALUE, 1234, VI_SUCCESS},
      {VI_ATTR_TMO_VALUE, VI_TMO_INFINITE, VI_SUCCESS},
      {VI_ATTR_TMO_VALUE, 0x100000000ull, VI_ERROR_NSUP_ATTR_STATE},
      {VI_ATTR_TERMCHAR, '\r', VI_SUCCESS},
      {VI_ATTR_TERMCHAR, 0x100, VI_ERROR_NSUP_ATTR_STATE},
      {VI_ATTR_TERMCHAR_EN, VI_TRUE, VI_SUCCESS},
      {VI_ATTR_TERMCHAR_EN, 2, VI_ERROR_NSUP_ATTR_STATE},
      {VI_ATTR_SEND_END_EN, VI_FALSE, VI_SUCCESS},
      {VI_ATTR_SUPPRESS_END_EN, VI_FALSE, VI_SUCCESS},
      {VI_ATTR_IO_PROT, VI_PROT_4882_STRS, VI_SUCCESS},
      {VI_ATTR_IO_PROT, VI_PROT_HS488, VI_ERROR_NSUP_ATTR_STATE},
      {VI_ATTR_TCPIP_NODELAY, VI_FALSE, VI_SUCCESS},
      {VI_ATTR_TCPIP_KEEPALIVE, VI_TRUE, VI_SUCCESS},
      {VI_ATTR_USER_DATA_64, 0x123456789ABCull, VI_SUCCESS},
      {VI_ATTR_MAX_QUEUE_LENGTH, 10, VI_SUCCESS},
      {VI_ATTR_MAX_QUEUE_LENGTH, 0, VI_ERROR_NSUP_ATTR_STATE},
      // read-only
      {VI_ATTR_RSRC_NAME, 0, VI_ERROR_ATTR_READONLY},
      {VI_ATTR_RSRC_CLASS, 0, VI_ERROR_ATTR_READONLY},
      {VI_ATTR_INTF_TYPE, VI_INTF_GPIB, VI_ERROR_ATTR_READONLY},
      {VI_ATTR_TCPIP_PORT, 1, VI_ERROR_ATTR_READONLY},
      {VI_ATTR_RSRC_LOCK_STATE, VI_EXCLUSIVE_LOCK, VI_ERROR_ATTR_READONLY},
      // not attributes of a socket session
      {VI_ATTR_SRC_BYTE_ORDER, VI_BIG_ENDIAN, VI_ERROR_NSUP_ATTR},
      {VI_ATTR_MANF_ID, 0, VI_ERROR_NSUP_ATTR},
      {0x3FFFFFFFu, 0, VI_ERROR_NSUP_ATTR},
  };
  for (const Case& c : cases) {
    // Large enough for string attributes too.
    unsigned char before[256] = {};
    const bool readable = viGetAttribute(vi, c.attr, before) == VI_SUCCESS;
    EXPECT_EQ(viSetAttribute(vi, c.attr, c.value), c.status) << std::hex << c.attr << " = " << c.value;
    // Attributes the session does not have (VI_ERROR_NSUP_ATTR) cannot be read back, so they are
    // only checked for their set status.
    if (!readable) continue;
    unsigned char after[256] = {};
    ASSERT_EQ(viGetAttribute(vi, c.attr, after), VI_SUCCESS);
    if (c.status == VI_SUCCESS) {
      ViUInt64 value = 0;
      // Reads 8 bytes even for narrow attributes; the zero fill makes, for example,
      // VI_ATTR_TERMCHAR set to '\r' read back as 0x0D on a little-endian host.
      std::memcpy(&value, after, sizeof value);
      EXPECT_EQ(value, c.value) << std::hex << c.attr;
    } else {
      // Compares all 256 bytes, so a refused set on a string attribute such as VI_ATTR_RSRC_NAME
      // is also shown to change nothing.
      EXPECT_EQ(std::memcmp(before, after, sizeof after), 0) << std::hex << c.attr << " changed";
    }
  }
  ViUInt64 unused = 0;
  EXPECT_EQ(viGetAttribute(vi, VI_ATTR_MANF_ID, &unused), VI_ERROR_NSUP_ATTR);
  // A null attribute pointer is a parameter error, even for an attribute the session has.
  EXPECT_EQ(viGetAttribute(vi, VI_ATTR_TMO_VALUE, nullptr), VI_ERROR_INV_PARAMETER);
}

// The manager has its own time-out, which can be set and read back, and a read-only spec version.
// It has no session attributes such as the termination character.
TEST_F(VisaRm, ResourceManagerAttributes) {
  ViUInt32 version = 0;
  EXPECT_EQ(viGetAttribute(rm_, VI_ATTR_RSRC_SPEC_VERSION, &version), VI_SUCCESS);
  EXPECT_EQ(version, 0x00700200u);
  EXPECT_EQ(viSetAttribute(rm_, VI_ATTR_TMO_VALUE, 500), VI_SUCCESS);
  ViUInt32 tmo = 0;
  EXPECT_EQ(viGetAttribute(rm_, VI_ATTR_TMO_VALUE, &tmo), VI_SUCCESS);
  EXPECT_EQ(tmo, 500u);
  EXPECT_EQ(viSetAttribute(rm_, VI_ATTR_RSRC_SPEC_VERSION, 1), VI_ERROR_ATTR_READONLY);
  EXPECT_EQ(viGetAttribute(rm_, VI_ATTR_TERMCHAR, &tmo), VI_ERROR_NSUP_ATTR);
}

// ------------------------------------------------------------ status descriptions

TEST(VisaStatusDesc, NamesAndDescribesEveryCode) {
  // Names and codes as published.
  struct Case {
    ViStatus code;
    const char* name;
  };
  // Codes at or above 0x80000000 are errors: cast to ViStatus they are negative, while success
  // codes stay positive.
  const Case cases[] = {
      {static_cast<ViStatus>(0x00000000u), "VI_SUCCESS"},
      {static_cast<ViStatus>(0x3FFF0005u), "VI_SUCCESS_TERM_CHAR"},
      {static_cast<ViStatus>(0x3FFF0006u), "VI_SUCCESS_MAX_CNT"},
      {static_cast<ViStatus>(0x3FFF009Bu), "VI_SUCCESS_SYNC"},
      {static_cast<ViStatus>(0xBFFF000Eu), "VI_ERROR_INV_OBJECT"},
      {static_cast<ViStatus>(0xBFFF0011u), "VI_ERROR_RSRC_NFOUND"},
      {static_cast<ViStatus>(0xBFFF0012u), "VI_ERROR_INV_RSRC_NAME"},
      {static_cast<ViStatus>(0xBFFF0015u), "VI_ERROR_TMO"},
      {static_cast<ViStatus>(0xBFFF003Eu), "VI_ERROR_IO"},
      {static_cast<ViStatus>(0xBFFF0067u), "VI_ERROR_NSUP_OPER"},
      {static_cast<ViStatus>(0xBFFF00A6u), "VI_ERROR_CONN_LOST"},
  };
  for (const Case& c : cases) {
    char text[256];
    ASSERT_EQ(viStatusDesc(VI_NULL, c.code, text), VI_SUCCESS) << c.name;
    // The expected text starts with the name, then the signed decimal code in parentheses, then ":
    // ". For example, VI_ERROR_TMO, 0xBFFF0015, prints as "VI_ERROR_TMO (-1073807339): ".
    const std::string prefix = std::string(c.name) + " (" + std::to_string(c.code) + "): ";
    // rfind with a start position of 0 is a starts-with test, and the length check below requires
    // a description after the prefix.
    EXPECT_EQ(std::string(text).rfind(prefix, 0), 0u) << text;
    EXPECT_GT(std::strlen(text), prefix.size()) << text;
  }

  // Across the whole table, each code must appear once, and each text must fit the 256-byte buffer
  // viStatusDesc fills. Negative codes must be named VI_ERROR_, and all others VI_.
  std::set<ViStatus> seen;
  for (const zv::visa::StatusInfo& info : zv::visa::StatusTable()) {
    EXPECT_TRUE(seen.insert(info.code).second) << info.name;
    char text[256];
    EXPECT_EQ(viStatusDesc(VI_NULL, info.code, text), VI_SUCCESS) << info.name;
    EXPECT_LT(zv::visa::StatusText(info.code).size(), 256u) << info.name;
    EXPECT_EQ(std::string(info.name).rfind(info.code < 0 ? "VI_ERROR_" : "VI_", 0), 0u) << info.name;
  }
}

TEST(VisaStatusDesc, UnknownCodesGetAWarningAndStillAText) {
  char text[256] = "";
  // An unknown code still yields a text, which contains the code in upper-case hex, and the
  // warning status tells the caller it was not found.
  EXPECT_EQ(viStatusDesc(VI_NULL, static_cast<ViStatus>(0xBFFF7777u), text), VI_WARN_UNKNOWN_STATUS);
  EXPECT_NE(std::string(text).find("0xBFFF7777"), std::string::npos) << text;
  // A null output buffer is refused even for a known code.
  EXPECT_EQ(viStatusDesc(VI_NULL, VI_SUCCESS, nullptr), VI_ERROR_INV_PARAMETER);
}

// ------------------------------------------------------------ handles

TEST_F(VisaRm, ClosedHandlesAreRefusedEvenAfterTheirSlotIsReused) {
  LoopbackPeer peer;
  // 50 open and close cycles must never hand out the same handle twice, so a reused internal slot
  // still gets a new handle value.
  std::vector<ViSession> closed;
  std::set<ViSession> issued;
  for (int i = 0; i < 50; ++i) {
    ViSession vi = VI_NULL;
    ASSERT_EQ(Open(peer.Resource(), vi), VI_SUCCESS);
    EXPECT_TRUE(issued.insert(vi).second) << "handle " << vi << " handed out twice";
    ASSERT_EQ(viClose(vi), VI_SUCCESS);
    closed.push_back(vi);
  }
  ViSession live = VI_NULL;
  ASSERT_EQ(Open(peer.Resource(), live), VI_SUCCESS);
  // While a new session is live, every old handle is refused by attribute reads, reads and closes
  // alike.
  for (ViSession vi : closed) {
    ViUInt32 tmo;
    ViByte b;
    EXPECT_EQ(viGetAttribute(vi, VI_ATTR_TMO_VALUE, &tmo), VI_ERROR_INV_OBJECT);
    EXPECT_EQ(viRead(vi, &b, 1, nullptr), VI_ERROR_INV_OBJECT);
    EXPECT_EQ(viClose(vi), VI_ERROR_INV_OBJECT);
  }
  ViUInt32 tmo = 0;
  EXPECT_EQ(viGetAttribute(live, VI_ATTR_TMO_VALUE, &tmo), VI_SUCCESS);
  // Closing VI_NULL is only a warning, while an arbitrary handle that was never issued is an
  // error.
  EXPECT_EQ(viClose(VI_NULL), VI_WARN_NULL_OBJECT);
  EXPECT_EQ(viClose(0x7FFF1234u), VI_ERROR_INV_OBJECT);
}

// Two managers are independent: closing rm1 invalidates a and b, but c, opened from rm2, works
// until rm2 is closed.
TEST(VisaHandles, ClosingTheResourceManagerClosesItsSessionsOnly) {
  LoopbackPeer peer;
  ViSession rm1 = VI_NULL, rm2 = VI_NULL, a = VI_NULL, b = VI_NULL, c = VI_NULL;
  ASSERT_EQ(viOpenDefaultRM(&rm1), VI_SUCCESS);
  ASSERT_EQ(viOpenDefaultRM(&rm2), VI_SUCCESS);
  EXPECT_NE(rm1, rm2);
  ASSERT_EQ(viOpen(rm1, peer.Resource().c_str(), VI_NO_LOCK, 2000, &a), VI_SUCCESS);
  ASSERT_EQ(viOpen(rm1, peer.Resource().c_str(), VI_NO_LOCK, 2000, &b), VI_SUCCESS);
  ASSERT_EQ(viOpen(rm2, peer.Resource().c_str(), VI_NO_LOCK, 2000, &c), VI_SUCCESS);
  ASSERT_EQ(viClose(rm1), VI_SUCCESS);
  ViUInt32 tmo;
  EXPECT_EQ(viGetAttribute(a, VI_ATTR_TMO_VALUE, &tmo), VI_ERROR_INV_OBJECT);
  EXPECT_EQ(viGetAttribute(b, VI_ATTR_TMO_VALUE, &tmo), VI_ERROR_INV_OBJECT);
  EXPECT_EQ(viGetAttribute(c, VI_ATTR_TMO_VALUE, &tmo), VI_SUCCESS);
  EXPECT_EQ(viClose(rm2), VI_SUCCESS);
  EXPECT_EQ(viGetAttribute(c, VI_ATTR_TMO_VALUE, &tmo), VI_ERROR_INV_OBJECT);
}

TEST_F(VisaRm, RegisterAndMemoryOperationsAreNotSupportedOverSockets) {
  LoopbackPeer peer;
  ViSession vi = VI_NULL;
  ASSERT_EQ(Open(peer.Resource(), vi), VI_SUCCESS);
  ViUInt8 v8;
  ViUInt16 v16;
  ViUInt32 v32;
  ViUInt64 v64;
  ViBusAddress64 offset;
  ViJobId job;
  // Register, move and memory operations are refused with VI_ERROR_NSUP_OPER on both the session
  // and the manager.
  for (ViSession h : {vi, rm_}) {
    EXPECT_EQ(viIn8Ex(h, VI_A16_SPACE, 0, &v8), VI_ERROR_NSUP_OPER);
    EXPECT_EQ(viIn16Ex(h, VI_A16_SPACE, 0, &v16), VI_ERROR_NSUP_OPER);
    EXPECT_EQ(viIn32Ex(h, VI_A16_SPACE, 0, &v32), VI_ERROR_NSUP_OPER);
    EXPECT_EQ(viIn64Ex(h, VI_A16_SPACE, 0, &v64), VI_ERROR_NSUP_OPER);
    EXPECT_EQ(viOut8Ex(h, VI_A16_SPACE, 0, 1), VI_ERROR_NSUP_OPER);
    EXPECT_EQ(viOut16Ex(h, VI_A16_SPACE, 0, 1), VI_ERROR_NSUP_OPER);
    EXPECT_EQ(viOut32Ex(h, VI_A16_SPACE, 0, 1), VI_ERROR_NSUP_OPER);
    EXPECT_EQ(viOut64Ex(h, VI_A16_SPACE, 0, 1), VI_ERROR_NSUP_OPER);
    EXPECT_EQ(viMoveIn8Ex(h, VI_A16_SPACE, 0, 1, &v8), VI_ERROR_NSUP_OPER);
    EXPECT_EQ(viMoveOut16Ex(h, VI_A16_SPACE, 0, 1, &v16), VI_ERROR_NSUP_OPER);
    EXPECT_EQ(viMoveIn32Ex(h, VI_A16_SPACE, 0, 1, &v32), VI_ERROR_NSUP_OPER);
    EXPECT_EQ(viMoveOut64Ex(h, VI_A16_SPACE, 0, 1, &v64), VI_ERROR_NSUP_OPER);
    EXPECT_EQ(viMoveEx(h, VI_A16_SPACE, 0, VI_WIDTH_8, VI_A16_SPACE, 8, VI_WIDTH_8, 1), VI_ERROR_NSUP_OPER);
    EXPECT_EQ(viMoveAsyncEx(h, VI_A16_SPACE, 0, VI_WIDTH_8, VI_A16_SPACE, 8, VI_WIDTH_8, 1, &job),
              VI_ERROR_NSUP_OPER);
    EXPECT_EQ(viMemAllocEx(h, 16, &offset), VI_ERROR_NSUP_OPER);
    EXPECT_EQ(viMemFreeEx(h, 0), VI_ERROR_NSUP_OPER);
  }
  ASSERT_EQ(viClose(vi), VI_SUCCESS);
  // After the close, the stale handle is reported as VI_ERROR_INV_OBJECT rather than
  // VI_ERROR_NSUP_OPER.
  EXPECT_EQ(viIn8Ex(vi, VI_A16_SPACE, 0, &v8), VI_ERROR_INV_OBJECT);
  EXPECT_EQ(viMemFreeEx(vi, 0), VI_ERROR_INV_OBJECT);
}

}  // namespace
