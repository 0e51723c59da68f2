/*
 * Converts between the C functions' 8-bit text and COM strings, turning allocation failures into
 * E_OUTOFMEMORY or an empty copied text.
 */
#include "capi/TextConversion.h"

#include <new>
#include <string>

#include "capi/StatusMap.h"
#include "platform/OleAuto.h"

HRESULT ToBstr(BSTR* out, ViConstString text) noexcept {
  *out = nullptr;
  if (text == nullptr) return S_OK;
  *out = AnsiToBstr(text);
  return *out != nullptr ? S_OK : E_OUTOFMEMORY;
}

ViInt32 CopyBstrToBuffer(BSTR text, ViChar* buffer, ViInt32 size) noexcept {
  std::string converted;
  try {
    converted = BstrToAnsi(text);
  } catch (const std::bad_alloc&) {
    // Running out of memory copies an empty text rather than letting the exception escape this
    // noexcept function, which would terminate the program.
    converted.clear();
  }
  return zv::CopyTextToBuffer(converted, buffer, size);
}
