// Text forms of GUIDs: "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" as the registry and
// the COM helpers write them (upper-case hex, with braces).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/ComTypes.h"

namespace zv {

// Parses the braced or bare 36-character form; hex digits in either case.
std::optional<GUID> ParseGuid(std::string_view text) noexcept;
// "{01234567-89AB-CDEF-0123-456789ABCDEF}".
std::string FormatGuid(const GUID& g);

struct GuidHash {
  std::size_t operator()(const GUID& g) const noexcept;
};

}  // namespace zv

// The platform's UTF-16 forms: StringFromGUID2 writes the braced form and its
// terminating null into a buffer of cchMax characters and returns the count
// written including the null, or 0 when the buffer is too small.
int StringFromGUID2(REFGUID rguid, LPOLESTR lpsz, int cchMax);
// Accepts the braced form only; CO_E_CLASSSTRING otherwise.
HRESULT CLSIDFromString(LPCOLESTR lpsz, CLSID* pclsid);
HRESULT IIDFromString(LPCOLESTR lpsz, IID* piid);
