// Register and memory access of the VISA session (single registers, block
// moves between the bus and the caller's memory, moves between two bus
// addresses, byte order, increment, shared memory), the session information
// beyond what Open needs, and the session handle for direct VISA calls.
//
// Every transfer is one call of a VISA function with 64-bit bus addresses.
// An address space or data width outside its enumeration is refused with
// "Unsupported VISA address space." or "Unsupported VISA data width." before
// any library call. Array forms never read past the caller's array: a count
// beyond its elements, or elements of another width, is refused with
// E_INVALIDARG.
#include <optional>
#include <string>

#include "io/VisaSession.h"
#include "platform/OleAuto.h"

namespace {

constexpr const char* kUnsupportedSpace = "Unsupported VISA address space.";
constexpr const char* kUnsupportedWidth = "Unsupported VISA data width.";

// VISA address space of each VisaAddressSpaceEnum value, in the order of the
// enumeration (not a plain offset: PXI allocated memory comes last).
constexpr ViUInt16 kAddressSpaces[] = {
    VI_A16_SPACE,      VI_A24_SPACE,      VI_A32_SPACE,      VI_A64_SPACE,
    VI_PXI_CFG_SPACE,  VI_PXI_BAR0_SPACE, VI_PXI_BAR1_SPACE, VI_PXI_BAR2_SPACE,
    VI_PXI_BAR3_SPACE, VI_PXI_BAR4_SPACE, VI_PXI_BAR5_SPACE, VI_PXI_ALLOC_SPACE,
};

// VISA width of each VisaDataWidthEnum value.
constexpr ViUInt16 kDataWidths[] = {VI_WIDTH_8, VI_WIDTH_16, VI_WIDTH_32, VI_WIDTH_64};

template <std::size_t N>
std::optional<ViUInt16> MapByIndex(const ViUInt16 (&table)[N], LONG value) {
  if (value < 0 || static_cast<std::size_t>(value) >= N) return std::nullopt;
  return table[value];
}

std::optional<ViUInt16> MapVisaAddressSpace(VisaAddressSpaceEnum space) { return MapByIndex(kAddressSpaces, space); }

std::optional<ViUInt16> MapVisaDataWidth(VisaDataWidthEnum width) { return MapByIndex(kDataWidths, width); }

// Elements of an array over all its dimensions.
std::uint64_t ElementCount(const SAFEARRAY* psa) {
  if (psa->cDims == 0) return 0;
  std::uint64_t elements = 1;
  for (USHORT i = 0; i < psa->cDims; ++i) elements *= psa->rgsabound[i].cElements;
  return elements;
}

// One width of the register and memory operations: its VISA entry points and
// the names of its operations, which the array forms reach through the
// interface (so a class that overrides one form is honoured by the others).
template <class T>
struct Width;

// The table of widths: bits, element type, parameter name of the register read.
#define ZV_VISA_MEMORY_WIDTHS(X) \
  X(8, BYTE, puVal)              \
  X(16, USHORT, psVal)           \
  X(32, ULONG, plVal)            \
  X(64, ULONGLONG, pllVal)

#define ZV_VISA_WIDTH_TRAITS(bits, T, readParameter)                                                           \
  template <>                                                                                                  \
  struct Width<T> {                                                                                            \
    static constexpr auto kIn = &zv::VisaApi::viIn##bits##Ex;                                                  \
    static constexpr auto kOut = &zv::VisaApi::viOut##bits##Ex;                                                \
    static constexpr auto kMoveIn = &zv::VisaApi::viMoveIn##bits##Ex;                                          \
    static constexpr auto kMoveOut = &zv::VisaApi::viMoveOut##bits##Ex;                                        \
    static constexpr const char* kBits = #bits;                                                                \
    static constexpr const char* kInName = "In" #bits;                                                         \
    static constexpr const char* kInParameter = #readParameter;                                                \
    static constexpr const char* kMoveInName = "MoveIn" #bits;                                                 \
    static constexpr const char* kMoveOutName = "MoveOut" #bits;                                               \
    template <class Memory>                                                                                    \
    static HRESULT MoveIn(IVisaMemoryIo& io, VisaAddressSpaceEnum space, ULONGLONG offset, ULONG count,       \
                          Memory memory) {                                                                     \
      return io.MoveIn##bits(space, offset, count, memory);                                                    \
    }                                                                                                          \
    template <class Memory>                                                                                    \
    static HRESULT MoveOut(IVisaMemoryIo& io, VisaAddressSpaceEnum space, ULONGLONG offset, ULONG count,      \
                           Memory memory) {                                                                    \
      return io.MoveOut##bits(space, offset, count, memory);                                                   \
    }                                                                                                          \
  };
ZV_VISA_MEMORY_WIDTHS(ZV_VISA_WIDTH_TRAITS)
#undef ZV_VISA_WIDTH_TRAITS

}  // namespace

// The shared bodies of the operations of every width. A friend of the
// session: it works on the session's handle, entry points and reporter.
struct zv::VisaMemoryAccess {
  // Register read: the out value is 0 unless the read succeeds.
  template <class T>
  static HRESULT In(CVisaCSession& s, VisaAddressSpaceEnum space, ULONGLONG offset, T* value) {
    const auto hold = s.LockSession();
    if (s.m_session == 0) return s.ReportNotOpen();
    if (!value) return s.ReportNull(Width<T>::kInName, Width<T>::kInParameter);
    *value = 0;
    const auto visaSpace = MapVisaAddressSpace(space);
    if (!visaSpace) return s.ReportIoRefusal(kUnsupportedSpace);
    return s.VisaStatusToHresult((s.Visa().*Width<T>::kIn)(s.m_session, *visaSpace, offset, value));
  }

  template <class T>
  static HRESULT Out(CVisaCSession& s, VisaAddressSpaceEnum space, ULONGLONG offset, T value) {
    const auto hold = s.LockSession();
    if (s.m_session == 0) return s.ReportNotOpen();
    const auto visaSpace = MapVisaAddressSpace(space);
    if (!visaSpace) return s.ReportIoRefusal(kUnsupportedSpace);
    return s.VisaStatusToHresult((s.Visa().*Width<T>::kOut)(s.m_session, *visaSpace, offset, value));
  }

  // Block read into the caller's buffer of count elements.
  template <class T>
  static HRESULT MoveIn(CVisaCSession& s, VisaAddressSpaceEnum space, ULONGLONG offset, ULONG count, T* buffer) {
    const auto hold = s.LockSession();
    if (s.m_session == 0) return s.ReportNotOpen();
    if (!buffer) return s.ReportNull(Width<T>::kMoveInName, "pBuf");
    const auto visaSpace = MapVisaAddressSpace(space);
    if (!visaSpace) return s.ReportIoRefusal(kUnsupportedSpace);
    return s.VisaStatusToHresult((s.Visa().*Width<T>::kMoveIn)(s.m_session, *visaSpace, offset, count, buffer));
  }

  // Block write from the caller's buffer of count elements.
  template <class T>
  static HRESULT MoveOut(CVisaCSession& s, VisaAddressSpaceEnum space, ULONGLONG offset, ULONG count,
                         const T* buffer) {
    const auto hold = s.LockSession();
    if (s.m_session == 0) return s.ReportNotOpen();
    if (!buffer) return s.ReportNull(Width<T>::kMoveOutName, "pBuf");
    const auto visaSpace = MapVisaAddressSpace(space);
    if (!visaSpace) return s.ReportIoRefusal(kUnsupportedSpace);
    // The library only reads the elements of a move out.
    return s.VisaStatusToHresult(
        (s.Visa().*Width<T>::kMoveOut)(s.m_session, *visaSpace, offset, count, const_cast<T*>(buffer)));
  }

  // Block read into a new array of exactly count elements, which the caller
  // owns on success; on failure the out pointer stays null.
  template <class T>
  static HRESULT MoveIn(CVisaCSession& s, VisaAddressSpaceEnum space, ULONGLONG offset, ULONG count,
                        SAFEARRAY** array) {
    const auto hold = s.LockSession();
    if (s.m_session == 0) return s.ReportNotOpen();
    if (!array) return s.ReportNull(Width<T>::kMoveInName, "ppsaBuf");
    *array = nullptr;

    SAFEARRAY* psa = SafeArrayCreateVector(CVarTypeInfo<T>::VT, 0, count);
    if (!psa) return s.ReportIoRefusal((std::string(Width<T>::kMoveInName) + " could not allocate SAFEARRAY.").c_str());

    void* data = nullptr;
    HRESULT hr = SafeArrayAccessData(psa, &data);
    if (SUCCEEDED(hr)) {
      T none{};  // an empty array may have no data to point at
      const HRESULT moved = Width<T>::MoveIn(s, space, offset, count, data ? static_cast<T*>(data) : &none);
      const HRESULT released = SafeArrayUnaccessData(psa);
      hr = FAILED(moved) ? moved : released;
    }
    if (FAILED(hr)) {
      SafeArrayDestroy(psa);
      return hr;
    }
    *array = psa;
    return hr;
  }

  // Block write of the first count elements of the caller's array.
  template <class T>
  static HRESULT MoveOut(CVisaCSession& s, VisaAddressSpaceEnum space, ULONGLONG offset, ULONG count,
                         SAFEARRAY* array) {
    const auto hold = s.LockSession();
    if (s.m_session == 0) return s.ReportNotOpen();
    if (!array) return s.ReportNull(Width<T>::kMoveOutName, "psaBuf");
    // The space is refused before the array is looked at.
    if (!MapVisaAddressSpace(space)) return s.ReportIoRefusal(kUnsupportedSpace);

    VARTYPE type = VT_EMPTY;
    if (FAILED(SafeArrayGetVartype(array, &type)) || type != CVarTypeInfo<T>::VT) {
      return InvalidArray(s, std::string(Width<T>::kMoveOutName) + " needs an array of unsigned " + Width<T>::kBits +
                                 "-bit elements.");
    }
    if (count > ElementCount(array)) {
      return InvalidArray(s, std::string(Width<T>::kMoveOutName) + " was asked for " + std::to_string(count) +
                                 " elements of an array of " + std::to_string(ElementCount(array)) + ".");
    }

    void* data = nullptr;
    const HRESULT accessed = SafeArrayAccessData(array, &data);
    if (FAILED(accessed)) return accessed;
    const T none{};  // an empty array may have no data to point at
    const HRESULT moved =
        Width<T>::MoveOut(s, space, offset, count, data ? static_cast<const T*>(data) : &none);
    const HRESULT released = SafeArrayUnaccessData(array);
    return FAILED(moved) ? moved : released;
  }

  // Block read into the array object, whose old array is replaced only when
  // the read succeeded.
  template <class T>
  static HRESULT MoveIn(CVisaCSession& s, VisaAddressSpaceEnum space, ULONGLONG offset, ULONG count,
                        CComSafeArray<T>& values) {
    SAFEARRAY* psa = nullptr;
    const HRESULT hr = Width<T>::MoveIn(s, space, offset, count, &psa);
    if (FAILED(hr)) return hr;
    const HRESULT attached = values.Attach(psa);
    // The old array could not be let go of: it stays, and the new one is freed.
    if (FAILED(attached)) SafeArrayDestroy(psa);
    return attached;
  }

  template <class T>
  static HRESULT MoveOut(CVisaCSession& s, VisaAddressSpaceEnum space, ULONGLONG offset, ULONG count,
                         CComSafeArray<T>& values) {
    return Width<T>::MoveOut(s, space, offset, count, static_cast<SAFEARRAY*>(values));
  }

  // Move between two bus addresses; asynchronous when a job id is wanted.
  static HRESULT Move(CVisaCSession& s, VisaAddressSpaceEnum sourceSpace, ULONGLONG sourceOffset,
                      VisaDataWidthEnum sourceWidth, VisaAddressSpaceEnum destinationSpace,
                      ULONGLONG destinationOffset, VisaDataWidthEnum destinationWidth, ULONG count, bool async,
                      ViJobId* jobId) {
    const auto hold = s.LockSession();
    if (s.m_session == 0) return s.ReportNotOpen();
    const auto visaSourceSpace = MapVisaAddressSpace(sourceSpace);
    if (!visaSourceSpace) return s.ReportIoRefusal(kUnsupportedSpace);
    const auto visaDestinationSpace = MapVisaAddressSpace(destinationSpace);
    if (!visaDestinationSpace) return s.ReportIoRefusal(kUnsupportedSpace);
    const auto visaSourceWidth = MapVisaDataWidth(sourceWidth);
    if (!visaSourceWidth) return s.ReportIoRefusal(kUnsupportedWidth);
    const auto visaDestinationWidth = MapVisaDataWidth(destinationWidth);
    if (!visaDestinationWidth) return s.ReportIoRefusal(kUnsupportedWidth);
    const ViStatus status =
        async ? s.Visa().viMoveAsyncEx(s.m_session, *visaSourceSpace, sourceOffset, *visaSourceWidth,
                                       *visaDestinationSpace, destinationOffset, *visaDestinationWidth, count, jobId)
              : s.Visa().viMoveEx(s.m_session, *visaSourceSpace, sourceOffset, *visaSourceWidth,
                                  *visaDestinationSpace, destinationOffset, *visaDestinationWidth, count);
    return s.VisaStatusToHresult(status);
  }

  // An array that cannot serve the transfer, reported with the reason.
  static HRESULT InvalidArray(CVisaCSession& s, const std::string& reason) {
    IErrorReporter* reporter = s.GetReporter();
    return reporter ? reporter->ReportHresult(E_INVALIDARG, reason.c_str()) : E_INVALIDARG;
  }
};

// ---------------------------------------------------------------- the operations of every width

using Access = zv::VisaMemoryAccess;

#define ZV_VISA_WIDTH_OPERATIONS(bits, T, readParameter)                                                       \
  HRESULT CVisaCSession::In##bits(VisaAddressSpaceEnum space, ULONGLONG offset, T* value) {                    \
    return Access::In(*this, space, offset, value);                                                            \
  }                                                                                                            \
  HRESULT CVisaCSession::Out##bits(VisaAddressSpaceEnum space, ULONGLONG offset, T value) {                    \
    return Access::Out(*this, space, offset, value);                                                           \
  }                                                                                                            \
  HRESULT CVisaCSession::MoveIn##bits(VisaAddressSpaceEnum space, ULONGLONG offset, ULONG count,              \
                                      CComSafeArray<T>& values) {                                              \
    return Access::MoveIn(*this, space, offset, count, values);                                                \
  }                                                                                                            \
  HRESULT CVisaCSession::MoveIn##bits(VisaAddressSpaceEnum space, ULONGLONG offset, ULONG count,              \
                                      SAFEARRAY** array) {                                                     \
    return Access::MoveIn<T>(*this, space, offset, count, array);                                              \
  }                                                                                                            \
  HRESULT CVisaCSession::MoveIn##bits(VisaAddressSpaceEnum space, ULONGLONG offset, ULONG count, T* buffer) { \
    return Access::MoveIn(*this, space, offset, count, buffer);                                                \
  }                                                                                                            \
  HRESULT CVisaCSession::MoveOut##bits(VisaAddressSpaceEnum space, ULONGLONG offset, ULONG count,             \
                                       CComSafeArray<T>& values) {                                             \
    return Access::MoveOut(*this, space, offset, count, values);                                               \
  }                                                                                                            \
  HRESULT CVisaCSession::MoveOut##bits(VisaAddressSpaceEnum space, ULONGLONG offset, ULONG count,             \
                                       SAFEARRAY* array) {                                                     \
    return Access::MoveOut<T>(*this, space, offset, count, array);                                             \
  }                                                                                                            \
  HRESULT CVisaCSession::MoveOut##bits(VisaAddressSpaceEnum space, ULONGLONG offset, ULONG count,             \
                                       const T* buffer) {                                                      \
    return Access::MoveOut(*this, space, offset, count, buffer);                                               \
  }
ZV_VISA_MEMORY_WIDTHS(ZV_VISA_WIDTH_OPERATIONS)
#undef ZV_VISA_WIDTH_OPERATIONS
#undef ZV_VISA_MEMORY_WIDTHS

// ---------------------------------------------------------------- moves between bus addresses

HRESULT CVisaCSession::Move(VisaAddressSpaceEnum sourceSpace, ULONGLONG sourceOffset, VisaDataWidthEnum sourceWidth,
                            VisaAddressSpaceEnum destinationSpace, ULONGLONG destinationOffset,
                            VisaDataWidthEnum destinationWidth, ULONG count) {
  return Access::Move(*this, sourceSpace, sourceOffset, sourceWidth, destinationSpace, destinationOffset,
                      destinationWidth, count, false, nullptr);
}

HRESULT CVisaCSession::MoveAsync(VisaAddressSpaceEnum sourceSpace, ULONGLONG sourceOffset,
                                 VisaDataWidthEnum sourceWidth, VisaAddressSpaceEnum destinationSpace,
                                 ULONGLONG destinationOffset, VisaDataWidthEnum destinationWidth, ULONG count,
                                 ViJobId* jobId) {
  return Access::Move(*this, sourceSpace, sourceOffset, sourceWidth, destinationSpace, destinationOffset,
                      destinationWidth, count, true, jobId);
}

// ---------------------------------------------------------------- byte order and increment

namespace {

// Byte-order attribute value of a big-endian flag.
ULONG ByteOrderOf(bool bigEndian) { return bigEndian ? VI_BIG_ENDIAN : VI_LITTLE_ENDIAN; }

}  // namespace

HRESULT CVisaCSession::SetSourceBigEndian(bool bigEndian) {
  return SetAttribute(VI_ATTR_SRC_BYTE_ORDER, ByteOrderOf(bigEndian));
}

HRESULT CVisaCSession::SetDestinationBigEndian(bool bigEndian) {
  return SetAttribute(VI_ATTR_DEST_BYTE_ORDER, ByteOrderOf(bigEndian));
}

HRESULT CVisaCSession::GetSourceBigEndian(bool* pbBigEndian) {
  const auto hold = LockSession();
  if (InstrumentSession() == 0) return ReportNotOpen();
  if (!pbBigEndian) return ReportNull("GetSourceBigEndian", "pbBigEndian");
  *pbBigEndian = false;
  ULONG order = 0;
  const HRESULT hr = GetAttribute(VI_ATTR_SRC_BYTE_ORDER, &order);
  if (SUCCEEDED(hr)) *pbBigEndian = order == VI_BIG_ENDIAN;
  return hr;
}

HRESULT CVisaCSession::GetDestinationBigEndian(bool* pbBigEndian) {
  const auto hold = LockSession();
  if (InstrumentSession() == 0) return ReportNotOpen();
  if (!pbBigEndian) return ReportNull("GetDestinationBigEndian", "pbBigEndian");
  *pbBigEndian = false;
  ULONG order = 0;
  const HRESULT hr = GetAttribute(VI_ATTR_DEST_BYTE_ORDER, &order);
  if (SUCCEEDED(hr)) *pbBigEndian = order == VI_BIG_ENDIAN;
  return hr;
}

HRESULT CVisaCSession::SetSourceIncrement(LONG increment) {
  return SetAttribute(VI_ATTR_SRC_INCREMENT, static_cast<ULONG>(increment));
}

HRESULT CVisaCSession::SetDestinationIncrement(LONG increment) {
  return SetAttribute(VI_ATTR_DEST_INCREMENT, static_cast<ULONG>(increment));
}

HRESULT CVisaCSession::GetSourceIncrement(LONG* plIncrement) {
  const auto hold = LockSession();
  if (InstrumentSession() == 0) return ReportNotOpen();
  if (!plIncrement) return ReportNull("GetSourceIncrement", "plIncrement");
  ULONG increment = 0;
  const HRESULT hr = GetAttribute(VI_ATTR_SRC_INCREMENT, &increment);
  if (SUCCEEDED(hr)) *plIncrement = static_cast<LONG>(increment);
  return hr;
}

HRESULT CVisaCSession::GetDestinationIncrement(LONG* plIncrement) {
  const auto hold = LockSession();
  if (InstrumentSession() == 0) return ReportNotOpen();
  if (!plIncrement) return ReportNull("GetDestinationIncrement", "plIncrement");
  ULONG increment = 0;
  const HRESULT hr = GetAttribute(VI_ATTR_DEST_INCREMENT, &increment);
  if (SUCCEEDED(hr)) *plIncrement = static_cast<LONG>(increment);
  return hr;
}

// ---------------------------------------------------------------- shared memory

HRESULT CVisaCSession::AllocateMemory(ULONGLONG size, ULONGLONG* pullOffset) {
  const auto hold = LockSession();
  if (InstrumentSession() == 0) return ReportNotOpen();
  if (!pullOffset) return ReportNull("AllocateMemory", "pullOffset");
  return VisaStatusToHresult(Visa().viMemAllocEx(InstrumentSession(), size, pullOffset));
}

HRESULT CVisaCSession::FreeMemory(ULONGLONG offset) {
  const auto hold = LockSession();
  if (InstrumentSession() == 0) return ReportNotOpen();
  return VisaStatusToHresult(Visa().viMemFreeEx(InstrumentSession(), offset));
}

// ---------------------------------------------------------------- session information

HRESULT CVisaCSession::GetInterfaceName(CString& name) { return GetAttribute(VI_ATTR_INTF_INST_NAME, name); }

HRESULT CVisaCSession::GetResourceManufacturerName(CString& name) {
  return GetAttribute(VI_ATTR_RSRC_MANF_NAME, name);
}

HRESULT CVisaCSession::GetInterfaceNumber(USHORT* pusNumber) {
  const auto hold = LockSession();
  if (InstrumentSession() == 0) return ReportNotOpen();
  if (!pusNumber) return ReportNull("GetInterfaceNumber", "pusNumber");
  *pusNumber = 0;
  ULONG number = 0;
  const HRESULT hr = GetAttribute(VI_ATTR_INTF_NUM, &number);
  if (SUCCEEDED(hr)) *pusNumber = static_cast<USHORT>(number & 0xFFFF);
  return hr;
}

HRESULT CVisaCSession::GetManufacturerId(USHORT* pusId) {
  const auto hold = LockSession();
  if (InstrumentSession() == 0) return ReportNotOpen();
  if (!pusId) return ReportNull("GetManufacturerId", "pusId");
  *pusId = 0;
  // The id of the maker of the VISA implementation that serves the resource,
  // the companion of VI_ATTR_RSRC_MANF_NAME.
  ULONG id = 0;
  const HRESULT hr = GetAttribute(VI_ATTR_RSRC_MANF_ID, &id);
  if (SUCCEEDED(hr)) *pusId = static_cast<USHORT>(id & 0xFFFF);
  return hr;
}

// ---------------------------------------------------------------- direct access

HRESULT CVisaCSession::GetSessionHandle(ViSession* handle) {
  if (!handle) return E_POINTER;
  const auto hold = LockSession();
  *handle = InstrumentSession();
  return S_OK;
}
