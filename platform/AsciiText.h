// Comparison of 8-bit text without regard to case, where only the ASCII
// letters pair up ('A' with 'a'); every other byte matches only itself.
#pragma once

#include <cstddef>
#include <string_view>

namespace zv {

constexpr char FoldAscii(char c) noexcept { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

constexpr bool EqualsNoCase(std::string_view a, std::string_view b) noexcept {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (FoldAscii(a[i]) != FoldAscii(b[i])) return false;
  }
  return true;
}

}  // namespace zv
