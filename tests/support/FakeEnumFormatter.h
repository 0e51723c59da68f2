// FakeEnumFormatter: an IEnumFormatter over fixed tables, for tests of the
// format engines' enum items.
//
// Each enum type name (compared without regard to case, as the driver's
// dispatcher does) has rows {value, texts...}: the
// first text is the command written for the value, every text is a reply that
// means it. ParseEnum trims white space at both ends and then matches
// exactly; an unknown name or reply fails with kUnknownName or kUnknownReply.
// GetMaxEnumLength is the length of the longest reply text (0 for an unknown
// name). Every ParseEnum call is recorded in Parsed().
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/IEnumFormatter.h"
#include "platform/CString.h"
#include "platform/ComTypes.h"

namespace zv::test {

class FakeEnumFormatter : public IEnumFormatter {
 public:
  static constexpr HRESULT kUnknownName = static_cast<HRESULT>(0x80044002u);
  static constexpr HRESULT kUnknownReply = static_cast<HRESULT>(0x80044017u);

  struct Row {
    LONG value;
    std::vector<std::string> texts;
  };

  void Add(const std::string& name, std::vector<Row> rows) { m_tables[Folded(name)] = std::move(rows); }

  HRESULT FormatEnum(const CString& enumName, LONG value, CString& command) override {
    const auto* rows = Find(enumName);
    if (rows == nullptr) return kUnknownName;
    for (const Row& row : *rows) {
      if (row.value == value && !row.texts.empty()) {
        command = row.texts.front().c_str();
        return S_OK;
      }
    }
    return E_INVALIDARG;
  }

  HRESULT ParseEnum(const CString& enumName, const CString& response, LONG* value) override {
    m_parsed.emplace_back(response.View());
    const auto* rows = Find(enumName);
    if (rows == nullptr) return kUnknownName;
    CString trimmed(response);
    trimmed.Trim();
    for (const Row& row : *rows) {
      for (const std::string& text : row.texts) {
        if (trimmed.View() == text) {
          *value = row.value;
          return S_OK;
        }
      }
    }
    return kUnknownReply;
  }

  LONG GetMaxEnumLength(const CString& enumName) override {
    const auto* rows = Find(enumName);
    if (rows == nullptr) return 0;
    std::size_t longest = 0;
    for (const Row& row : *rows)
      for (const std::string& text : row.texts) longest = text.size() > longest ? text.size() : longest;
    return static_cast<LONG>(longest);
  }

  const std::vector<std::string>& Parsed() const { return m_parsed; }

 private:
  static std::string Folded(std::string_view name) {
    std::string folded(name);
    for (char& c : folded)
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return folded;
  }

  const std::vector<Row>* Find(const CString& name) const {
    const auto it = m_tables.find(Folded(name.View()));
    return it == m_tables.end() ? nullptr : &it->second;
  }

  std::map<std::string, std::vector<Row>> m_tables;
  std::vector<std::string> m_parsed;
};

}  // namespace zv::test
