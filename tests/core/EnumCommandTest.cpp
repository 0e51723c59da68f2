// Enum-command conversion: the rows, the tables, the converters (plain enums
// and the 16-bit VARIANT_BOOL form, by model) and the driver's IEnumFormatter
// with its refusals.
#include "core/EnumCommand.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "core/Driver.h"
#include "core/MethodInfo.h"
#include "tests/core/DriverTestSupport.h"
#include "tests/support/MockErrorReporter.h"

namespace {

using ::testing::Return;
using ::testing::StrictMock;
using ::testing::TypedEq;

// A plain enumeration as the type libraries declare them (no fixed underlying
// type, so it cannot hold every 32-bit value).
enum TestTriggerType { kEdge = 1, kWidth = 2, kRunt = 3, kImmediate = 6 };

// ---------------------------------------------------------------- rows

TEST(EnumCommandEntry, KeepsTheTextsInOrderUpToANullText) {
  // The initializer list is cut at its first null text, so "ignored" is never stored and the count
  // is 2; GetFirstCommand gives the text at index 0, the one used to format.
  const CEnumCommandEntry entry(4, {"FIRST", "second", nullptr, "ignored"});
  EXPECT_EQ(entry.GetValue(), 4);
  // ASSERT rather than EXPECT, so the GetAt calls below never run against a shorter list.
  ASSERT_EQ(entry.GetCount(), 2);
  EXPECT_EQ(entry.GetAt(0), "FIRST");
  EXPECT_EQ(entry.GetAt(1), "second");
  EXPECT_EQ(GetFirstCommand(entry), "FIRST");
}

TEST(EnumCommandEntry, IndexOutsideTheTextsThrowsInvalidArgument) {
  const CEnumCommandEntry entry(1, {"ONLY"});
  // A negative index, the first index past the single text and one far past it must each throw a
  // CAtlException carrying E_INVALIDARG instead of returning.
  for (int index : {-1, 1, 7}) {
    try {
      entry.GetAt(index);
      // Reached only when GetAt returned normally for an index it should refuse.
      ADD_FAILURE() << "index " << index << " did not throw";
    } catch (const CAtlException& e) {
      EXPECT_EQ(static_cast<HRESULT>(e), E_INVALIDARG) << index;
    }
  }
}

TEST(EnumCommandEntry, WithoutTextsTheFirstCommandIsEmpty) {
  // A row may have no texts at all; GetFirstCommand then yields an empty string and does not
  // throw.
  const CEnumCommandEntry entry(6, {});
  EXPECT_EQ(entry.GetCount(), 0);
  EXPECT_EQ(GetFirstCommand(entry), "");
}

// ---------------------------------------------------------------- converters

struct ToEnumCase {
  // The reply as it would come from the instrument, whitespace included.
  const char* response;
  std::optional<LONG> value;  // nullopt: not a response of the table
};

// One converter over a table for all models and the expected answers.
void ExpectResponses(const IEnumCommandConverter& converter, const std::vector<ToEnumCase>& cases) {
  for (const ToEnumCase& c : cases) {
    for (const char* model : {"", "Kelvane", "NoSuchModel"}) {
      // The sentinel 12345 shows that a failed lookup leaves the output alone. The check
      // value_or(12345) covers both outcomes with one comparison.
      LONG value = 12345;
      const bool found = converter.ToEnum(model, c.response, &value);
      EXPECT_EQ(found, c.value.has_value()) << "response '" << c.response << "', model '" << model << "'";
      EXPECT_EQ(value, c.value.value_or(12345)) << "response '" << c.response << "', model '" << model << "'";
    }
  }
}

// The text starts out non-empty, so a row that formats to the empty command is seen to really
// write it.
void ExpectCommand(const IEnumCommandConverter& converter, LONG value, const char* command) {
  for (const char* model : {"", "Ostrel", "NoSuchModel"}) {
    CString text = "unchanged";
    EXPECT_TRUE(converter.ToCommand(model, value, text)) << value << ", model '" << model << "'";
    EXPECT_EQ(text, command) << value << ", model '" << model << "'";
  }
}

// A value without a row must give false and leave the caller's text exactly as it was.
void ExpectNoCommand(const IEnumCommandConverter& converter, LONG value) {
  CString text = "unchanged";
  EXPECT_FALSE(converter.ToCommand("", value, text)) << value;
  EXPECT_EQ(text, "unchanged") << value;
}

TEST(EnumCommandConverter, ResponsesAreTrimmedThenMatchedExactlyWithCase) {
  // Two rows, each with an upper-case and a mixed-case text; only the first text of a row is used
  // for formatting.
  const CEnumCommandConverter<TestTriggerType> converter("", {{1, {"EDGE", "Edge"}}, {2, {"WIDTH", "Width"}}});
  ExpectCommand(converter, 1, "EDGE");
  ExpectCommand(converter, 2, "WIDTH");
  // kRunt (3) is an enumerator but has no row, so it has no command.
  ExpectNoCommand(converter, 3);
  // Surrounding space, tab, CR, LF, vertical tab and form feed are trimmed. What remains must
  // equal a row text character for character, so other casings, inner blanks, trailing punctuation
  // and the empty reply all fail.
  ExpectResponses(converter, {
                                 {"EDGE", 1},
                                 {"Edge", 1},
                                 {"WIDTH", 2},
                                 {"Width", 2},
                                 {" \t Edge\r\n", 1},
                                 {"\v\fWIDTH ", 2},
                                 {"edge", std::nullopt},
                                 {"EdGe", std::nullopt},
                                 {"width", std::nullopt},
                                 {"Ed ge", std::nullopt},
                                 {"EDGE,", std::nullopt},
                                 {"", std::nullopt},
                             });
  // The length is the longest response text over all rows: "EDGE" and "Edge" are 4, "WIDTH" and
  // "Width" are 5, so 5.
  EXPECT_EQ(converter.GetMaxLength(), 5);
}

TEST(EnumCommandConverter, ALaterRowWinsASharedResponseAndAValueGivenTwice) {
  // Values 1 and 2 share the text "SHARED", and value 3 is given in two rows.
  const CEnumCommandConverter<TestTriggerType> converter(
      "", {{1, {"ONE", "SHARED"}}, {2, {"TWO", "SHARED"}}, {3, {"OLD", "X"}}, {3, {"NEW", "Y"}}});
  ExpectCommand(converter, 1, "ONE");  // the earlier row keeps its own first text
  ExpectCommand(converter, 2, "TWO");
  // For a value given twice, the later row's first text is the one that formats.
  ExpectCommand(converter, 3, "NEW");
  // The shared response goes to the later row, so it parses to 2. Both rows for value 3 still
  // parse, so the earlier row's texts are kept for parsing.
  ExpectResponses(converter, {{"SHARED", 2}, {"ONE", 1}, {"OLD", 3}, {"X", 3}, {"NEW", 3}, {"Y", 3}});
}

TEST(EnumCommandConverter, ARowWithoutTextsFormatsEmptyAndParsesFromNothing) {
  // Row 6 has an empty list of texts.
  const CEnumCommandConverter<TestTriggerType> converter("", {{1, {"EDGE"}}, {6, {}}});
  // Formatting value 6 succeeds and writes the empty command over "unchanged".
  ExpectCommand(converter, 6, "");
  // No reply maps back to 6: not the empty reply, not blanks that trim to nothing, not the number
  // as text.
  ExpectResponses(converter, {{"", std::nullopt}, {"  ", std::nullopt}, {"6", std::nullopt}});
}

TEST(EnumCommandConverter, TypedFormsConvertTheEnumerationItself) {
  const CEnumCommandConverter<TestTriggerType> converter("", {{1, {"EDGE"}}, {6, {}}});
  CString command;
  // The typed forms take and give TestTriggerType itself and need no casting to LONG.
  EXPECT_TRUE(converter.EnumToCommand("", kImmediate, command));
  EXPECT_EQ(command, "");
  TestTriggerType value = kRunt;
  // The trailing newline is trimmed before the match, as in the LONG form.
  EXPECT_TRUE(converter.ResponseToEnum("", "EDGE\n", &value));
  EXPECT_EQ(value, kEdge);
  // A failed parse leaves the earlier result kEdge in place.
  EXPECT_FALSE(converter.ResponseToEnum("", "RUNT", &value));
  EXPECT_EQ(value, kEdge);
  // A null output pointer makes the parse return false instead of writing through it.
  EXPECT_FALSE(converter.ResponseToEnum("", "EDGE", nullptr));
}

TEST(EnumCommandConverter, AValueOutsideTheEnumerationIsJustNotFound) {
  const CEnumCommandConverter<TestTriggerType> converter("", {{1, {"EDGE"}}});
  // TestTriggerType cannot hold all of these values, yet passed as LONG each one is only a lookup
  // that finds no row.
  for (LONG value : {LONG{0}, LONG{-1}, LONG{1 << 20}, LONG{INT32_MIN}}) ExpectNoCommand(converter, value);
}

TEST(EnumCommandConverter, TablesAreChosenByModelWithTheAllModelsTableAsFallback) {
  // Kelvane and Ostrel are members of the group "Default"; a group table does
  // not replace a member's own table; a table for an unknown name is ignored.
  const CEnumCommandConverter<TestTriggerType> converter(
      zv::MakeEnumCommand<TestTriggerType>("", {{1, {"ALL"}}}),
      zv::MakeEnumCommand<TestTriggerType>("Kelvane", {{1, {"KEL"}}}),
      zv::MakeEnumCommand<TestTriggerType>("Default", {{1, {"GROUP"}}, {2, {"ONLYGROUP"}}}),
      zv::MakeEnumCommand<TestTriggerType>("NotAModel", {{1, {"A_VERY_LONG_REPLY"}}}));
  // A model of the group with no table of its own uses the group table. Model names match with
  // case, so a lower-cased name, the group name itself and the ignored table's name all fall back
  // to the all-models table.
  const struct {
    const char* model;
    const char* command;
  } cases[] = {{"", "ALL"}, {"Kelvane", "KEL"}, {"Ostrel", "GROUP"}, {"Ispen", "GROUP"},
               {"kelvane", "ALL"}, {"Default", "ALL"}, {"NotAModel", "ALL"}};
  for (const auto& c : cases) {
    CString command;
    EXPECT_TRUE(converter.ToCommand(c.model, 1, command)) << c.model;
    EXPECT_EQ(command, c.command) << c.model;
  }
  CString command;
  EXPECT_FALSE(converter.ToCommand("Kelvane", 2, command));  // the model's own table has no such row
  // The group table has a row for 2, and the member model without its own table reaches it.
  EXPECT_TRUE(converter.ToCommand("Ostrel", 2, command));
  LONG value = 0;
  // Parsing takes the same table as formatting for the model, so a text found only in the group
  // table parses.
  EXPECT_TRUE(converter.ToEnum("Ostrel", "ONLYGROUP", &value));
  EXPECT_EQ(value, 2);
  // The model's own table hides the group table for parsing too, so the group's text is not found.
  EXPECT_FALSE(converter.ToEnum("Kelvane", "GROUP", &value));
  // Texts of the ignored table are never matched, even though they count toward the length below.
  EXPECT_FALSE(converter.ToEnum("Ostrel", "A_VERY_LONG_REPLY", &value));
  // The longest response counts every table given, the ignored one too.
  EXPECT_EQ(converter.GetMaxLength(), 17);
}

// Only one model has a table, and there is no all-models table to fall back to.
TEST(EnumCommandConverter, WithoutATableForTheModelNothingConverts) {
  const CEnumCommandConverter<TestTriggerType> converter(
      zv::MakeEnumCommand<TestTriggerType>("Kelvane", {{1, {"KEL"}}}));
  CString command = "unchanged";
  // Any other model finds no table, so formatting fails and the text is left alone.
  EXPECT_FALSE(converter.ToCommand("Ostrel", 1, command));
  EXPECT_EQ(command, "unchanged");
  LONG value = 7;
  // The empty model name has no table either, so the value keeps 7.
  EXPECT_FALSE(converter.ToEnum("", "KEL", &value));
  EXPECT_EQ(value, 7);
  // The length still counts the one table given: "KEL" is 3.
  EXPECT_EQ(converter.GetMaxLength(), 3);
}

TEST(EnumCommandConverter, ANewConverterWithoutResponsesHasLengthZero) {
  // Rows without texts leave no response to measure, so the length is 0.
  const CEnumCommandConverter<TestTriggerType> converter("", {{1, {}}, {2, {}}});
  EXPECT_EQ(converter.GetMaxLength(), 0);
  // A default-constructed converter has no tables at all; its length is 0 and it formats nothing.
  const CEnumCommandConverter<TestTriggerType> none;
  EXPECT_EQ(none.GetMaxLength(), 0);
  CString command;
  EXPECT_FALSE(none.ToCommand("", 1, command));
}

// The VARIANT_BOOL tables: 16-bit values, the low 16 bits of a 32-bit value
// are looked up, and a value comes back widened with its sign.
TEST(EnumCommandConverter, VariantBoolTablesUseTheLow16BitsAndWidenWithSign) {
  // Two VARIANT_BOOL tables that differ only in the text for true: "-1" in one, "1" in the other.
  // Both list 1 and -1, so either form of true formats.
  const CEnumCommandConverter<SHORT> minusOne("", {{1, {"-1"}}, {-1, {"-1"}}, {0, {"0"}}});
  const CEnumCommandConverter<SHORT> plusOne("", {{1, {"1"}}, {-1, {"1"}}, {0, {"0"}}});

  // Only the low 16 bits count: 65535 and 0x10001 have low halves that read as -1 and 1, while
  // 65536 and -65536 have a low half of 0, so they format as false.
  const struct {
    LONG value;
    const char* minusOneCommand;
    const char* plusOneCommand;
  } commands[] = {{1, "-1", "1"}, {-1, "-1", "1"}, {0, "0", "0"}, {65535, "-1", "1"}, {65536, "0", "0"},
                  {0x10001, "-1", "1"}, {-65536, "0", "0"}};
  for (const auto& c : commands) {
    CString text;
    EXPECT_TRUE(minusOne.ToCommand("", c.value, text)) << c.value;
    EXPECT_EQ(text, c.minusOneCommand) << c.value;
    EXPECT_TRUE(plusOne.ToCommand("", c.value, text)) << c.value;
    EXPECT_EQ(text, c.plusOneCommand) << c.value;
  }
  // 2 has no row, and 65534 has a low half that reads as -2 as a SHORT, which has no row either.
  ExpectNoCommand(minusOne, 2);
  ExpectNoCommand(minusOne, 65534);

  // "-1" parses to the LONG -1, widened with its sign rather than as 65535. Each table parses only
  // its own text for true, so "1" and "TRUE" fail here.
  ExpectResponses(minusOne, {{"-1", -1}, {" -1\r\n", -1}, {"0", 0}, {"1", std::nullopt}, {"TRUE", std::nullopt}});
  // Rows 1 and -1 share the text "1" and the later row wins, so "1" parses to -1.
  ExpectResponses(plusOne, {{"1", -1}, {"0", 0}, {"-1", std::nullopt}});

  SHORT shortValue = 5;
  // The typed form writes the SHORT itself.
  EXPECT_TRUE(minusOne.ResponseToEnum("", "-1", &shortValue));
  EXPECT_EQ(shortValue, -1);
  // The longest response is "-1", 2 characters.
  EXPECT_EQ(minusOne.GetMaxLength(), 2);
}

// ---------------------------------------------------------------- the driver's IEnumFormatter

const CEnumCommandConverter<TestTriggerType>& TriggerTypeConverter() {
  // A function-local static, built once and shared by every test; the lookup below returns its
  // address, so it must outlive every call.
  static const CEnumCommandConverter<TestTriggerType> converter("", {{1, {"EDGE", "Edge"}}, {2, {"WIDTH", "Width"}}});
  return converter;
}

// The driver class's dispatcher as the tests need it: one enum type, known
// under two names, for one property.
const IEnumCommandConverter* TestEnumLookup(const CString& enumName, const CString& propertyKey) {
  // Both names are compared without case, so any casing of either name reaches the converter.
  if (enumName.CompareNoCase("TriggerType") != 0 && enumName.CompareNoCase("IviScopeTriggerTypeEnum") != 0) {
    return nullptr;
  }
  // The property key must match the call in progress: the fixture's get_Type call on
  // IIviScopeTrigger matches, a get_Source call does not.
  return propertyKey.CompareNoCase("IIviScopeTrigger.Type") == 0 ? &TriggerTypeConverter() : nullptr;
}

class TestDriver final : public zv::test::StandAloneDriver {
 public:
  // The driver sends each of its reports to this reporter.
  IErrorReporter* GetErrorReporter() override { return &reporter; }

  // StrictMock fails any report call the test has not set up with EXPECT_CALL.
  StrictMock<MockErrorReporter> reporter;
};

// A personality's enum conversion that knows the enum type "Extra" only.
class ExtraFormatter final : public IEnumFormatter {
 public:
  // Formats any value of "Extra" as "X" followed by its number, and fails for any other name.
  HRESULT FormatEnum(const CString& enumName, LONG value, CString& command) override {
    if (enumName != "Extra") return E_FAIL;
    command.Format("X%d", static_cast<int>(value));
    return S_OK;
  }
  HRESULT ParseEnum(const CString& enumName, const CString& response, LONG* value) override {
    // Accepts only the reply "X9" for "Extra".
    if (enumName != "Extra" || response != "X9") return E_FAIL;
    *value = 9;
    return S_OK;
  }
  // Any other name gets 3, which lets a test show that the driver asks the personality about names
  // it does not know itself.
  LONG GetMaxEnumLength(const CString& enumName) override { return enumName == "Extra" ? 12 : 3; }
};

class FakePersonality final : public IPersonality {
 public:
  // The formatter is not owned; the fixture keeps it alive.
  explicit FakePersonality(IEnumFormatter* formatter) : m_formatter(formatter) {}
  HRESULT QueryInterface(REFIID, void** object) override {
    if (object != nullptr) *object = nullptr;
    return E_NOINTERFACE;
  }
  // The count is only kept; nothing is freed when it drops to 0.
  ULONG AddRef() override { return ++m_references; }
  ULONG Release() override { return --m_references; }
  HRESULT ActivatePersonality(BSTR) override { return S_OK; }
  HRESULT PersonalityClose() override { return S_OK; }
  HRESULT PersonalityActivate() override { return S_OK; }
  HRESULT PersonalityOtherActivated() override { return S_OK; }
  HRESULT PersonalityDisable() override { return S_OK; }
  HRESULT PersonalityReset() override { return S_OK; }
  HRESULT PersonalityResetWithDefaults() override { return S_OK; }
  HRESULT PersonalityInvalidateAllAttributes() override { return S_OK; }
  IEnumFormatter* GetPersonalityEnumFormatter() override { return m_formatter; }

 private:
  IEnumFormatter* m_formatter;
  ULONG m_references = 0;
};

// Codes the mock reporter returns. The tests only check that the driver hands the reporter's
// result back unchanged.
constexpr HRESULT kCannotRecover = static_cast<HRESULT>(0x80047000);
constexpr HRESULT kInvalidValue = static_cast<HRESULT>(0x80047010);
constexpr HRESULT kUnexpectedResponse = static_cast<HRESULT>(0x80047059);

class DriverEnumFormatterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Installs the test lookup for enum names and no second lookup; both are global, so TearDown
    // must remove them.
    zv::SetEnumConverterLookups(&TestEnumLookup, nullptr);
    // The driver is marked initialised and given a model, and the call record is pushed so that
    // the converter lookup sees the get_Type property.
    driver.m_initialized = true;
    driver.m_instrumentModel = "Kelvane";
    driver.PushCallContext(&m_call);
  }
  void TearDown() override {
    // The map holds a pointer into the fixture, so it is cleared before the fixture's members are
    // destroyed.
    driver.m_activePersonalities.clear();
    zv::SetEnumConverterLookups(nullptr, nullptr);
  }

  // The map is keyed by name, and the driver consults each personality in it for enum names it
  // cannot convert itself.
  void ActivateExtraPersonality() { driver.m_activePersonalities["extra"] = &m_personality; }

  TestDriver driver;

 private:
  // The call in progress for every test unless one swaps it; it lives in the fixture so it
  // outlives the pushed context.
  CMethodInfo m_call{IID_NULL, "IIviScopeTrigger", "get_Type"};
  ExtraFormatter m_formatter;
  // Declared after m_formatter, so the pointer it is given refers to an object that is already
  // constructed.
  FakePersonality m_personality{&m_formatter};
};

TEST_F(DriverEnumFormatterTest, FormatsAndParsesThroughTheConverterOfTheCurrentProperty) {
  CString command;
  EXPECT_EQ(driver.FormatEnum("TriggerType", 2, command), S_OK);
  EXPECT_EQ(command, "WIDTH");
  // The enum's second name in upper case still finds the converter, because the lookup ignores
  // case.
  EXPECT_EQ(driver.FormatEnum("IVISCOPETRIGGERTYPEENUM", 1, command), S_OK);
  EXPECT_EQ(command, "EDGE");

  LONG value = 0;
  // The reply is trimmed before the match, so " Edge\r\n" parses to 1.
  EXPECT_EQ(driver.ParseEnum("TriggerType", " Edge\r\n", &value), S_OK);
  EXPECT_EQ(value, 1);
  // The length comes from the converter: "WIDTH" is 5.
  EXPECT_EQ(driver.GetMaxEnumLength("TriggerType"), 5);
}

TEST_F(DriverEnumFormatterTest, AValueWithoutARowIsReportedAsInvalidValueOfNVal) {
  // 7 has no row, so the driver reports an invalid value for the parameter "nVal" of the current
  // method, with format "%d" and no detail, and returns what the reporter gives back.
  EXPECT_CALL(driver.reporter,
              ReportInvalidValueForCurrentMethod(CString("nVal"), TypedEq<LONG>(7), CString("%d"), CString("")))
      .WillOnce(Return(kInvalidValue));
  CString command = "unchanged";
  EXPECT_EQ(driver.FormatEnum("TriggerType", 7, command), kInvalidValue);
  EXPECT_EQ(command, "unchanged");
}

TEST_F(DriverEnumFormatterTest, AnUnknownEnumNameIsAnUnrecoverableFailure) {
  // FormatEnum and ParseEnum each report once; GetMaxEnumLength reports nothing and answers 0.
  EXPECT_CALL(driver.reporter, ReportCannotRecover(CString("Unrecognized enum name 'Bogus'.")))
      .Times(2)
      .WillRepeatedly(Return(kCannotRecover));
  CString command = "unchanged";
  EXPECT_EQ(driver.FormatEnum("Bogus", 1, command), kCannotRecover);
  EXPECT_EQ(command, "unchanged");
  LONG value = 4;
  EXPECT_EQ(driver.ParseEnum("Bogus", "EDGE", &value), kCannotRecover);
  EXPECT_EQ(value, 4);
  EXPECT_EQ(driver.GetMaxEnumLength("Bogus"), 0);
}

TEST_F(DriverEnumFormatterTest, AKnownNameForAnotherPropertyIsUnknownToo) {
  // Swaps the call in progress for get_Source, whose property key the lookup refuses.
  driver.PopCallContext();
  const CMethodInfo other(IID_NULL, "IIviScopeTrigger", "get_Source");
  driver.PushCallContext(&other);
  EXPECT_CALL(driver.reporter, ReportCannotRecover(CString("Unrecognized enum name 'TriggerType'.")))
      .WillOnce(Return(kCannotRecover));
  CString command;
  EXPECT_EQ(driver.FormatEnum("TriggerType", 1, command), kCannotRecover);
}

TEST_F(DriverEnumFormatterTest, AnUnknownResponseIsAnUnexpectedResponseQuotingItAsReceived) {
  // The message quotes the reply as received, leading blank and newline included, and not as
  // trimmed.
  EXPECT_CALL(driver.reporter, ReportUnexpectedResponse(CString("Unexpected value ' edge\n' for enum 'TriggerType'.")))
      .WillOnce(Return(kUnexpectedResponse));
  LONG value = 4;
  EXPECT_EQ(driver.ParseEnum("TriggerType", " edge\n", &value), kUnexpectedResponse);
  EXPECT_EQ(value, 4);
}

TEST_F(DriverEnumFormatterTest, ActivePersonalitiesAnswerForEnumNamesTheDriverDoesNotKnow) {
  // The personality is asked only after the driver's own lookup finds no converter.
  ActivateExtraPersonality();
  CString command;
  EXPECT_EQ(driver.FormatEnum("Extra", 5, command), S_OK);
  EXPECT_EQ(command, "X5");
  LONG value = 0;
  EXPECT_EQ(driver.ParseEnum("Extra", "X9", &value), S_OK);
  EXPECT_EQ(value, 9);
  EXPECT_EQ(driver.GetMaxEnumLength("Extra"), 12);
  EXPECT_EQ(driver.GetMaxEnumLength("Other"), 3);
  // The driver's own converter comes first.
  EXPECT_EQ(driver.GetMaxEnumLength("TriggerType"), 5);

  // The personality fails "Other" as well, so the driver reports the name. The command still holds
  // "X5" from the earlier call, because nothing writes it on failure.
  EXPECT_CALL(driver.reporter, ReportCannotRecover(CString("Unrecognized enum name 'Other'.")))
      .WillOnce(Return(kCannotRecover));
  EXPECT_EQ(driver.FormatEnum("Other", 5, command), kCannotRecover);
  EXPECT_EQ(command, "X5");
}

TEST_F(DriverEnumFormatterTest, WithoutACallInProgressTheFormatterThrowsEFail) {
  // With no call in progress the driver cannot build a property key. All three calls throw, and
  // FormatEnum's exception carries E_FAIL.
  driver.PopCallContext();
  CString command;
  LONG value = 0;
  try {
    driver.FormatEnum("TriggerType", 1, command);
    ADD_FAILURE() << "FormatEnum did not throw";
  } catch (const CAtlException& e) {
    EXPECT_EQ(static_cast<HRESULT>(e), E_FAIL);
  }
  EXPECT_THROW(driver.ParseEnum("TriggerType", "EDGE", &value), CAtlException);
  EXPECT_THROW(driver.GetMaxEnumLength("TriggerType"), CAtlException);
}

TEST_F(DriverEnumFormatterTest, WithoutInstalledLookupsEveryNameIsUnknown) {
  // With the lookups removed, no name is known and no VARIANT_BOOL converter is found either.
  zv::SetEnumConverterLookups(nullptr, nullptr);
  EXPECT_CALL(driver.reporter, ReportCannotRecover(CString("Unrecognized enum name 'TriggerType'.")))
      .WillOnce(Return(kCannotRecover));
  CString command;
  EXPECT_EQ(driver.FormatEnum("TriggerType", 1, command), kCannotRecover);
  EXPECT_EQ(zv::FindVariantBoolConverter(""), nullptr);
}

}  // namespace
