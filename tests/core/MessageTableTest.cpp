// The message table: texts, HRESULTs and help contexts by ID, and the
// substitution of inserts.
#include "core/MessageTable.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/ComBstr.h"

namespace {

// One expected row of the message table, written out by hand; the text leaves out the
// "ZorvekScope: " prefix and the trailing "\r\n" that every stored text carries.
struct MessageCase {
  DWORD id;
  // Held as an unsigned 32-bit value so hex literals with the high bit set, such as 0x80047000,
  // compare exactly; the table's HRESULTs are cast to this type before each comparison.
  std::uint32_t hresult;
  DWORD helpContext;
  const char* text;  // the message after the prefix, as the driver documents it
};

// A representative set written out independently of the table's source.
const MessageCase kMessages[] = {
    {1, 0x00000000, 0, "Success."},
    {2, 0x80047000, 0, "Unrecoverable failure."},
    {3, 0x80047001, 0, "Instrument error detected.  Use ErrorQuery() to determine error(s)."},
    {7, 0x8004700B, 0, "The path name is invalid."},
    {8, 0x80047010, 0, "Invalid value (%1) for method %2, parameter %3."},
    {11, 0x80047013, 0,
     "Does not support this class-compliant feature: (enumeration) value %1 passed as the value for parameter %2 in "
     "method %3."},
    {12, 0x8004701D, 0, "A connection to the instrument has not been established."},
    {19, 0x8004704C, 0, "The %1 value in the option string is unknown."},
    {22, 0x80047058, 0, "Null pointer passed for method %1, parameter %2."},
    {29, 0x80047060, 0, "Unknown resource."},
    {36, 0x80047067, 0, "Unknown physical repeated capability selector."},
    {37, 0x00047065, 0, "ID Query is not supported by this instrument."},
    {41, 0x00047069, 0, "Firmware revision query is not supported by this instrument."},
    {42, 0x80044211, 0, "Personality is not active."},
    {45, 0x80044214, 0, "IO error: %1."},
    {46, 0x80044215, 0, "IO timeout error: %1."},
    {48, 0x80044218, 0, "Error in call to wrapped driver: ViStatus = %1."},
    {49, 0x80044001, 0, "The Trigger Type attribute is not set to Edge Trigger."},
    {55, 0x80044007, 0,
     "The record length available (%1) with the current settings is less than the desired minimum number of points "
     "(%2)."},
    {56, 0x00044008, 0, "The measurement generated a warning."},
    {57, 0x80042001, 400, "Specified channel is not enabled."},
    {58, 0x80042002, 400, "Unable to perform desired measurement operation."},
    {59, 0x80042003, 400, "Maximum time exceeded before the operation completed."},
    {60, 0x80042004, 400, "Invalid acquisition type."},
    {61, 0x00042001, 400, "One of the elements in the waveform array is invalid."},
};

// Looks each row up three ways: FindMessage for the whole entry, then GetMessageHresult and
// GetMessageHelpContext, which must agree with it. For id 12 the stored text must be "ZorvekScope:
// A connection to the instrument has not been established.\r\n".
TEST(MessageTableTest, MessagesCarryTheirTextHresultAndHelpContext) {
  for (const MessageCase& c : kMessages) {
    // All rows run in one test, so the id is attached to any failure to show which row broke.
    SCOPED_TRACE(c.id);
    const zv::MessageEntry* entry = zv::FindMessage(c.id);
    // A missing entry ends the whole test here, since the checks below dereference it.
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->id, c.id);
    EXPECT_EQ(entry->text, std::string("ZorvekScope: ") + c.text + "\r\n");
    EXPECT_EQ(static_cast<std::uint32_t>(entry->hresult), c.hresult);
    EXPECT_EQ(entry->helpContext, c.helpContext);
    EXPECT_EQ(static_cast<std::uint32_t>(zv::GetMessageHresult(c.id)), c.hresult);
    EXPECT_EQ(zv::GetMessageHelpContext(c.id), c.helpContext);
  }
}

// Checks the table as a whole: the exact set and order of its ids, then shape rules that each
// entry keeps.
TEST(MessageTableTest, EveryIdFromOneToSixtyOneExceptFortyFourHasAMessage) {
  std::vector<DWORD> ids;
  // Collects the ids in table order, so comparing with 1 to 61 minus 44 also catches a wrong order
  // or a duplicate, and the table must hold exactly 60 entries.
  for (const zv::MessageEntry& entry : zv::GetMessageTable()) ids.push_back(entry.id);
  std::vector<DWORD> expected;
  for (DWORD id = 1; id <= 61; ++id)
    if (id != 44) expected.push_back(id);
  EXPECT_EQ(ids, expected);

  for (const zv::MessageEntry& entry : zv::GetMessageTable()) {
    SCOPED_TRACE(entry.id);
    // With the next check, each stored text must start with the product prefix and end with a full
    // stop and CRLF; FormatTableMessage later trims that line end.
    EXPECT_TRUE(entry.text.starts_with("ZorvekScope: "));
    EXPECT_TRUE(entry.text.ends_with(".\r\n"));
    // Only the IviScope class messages carry a help context.
    EXPECT_EQ(entry.helpContext, entry.id >= 57 ? 400u : 0u);
    const auto hr = static_cast<std::uint32_t>(entry.hresult);
    // Ids 2 to 36 share the upper 24 bits and differ only in the low byte; id 12 maps to
    // 0x8004701D, so the low byte does not follow the id.
    if (entry.id >= 2 && entry.id <= 36) {
      EXPECT_EQ(hr & 0xFFFFFF00u, 0x80047000u);
    } else if (entry.id >= 37 && entry.id <= 41) {
      // Ids 37 to 41 are consecutive HRESULTs: 37 gives 0x00047065 and 41 gives 0x00047069. Ids 42
      // to 48 and 56 to 61 follow no formula here and are checked only through the rows of
      // kMessages.
      EXPECT_EQ(hr, 0x00047065u + (entry.id - 37));
    } else if (entry.id >= 49 && entry.id <= 55) {
      // Ids 49 to 55 likewise run consecutively, from 0x80044001 up to 0x80044007.
      EXPECT_EQ(hr, 0x80044001u + (entry.id - 49));
    }
  }
}

// Pins the named constants to their numeric ids, so renumbering either side is caught.
TEST(MessageTableTest, SymbolicNamesGiveTheIds) {
  EXPECT_EQ(zv::msg::kSuccess, 1u);
  EXPECT_EQ(zv::msg::kInvalidValue, 8u);
  EXPECT_EQ(zv::msg::kNotInitialized, 12u);
  EXPECT_EQ(zv::msg::kNullPointer, 22u);
  EXPECT_EQ(zv::msg::kIoGeneral, 45u);
  EXPECT_EQ(zv::msg::kInvalidWaveformElement, 61u);
}

// Covers zero, the gap at 44, the first id past the end, a large id and the largest DWORD: none
// has an entry, each maps to 0x8000FFFF and help context 0.
TEST(MessageTableTest, IdsWithoutAMessageMapToUnexpectedWithoutHelp) {
  for (DWORD id : {0u, 44u, 62u, 1000u, 0xFFFFFFFFu}) {
    SCOPED_TRACE(id);
    EXPECT_EQ(zv::FindMessage(id), nullptr);
    EXPECT_EQ(static_cast<std::uint32_t>(zv::GetMessageHresult(id)), 0x8000FFFFu);
    EXPECT_EQ(zv::GetMessageHelpContext(id), 0u);
  }
}

// ------------------------------------------------------------ inserts

TEST(MessageTableTest, InsertsAreSubstitutedOnceAndNeverRescanned) {
  const CString name("opt");
  const CString empty;
  // A non-ASCII BSTR, which the substitution converts through the ANSI code page to the single
  // byte 0xE9 of the expected text.
  CComBSTR wide(u"caf\u00e9");
  const char* nullText = nullptr;
  // Exceeds 32 bits, so this case reaches the 64-bit integer path.
  long long big = 1234567890123LL;
  struct Case {
    const char* what;
    const char* text;
    std::vector<zv::FormatArg> inserts;
    const char* expected;
  };
  // Each insert is rendered once where its %n stands and the output is not scanned again, so an
  // insert holding "%1%2" or "%%" appears literally, while "%%" in the template becomes one
  // percent. "%10" reads as insert ten rather than insert one followed by 0, and %0 or a lone %
  // stay as written.
  const std::vector<Case> cases = {
      {"in order", "a %1 b %2 c %3", {"x", "y", "z"}, "a x b y c z"},
      {"out of order", "%2-%1", {"first", "second"}, "second-first"},
      {"an insert holding %1 stays literal", "<%1|%2>", {"%1%2", "B"}, "<%1%2|B>"},
      {"an insert holding %% stays literal", "<%1>", {"%%"}, "<%%>"},
      {"the same insert twice", "%1=%1", {"v"}, "v=v"},
      {"missing inserts are empty", "[%1][%2][%3]", {"only"}, "[only][][]"},
      {"no inserts at all", "IO error: %1.", {}, "IO error: ."},
      {"CString inserts", "%1/%2", {name, empty}, "opt/"},
      {"BSTR through the ANSI code page", "%1", {static_cast<BSTR>(wide)}, "caf\xe9"},
      {"null text is empty", "(%1)", {nullText}, "()"},
      {"nullptr is empty", "(%1)", {nullptr}, "()"},
      {"32-bit integers in decimal", "%1 %2", {-5, 0x7FFFFFFF}, "-5 2147483647"},
      {"64-bit integers in decimal", "%1", {big}, "1234567890123"},
      {"reals with 15 significant digits", "%1 %2 %3", {0.1, 1e20, 2.0 / 3}, "0.1 1e+020 0.666666666666667"},
      {"double percent is one percent", "100%% %1", {"x"}, "100% x"},
      {"a percent without a number stays", "50% of %0 %", {"x"}, "50% of %0 %"},
      {"two-digit insert numbers", "%10", {"1", "2", "3", "4", "5", "6", "7", "8", "9", "ten"}, "ten"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new FormatArgs over the case's inserts is built for each case.
    zv::FormatArgs args{std::span<const zv::FormatArg>(c.inserts)};
    std::string out;
    // SubstituteInserts reports success with true and writes the result into out.
    ASSERT_TRUE(zv::SubstituteInserts(c.text, args, out));
    EXPECT_EQ(out, c.expected);
  }
}

TEST(MessageTableTest, AnInsertThatIsNoTextOrNumberFailsTheSubstitution) {
  // A LONG pointer makes a destination argument, not a value, so it cannot be rendered as an
  // insert.
  LONG number = 0;
  const std::vector<zv::FormatArg> inserts = {&number};
  zv::FormatArgs args{std::span<const zv::FormatArg>(inserts)};
  std::string out;
  // Referring to it through %1 makes the whole substitution fail.
  EXPECT_FALSE(zv::SubstituteInserts("%1", args, out));

  // Not referred to by the text: no harm.
  zv::FormatArgs again{std::span<const zv::FormatArg>(inserts)};
  // Cleared so the next check sees only the second call's output.
  out.clear();
  EXPECT_TRUE(zv::SubstituteInserts("no inserts", again, out));
  EXPECT_EQ(out, "no inserts");
}

// ------------------------------------------------------------ formatting a message

TEST(MessageTableTest, FormattedMessageIsTrimmedWithInsertsFilled) {
  // Message 8 is "Invalid value (%1) for method %2, parameter %3."; with "-5", "Configure" and
  // "Value" it becomes the text below, prefixed and with the stored "\r\n" trimmed away.
  CString text;
  const std::vector<zv::FormatArg> inserts = {"-5", "Configure", "Value"};
  zv::FormatArgs args{std::span<const zv::FormatArg>(inserts)};
  ASSERT_TRUE(zv::FormatTableMessage(8, args, text));
  EXPECT_EQ(text, "ZorvekScope: Invalid value (-5) for method Configure, parameter Value.");

  // Trimming takes only the ends of the whole text: blanks inside stay.
  const std::vector<zv::FormatArg> spaced = {" \t"};
  zv::FormatArgs spacedArgs{std::span<const zv::FormatArg>(spaced)};
  // Message 45 is "IO error: %1."; the blank and tab inserted before the full stop survive,
  // because only the ends of the whole text are trimmed.
  ASSERT_TRUE(zv::FormatTableMessage(45, spacedArgs, text));
  EXPECT_EQ(text, "ZorvekScope: IO error:  \t.");
}

// An id with no entry makes FormatTableMessage return false and fill text with a fixed
// internal-error text naming the id (44) and a language id of 0; its reason keeps the literal %1
// and %2 unfilled.
TEST(MessageTableTest, UnknownIdGivesTheInternalErrorText) {
  CString text;
  zv::FormatArgs none;
  EXPECT_FALSE(zv::FormatTableMessage(44, none, text));
  EXPECT_EQ(text,
            "Internal Error: Unable to retrieve and format error message from message table.\n"
            "Resource ID = 44\n"
            "Language ID = 0\n"
            "Reason = 'The system cannot find message text for message number 0x%1 in the message file for %2.'");
}

// A 2000-character reason appears whole at the end of the internal-error text, in single quotes,
// not cut to any fixed length.
TEST(MessageTableTest, InternalErrorTextIsNotCutForLongReasons) {
  const std::string reason(2000, 'r');
  const CString text = zv::FormatInternalErrorText(7, 0, reason);
  EXPECT_TRUE(text.View().ends_with("Reason = '" + reason + "'"));
}

}  // namespace
