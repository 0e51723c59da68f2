// Enum-command conversion: the tables that turn an enum value into the
// command word the instrument expects and a response word back into the
// value.
//
//  - CEnumCommandEntry: one row, a value with its texts. The first text is the
//    command sent for the value; every text, the first included, is a
//    response that means the value. A row without texts gives its value an
//    empty command and accepts no response.
//  - CEnumCommand<E>: the rows of one enum type for one model or group of
//    models (the empty model: all models). Rows are applied in order, so a
//    later row with the same value replaces the command of an earlier one, and
//    a response that two rows list means the value of the later row.
//  - CEnumCommandConverter<E>: IEnumCommandConverter over a model-based map of
//    such tables. Responses are trimmed of white space at both ends and then
//    matched exactly, case-sensitively.
//
// E is an enumeration of at most 32 bits, or SHORT for the VARIANT_BOOL
// tables; the SHORT converter takes the low 16 bits of a 32-bit value and
// widens its values with their sign.
//
// A converter is built once (usually as a function-static object) and only
// read afterwards, so any number of threads may use it at once:
//
//   static const CEnumCommandConverter<IviScopeTriggerTypeEnum> converter(
//       "", {{1, {"EDGE", "Edge"}}, {2, {"WIDTH", "Width"}}, {6, {}}});
//
// The driver's own tables and its dispatcher (enum type name and property key
// to converter) belong to the driver class, which installs its look-ups with
// zv::SetEnumConverterLookups; CDriver's IEnumFormatter and the node's
// VARIANT_BOOL query find the converters through them.
#pragma once

#include <algorithm>
#include <initializer_list>
#include <memory>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/IEnumFormatter.h"
#include "core/ModelRegistry.h"
#include "platform/CString.h"
#include "platform/ComTypes.h"

// One row of an enum table.
class CEnumCommandEntry {
 public:
  // The value and its texts in order; a null text ends the list (what follows
  // it is ignored).
  CEnumCommandEntry(LONG value, std::initializer_list<const char*> strings);

  LONG GetValue() const noexcept { return m_value; }
  int GetCount() const noexcept { return static_cast<int>(m_strings.size()); }
  // The text at the index; CAtlException(E_INVALIDARG) outside [0, GetCount()).
  const CString& GetAt(int index) const;

 private:
  LONG m_value;
  std::vector<CString> m_strings;
};

// The entry's first text (its command), or a shared empty string when it has none.
const CString& GetFirstCommand(const CEnumCommandEntry& entry);

namespace zv {

template <class E>
concept EnumCommandValue = (std::is_enum_v<E> && sizeof(E) <= sizeof(LONG)) || std::is_same_v<E, SHORT>;

// How a table stores the values of E: 32-bit integers for an enumeration (so
// that no value is ever held in an enumeration type that cannot represent
// it), 16-bit integers for the VARIANT_BOOL tables.
template <EnumCommandValue E>
using EnumCommandStorage = std::conditional_t<std::is_same_v<E, SHORT>, SHORT, LONG>;

}  // namespace zv

// The rows of one enum type for one model or group of models.
template <zv::EnumCommandValue E>
class CEnumCommand : public CModelBasedType {
 public:
  using Storage = zv::EnumCommandStorage<E>;

  // Builds the command map (value -> first text) and the response map (every
  // text -> value) from the rows, in order.
  CEnumCommand(const CString& model, std::initializer_list<CEnumCommandEntry> entries) : CModelBasedType(model) {
    for (const CEnumCommandEntry& entry : entries) {
      const auto value = static_cast<Storage>(entry.GetValue());
      m_commands.insert_or_assign(value, GetFirstCommand(entry));
      for (int i = 0; i < entry.GetCount(); ++i) m_responses.insert_or_assign(entry.GetAt(i), value);
    }
  }

  // The command text of the value; false when no row has it.
  bool GetCommand(E value, CString& command) const { return GetCommandOf(static_cast<Storage>(value), command); }
  bool GetCommandOf(Storage value, CString& command) const {
    const auto it = m_commands.find(value);
    if (it == m_commands.end()) return false;
    command = it->second;
    return true;
  }

  // The value of the response, matched exactly; false when no row lists it.
  bool LookupResponse(const CString& response, E* value) const {
    Storage stored{};
    if (!LookupResponseOf(response, &stored)) return false;
    *value = static_cast<E>(stored);
    return true;
  }
  bool LookupResponseOf(const CString& response, Storage* value) const {
    const auto it = m_responses.find(response);
    if (it == m_responses.end()) return false;
    *value = it->second;
    return true;
  }

  // The length of the longest response text; 0 when there is none.
  LONG GetMaxResponseLength() const noexcept {
    LONG longest = 0;
    for (const auto& [text, value] : m_responses) longest = std::max<LONG>(longest, text.GetLength());
    return longest;
  }

 private:
  std::unordered_map<Storage, CString> m_commands;
  std::unordered_map<CString, Storage> m_responses;
};

namespace zv {
// A table on the heap, ready to hand to a converter.
template <EnumCommandValue E>
std::unique_ptr<CEnumCommand<E>> MakeEnumCommand(const CString& model, std::initializer_list<CEnumCommandEntry> rows) {
  return std::make_unique<CEnumCommand<E>>(model, rows);
}
}  // namespace zv

// The conversion of one enum type (for one property) over its tables.
template <zv::EnumCommandValue E>
class CEnumCommandConverter final : public IEnumCommandConverter {
 public:
  using Table = CEnumCommand<E>;
  using Storage = typename Table::Storage;

  // Files the tables by model (see CModelBasedMap) and records the longest
  // response of all tables given, also of one that the map does not file.
  template <class... Tables>
    requires(std::is_same_v<Tables, std::unique_ptr<Table>> && ...)
  explicit CEnumCommandConverter(Tables... tables) {
    (AddTable(std::move(tables)), ...);
  }
  // A converter over one table of the rows, for the model given (the empty
  // model: all models).
  CEnumCommandConverter(const CString& model, std::initializer_list<CEnumCommandEntry> rows)
      : CEnumCommandConverter(zv::MakeEnumCommand<E>(model, rows)) {}

  CEnumCommandConverter(const CEnumCommandConverter&) = delete;
  CEnumCommandConverter& operator=(const CEnumCommandConverter&) = delete;
  ~CEnumCommandConverter() = default;

  // IEnumCommandConverter
  bool ToCommand(const CString& model, LONG value, CString& command) const override {
    return EnumToCommand(model, value, command);
  }
  bool ToEnum(const CString& model, const CString& response, LONG* value) const override {
    Storage stored{};
    if (value == nullptr || !ResponseToValue(model, response, &stored)) return false;
    *value = stored;  // widened with sign
    return true;
  }
  LONG GetMaxLength() const override { return m_maxResponseLength; }

  // The command text of the value for the model (the model's table, else the
  // table for all models); false when there is no table or no row.
  bool EnumToCommand(const CString& model, LONG value, CString& command) const {
    const Table* table = m_tables.GetForModel(model);
    return table != nullptr && table->GetCommandOf(static_cast<Storage>(value), command);
  }
  bool EnumToCommand(const CString& model, E value, CString& command) const {
    return EnumToCommand(model, static_cast<LONG>(value), command);
  }

  // The value of a response for the model: white space at both ends is
  // removed, the rest must match a response exactly; false when there is no
  // table or no match (the value is then unchanged).
  bool ResponseToEnum(const CString& model, const CString& response, E* value) const {
    Storage stored{};
    if (value == nullptr || !ResponseToValue(model, response, &stored)) return false;
    *value = static_cast<E>(stored);
    return true;
  }

 private:
  void AddTable(std::unique_ptr<Table> table) {
    if (table == nullptr) return;
    m_maxResponseLength = std::max(m_maxResponseLength, table->GetMaxResponseLength());
    m_tables.Add(std::move(table));
  }

  bool ResponseToValue(const CString& model, const CString& response, Storage* value) const {
    CString trimmed(response);
    trimmed.Trim();
    const Table* table = m_tables.GetForModel(model);
    return table != nullptr && table->LookupResponseOf(trimmed, value);
  }

  LONG m_maxResponseLength = 0;
  CModelBasedMap<Table> m_tables;
};

namespace zv {

// The driver class's look-ups of its converters:
//  - enum converter: (enum type name as written in a format item, property key
//    of the call in progress, as "IIviScopeTrigger.Type") -> the converter, or
//    null for a name it does not know;
//  - VARIANT_BOOL converter: (property key) -> the 16-bit converter of the
//    property's VARIANT_BOOL table.
using EnumConverterLookup = const IEnumCommandConverter* (*)(const CString& enumName, const CString& propertyKey);
using VariantBoolConverterLookup = const CEnumCommandConverter<SHORT>* (*)(const CString& propertyKey);

// Installs the driver class's look-ups for the whole process (the module that
// defines the driver class does this once, at start-up); null uninstalls one.
// Until a look-up is installed it finds nothing.
void SetEnumConverterLookups(EnumConverterLookup enumLookup, VariantBoolConverterLookup variantBoolLookup) noexcept;

// The converters through the installed look-ups; null when none is installed
// or the look-up knows nothing for the names.
const IEnumCommandConverter* FindEnumConverter(const CString& enumName, const CString& propertyKey);
const CEnumCommandConverter<SHORT>* FindVariantBoolConverter(const CString& propertyKey);

}  // namespace zv
