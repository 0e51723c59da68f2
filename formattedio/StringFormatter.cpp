/*
 * Renders a format into a CString. FormatToString reserves room in the target and hands
 * PrintFormat a CCStringWriter, an IIoBuffer whose write calls append bytes to that CString, so
 * the target keeps its earlier text and the output follows it. Every read call, the buffer-size
 * calls, the push-back and DiscardRead answer E_NOTIMPL, and flushing does nothing. The writer
 * never reports big-endian order, so a binary block printed into a string keeps the host's byte
 * order.
 */
#include <cstring>
#include <new>

#include "formattedio/FormatWrite.h"
#include "formattedio/FormattedIo.h"
#include "platform/OleAuto.h"

HRESULT CFormattedIo::FormatToString(CString* target, IEnumFormatter* formatter, const char* format,
                                     zv::FormatArgs& args) {
  if (target == nullptr) return E_POINTER;
  // A null format is taken as empty text.
  const std::string_view text = format != nullptr ? std::string_view(format) : std::string_view();
  try {
    // One allocation for the whole text: the template's length and room for
    // what its items render to.
    target->Preallocate(static_cast<int>(static_cast<std::size_t>(target->GetLength()) + text.size() + 64));
  } catch (const std::bad_alloc&) {
    // Preallocate can fail with either exception kind; both become an HRESULT, so no exception
    // leaves this function.
    return E_OUTOFMEMORY;
  } catch (const CAtlException& e) {
    return static_cast<HRESULT>(e);
  }
  CCStringWriter writer(target);
  return zv::PrintFormat(&writer, formatter, text, args);
}

HRESULT CFormattedIo::CCStringWriter::ReadChar(char*) { return E_NOTIMPL; }
HRESULT CFormattedIo::CCStringWriter::Read(BSTR*, LONG, bool) { return E_NOTIMPL; }
HRESULT CFormattedIo::CCStringWriter::Read(SAFEARRAY**, LONG, bool) { return E_NOTIMPL; }
HRESULT CFormattedIo::CCStringWriter::Read(char*, LONG, LONG*, bool) { return E_NOTIMPL; }
HRESULT CFormattedIo::CCStringWriter::Read(BYTE*, LONG, LONG*, bool) { return E_NOTIMPL; }
HRESULT CFormattedIo::CCStringWriter::PushBackChar() { return E_NOTIMPL; }
HRESULT CFormattedIo::CCStringWriter::ReadBinary(BYTE*, LONG, LONG*, bool) { return E_NOTIMPL; }

HRESULT CFormattedIo::CCStringWriter::WriteChar(char ch, bool end) {
  return Write(reinterpret_cast<const BYTE*>(&ch), 1, nullptr, end);
}

HRESULT CFormattedIo::CCStringWriter::Write(BSTR text, LONG* countWritten, bool end) {
  const std::string ansi = BstrToAnsi(text);
  HRESULT hr = Write(reinterpret_cast<const BYTE*>(ansi.data()), static_cast<LONG>(ansi.size()), countWritten, end);
  // FlushWrite has already run inside the byte Write when `end` is set; here it runs again and
  // always gives S_OK.
  if (SUCCEEDED(hr) && end) hr = FlushWrite(end);
  return hr;
}

HRESULT CFormattedIo::CCStringWriter::Write(SAFEARRAY* data, LONG count, LONG* countWritten, bool end) {
  void* bytes = nullptr;
  HRESULT hr = SafeArrayAccessData(data, &bytes);
  if (FAILED(hr)) return hr;
  hr = Write(static_cast<const BYTE*>(bytes), count, countWritten, end);
  // The data is unlocked even after a failed write; an unlock failure is reported only when the
  // write itself succeeded.
  const HRESULT unlocked = SafeArrayUnaccessData(data);
  if (SUCCEEDED(hr)) hr = unlocked;
  if (SUCCEEDED(hr) && end) hr = FlushWrite(end);
  return hr;
}

HRESULT CFormattedIo::CCStringWriter::Write(const char* text, LONG* countWritten, bool end) {
  // A null text writes nothing and reports a count of 0.
  const std::size_t length = text != nullptr ? std::strlen(text) : 0;
  return Write(reinterpret_cast<const BYTE*>(text), static_cast<LONG>(length), countWritten, end);
}

HRESULT CFormattedIo::CCStringWriter::Write(const BYTE* buffer, LONG count, LONG* countWritten, bool end) {
  // A count of zero or less appends nothing, yet countWritten still receives the count as it was
  // passed.
  if (count > 0) m_target->Append(reinterpret_cast<const char*>(buffer), static_cast<int>(count));
  if (countWritten != nullptr) *countWritten = count;
  return end ? FlushWrite(end) : S_OK;
}

HRESULT CFormattedIo::CCStringWriter::DiscardRead() { return E_NOTIMPL; }
HRESULT CFormattedIo::CCStringWriter::FlushWrite(bool) { return S_OK; }
HRESULT CFormattedIo::CCStringWriter::SetBufferSize(LONG, LONG) { return E_NOTIMPL; }
HRESULT CFormattedIo::CCStringWriter::GetReadBufferSize(LONG*) { return E_NOTIMPL; }
HRESULT CFormattedIo::CCStringWriter::GetWriteBufferSize(LONG*) { return E_NOTIMPL; }
bool CFormattedIo::CCStringWriter::GetBigEndian() { return false; }
void CFormattedIo::CCStringWriter::SetBigEndian(bool) {}
