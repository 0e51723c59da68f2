// SAFEARRAY life cycle, bounds, element access, locking, copy and redim;
// CComSafeArray.
#include <gtest/gtest.h>

#include <cstring>
#include <iterator>
#include <string_view>

#include "platform/ComBstr.h"
#include "platform/ComSafeArray.h"
#include "platform/OleAuto.h"

namespace {

// Counts references without ever deleting itself, so tests can read refs to see how many AddRef
// and Release calls the array code made. It starts at 1 for the stack object's own reference.
class CountedUnknown final : public IUnknown {
 public:
  // Only IID_IUnknown is served; for any other interface the out pointer is set to null.
  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    if (riid == IID_IUnknown) {
      *ppv = this;
      AddRef();
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return ++refs; }
  ULONG Release() override { return --refs; }
  ULONG refs = 1;
};

std::u16string_view ViewOf(BSTR b) { return std::u16string_view(b, SysStringLen(b)); }

// Destroys an array at the end of a test scope.
struct ArrayGuard {
  SAFEARRAY* psa;
  // A null pointer from a failed creation is skipped. A non-OK result from SafeArrayDestroy, such
  // as for an array still locked, is reported as a test failure.
  ~ArrayGuard() {
    if (psa) {
      EXPECT_EQ(SafeArrayDestroy(psa), S_OK);
    }
  }
};

// Reads a BSTR straight from pvData of a one-dimensional array, subtracting the lower bound, so in
// an array based at 10 index 10 is slot 0. It neither locks the array nor copies the string.
BSTR ElementBstr(SAFEARRAY* psa, LONG index) { return static_cast<BSTR*>(psa->pvData)[index - psa->rgsabound[0].lLbound]; }

// ---------------------------------------------------------------- creation
TEST(SafeArray, ElementSizeAndTypePerVartype) {
  // Pairs each VARTYPE with its expected element size and extra feature flag. Only the BSTR,
  // IUnknown, IDispatch and VARIANT cases expect a nonzero flag.
  struct Case {
    VARTYPE vt;
    UINT size;
    USHORT kindFlag;  // FADF_ flag beyond FADF_HAVEVARTYPE
  } cases[] = {
      {VT_I1, 1, 0}, {VT_UI1, 1, 0}, {VT_I2, 2, 0}, {VT_UI2, 2, 0}, {VT_BOOL, 2, 0},
      {VT_I4, 4, 0}, {VT_UI4, 4, 0}, {VT_INT, 4, 0}, {VT_UINT, 4, 0}, {VT_R4, 4, 0},
      {VT_ERROR, 4, 0}, {VT_I8, 8, 0}, {VT_UI8, 8, 0}, {VT_R8, 8, 0}, {VT_CY, 8, 0},
      {VT_DATE, 8, 0}, {VT_BSTR, sizeof(BSTR), FADF_BSTR}, {VT_UNKNOWN, sizeof(void*), FADF_UNKNOWN},
      {VT_DISPATCH, sizeof(void*), FADF_DISPATCH}, {VT_VARIANT, sizeof(VARIANT), FADF_VARIANT},
  };
  for (const Case& c : cases) {
    // Lower bound 0 and four elements, so the zero check below covers 4 * size bytes.
    ArrayGuard g{SafeArrayCreateVector(c.vt, 0, 4)};
    ASSERT_NE(g.psa, nullptr) << c.vt;
    EXPECT_EQ(SafeArrayGetElemsize(g.psa), c.size) << c.vt;
    EXPECT_EQ(g.psa->fFeatures, FADF_HAVEVARTYPE | c.kindFlag) << c.vt;
    VARTYPE vt = 0;
    EXPECT_EQ(SafeArrayGetVartype(g.psa, &vt), S_OK);
    EXPECT_EQ(vt, c.vt);
    EXPECT_EQ(SafeArrayGetDim(g.psa), 1u);
    EXPECT_EQ(g.psa->cLocks, 0u);
    // The data starts zeroed.
    const auto* bytes = static_cast<const unsigned char*>(g.psa->pvData);
    for (UINT i = 0; i < 4 * c.size; ++i) ASSERT_EQ(bytes[i], 0) << c.vt;
  }
}

TEST(SafeArray, RefusesBadTypesAndSizes) {
  // Refuses empty, null, record and decimal types, an undefined type number, and types carrying
  // the by-reference or array flag, all as plain vector element types.
  for (VARTYPE vt : {VARTYPE{VT_EMPTY}, VARTYPE{VT_NULL}, VARTYPE{VT_RECORD}, VARTYPE{VT_DECIMAL}, VARTYPE{0x0FFF},
                     VARTYPE{VT_I4 | VT_BYREF}, VARTYPE{VT_I4 | VT_ARRAY}})
    EXPECT_EQ(SafeArrayCreateVector(vt, 0, 1), nullptr) << vt;

  // SAFEARRAYBOUND is {cElements, lLbound}, so this is one element based at 0. Passing zero
  // dimensions or a null bounds pointer must fail.
  SAFEARRAYBOUND one{1, 0};
  EXPECT_EQ(SafeArrayCreate(VT_I4, 0, &one), nullptr);
  EXPECT_EQ(SafeArrayCreate(VT_I4, 1, nullptr), nullptr);
  // Element counts or byte sizes beyond 32 bits fail without allocating.
  EXPECT_EQ(SafeArrayCreateVector(VT_R8, 0, 0xFFFFFFFFu), nullptr);
  // Both requests overflow a 32-bit count. The first has 0x10000 * 0x10000 * 2 = 2^33 elements.
  // The second has 2^32 elements, which at 2 bytes each is 2^33 bytes.
  SAFEARRAYBOUND huge[] = {{0x10000, 0}, {0x10000, 0}, {2, 0}};
  EXPECT_EQ(SafeArrayCreate(VT_UI1, 3, huge), nullptr);
  SAFEARRAYBOUND product[] = {{0x10000, 0}, {0x10000, 0}};
  EXPECT_EQ(SafeArrayCreate(VT_I2, 2, product), nullptr);
}

TEST(SafeArray, BoundsOfAVector) {
  // Five elements based at -2 span -2 to 2: the upper bound is the lower bound plus the count
  // minus one.
  ArrayGuard g{SafeArrayCreateVector(VT_I4, -2, 5)};
  ASSERT_NE(g.psa, nullptr);
  LONG lb = 0, ub = 0;
  EXPECT_EQ(SafeArrayGetLBound(g.psa, 1, &lb), S_OK);
  EXPECT_EQ(SafeArrayGetUBound(g.psa, 1, &ub), S_OK);
  EXPECT_EQ(lb, -2);
  EXPECT_EQ(ub, 2);
  // Dimensions are numbered from 1, so 0 and 2 are out of range for a vector.
  EXPECT_EQ(SafeArrayGetLBound(g.psa, 0, &lb), DISP_E_BADINDEX);
  EXPECT_EQ(SafeArrayGetUBound(g.psa, 2, &ub), DISP_E_BADINDEX);
  EXPECT_EQ(SafeArrayGetLBound(nullptr, 1, &lb), E_INVALIDARG);
  EXPECT_EQ(SafeArrayGetDim(nullptr), 0u);
  VARTYPE vt;
  EXPECT_EQ(SafeArrayGetVartype(nullptr, &vt), E_INVALIDARG);

  // Ten elements based at 10 would end at 19, but with zero elements the upper bound is 10 + 0 - 1
  // = 9, one below the lower bound. Data access still succeeds and yields a non-null pointer.
  ArrayGuard empty{SafeArrayCreateVector(VT_R8, 10, 0)};
  ASSERT_NE(empty.psa, nullptr);
  EXPECT_EQ(SafeArrayGetUBound(empty.psa, 1, &ub), S_OK);
  EXPECT_EQ(ub, 9);
  void* data = nullptr;
  ASSERT_EQ(SafeArrayAccessData(empty.psa, &data), S_OK);
  EXPECT_NE(data, nullptr);
  EXPECT_EQ(SafeArrayUnaccessData(empty.psa), S_OK);
}

TEST(SafeArray, TwoDimensionsFirstIndexFastest) {
  // 2 x 3 elements; the first dimension is based at 0, the second at 1.
  SAFEARRAYBOUND bounds[] = {{2, 0}, {3, 1}};
  ArrayGuard g{SafeArrayCreate(VT_I4, 2, bounds)};
  ASSERT_NE(g.psa, nullptr);
  EXPECT_EQ(SafeArrayGetDim(g.psa), 2u);
  // Stored in reverse: rgsabound[0] is the last dimension.
  const SAFEARRAYBOUND* stored = g.psa->rgsabound;
  EXPECT_EQ(stored[0].cElements, 3u);
  EXPECT_EQ(stored[0].lLbound, 1);
  EXPECT_EQ(stored[1].cElements, 2u);
  EXPECT_EQ(stored[1].lLbound, 0);

  // n is the 1-based dimension number in the order the bounds were passed to SafeArrayCreate, not
  // the stored order.
  struct Dim {
    UINT n;
    LONG lb, ub;
  } dims[] = {{1, 0, 1}, {2, 1, 3}};
  for (const Dim& d : dims) {
    LONG lb = 99, ub = 99;
    EXPECT_EQ(SafeArrayGetLBound(g.psa, d.n, &lb), S_OK);
    EXPECT_EQ(SafeArrayGetUBound(g.psa, d.n, &ub), S_OK);
    EXPECT_EQ(lb, d.lb) << d.n;
    EXPECT_EQ(ub, d.ub) << d.n;
  }
  // A null output pointer gives E_INVALIDARG, even though dimension 3 is also out of range.
  EXPECT_EQ(SafeArrayGetLBound(g.psa, 3, nullptr), E_INVALIDARG);

  for (LONG i = 0; i <= 1; ++i)
    for (LONG j = 1; j <= 3; ++j) {
      // Index arrays list dimensions in creation order, not in the reversed stored order.
      LONG idx[] = {i, j};
      LONG value = i * 10 + j;
      ASSERT_EQ(SafeArrayPutElement(g.psa, idx, &value), S_OK);
    }
  const LONG* data = static_cast<const LONG*>(g.psa->pvData);
  for (LONG i = 0; i <= 1; ++i)
    for (LONG j = 1; j <= 3; ++j) {
      // The first index varies fastest, so the offset is i + (j - 1) * 2. For example, (1, 3)
      // lands at 1 + 2 * 2 = 5, the last of six slots.
      EXPECT_EQ(data[i + (j - 1) * 2], i * 10 + j);
      LONG idx[] = {i, j};
      LONG out = -1;
      ASSERT_EQ(SafeArrayGetElement(g.psa, idx, &out), S_OK);
      EXPECT_EQ(out, i * 10 + j);
    }
}

TEST(SafeArray, IndicesOutOfRangeAreRefused) {
  SAFEARRAYBOUND bounds[] = {{2, 0}, {3, 1}};
  ArrayGuard g{SafeArrayCreate(VT_I2, 2, bounds)};
  ASSERT_NE(g.psa, nullptr);
  // Each pair breaks one bound. Two fall below or above the first dimension's 0..1, two fall below
  // or above the second dimension's 1..3, and the last two use the extremes of LONG.
  const LONG bad[][2] = {{-1, 1}, {2, 1}, {0, 0}, {0, 4}, {-2147483647 - 1, 1}, {0, 2147483647}};
  for (const auto& b : bad) {
    LONG idx[] = {b[0], b[1]};
    SHORT v = 1;
    EXPECT_EQ(SafeArrayPutElement(g.psa, idx, &v), DISP_E_BADINDEX) << b[0] << "," << b[1];
    EXPECT_EQ(SafeArrayGetElement(g.psa, idx, &v), DISP_E_BADINDEX) << b[0] << "," << b[1];
  }
  LONG idx[] = {0, 1};
  // A null value pointer or a null index pointer is refused.
  EXPECT_EQ(SafeArrayPutElement(g.psa, idx, nullptr), E_INVALIDARG);
  EXPECT_EQ(SafeArrayGetElement(g.psa, nullptr, idx), E_INVALIDARG);
}

// ---------------------------------------------------------------- elements
TEST(SafeArray, BstrElementsAreCopiedInAndOut) {
  // Based at 1 with two elements, so the valid indices are 1 and 2.
  ArrayGuard g{SafeArrayCreateVector(VT_BSTR, 1, 2)};
  ASSERT_NE(g.psa, nullptr);
  LONG i = 1;
  BSTR mine = SysAllocString(u"first");
  ASSERT_EQ(SafeArrayPutElement(g.psa, &i, mine), S_OK);
  // Put stores a copy, not the caller's pointer, so the caller keeps ownership and frees its own
  // string.
  EXPECT_NE(ElementBstr(g.psa, 1), mine);
  SysFreeString(mine);  // the array holds its own copy
  EXPECT_EQ(ViewOf(ElementBstr(g.psa, 1)), u"first");

  // A 3-byte BSTR checks that the element copy keeps an odd byte length.
  BSTR replacement = SysAllocStringByteLen("odd", 3);
  ASSERT_EQ(SafeArrayPutElement(g.psa, &i, replacement), S_OK);  // "first" is freed
  SysFreeString(replacement);
  EXPECT_EQ(SysStringByteLen(ElementBstr(g.psa, 1)), 3u);

  BSTR out = nullptr;
  // Get returns a fresh copy that the caller must free.
  ASSERT_EQ(SafeArrayGetElement(g.psa, &i, &out), S_OK);
  EXPECT_NE(out, ElementBstr(g.psa, 1));
  EXPECT_EQ(SysStringByteLen(out), 3u);
  SysFreeString(out);

  LONG j = 2;
  // Preloaded with a non-null value to show Get overwrites it. Element 2 was never set and starts
  // zeroed, so its copy is a null BSTR.
  BSTR none = reinterpret_cast<BSTR>(1);
  ASSERT_EQ(SafeArrayGetElement(g.psa, &j, &none), S_OK);
  EXPECT_EQ(none, nullptr);
  ASSERT_EQ(SafeArrayPutElement(g.psa, &i, nullptr), S_OK);  // a null BSTR is stored as null
  EXPECT_EQ(ElementBstr(g.psa, 1), nullptr);
}

TEST(SafeArray, VariantElementsAreDeepCopies) {
  ArrayGuard g{SafeArrayCreateVector(VT_VARIANT, 0, 2)};
  ASSERT_NE(g.psa, nullptr);
  LONG i = 0;
  CComVariant text(u"in a variant");
  // The stored variant owns its own BSTR, distinct from the one in text.
  ASSERT_EQ(SafeArrayPutElement(g.psa, &i, &text), S_OK);
  const VARIANT* stored = static_cast<VARIANT*>(g.psa->pvData);
  EXPECT_EQ(stored[0].vt, VT_BSTR);
  EXPECT_NE(stored[0].bstrVal, text.bstrVal);

  VARIANT out;
  // Get yields a deep copy whose string differs from the stored one, so out must be cleared by the
  // caller.
  ASSERT_EQ(SafeArrayGetElement(g.psa, &i, &out), S_OK);
  EXPECT_EQ(out.vt, VT_BSTR);
  EXPECT_NE(out.bstrVal, stored[0].bstrVal);
  EXPECT_EQ(ViewOf(out.bstrVal), u"in a variant");
  VariantClear(&out);

  CComVariant number(3.5);
  ASSERT_EQ(SafeArrayPutElement(g.psa, &i, &number), S_OK);  // the text is freed
  EXPECT_EQ(stored[0].vt, VT_R8);
}

// Each operation changes the count by a known step. Put AddRefs the stored pointer, and Get
// AddRefs the returned one. Copying AddRefs each element, and destroying Releases them, so refs
// returns to 1 once the guard has destroyed the array.
TEST(SafeArray, InterfaceElementsHoldReferences) {
  CountedUnknown obj;
  {
    ArrayGuard g{SafeArrayCreateVector(VT_UNKNOWN, 0, 2)};
    ASSERT_NE(g.psa, nullptr);
    LONG i = 0;
    ASSERT_EQ(SafeArrayPutElement(g.psa, &i, static_cast<IUnknown*>(&obj)), S_OK);
    EXPECT_EQ(obj.refs, 2u);
    IUnknown* out = nullptr;
    ASSERT_EQ(SafeArrayGetElement(g.psa, &i, &out), S_OK);
    EXPECT_EQ(out, &obj);
    EXPECT_EQ(obj.refs, 3u);
    out->Release();
    SAFEARRAY* copy = nullptr;
    ASSERT_EQ(SafeArrayCopy(g.psa, &copy), S_OK);
    // After the Release above refs is back to 2, and the copy's AddRef raises it to 3. Destroying
    // the copy drops it back to 2.
    EXPECT_EQ(obj.refs, 3u);
    EXPECT_EQ(SafeArrayDestroy(copy), S_OK);
    EXPECT_EQ(obj.refs, 2u);
  }
  EXPECT_EQ(obj.refs, 1u);
}

// ---------------------------------------------------------------- locking
TEST(SafeArray, DestroyIsRefusedWhileLocked) {
  // Managed without a guard because destroying it is expected to fail while it is locked.
  SAFEARRAY* psa = SafeArrayCreateVector(VT_BSTR, 0, 1);
  ASSERT_NE(psa, nullptr);
  void* data = nullptr;
  // AccessData counts as a lock and returns pvData itself.
  ASSERT_EQ(SafeArrayAccessData(psa, &data), S_OK);
  EXPECT_EQ(data, psa->pvData);
  EXPECT_EQ(psa->cLocks, 1u);
  EXPECT_EQ(SafeArrayDestroy(psa), DISP_E_ARRAYISLOCKED);
  ASSERT_EQ(SafeArrayLock(psa), S_OK);
  EXPECT_EQ(psa->cLocks, 2u);
  EXPECT_EQ(SafeArrayUnlock(psa), S_OK);
  // Locks and data access share one counter, so after Lock and Unlock the lock from AccessData
  // still remains.
  EXPECT_EQ(SafeArrayDestroy(psa), DISP_E_ARRAYISLOCKED);
  EXPECT_EQ(SafeArrayUnaccessData(psa), S_OK);
  // Unlocking at a count of zero returns E_UNEXPECTED and leaves cLocks at 0.
  EXPECT_EQ(SafeArrayUnaccessData(psa), E_UNEXPECTED);
  EXPECT_EQ(SafeArrayUnlock(psa), E_UNEXPECTED);
  EXPECT_EQ(psa->cLocks, 0u);
  EXPECT_EQ(SafeArrayDestroy(psa), S_OK);

  // Destroying null succeeds with no effect, but accessing or locking null is refused.
  EXPECT_EQ(SafeArrayDestroy(nullptr), S_OK);
  EXPECT_EQ(SafeArrayAccessData(nullptr, &data), E_INVALIDARG);
  EXPECT_EQ(SafeArrayLock(nullptr), E_INVALIDARG);
}

// ---------------------------------------------------------------- copy
TEST(SafeArray, CopyIsDeepAndKeepsShape) {
  // Bounds are 2 elements from 5 and 2 from -1, so the first index runs 5..6 and the second runs
  // -1..0.
  SAFEARRAYBOUND bounds[] = {{2, 5}, {2, -1}};
  ArrayGuard src{SafeArrayCreate(VT_BSTR, 2, bounds)};
  ASSERT_NE(src.psa, nullptr);
  LONG idx[] = {6, 0};
  BSTR text = SysAllocString(u"corner");
  ASSERT_EQ(SafeArrayPutElement(src.psa, idx, text), S_OK);
  SysFreeString(text);
  ASSERT_EQ(SafeArrayLock(src.psa), S_OK);  // a locked array can be copied; the copy is unlocked

  SAFEARRAY* raw = nullptr;
  ASSERT_EQ(SafeArrayCopy(src.psa, &raw), S_OK);
  ArrayGuard copy{raw};
  EXPECT_EQ(SafeArrayUnlock(src.psa), S_OK);
  EXPECT_EQ(copy.psa->cLocks, 0u);
  EXPECT_EQ(SafeArrayGetDim(copy.psa), 2u);
  VARTYPE vt = 0;
  EXPECT_EQ(SafeArrayGetVartype(copy.psa, &vt), S_OK);
  EXPECT_EQ(vt, VT_BSTR);
  // Every dimension's lower and upper bounds must match between the source and the copy.
  for (UINT d = 1; d <= 2; ++d) {
    LONG a = 0, b = 0;
    SafeArrayGetLBound(src.psa, d, &a);
    SafeArrayGetLBound(copy.psa, d, &b);
    EXPECT_EQ(a, b);
    SafeArrayGetUBound(src.psa, d, &a);
    SafeArrayGetUBound(copy.psa, d, &b);
    EXPECT_EQ(a, b);
  }
  BSTR fromCopy = nullptr;
  ASSERT_EQ(SafeArrayGetElement(copy.psa, idx, &fromCopy), S_OK);
  EXPECT_EQ(ViewOf(fromCopy), u"corner");
  SysFreeString(fromCopy);
  // (6, 0) is element 1 + 1 * 2 in memory.
  EXPECT_NE(static_cast<BSTR*>(copy.psa->pvData)[3], static_cast<BSTR*>(src.psa->pvData)[3]);
  EXPECT_EQ(ViewOf(static_cast<BSTR*>(src.psa->pvData)[3]), u"corner");

  // Preloaded non-null so the test can see that copying a null array sets the output to null.
  SAFEARRAY* fromNull = reinterpret_cast<SAFEARRAY*>(1);
  EXPECT_EQ(SafeArrayCopy(nullptr, &fromNull), S_OK);
  EXPECT_EQ(fromNull, nullptr);
  EXPECT_EQ(SafeArrayCopy(src.psa, nullptr), E_INVALIDARG);
}

// Put deep-copies the variant's nested BSTR array, and SafeArrayCopy copies it again. After the
// caller clears its own variant, each outer array still owns a separate nested array.
TEST(SafeArray, NestedArraysInVariantsAreCopiedAndFreed) {
  ArrayGuard outer{SafeArrayCreateVector(VT_VARIANT, 0, 1)};
  ASSERT_NE(outer.psa, nullptr);
  VARIANT inner;
  VariantInit(&inner);
  inner.vt = VT_ARRAY | VT_BSTR;
  inner.parray = SafeArrayCreateVector(VT_BSTR, 0, 1);
  LONG i = 0;
  BSTR text = SysAllocString(u"deep");
  ASSERT_EQ(SafeArrayPutElement(inner.parray, &i, text), S_OK);
  SysFreeString(text);
  ASSERT_EQ(SafeArrayPutElement(outer.psa, &i, &inner), S_OK);
  EXPECT_EQ(VariantClear(&inner), S_OK);

  SAFEARRAY* raw = nullptr;
  ASSERT_EQ(SafeArrayCopy(outer.psa, &raw), S_OK);
  ArrayGuard copy{raw};
  const VARIANT& element = static_cast<VARIANT*>(copy.psa->pvData)[0];
  ASSERT_EQ(element.vt, VT_ARRAY | VT_BSTR);
  // The copy's nested array is a different allocation from the source's.
  EXPECT_NE(element.parray, static_cast<VARIANT*>(outer.psa->pvData)[0].parray);
  EXPECT_EQ(ViewOf(ElementBstr(element.parray, 0)), u"deep");
}

// ---------------------------------------------------------------- redim
TEST(SafeArray, RedimGrowsZeroedAndShrinksFreeing) {
  ArrayGuard g{SafeArrayCreateVector(VT_BSTR, 0, 3)};
  ASSERT_NE(g.psa, nullptr);
  const char16_t* texts[] = {u"a", u"b", u"c"};
  for (LONG i = 0; i < 3; ++i) {
    BSTR t = SysAllocString(texts[i]);
    ASSERT_EQ(SafeArrayPutElement(g.psa, &i, t), S_OK);
    SysFreeString(t);
  }
  SAFEARRAYBOUND grow{5, 0};
  // Growing keeps the existing elements and zero-fills the new slots, so slots 3 and 4 hold null
  // BSTRs.
  ASSERT_EQ(SafeArrayRedim(g.psa, &grow), S_OK);
  EXPECT_EQ(ViewOf(ElementBstr(g.psa, 2)), u"c");
  EXPECT_EQ(ElementBstr(g.psa, 3), nullptr);
  EXPECT_EQ(ElementBstr(g.psa, 4), nullptr);

  SAFEARRAYBOUND shrink{1, 10};  // drops "b" and "c", renumbers from 10
  ASSERT_EQ(SafeArrayRedim(g.psa, &shrink), S_OK);
  LONG lb = 0, ub = 0;
  SafeArrayGetLBound(g.psa, 1, &lb);
  SafeArrayGetUBound(g.psa, 1, &ub);
  EXPECT_EQ(lb, 10);
  EXPECT_EQ(ub, 10);
  EXPECT_EQ(ViewOf(ElementBstr(g.psa, 10)), u"a");

  ASSERT_EQ(SafeArrayLock(g.psa), S_OK);
  // Redim is refused while any lock is held.
  EXPECT_EQ(SafeArrayRedim(g.psa, &grow), DISP_E_ARRAYISLOCKED);
  ASSERT_EQ(SafeArrayUnlock(g.psa), S_OK);
  EXPECT_EQ(SafeArrayRedim(g.psa, nullptr), E_INVALIDARG);
  SAFEARRAYBOUND tooBig{0xFFFFFFFFu, 0};
  // 0xFFFFFFFF BSTR slots exceed a 32-bit byte size, so the call fails. The array keeps its
  // element size and its single element at index 10.
  EXPECT_EQ(SafeArrayRedim(g.psa, &tooBig), E_OUTOFMEMORY);
  EXPECT_EQ(SafeArrayGetElemsize(g.psa), sizeof(BSTR));
  SafeArrayGetUBound(g.psa, 1, &ub);
  EXPECT_EQ(ub, 10);
}

// Redim changes only the last dimension, the second index, which varies slowest. Existing elements
// keep their offsets, and the new column is appended zeroed.
TEST(SafeArray, RedimChangesTheLastDimensionOnly) {
  SAFEARRAYBOUND bounds[] = {{2, 0}, {2, 0}};
  ArrayGuard g{SafeArrayCreate(VT_I4, 2, bounds)};
  ASSERT_NE(g.psa, nullptr);
  for (LONG i = 0; i < 2; ++i)
    for (LONG j = 0; j < 2; ++j) {
      LONG idx[] = {i, j};
      LONG v = 10 * i + j + 1;
      ASSERT_EQ(SafeArrayPutElement(g.psa, idx, &v), S_OK);
    }
  SAFEARRAYBOUND three{3, 0};
  // The single bound applies to rgsabound[0], the last dimension, so the first dimension stays
  // 0..1.
  ASSERT_EQ(SafeArrayRedim(g.psa, &three), S_OK);
  LONG ub = 0;
  SafeArrayGetUBound(g.psa, 1, &ub);
  EXPECT_EQ(ub, 1);
  SafeArrayGetUBound(g.psa, 2, &ub);
  EXPECT_EQ(ub, 2);
  for (LONG i = 0; i < 2; ++i) {
    for (LONG j = 0; j < 3; ++j) {
      LONG idx[] = {i, j};
      LONG v = -1;
      ASSERT_EQ(SafeArrayGetElement(g.psa, idx, &v), S_OK);
      // j = 2 is the new column, so it reads 0.
      EXPECT_EQ(v, j < 2 ? 10 * i + j + 1 : 0) << i << "," << j;
    }
  }
}

// ---------------------------------------------------------------- CComSafeArray
TEST(CComSafeArray, CreateHoldsTheArrayLocked) {
  // Three elements based at 1, so the valid indices are 1 to 3. The wrapper holds one lock on its
  // array, so a direct SafeArrayDestroy fails while the wrapper owns it.
  CComSafeArray<LONG> sa(3, 1);
  ASSERT_NE(sa.m_psa, nullptr);
  EXPECT_EQ(sa.GetCount(), 3u);
  EXPECT_EQ(sa.GetLowerBound(), 1);
  EXPECT_EQ(sa.GetUpperBound(), 3);
  EXPECT_EQ(sa.GetType(), VT_I4);
  EXPECT_EQ(sa.GetDimensions(), 1u);
  EXPECT_EQ(sa.m_psa->cLocks, 1u);
  EXPECT_EQ(SafeArrayDestroy(sa), DISP_E_ARRAYISLOCKED);

  EXPECT_EQ(sa.SetAt(1, 10), S_OK);
  // operator[] yields a reference into the locked data, so assigning through it writes the
  // element: index 3 is offset 2.
  sa[3] = 30;
  EXPECT_EQ(sa.GetAt(1), 10);
  EXPECT_EQ(sa[2], 0);
  EXPECT_EQ(static_cast<const LONG*>(sa.m_psa->pvData)[2], 30);
  // Index 4 is past the upper bound of 3. SetAt reports this as E_INVALIDARG, while GetAt throws a
  // CAtlException carrying the same code.
  EXPECT_EQ(sa.SetAt(4, 1), E_INVALIDARG);
  try {
    sa.GetAt(0);
    ADD_FAILURE() << "no exception";
  } catch (const CAtlException& e) {
    EXPECT_EQ(static_cast<HRESULT>(e), E_INVALIDARG);
  }
  // Queries on an empty wrapper throw, except GetCount, which returns 0.
  EXPECT_THROW(CComSafeArray<LONG>().GetAt(0), CAtlException);
  EXPECT_THROW(CComSafeArray<LONG>().GetLowerBound(), CAtlException);
  EXPECT_EQ(CComSafeArray<LONG>().GetCount(), 0u);
}

TEST(CComSafeArray, AddAndResize) {
  CComSafeArray<DOUBLE> sa;
  EXPECT_EQ(sa.Add(1.5), S_OK);  // creates a zero-based array
  EXPECT_EQ(sa.Add(2.5), S_OK);
  const DOUBLE more[] = {3.5, 4.5};
  // The count-and-pointer form appends a block, giving 1.5, 2.5, 3.5 and 4.5.
  EXPECT_EQ(sa.Add(2, more), S_OK);
  ASSERT_EQ(sa.GetCount(), 4u);
  EXPECT_EQ(sa.GetLowerBound(), 0);
  for (LONG i = 0; i < 4; ++i) EXPECT_EQ(sa[i], 1.5 + i);

  // Resizing to 2 elements based at 5 keeps the first two values, now at indices 5 and 6, and the
  // wrapper's single lock survives.
  EXPECT_EQ(sa.Resize(2, 5), S_OK);
  EXPECT_EQ(sa.GetLowerBound(), 5);
  EXPECT_EQ(sa[6], 2.5);
  EXPECT_EQ(sa.m_psa->cLocks, 1u);

  CComSafeArray<DOUBLE> other(1);
  other[0] = 9.0;
  // Adding a SAFEARRAY appends its elements, so 9.0 lands at index 7. An array with a different
  // element type is refused.
  EXPECT_EQ(sa.Add(other.m_psa), S_OK);
  EXPECT_EQ(sa.GetCount(), 3u);
  EXPECT_EQ(sa[7], 9.0);
  CComSafeArray<LONG> wrongType(1);
  EXPECT_EQ(sa.Add(wrongType.m_psa), E_INVALIDARG);
}

TEST(CComSafeArray, AttachDetachCopy) {
  SAFEARRAY* raw = SafeArrayCreateVector(VT_UI1, 0, 4);
  ASSERT_NE(raw, nullptr);
  CComSafeArray<BYTE> sa;
  // Attach takes one lock, and Detach removes it, leaving cLocks at 0 so the raw array can be
  // destroyed.
  ASSERT_EQ(sa.Attach(raw), S_OK);
  EXPECT_EQ(raw->cLocks, 1u);
  sa[0] = 0xAB;

  // Copy construction, assignment and CopyFrom each build a separate array with the same contents.
  CComSafeArray<BYTE> copy(sa);
  EXPECT_NE(copy.m_psa, sa.m_psa);
  EXPECT_EQ(copy[0], 0xAB);
  CComSafeArray<BYTE> assigned;
  assigned = sa;
  EXPECT_EQ(assigned[0], 0xAB);
  CComSafeArray<BYTE> fromRaw;
  ASSERT_EQ(fromRaw.CopyFrom(raw), S_OK);
  EXPECT_EQ(fromRaw[0], 0xAB);

  SAFEARRAY* out = nullptr;
  // CopyTo gives an array the caller must destroy.
  ASSERT_EQ(sa.CopyTo(&out), S_OK);
  EXPECT_EQ(static_cast<BYTE*>(out->pvData)[0], 0xAB);
  EXPECT_EQ(SafeArrayDestroy(out), S_OK);

  SAFEARRAY* detached = sa.Detach();
  EXPECT_EQ(detached, raw);
  EXPECT_EQ(sa.m_psa, nullptr);
  EXPECT_EQ(raw->cLocks, 0u);
  EXPECT_EQ(SafeArrayDestroy(detached), S_OK);

  SAFEARRAY* doubles = SafeArrayCreateVector(VT_R8, 0, 1);
  // A different element type, a null pointer and a two-dimensional array are all refused. The
  // refused arrays stay with the caller, which destroys them.
  EXPECT_EQ(sa.Attach(doubles), E_INVALIDARG);
  EXPECT_EQ(sa.Attach(nullptr), E_INVALIDARG);
  SAFEARRAYBOUND square[] = {{2, 0}, {2, 0}};
  SAFEARRAY* twoD = SafeArrayCreate(VT_UI1, 2, square);
  EXPECT_EQ(sa.Attach(twoD), E_INVALIDARG);
  EXPECT_EQ(SafeArrayDestroy(doubles), S_OK);
  EXPECT_EQ(SafeArrayDestroy(twoD), S_OK);

  // Returns the address of m_psa for use as an out parameter. sa is empty at this point.
  SAFEARRAY** slot = sa.GetSafeArrayPtr();
  EXPECT_EQ(slot, &sa.m_psa);
}

TEST(CComSafeArray, BstrElementsAreOwned) {
  CComSafeArray<BSTR> sa(2);
  CComBSTR text(u"copied");
  EXPECT_EQ(sa.SetAt(0, text), S_OK);
  EXPECT_NE(sa[0], text.m_str);
  EXPECT_EQ(ViewOf(sa[0]), u"copied");
  // With false the detached BSTR is stored without copying, so the array now frees it.
  EXPECT_EQ(sa.SetAt(1, text.Detach(), false), S_OK);  // ownership passes to the array
  EXPECT_EQ(sa.SetAt(0, CComBSTR(u"replaced")), S_OK);  // "copied" is freed
  EXPECT_EQ(ViewOf(sa[0]), u"replaced");
  // sa[0] lives in storage that Add may move, so its text must be read before the array grows. The
  // result at index 2 is a separate copy.
  EXPECT_EQ(sa.Add(sa[0]), S_OK);  // an element of itself, across the resize
  EXPECT_EQ(ViewOf(sa[2]), u"replaced");
  EXPECT_NE(sa[2], sa[0]);
  // Shrinking to one element frees the BSTRs that were at indices 1 and 2.
  EXPECT_EQ(sa.Resize(1), S_OK);  // frees the dropped strings
  EXPECT_EQ(sa.GetCount(), 1u);
}

TEST(CComSafeArray, VariantAndBoolElements) {
  CComSafeArray<VARIANT> variants(1);
  CComVariant text(u"v");
  // SetAt and Add both deep-copy VARIANT elements, so the stored string differs from text's.
  EXPECT_EQ(variants.SetAt(0, text), S_OK);
  EXPECT_EQ(variants[0].vt, VT_BSTR);
  EXPECT_NE(variants[0].bstrVal, text.bstrVal);
  EXPECT_EQ(variants.Add(CComVariant(2.0)), S_OK);
  EXPECT_EQ(variants[1].vt, VT_R8);

  // The second template argument sets VT_BOOL explicitly. Without it the element type is deduced
  // from the C++ type, giving VT_I2.
  CComSafeArray<VARIANT_BOOL, VT_BOOL> flags(2);
  EXPECT_EQ(flags.GetType(), VT_BOOL);
  VARTYPE vt = 0;
  EXPECT_EQ(SafeArrayGetVartype(flags, &vt), S_OK);
  EXPECT_EQ(vt, VT_BOOL);
  flags[1] = VARIANT_TRUE;
  EXPECT_EQ(flags[1], VARIANT_TRUE);
  EXPECT_EQ(CComSafeArray<VARIANT_BOOL>().GetType(), VT_I2);  // the same C++ type as SHORT
}

TEST(CComSafeArray, UnsignedWidthsUsedByMemoryMoves) {
  CComSafeArray<BYTE> b(1);
  CComSafeArray<USHORT> s(1);
  CComSafeArray<ULONG> l(1);
  CComSafeArray<ULONGLONG> ll(1);
  struct Case {
    SAFEARRAY* psa;
    VARTYPE vt;
    UINT size;
  } cases[] = {{b, VT_UI1, 1}, {s, VT_UI2, 2}, {l, VT_UI4, 4}, {ll, VT_UI8, 8}};
  for (const Case& c : cases) {
    VARTYPE vt = 0;
    EXPECT_EQ(SafeArrayGetVartype(c.psa, &vt), S_OK);
    EXPECT_EQ(vt, c.vt);
    EXPECT_EQ(SafeArrayGetElemsize(c.psa), c.size);
  }
  // All 64 bits set show the 8-byte element is written and read back without truncation.
  ll[0] = 0xFFFFFFFFFFFFFFFFull;
  EXPECT_EQ(ll.GetAt(0), 0xFFFFFFFFFFFFFFFFull);
}

// Destroy fails while an extra lock is held, and the wrapper keeps both its pointer and its own
// lock. Once that lock is released, Destroy succeeds and leaves m_psa null.
TEST(CComSafeArray, DestroyWaitsForOtherLocks) {
  CComSafeArray<LONG> sa(1);
  ASSERT_EQ(SafeArrayLock(sa), S_OK);
  EXPECT_EQ(sa.Destroy(), DISP_E_ARRAYISLOCKED);
  EXPECT_NE(sa.m_psa, nullptr);
  EXPECT_EQ(sa.m_psa->cLocks, 2u);  // its own lock is kept
  ASSERT_EQ(SafeArrayUnlock(sa), S_OK);
  EXPECT_EQ(sa.Destroy(), S_OK);
  EXPECT_EQ(sa.m_psa, nullptr);
}

}  // namespace
