// The two text conversions of the C interface: 8-bit text into COM strings,
// and COM strings out into a caller's buffer by the IVI string return rule.
#include "capi/TextConversion.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/ComBstr.h"
#include "platform/OleAuto.h"

namespace {

// A buffer filled with a marker, to tell what a copy wrote.
struct Buffer {
  Buffer() { std::memset(bytes, '#', sizeof bytes); }
  char bytes[16];
};

// The rule for a 5-byte text ("abcde") and every kind of size.
TEST(StringReturnTest, CopiesByTheStringReturnRule) {
  struct Case {
    ViInt32 size;
    bool nullBuffer;
    ViInt32 result;
    const char* written;  // nullptr: nothing written
  };
  const Case cases[] = {
      {6, false, 0, "abcde"},   {5, false, 6, "abcd"},    {1, false, 6, ""},
      {0, false, 6, nullptr},   {-1, false, 0, "abcde"},  {100, false, 0, "abcde"},
      {6, true, 6, nullptr},    {0, true, 6, nullptr},    {-1, true, 6, nullptr},
  };
  const CComBSTR text(u"abcde");
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "size " << c.size << (c.nullBuffer ? ", null buffer" : ""));
    Buffer buffer;
    EXPECT_EQ(CopyBstrToBuffer(text, c.nullBuffer ? nullptr : buffer.bytes, c.size), c.result);
    if (c.written == nullptr) {
      EXPECT_EQ(buffer.bytes[0], '#');
    } else {
      const std::size_t n = std::strlen(c.written);
      EXPECT_EQ(std::string(buffer.bytes, n + 1), std::string(c.written, n + 1));
      EXPECT_EQ(buffer.bytes[n + 1], '#') << "written past the terminator";
    }
  }
}

// A null COM string and an empty one are the same empty text.
TEST(StringReturnTest, NullAndEmptyStringsAreEmptyText) {
  const CComBSTR empty(u"");
  for (BSTR text : {static_cast<BSTR>(nullptr), empty.m_str}) {
    SCOPED_TRACE(text == nullptr ? "null" : "empty");
    Buffer none;
    EXPECT_EQ(CopyBstrToBuffer(text, none.bytes, 0), 1);
    EXPECT_EQ(CopyBstrToBuffer(text, nullptr, 10), 1);
    EXPECT_EQ(none.bytes[0], '#');
    for (ViInt32 size : {1, 10, -1}) {
      Buffer buffer;
      EXPECT_EQ(CopyBstrToBuffer(text, buffer.bytes, size), 0);
      EXPECT_EQ(buffer.bytes[0], '\0');
      EXPECT_EQ(buffer.bytes[1], '#');
    }
  }
}

// Text crosses in ISO-8859-1, byte for byte; sizes count those bytes.
TEST(StringReturnTest, TextIsLatin1ByteForByte) {
  const CComBSTR text(u"caf\u00e9 \u00ff\u20ac");  // the euro sign has no byte
  Buffer buffer;
  EXPECT_EQ(CopyBstrToBuffer(text, buffer.bytes, -1), 0);
  EXPECT_STREQ(buffer.bytes, "caf\xe9 \xff?");
  Buffer cut;
  EXPECT_EQ(CopyBstrToBuffer(text, cut.bytes, 4), 8);
  EXPECT_STREQ(cut.bytes, "caf");

  BSTR in = nullptr;
  ASSERT_EQ(ToBstr(&in, "caf\xe9 \xff"), S_OK);
  EXPECT_EQ(std::u16string(in, SysStringLen(in)), u"caf\u00e9 \u00ff");
  SysFreeString(in);
}

TEST(StringReturnTest, NullTextInIsANullString) {
  BSTR in = nullptr;
  ASSERT_EQ(ToBstr(&in, nullptr), S_OK);
  EXPECT_EQ(in, nullptr);

  ASSERT_EQ(ToBstr(&in, ""), S_OK);
  ASSERT_NE(in, nullptr) << "an empty text is an empty string, not a null one";
  EXPECT_EQ(SysStringLen(in), 0u);
  SysFreeString(in);
}

}  // namespace
