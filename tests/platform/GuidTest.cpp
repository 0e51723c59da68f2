/*
 * Checks the GUID text helpers and the HRESULT macros: braced upper-case formatting, parsing of
 * braced or bare text in either case, and refusal of text with a missing brace, a non-hex digit,
 * misplaced hyphens or a short last group. It also checks the UTF-16 conversion pair with its
 * buffer rule and the HRESULT bit layout.
 */
#include "platform/Guid.h"

#include <gtest/gtest.h>

namespace {

constexpr GUID kSample{0x01234567, 0x89AB, 0xCDEF, {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF}};

TEST(Guid, FormatsBracedUpperCase) {
  EXPECT_EQ(zv::FormatGuid(kSample), "{01234567-89AB-CDEF-0123-456789ABCDEF}");
  EXPECT_EQ(zv::FormatGuid(IID_IDispatch), "{00020400-0000-0000-C000-000000000046}");
}

TEST(Guid, ParsesBothFormsAndEitherCase) {
  for (const char* text : {"{01234567-89AB-CDEF-0123-456789ABCDEF}", "01234567-89ab-cdef-0123-456789abcdef"}) {
    const auto g = zv::ParseGuid(text);
    ASSERT_TRUE(g) << text;
    EXPECT_EQ(*g, kSample) << text;
  }
}

TEST(Guid, RefusesMalformedText) {
  for (const char* text : {"", "{01234567-89AB-CDEF-0123-456789ABCDEF", "{01234567-89AB-CDEF-0123-456789ABCDEG}",
                           "{0123456789AB-CDEF-0123-456789ABCDEF-}", "01234567-89AB-CDEF-0123-456789ABCDE"}) {
    EXPECT_FALSE(zv::ParseGuid(text)) << text;
  }
}

TEST(Guid, Utf16RoundTrip) {
  OLECHAR buf[39];
  EXPECT_EQ(StringFromGUID2(kSample, buf, 38), 0);  // no room for the null
  // 38 characters of braced text plus the terminating null need 39 units, and that count is what
  // the call returns.
  ASSERT_EQ(StringFromGUID2(kSample, buf, 39), 39);
  CLSID back{};
  ASSERT_EQ(CLSIDFromString(buf, &back), S_OK);
  EXPECT_EQ(back, kSample);
  // CLSIDFromString, unlike ParseGuid, refuses the bare form and any character after the closing
  // brace.
  EXPECT_EQ(CLSIDFromString(u"01234567-89AB-CDEF-0123-456789ABCDEF", &back), CO_E_CLASSSTRING);
  EXPECT_EQ(CLSIDFromString(u"{01234567-89AB-CDEF-0123-456789ABCDEF}\u00e9", &back), CO_E_CLASSSTRING);
}

TEST(Guid, HResultHelpersFollowThePublishedLayout) {
  EXPECT_EQ(MAKE_HRESULT(SEVERITY_ERROR, FACILITY_ITF, 0x7000), static_cast<HRESULT>(0x80047000u));
  EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND), static_cast<HRESULT>(0x80070002u));
  EXPECT_TRUE(SUCCEEDED(S_MORE_DATA));
  EXPECT_TRUE(FAILED(E_FAIL));
  EXPECT_EQ(HRESULT_FACILITY(DISP_E_EXCEPTION), FACILITY_DISPATCH);
}

}  // namespace
