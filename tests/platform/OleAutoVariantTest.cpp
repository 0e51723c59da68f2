// VARIANT life cycle, copies and type conversions; CComVariant.
#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <limits>
#include <string>
#include <string_view>

#include "platform/ComBstr.h"
#include "platform/OleAuto.h"

namespace {

// An IDispatch with a visible reference count whose value property
// (DISPID 0) is a 32-bit integer.
class FakeDispatch final : public IDispatch {
 public:
  explicit FakeDispatch(LONG value = 0) : value_(value) {}
  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    if (riid == IID_IUnknown || riid == IID_IDispatch) {
      *ppv = static_cast<IDispatch*>(this);
      AddRef();
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  // AddRef and Release only count and Release never deletes, so the object can live on the stack.
  // The count returning to 1 shows that every reference taken during a test was given back.
  ULONG AddRef() override { return ++refs; }
  ULONG Release() override { return --refs; }
  // Type information and name lookup are not supported; callers reach the value only through
  // Invoke with DISPID 0.
  HRESULT GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
  HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
  HRESULT Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS* params, VARIANT* result, EXCEPINFO*,
                 UINT*) override {
    // Invoke answers only a property get of DISPID 0 with no arguments and a result slot. Every
    // other call gets DISP_E_MEMBERNOTFOUND, so the value-property path of VariantChangeType is
    // the only one this object can satisfy.
    if (id != 0 || !(flags & DISPATCH_PROPERTYGET) || !params || params->cArgs != 0 || !result)
      return DISP_E_MEMBERNOTFOUND;
    result->vt = VT_I4;
    result->lVal = value_;
    return S_OK;
  }
  // Public so tests can read it. It starts at 1 for the reference held by whoever created the
  // object, so balanced code leaves it at 1.
  ULONG refs = 1;

 private:
  LONG value_;
};

// The length comes from SysStringLen rather than a terminator, so comparisons see exactly the
// characters the BSTR records.
std::u16string_view ViewOf(BSTR b) { return std::u16string_view(b, SysStringLen(b)); }

// A VARIANT cleared at the end of the scope.
struct Var : VARIANT {
  // VariantInit runs before anything else, so the destructor's VariantClear always sees a valid vt
  // even if the test never sets one.
  Var() { VariantInit(this); }
  ~Var() { VariantClear(this); }
  // Copying is deleted because two Var objects sharing one BSTR or interface pointer would both
  // free it on destruction.
  Var(const Var&) = delete;
  Var& operator=(const Var&) = delete;
};

// The returned VARIANT owns a freshly allocated BSTR. The caller must clear it, or hand it to
// something that takes ownership such as Attach.
VARIANT MakeBstr(std::u16string_view text) {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_BSTR;
  v.bstrVal = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
  return v;
}

// ---------------------------------------------------------------- life cycle
TEST(Variant, InitAndClearOfScalars) {
  VARIANT v;
  // The 0xAB fill leaves garbage in every field, so the check below shows VariantInit sets vt
  // whatever was there before.
  std::memset(&v, 0xAB, sizeof v);
  VariantInit(&v);
  EXPECT_EQ(v.vt, VT_EMPTY);
  v.vt = VT_R8;
  v.dblVal = 2.5;
  EXPECT_EQ(VariantClear(&v), S_OK);
  EXPECT_EQ(v.vt, VT_EMPTY);
  // A null VARIANT pointer is rejected with E_INVALIDARG rather than dereferenced.
  EXPECT_EQ(VariantClear(nullptr), E_INVALIDARG);
}

TEST(Variant, ClearFreesWhatItOwns) {
  VARIANT s = MakeBstr(u"owned");
  EXPECT_EQ(VariantClear(&s), S_OK);  // the sanitizer build reports a leak otherwise
  EXPECT_EQ(s.vt, VT_EMPTY);

  FakeDispatch obj;
  VARIANT d;
  VariantInit(&d);
  d.vt = VT_DISPATCH;
  d.pdispVal = &obj;
  // This AddRef stands for the reference the VARIANT holds. Clearing must release exactly that
  // one, bringing the count from 2 back to 1.
  obj.AddRef();
  EXPECT_EQ(VariantClear(&d), S_OK);
  EXPECT_EQ(obj.refs, 1u);

  VARIANT a;
  VariantInit(&a);
  a.vt = VT_ARRAY | VT_BSTR;
  // Two BSTR slots are created but only index 1 is filled below, so clearing must also cope with
  // the null element at index 0.
  a.parray = SafeArrayCreateVector(VT_BSTR, 0, 2);
  LONG i = 1;
  CComBSTR text(u"x");
  // Because the array stores its own copy, the CComBSTR and the array each free their own string.
  ASSERT_EQ(SafeArrayPutElement(a.parray, &i, text.m_str), S_OK);  // a copy is stored
  EXPECT_EQ(VariantClear(&a), S_OK);
}

TEST(Variant, ClearLeavesByReferenceTargetsAlone) {
  BSTR text = SysAllocString(u"caller's");
  VARIANT r;
  VariantInit(&r);
  // A by-reference VARIANT only points at the caller's BSTR. Clearing must leave that BSTR alive,
  // and the test frees it itself afterwards.
  r.vt = VT_BYREF | VT_BSTR;
  r.pbstrVal = &text;
  EXPECT_EQ(VariantClear(&r), S_OK);
  EXPECT_EQ(ViewOf(text), u"caller's");
  SysFreeString(text);
}

TEST(Variant, ClearRefusesLockedArraysAndBadTypes) {
  VARIANT a;
  VariantInit(&a);
  a.vt = VT_ARRAY | VT_I4;
  a.parray = SafeArrayCreateVector(VT_I4, 0, 1);
  ASSERT_EQ(SafeArrayLock(a.parray), S_OK);
  // While the array is locked, clearing is refused and vt is left unchanged. That is why the
  // second clear after unlocking can still free the array.
  EXPECT_EQ(VariantClear(&a), DISP_E_ARRAYISLOCKED);
  EXPECT_EQ(a.vt, VT_ARRAY | VT_I4);
  ASSERT_EQ(SafeArrayUnlock(a.parray), S_OK);
  EXPECT_EQ(VariantClear(&a), S_OK);

  // Each type in this list is rejected with DISP_E_BADVARTYPE. Streaming bad into the message
  // names the value that failed.
  for (VARTYPE bad : {VARTYPE{15}, VARTYPE{VT_VARIANT}, VARTYPE{0x0FFF}, VARTYPE{VT_BYREF | VT_EMPTY},
                      VARTYPE{VT_VECTOR | VT_I4}}) {
    VARIANT v;
    VariantInit(&v);
    v.vt = bad;
    EXPECT_EQ(VariantClear(&v), DISP_E_BADVARTYPE) << bad;
  }
}

// ---------------------------------------------------------------- copies
TEST(VariantCopy, BstrIsDuplicatedWithItsByteLength) {
  Var src;
  src.vt = VT_BSTR;
  // Three bytes make a byte length that is not a whole number of UTF-16 characters. The copy must
  // keep the byte length at 3 rather than round it.
  src.bstrVal = SysAllocStringByteLen("abc", 3);
  Var dst;
  ASSERT_EQ(VariantCopy(&dst, &src), S_OK);
  EXPECT_EQ(dst.vt, VT_BSTR);
  EXPECT_NE(dst.bstrVal, src.bstrVal);
  EXPECT_EQ(SysStringByteLen(dst.bstrVal), 3u);
  EXPECT_EQ(std::memcmp(dst.bstrVal, "abc", 3), 0);

  Var nullText;
  nullText.vt = VT_BSTR;
  // A VT_BSTR holding a null pointer copies as a null pointer. Because dst is cleared before the
  // copy, its earlier "abc" copy is freed.
  ASSERT_EQ(VariantCopy(&dst, &nullText), S_OK);  // the earlier copy is freed
  EXPECT_EQ(dst.vt, VT_BSTR);
  EXPECT_EQ(dst.bstrVal, nullptr);
}

TEST(VariantCopy, InterfacesAreAddRefedAndReleasedOnOverwrite) {
  FakeDispatch obj;
  Var src;
  src.vt = VT_DISPATCH;
  src.pdispVal = &obj;
  // One reference for src, so refs is 2 here; the copy into dst adds a third.
  obj.AddRef();
  {
    Var dst;
    ASSERT_EQ(VariantCopy(&dst, &src), S_OK);
    EXPECT_EQ(dst.pdispVal, &obj);
    EXPECT_EQ(obj.refs, 3u);
    VARIANT number;
    VariantInit(&number);
    number.vt = VT_I4;
    number.lVal = 5;
    ASSERT_EQ(VariantCopy(&dst, &number), S_OK);  // dest cleared first
    // Overwriting dst with a scalar released its interface first, so the count drops from 3 to 2.
    EXPECT_EQ(obj.refs, 2u);
    EXPECT_EQ(dst.vt, VT_I4);
  }
}

TEST(VariantCopy, ArraysAreDeepAndReferencesShallow) {
  Var src;
  src.vt = VT_ARRAY | VT_BSTR;
  src.parray = SafeArrayCreateVector(VT_BSTR, 0, 1);
  LONG i = 0;
  BSTR text = SysAllocString(u"element");
  ASSERT_EQ(SafeArrayPutElement(src.parray, &i, text), S_OK);
  // SafeArrayPutElement kept its own copy, so the test's string is freed here.
  SysFreeString(text);

  Var dst;
  ASSERT_EQ(VariantCopy(&dst, &src), S_OK);
  ASSERT_EQ(dst.vt, VT_ARRAY | VT_BSTR);
  EXPECT_NE(dst.parray, src.parray);
  // Different element pointers show the copy duplicates each BSTR, not only the array descriptor.
  EXPECT_NE(static_cast<BSTR*>(dst.parray->pvData)[0], static_cast<BSTR*>(src.parray->pvData)[0]);
  EXPECT_EQ(ViewOf(static_cast<BSTR*>(dst.parray->pvData)[0]), u"element");

  LONG target = 7;
  Var ref;
  ref.vt = VT_BYREF | VT_I4;
  ref.plVal = &target;
  Var refCopy;
  ASSERT_EQ(VariantCopy(&refCopy, &ref), S_OK);
  EXPECT_EQ(refCopy.vt, VT_BYREF | VT_I4);
  // A by-reference VARIANT is copied as the pointer itself, so both VARIANTs refer to target.
  EXPECT_EQ(refCopy.plVal, &target);
}

TEST(VariantCopy, OntoItselfAndNullArguments) {
  Var v;
  v.vt = VT_BSTR;
  v.bstrVal = SysAllocString(u"same");
  BSTR before = v.bstrVal;
  EXPECT_EQ(VariantCopy(&v, &v), S_OK);
  // Copying a VARIANT onto itself must not free the string before reading it. The same pointer
  // survives unchanged.
  EXPECT_EQ(v.bstrVal, before);
  EXPECT_EQ(ViewOf(v.bstrVal), u"same");
  EXPECT_EQ(VariantCopy(nullptr, &v), E_INVALIDARG);
  EXPECT_EQ(VariantCopy(&v, nullptr), E_INVALIDARG);
}

TEST(VariantCopy, FromAVariantInsideTheDestinationArray) {
  // The source lives in the array that clearing the destination destroys.
  Var dst;
  dst.vt = VT_ARRAY | VT_VARIANT;
  dst.parray = SafeArrayCreateVector(VT_VARIANT, 0, 1);
  VARIANT inner = MakeBstr(u"inner");
  LONG i = 0;
  ASSERT_EQ(SafeArrayPutElement(dst.parray, &i, &inner), S_OK);
  // The array holds its own copy of inner, so the local one is cleared here.
  VariantClear(&inner);
  // src points into dst's array, which is freed when dst is cleared. The copy can only succeed if
  // the source is read before the destination is cleared.
  const VARIANT* src = static_cast<VARIANT*>(dst.parray->pvData);
  ASSERT_EQ(VariantCopy(&dst, src), S_OK);
  ASSERT_EQ(dst.vt, VT_BSTR);
  EXPECT_EQ(ViewOf(dst.bstrVal), u"inner");
}

// ---------------------------------------------------------------- conversions
// The source of one conversion case.
struct Source {
  VARTYPE vt;
  // Build casts this value into whichever member matches vt, so each case must pick a value that
  // fits the target type.
  double number = 0;              // numeric sources (and VT_BOOL: non-zero is true)
  std::u16string_view text = {};  // VT_BSTR sources
  // Selects a VT_BSTR with a null pointer. Empty text alone would instead allocate an empty
  // string.
  bool nullBstr = false;
};

// Only vt is set for types the switch does not list, such as VT_EMPTY and VT_NULL. A VT_BSTR
// result owns its string, which RunConversions clears after each case.
VARIANT Build(const Source& s) {
  VARIANT v;
  VariantInit(&v);
  v.vt = s.vt;
  switch (s.vt) {
    case VT_I1: v.cVal = static_cast<CHAR>(s.number); break;
    case VT_UI1: v.bVal = static_cast<BYTE>(s.number); break;
    case VT_I2: v.iVal = static_cast<SHORT>(s.number); break;
    case VT_UI2: v.uiVal = static_cast<USHORT>(s.number); break;
    case VT_I4: v.lVal = static_cast<LONG>(s.number); break;
    case VT_UI4: v.ulVal = static_cast<ULONG>(s.number); break;
    case VT_I8: v.llVal = static_cast<LONGLONG>(s.number); break;
    case VT_UI8: v.ullVal = static_cast<ULONGLONG>(s.number); break;
    case VT_R4: v.fltVal = static_cast<FLOAT>(s.number); break;
    case VT_R8: v.dblVal = s.number; break;
    // Any non-zero number becomes VARIANT_TRUE (-1), so Of(VT_BOOL, 1) means true.
    case VT_BOOL: v.boolVal = s.number != 0 ? VARIANT_TRUE : VARIANT_FALSE; break;
    case VT_ERROR: v.scode = static_cast<SCODE>(s.number); break;
    case VT_BSTR:
      v.bstrVal = s.nullBstr ? nullptr : SysAllocStringLen(s.text.data(), static_cast<UINT>(s.text.size()));
      break;
    default: break;
  }
  return v;
}

// The expected result: an HRESULT, and on success the value as a number
// (integers, reals, VARIANT_BOOL) or as text (VT_BSTR).
struct Expect {
  HRESULT hr = S_OK;
  double number = 0;
  std::u16string_view text = {};
};

struct ConversionCase {
  Source from;
  VARTYPE to;
  Expect expect;
  // Passed as the wFlags argument of VariantChangeType, for example VARIANT_ALPHABOOL.
  USHORT flags = 0;
};

// Num, Text and Fails build expectations; Str and Of build sources. Of leaves the text empty and
// Str leaves the number 0.
Expect Num(double n) { return Expect{S_OK, n, {}}; }
Expect Text(std::u16string_view t) { return Expect{S_OK, 0, t}; }
Expect Fails(HRESULT hr) { return Expect{hr, 0, {}}; }
Source Str(std::u16string_view t) { return Source{VT_BSTR, 0, t}; }
Source Of(VARTYPE vt, double n) { return Source{vt, n}; }

// Reads the member selected by vt as a double. Any other type gives NaN, which never compares
// equal, so an unexpected result type fails the check.
double NumberIn(const VARIANT& v) {
  switch (v.vt) {
    // CHAR's signedness depends on the compiler; the cast makes -5 read as -5 everywhere.
    case VT_I1: return static_cast<signed char>(v.cVal);
    case VT_UI1: return v.bVal;
    case VT_I2: return v.iVal;
    case VT_UI2: return v.uiVal;
    case VT_I4: return v.lVal;
    case VT_UI4: return v.ulVal;
    case VT_INT: return v.intVal;
    case VT_UINT: return v.uintVal;
    case VT_I8: return static_cast<double>(v.llVal);
    case VT_UI8: return static_cast<double>(v.ullVal);
    case VT_R4: return v.fltVal;
    case VT_R8: return v.dblVal;
    // The raw VARIANT_BOOL is returned, so true reads as -1 and matches Num(VARIANT_TRUE).
    case VT_BOOL: return v.boolVal;
    default: return std::nan("");
  }
}

// Builds the trace label for one case. For example, Of(VT_R8, 2.5) to VT_I4 gives "from vt 5
// 2.500000 to vt 3 flags 0", because std::to_string prints six decimals.
std::string Describe(const ConversionCase& c) {
  std::string s = "from vt " + std::to_string(c.from.vt) + " ";
  if (c.from.vt == VT_BSTR)
    s += "\"" + Utf16ToAnsi(c.from.text) + "\"";
  else
    s += std::to_string(c.from.number);
  return s + " to vt " + std::to_string(c.to) + " flags " + std::to_string(c.flags);
}

// For each case this builds the source, converts into a fresh Var and checks the HRESULT. On
// success it then checks vt and the value; otherwise it checks that dst stayed empty.
void RunConversions(const ConversionCase* cases, std::size_t count) {
  for (std::size_t k = 0; k < count; ++k) {
    const ConversionCase& c = cases[k];
    SCOPED_TRACE(Describe(c));
    VARIANT src = Build(c.from);
    Var dst;
    const HRESULT hr = VariantChangeType(&dst, &src, c.flags, c.to);
    EXPECT_EQ(hr, c.expect.hr);
    // Values are compared only when both the call and the expectation succeed. A mismatch in
    // HRESULT alone has already been reported above.
    if (SUCCEEDED(hr) && SUCCEEDED(c.expect.hr)) {
      EXPECT_EQ(dst.vt, c.to);
      if (c.to == VT_BSTR)
        EXPECT_EQ(Utf16ToAnsi(ViewOf(dst.bstrVal)), Utf16ToAnsi(c.expect.text));
      else
        EXPECT_EQ(NumberIn(dst), c.expect.number);
    } else {
      EXPECT_EQ(dst.vt, VT_EMPTY);  // untouched on failure
    }
    // This frees any BSTR Build allocated; dst is cleared by its Var destructor.
    VariantClear(&src);
  }
}

// Text to numbers: the C locale's form, the whole text, blanks around it.
const ConversionCase kTextToNumber[] = {
    {Str(u"12"), VT_I4, Num(12)},
    {Str(u"  12\t"), VT_I4, Num(12)},
    {Str(u"\n-7 "), VT_I4, Num(-7)},
    {Str(u"+7"), VT_I4, Num(7)},
    {Str(u"-2147483648"), VT_I4, Num(-2147483648.0)},
    {Str(u"2147483647"), VT_I4, Num(2147483647.0)},
    {Str(u"2147483648"), VT_I4, Fails(DISP_E_OVERFLOW)},
    {Str(u"-2147483649"), VT_I4, Fails(DISP_E_OVERFLOW)},
    {Str(u"2.5"), VT_I4, Num(2)},
    {Str(u"3.5"), VT_I4, Num(4)},
    {Str(u"-2.5"), VT_I4, Num(-2)},
    {Str(u"2.51"), VT_I4, Num(3)},
    {Str(u"1e3"), VT_I4, Num(1000)},
    {Str(u"0012"), VT_I4, Num(12)},
    {Str(u""), VT_I4, Fails(DISP_E_TYPEMISMATCH)},
    {Str(u"   "), VT_I4, Fails(DISP_E_TYPEMISMATCH)},
    {Str(u"12abc"), VT_I4, Fails(DISP_E_TYPEMISMATCH)},
    {Str(u"1 2"), VT_I4, Fails(DISP_E_TYPEMISMATCH)},
    {Str(u"1,5"), VT_I4, Fails(DISP_E_TYPEMISMATCH)},
    {Str(u"0x10"), VT_I4, Fails(DISP_E_TYPEMISMATCH)},
    {Str(u"--1"), VT_I4, Fails(DISP_E_TYPEMISMATCH)},
    {Str(u"True"), VT_I4, Fails(DISP_E_TYPEMISMATCH)},
    {Str(u"\uff11"), VT_I4, Fails(DISP_E_TYPEMISMATCH)},  // a full-width digit
    {Source{VT_BSTR, 0, {}, true}, VT_I4, Fails(DISP_E_TYPEMISMATCH)},
    {Str(u"32767"), VT_I2, Num(32767)},
    {Str(u"32768"), VT_I2, Fails(DISP_E_OVERFLOW)},
    {Str(u"32767.5"), VT_I2, Fails(DISP_E_OVERFLOW)},
    {Str(u"-32768.5"), VT_I2, Num(-32768)},
    {Str(u"-32769"), VT_I2, Fails(DISP_E_OVERFLOW)},
    {Str(u"255"), VT_UI1, Num(255)},
    {Str(u"256"), VT_UI1, Fails(DISP_E_OVERFLOW)},
    {Str(u"-1"), VT_UI1, Fails(DISP_E_OVERFLOW)},
    {Str(u"-0.4"), VT_UI4, Num(0)},
    {Str(u"9223372036854775807"), VT_I8, Num(9223372036854775807.0)},
    {Str(u"9223372036854775808"), VT_I8, Fails(DISP_E_OVERFLOW)},
    {Str(u"-9223372036854775809"), VT_I8, Fails(DISP_E_OVERFLOW)},
    {Str(u"18446744073709551616"), VT_UI8, Fails(DISP_E_OVERFLOW)},
    {Str(u"1.5"), VT_R8, Num(1.5)},
    {Str(u"-0.25e-2"), VT_R8, Num(-0.0025)},
    {Str(u".5"), VT_R8, Num(0.5)},
    {Str(u"5."), VT_R8, Num(5)},
    {Str(u"1E+300"), VT_R8, Num(1e300)},
    {Str(u"123456789012345678901234567890"), VT_R8, Num(123456789012345678901234567890.0)},
    {Str(u"1e400"), VT_R8, Fails(DISP_E_OVERFLOW)},
    {Str(u"-1e400"), VT_R8, Fails(DISP_E_OVERFLOW)},
    {Str(u"1e-400"), VT_R8, Num(0)},
    {Str(u"0.0000001e-400"), VT_R8, Num(0)},
    {Str(u"."), VT_R8, Fails(DISP_E_TYPEMISMATCH)},
    {Str(u"1e"), VT_R8, Fails(DISP_E_TYPEMISMATCH)},
    {Str(u"e5"), VT_R8, Fails(DISP_E_TYPEMISMATCH)},
    {Str(u"inf"), VT_R8, Fails(DISP_E_TYPEMISMATCH)},
    {Str(u"nan"), VT_R8, Fails(DISP_E_TYPEMISMATCH)},
    {Str(u"1.5.2"), VT_R8, Fails(DISP_E_TYPEMISMATCH)},
    {Str(u"1e39"), VT_R4, Fails(DISP_E_OVERFLOW)},
    {Str(u"0.5"), VT_R4, Num(0.5)},
};

// Text rounds half to even like reals do: "2.5" gives 2, "3.5" gives 4. "32767.5" overflows VT_I2
// because it rounds to 32768, while "-32768.5" rounds to -32768 and fits. "1e-400" underflows to 0
// rather than failing.
TEST(VariantChangeType, TextToNumbers) { RunConversions(kTextToNumber, std::size(kTextToNumber)); }

// Text and numbers to VT_BOOL.
const ConversionCase kToBool[] = {
    {Str(u"True"), VT_BOOL, Num(VARIANT_TRUE)},
    {Str(u" tRUE "), VT_BOOL, Num(VARIANT_TRUE)},
    {Str(u"FALSE"), VT_BOOL, Num(VARIANT_FALSE)},
    {Str(u"0"), VT_BOOL, Num(VARIANT_FALSE)},
    {Str(u"0.0"), VT_BOOL, Num(VARIANT_FALSE)},
    {Str(u"2"), VT_BOOL, Num(VARIANT_TRUE)},
    {Str(u"-1"), VT_BOOL, Num(VARIANT_TRUE)},
    {Str(u"0.1"), VT_BOOL, Num(VARIANT_TRUE)},
    {Str(u"yes"), VT_BOOL, Fails(DISP_E_TYPEMISMATCH)},
    {Str(u"Truee"), VT_BOOL, Fails(DISP_E_TYPEMISMATCH)},
    {Str(u""), VT_BOOL, Fails(DISP_E_TYPEMISMATCH)},
    {Of(VT_I2, 0), VT_BOOL, Num(VARIANT_FALSE)},
    {Of(VT_I2, -1), VT_BOOL, Num(VARIANT_TRUE)},
    {Of(VT_I4, 5), VT_BOOL, Num(VARIANT_TRUE)},
    {Of(VT_R8, 0.0), VT_BOOL, Num(VARIANT_FALSE)},
    {Of(VT_R8, -0.5), VT_BOOL, Num(VARIANT_TRUE)},
    {Of(VT_UI8, 1), VT_BOOL, Num(VARIANT_TRUE)},
    {Of(VT_EMPTY, 0), VT_BOOL, Num(VARIANT_FALSE)},
    {Of(VT_NULL, 0), VT_BOOL, Fails(DISP_E_TYPEMISMATCH)},
};

// Words are matched ignoring case and surrounding blanks, and numeric text is true when non-zero.
// VT_EMPTY converts to false, while VT_NULL is a type mismatch.
TEST(VariantChangeType, ToBool) { RunConversions(kToBool, std::size(kToBool)); }

// Between numeric types: range checks, reals rounded half to even.
const ConversionCase kBetweenNumbers[] = {
    {Of(VT_R8, 2.5), VT_I4, Num(2)},
    {Of(VT_R8, 3.5), VT_I4, Num(4)},
    {Of(VT_R8, -0.5), VT_I4, Num(0)},
    {Of(VT_R8, -1.5), VT_I4, Num(-2)},
    {Of(VT_R8, -2.5), VT_I4, Num(-2)},
    {Of(VT_R8, 0.49999999999999994), VT_I4, Num(0)},
    {Of(VT_R8, 2147483647.4), VT_I4, Num(2147483647.0)},
    {Of(VT_R8, 2147483647.5), VT_I4, Fails(DISP_E_OVERFLOW)},
    {Of(VT_R8, -2147483648.5), VT_I4, Num(-2147483648.0)},
    {Of(VT_R8, -2147483649.0), VT_I4, Fails(DISP_E_OVERFLOW)},
    {Of(VT_R8, std::nan("")), VT_I4, Fails(DISP_E_OVERFLOW)},
    {Of(VT_R8, std::numeric_limits<double>::infinity()), VT_I4, Fails(DISP_E_OVERFLOW)},
    {Of(VT_R8, 32767.49), VT_I2, Num(32767)},
    {Of(VT_R8, 9223372036854775807.0), VT_I8, Fails(DISP_E_OVERFLOW)},  // the double is 2^63
    {Of(VT_R8, -9223372036854775808.0), VT_I8, Num(-9223372036854775808.0)},
    {Of(VT_R8, 255.5), VT_UI1, Fails(DISP_E_OVERFLOW)},
    {Of(VT_R8, 254.5), VT_UI1, Num(254)},
    {Of(VT_R4, 1.5), VT_I2, Num(2)},
    {Of(VT_R8, 1e39), VT_R4, Fails(DISP_E_OVERFLOW)},
    {Of(VT_R8, 1.5), VT_R4, Num(1.5)},
    {Of(VT_R4, 0.1), VT_R8, Num(static_cast<double>(0.1f))},
    {Of(VT_I4, 40000), VT_I2, Fails(DISP_E_OVERFLOW)},
    {Of(VT_I4, -5), VT_I2, Num(-5)},
    {Of(VT_I4, -1), VT_UI2, Fails(DISP_E_OVERFLOW)},
    {Of(VT_I4, -128), VT_I1, Num(-128)},
    {Of(VT_I4, 128), VT_I1, Fails(DISP_E_OVERFLOW)},
    {Of(VT_UI4, 4294967295.0), VT_I4, Fails(DISP_E_OVERFLOW)},
    {Of(VT_UI4, 4294967295.0), VT_I8, Num(4294967295.0)},
    {Of(VT_I8, -1), VT_UI8, Fails(DISP_E_OVERFLOW)},
    {Of(VT_I2, 7), VT_R8, Num(7)},
    {Of(VT_UI1, 200), VT_I2, Num(200)},
    {Of(VT_I4, 12), VT_INT, Num(12)},
    {Of(VT_I4, -12), VT_UINT, Fails(DISP_E_OVERFLOW)},
    // VARIANT_TRUE is -1; into unsigned types it keeps its bits, as the platform does.
    {Of(VT_BOOL, 1), VT_I4, Num(-1)},
    {Of(VT_BOOL, 1), VT_R8, Num(-1)},
    {Of(VT_BOOL, 0), VT_I2, Num(0)},
    {Of(VT_BOOL, 1), VT_UI1, Num(255)},
    {Of(VT_BOOL, 1), VT_UI2, Num(65535)},
    {Of(VT_EMPTY, 0), VT_I4, Num(0)},
    {Of(VT_EMPTY, 0), VT_R8, Num(0)},
    {Of(VT_NULL, 0), VT_I4, Fails(DISP_E_TYPEMISMATCH)},
    {Of(VT_ERROR, 5), VT_I4, Fails(DISP_E_TYPEMISMATCH)},
};

// 2147483647.5 rounds to the even 2147483648 and overflows, but -2147483648.5 rounds to
// -2147483648 and fits. NaN and infinity report overflow rather than a mismatch. VARIANT_TRUE into
// VT_UI1 gives 255, the low bits of -1.
TEST(VariantChangeType, BetweenNumbers) { RunConversions(kBetweenNumbers, std::size(kBetweenNumbers)); }

// Numbers and booleans to text.
const ConversionCase kToText[] = {
    {Of(VT_I4, -42), VT_BSTR, Text(u"-42")},
    {Of(VT_I2, 0), VT_BSTR, Text(u"0")},
    {Of(VT_I1, -5), VT_BSTR, Text(u"-5")},
    {Of(VT_UI1, 255), VT_BSTR, Text(u"255")},
    {Of(VT_UI4, 4294967295.0), VT_BSTR, Text(u"4294967295")},
    {Of(VT_I8, -9223372036854775808.0), VT_BSTR, Text(u"-9223372036854775808")},
    {Of(VT_R8, 1.5), VT_BSTR, Text(u"1.5")},
    {Of(VT_R8, 0.1), VT_BSTR, Text(u"0.1")},
    {Of(VT_R8, 100.0), VT_BSTR, Text(u"100")},
    {Of(VT_R8, -2.0 / 3.0), VT_BSTR, Text(u"-0.666666666666667")},
    {Of(VT_R8, 123456789012345.0), VT_BSTR, Text(u"123456789012345")},
    {Of(VT_R8, 1e15), VT_BSTR, Text(u"1E+15")},
    {Of(VT_R8, 0.0001), VT_BSTR, Text(u"0.0001")},
    {Of(VT_R8, 1e-5), VT_BSTR, Text(u"1E-05")},
    {Of(VT_R8, -2.5e-7), VT_BSTR, Text(u"-2.5E-07")},
    {Of(VT_R8, 1e300), VT_BSTR, Text(u"1E+300")},
    {Of(VT_R8, 0.0), VT_BSTR, Text(u"0")},
    {Of(VT_R4, 0.1), VT_BSTR, Text(u"0.1")},
    {Of(VT_R4, 1.0 / 3.0), VT_BSTR, Text(u"0.3333333")},
    {Of(VT_BOOL, 1), VT_BSTR, Text(u"-1")},
    {Of(VT_BOOL, 0), VT_BSTR, Text(u"0")},
    {Of(VT_BOOL, 1), VT_BSTR, Text(u"True"), VARIANT_ALPHABOOL},
    {Of(VT_BOOL, 0), VT_BSTR, Text(u"False"), VARIANT_ALPHABOOL},
    {Of(VT_EMPTY, 0), VT_BSTR, Text(u"")},
    {Of(VT_NULL, 0), VT_BSTR, Fails(DISP_E_TYPEMISMATCH)},
    {Of(VT_ERROR, 0), VT_BSTR, Fails(DISP_E_TYPEMISMATCH)},
    {Str(u" kept as is "), VT_BSTR, Text(u" kept as is ")},
};

// Doubles keep at most 15 significant digits and switch to exponent form at 1E+15 and below
// 0.0001; for example 1e-5 gives "1E-05". Floats keep 7 digits, so 1/3 gives "0.3333333". Booleans
// become "-1" and "0" unless VARIANT_ALPHABOOL is passed.
TEST(VariantChangeType, ToText) { RunConversions(kToText, std::size(kToText)); }

// Targets that are not conversions at all.
const ConversionCase kRefused[] = {
    {Of(VT_I4, 1), VARTYPE{VT_ARRAY | VT_I4}, Fails(DISP_E_TYPEMISMATCH)},
    {Of(VT_I4, 1), VARTYPE{VT_BYREF | VT_I4}, Fails(DISP_E_BADVARTYPE)},
    {Of(VT_I4, 1), VARTYPE{0x0FFF}, Fails(DISP_E_BADVARTYPE)},
    {Of(VT_I4, 1), VARTYPE{VT_VARIANT}, Fails(DISP_E_BADVARTYPE)},
    {Of(VT_I4, 1), VARTYPE{VT_CY}, Fails(DISP_E_BADVARTYPE)},
    {Of(VT_I4, 1), VARTYPE{VT_NULL}, Fails(DISP_E_TYPEMISMATCH)},
    {Of(VT_I4, 1), VARTYPE{VT_UNKNOWN}, Fails(DISP_E_TYPEMISMATCH)},
    {Str(u"1"), VARTYPE{VT_ERROR}, Fails(DISP_E_TYPEMISMATCH)},
};

// By-reference targets, VT_VARIANT, VT_CY and the unnamed value give DISP_E_BADVARTYPE. An array,
// VT_NULL or VT_UNKNOWN from an integer, and VT_ERROR from text, give DISP_E_TYPEMISMATCH instead.
TEST(VariantChangeType, RefusedTargets) { RunConversions(kRefused, std::size(kRefused)); }

// Reals against an independent renderer: "%.15G" in the C locale, with the
// exponent written with at least two digits as the C library does.
TEST(VariantChangeType, RealsRenderLikeFifteenDigitG) {
  // snprintf's output depends on LC_NUMERIC, so the reference is valid only in the C locale.
  // CommaLocale's TearDown restores it for this test.
  ASSERT_STREQ(std::setlocale(LC_NUMERIC, nullptr), "C");
  // 9999999999999999.0 is stored as 1e16, whose exponent reaches the precision of 15, so it
  // renders as "1E+16". By contrast, 999999999999999.0 stays in plain digits.
  double values[] = {1.0, -1.0, 0.5, 3.141592653589793, 2.718281828459045e10, 6.02214076e23, 1.602176634e-19,
                     999999999999999.0, 9999999999999999.0, 0.000123456789, 1.0 / 7.0, 5e-7, 1e100, -7.25e-300};
  for (double d : values) {
    char expected[64];
    std::snprintf(expected, sizeof expected, "%.15G", d);
    Var src;
    src.vt = VT_R8;
    src.dblVal = d;
    Var dst;
    ASSERT_EQ(VariantChangeType(&dst, &src, 0, VT_BSTR), S_OK);
    EXPECT_EQ(BstrToAnsi(dst.bstrVal), expected) << d;
  }
}

TEST(VariantChangeType, InPlaceConversionFreesTheSource) {
  // v is a raw VARIANT, so converting it in place must itself free the " 12 " string it replaces.
  VARIANT v = MakeBstr(u" 12 ");
  ASSERT_EQ(VariantChangeType(&v, &v, 0, VT_I4), S_OK);  // the text is freed
  EXPECT_EQ(v.vt, VT_I4);
  EXPECT_EQ(v.lVal, 12);
  ASSERT_EQ(VariantChangeType(&v, &v, 0, VT_BSTR), S_OK);
  EXPECT_EQ(ViewOf(v.bstrVal), u"12");
  // A failed conversion leaves the VARIANT as it was.
  EXPECT_EQ(VariantChangeType(&v, &v, 0, VT_UNKNOWN), DISP_E_TYPEMISMATCH);
  EXPECT_EQ(v.vt, VT_BSTR);
  EXPECT_EQ(ViewOf(v.bstrVal), u"12");
  // Converting to the type it already has still succeeds and keeps the text.
  ASSERT_EQ(VariantChangeType(&v, &v, 0, VT_BSTR), S_OK);  // to its own type
  EXPECT_EQ(ViewOf(v.bstrVal), u"12");
  // This frees the "12" string produced by the conversion back to text.
  EXPECT_EQ(VariantClear(&v), S_OK);
}

TEST(VariantChangeType, DestinationIsClearedOnSuccess) {
  // dst is a raw VARIANT, so only the conversion frees "old". The sanitizer build would report it
  // otherwise.
  VARIANT dst = MakeBstr(u"old");
  Var src;
  src.vt = VT_I2;
  src.iVal = 3;
  ASSERT_EQ(VariantChangeType(&dst, &src, 0, VT_R8), S_OK);  // "old" is freed
  EXPECT_EQ(dst.vt, VT_R8);
  EXPECT_EQ(dst.dblVal, 3.0);
  // Null destination and null source are both rejected with E_INVALIDARG.
  EXPECT_EQ(VariantChangeType(nullptr, &src, 0, VT_I4), E_INVALIDARG);
  EXPECT_EQ(VariantChangeType(&dst, nullptr, 0, VT_I4), E_INVALIDARG);
}

TEST(VariantChangeType, ByReferenceSourcesAreReadThrough) {
  LONG number = 7;
  Var ref;
  ref.vt = VT_BYREF | VT_I4;
  ref.plVal = &number;
  Var text;
  ASSERT_EQ(VariantChangeType(&text, &ref, 0, VT_BSTR), S_OK);
  EXPECT_EQ(ViewOf(text.bstrVal), u"7");

  VARIANT inner = MakeBstr(u"2.5");
  Var outer;
  outer.vt = VT_BYREF | VT_VARIANT;
  // VT_BYREF | VT_VARIANT is followed to the inner BSTR. The inner VARIANT stays owned by the test
  // and is cleared below, since clearing outer leaves its target alone.
  outer.pvarVal = &inner;
  Var real;
  ASSERT_EQ(VariantChangeType(&real, &outer, 0, VT_R8), S_OK);
  EXPECT_EQ(real.dblVal, 2.5);
  EXPECT_EQ(ViewOf(inner.bstrVal), u"2.5");  // the referenced value is untouched
  VariantClear(&inner);

  Var dangling;
  dangling.vt = VT_BYREF | VT_I4;
  dangling.plVal = nullptr;
  Var out;
  // A by-reference source with a null pointer is rejected with E_INVALIDARG instead of being read.
  EXPECT_EQ(VariantChangeType(&out, &dangling, 0, VT_I4), E_INVALIDARG);
}

TEST(VariantChangeType, DispatchSourcesUseTheirValueProperty) {
  FakeDispatch obj(42);
  {
    Var src;
    src.vt = VT_DISPATCH;
    src.pdispVal = &obj;
    obj.AddRef();
    Var text;
    // The text comes from Invoke on DISPID 0, which returns 42 as VT_I4 and is then written as
    // "42".
    ASSERT_EQ(VariantChangeType(&text, &src, 0, VT_BSTR), S_OK);
    EXPECT_EQ(ViewOf(text.bstrVal), u"42");
    Var none;
    // VARIANT_NOVALUEPROP forbids the property fetch, so an object cannot become a number.
    EXPECT_EQ(VariantChangeType(&none, &src, VARIANT_NOVALUEPROP, VT_I4), DISP_E_TYPEMISMATCH);
    Var unknown;
    ASSERT_EQ(VariantChangeType(&unknown, &src, 0, VT_UNKNOWN), S_OK);
    EXPECT_EQ(unknown.punkVal, static_cast<IUnknown*>(&obj));
    // The count is 3: the creator, src, and the reference handed out for unknown.
    EXPECT_EQ(obj.refs, 3u);
  }
  // Every Var in the block released its reference on destruction, leaving only the creator's.
  EXPECT_EQ(obj.refs, 1u);
}

// Text conversions do not depend on the process locale.
class CommaLocale : public ::testing::Test {
 protected:
  void SetUp() override {
    // Each name is tried in turn until one is installed and uses ',' as its decimal point. LC_ALL
    // stays set to that locale for the test.
    for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "de_DE", "fr_FR.UTF-8", "fr_FR.utf8", "nl_NL.UTF-8"}) {
      if (std::setlocale(LC_ALL, name) && std::localeconv()->decimal_point[0] == ',') return;
    }
    std::setlocale(LC_ALL, "C");
    // Before skipping, the C locale is restored so that a partly set locale cannot leak into later
    // tests.
    GTEST_SKIP() << "no locale with a decimal comma is installed";
  }
  // Restoring C keeps later tests, such as the "%.15G" comparison that asserts the C locale,
  // independent of this fixture.
  void TearDown() override { std::setlocale(LC_ALL, "C"); }
};

TEST_F(CommaLocale, TextIsStillParsedAndWrittenWithAPoint) {
  const ConversionCase cases[] = {
      {Str(u"1.5"), VT_R8, Num(1.5)},
      {Str(u"1,5"), VT_R8, Fails(DISP_E_TYPEMISMATCH)},
      {Str(u"2.5"), VT_I4, Num(2)},
      {Str(u"1,000"), VT_I4, Fails(DISP_E_TYPEMISMATCH)},
      {Of(VT_R8, 1.5), VT_BSTR, Text(u"1.5")},
      {Of(VT_R8, -2.5e-7), VT_BSTR, Text(u"-2.5E-07")},
      {Of(VT_R4, 0.25), VT_BSTR, Text(u"0.25")},
  };
  RunConversions(cases, std::size(cases));
}

// ---------------------------------------------------------------- CComVariant
TEST(CComVariant, ConstructsFromScalarsAndText) {
  // Each case owns its CComVariant, so any BSTR or reference it holds is freed when the array goes
  // out of scope.
  struct Case {
    CComVariant v;
    VARTYPE vt;
    double number;
  } cases[] = {
      {CComVariant(static_cast<LONG>(-3)), VT_I4, -3},
      {CComVariant(static_cast<SHORT>(-2)), VT_I2, -2},
      {CComVariant(static_cast<BYTE>(200)), VT_UI1, 200},
      {CComVariant(static_cast<USHORT>(60000)), VT_UI2, 60000},
      {CComVariant(static_cast<ULONG>(4000000000u)), VT_UI4, 4000000000.0},
      {CComVariant(static_cast<LONGLONG>(-5)), VT_I8, -5},
      {CComVariant(static_cast<ULONGLONG>(6)), VT_UI8, 6},
      {CComVariant(1.5f), VT_R4, 1.5},
      {CComVariant(2.25), VT_R8, 2.25},
      {CComVariant(true), VT_BOOL, VARIANT_TRUE},
      {CComVariant(false), VT_BOOL, VARIANT_FALSE},
      {zv::BoolVariant(VARIANT_TRUE), VT_BOOL, VARIANT_TRUE},
      {zv::BoolVariant(1), VT_BOOL, VARIANT_TRUE},
      {zv::BoolVariant(VARIANT_FALSE), VT_BOOL, VARIANT_FALSE},
      {CComVariant(static_cast<CHAR>(-1)), VT_I1, -1},
      {CComVariant(7, VT_INT), VT_INT, 7},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.v.vt, c.vt);
    EXPECT_EQ(NumberIn(c.v), c.number) << c.vt;
  }
  // With VT_ERROR the LONG is stored in scode rather than lVal.
  const CComVariant err(static_cast<LONG>(E_FAIL), VT_ERROR);
  EXPECT_EQ(err.vt, VT_ERROR);
  EXPECT_EQ(err.scode, E_FAIL);

  CComVariant wide(u"wide");
  EXPECT_EQ(wide.vt, VT_BSTR);
  EXPECT_EQ(ViewOf(wide.bstrVal), u"wide");
  CComVariant ansi("caf\xe9");
  EXPECT_EQ(ViewOf(ansi.bstrVal), u"caf\u00e9");
  // The temporary CComBSTR is freed at the end of the statement, so the variant must hold its own
  // copy.
  CComVariant fromBstr(CComBSTR(u"b"));
  EXPECT_EQ(ViewOf(fromBstr.bstrVal), u"b");
}

TEST(CComVariant, CopiesAssignmentsAndInterfaces) {
  CComVariant a(u"text");
  CComVariant b(a);
  // Copy construction duplicates the BSTR instead of sharing it.
  EXPECT_NE(a.bstrVal, b.bstrVal);
  EXPECT_EQ(ViewOf(b.bstrVal), u"text");
  b = 5;  // the copy is freed
  EXPECT_EQ(b.vt, VT_I4);
  b = a;
  EXPECT_EQ(ViewOf(b.bstrVal), u"text");
  // Self-assignment must not free the string before copying it.
  b = b;
  EXPECT_EQ(ViewOf(b.bstrVal), u"text");
  // Assigning from its own bstrVal must copy the text before freeing the old string, or it would
  // read freed memory.
  b = b.bstrVal;  // from its own string
  EXPECT_EQ(ViewOf(b.bstrVal), u"text");
  b = 2.5;
  EXPECT_EQ(b.vt, VT_R8);
  b = true;
  EXPECT_EQ(b.vt, VT_BOOL);

  CComVariant moved(std::move(a));
  EXPECT_EQ(moved.vt, VT_BSTR);
  // Moving leaves the source VT_EMPTY, so its destructor frees nothing.
  EXPECT_EQ(a.vt, VT_EMPTY);  // NOLINT(bugprone-use-after-move)

  FakeDispatch obj;
  {
    CComVariant d(static_cast<IDispatch*>(&obj));
    // Constructing from an interface pointer adds a reference, giving 2; the VT_UNKNOWN variant
    // below adds a third.
    EXPECT_EQ(obj.refs, 2u);
    CComVariant u(static_cast<IUnknown*>(&obj));
    EXPECT_EQ(u.vt, VT_UNKNOWN);
    EXPECT_EQ(obj.refs, 3u);
  }
  EXPECT_EQ(obj.refs, 1u);
}

TEST(CComVariant, AttachDetachCopyChangeType) {
  VARIANT raw = MakeBstr(u"12");
  CComVariant v;
  // Attach takes over the BSTR and empties raw, so raw needs no clear of its own.
  ASSERT_EQ(v.Attach(&raw), S_OK);
  EXPECT_EQ(raw.vt, VT_EMPTY);
  EXPECT_EQ(v.ChangeType(VT_I4), S_OK);
  EXPECT_EQ(v.lVal, 12);

  CComVariant text(u"3.5");
  // With a source argument, ChangeType converts text into v and leaves text unchanged.
  EXPECT_EQ(v.ChangeType(VT_R8, &text), S_OK);
  EXPECT_EQ(v.dblVal, 3.5);
  EXPECT_EQ(v.ChangeType(VT_I2, &text), S_OK);
  // "3.5" rounds half to even to 4 in VT_I2.
  EXPECT_EQ(v.iVal, 4);
  // A failed conversion in place leaves the text as it was.
  EXPECT_EQ(text.ChangeType(VT_UNKNOWN), DISP_E_TYPEMISMATCH);
  EXPECT_EQ(text.vt, VT_BSTR);

  ASSERT_EQ(v.Copy(&text), S_OK);
  EXPECT_EQ(ViewOf(v.bstrVal), u"3.5");

  VARIANT out = MakeBstr(u"freed by Detach");
  // Detach clears out first, which frees its "freed by Detach" string. It then moves v's value
  // into out and leaves v empty.
  ASSERT_EQ(v.Detach(&out), S_OK);
  EXPECT_EQ(v.vt, VT_EMPTY);
  EXPECT_EQ(ViewOf(out.bstrVal), u"3.5");
  VariantClear(&out);
  EXPECT_EQ(v.Attach(nullptr), E_INVALIDARG);
  // Attach reports a null argument as E_INVALIDARG and Detach as E_POINTER.
  EXPECT_EQ(v.Detach(nullptr), E_POINTER);
}

TEST(CComVariant, FailedCopyRaisesWithTheCode) {
  VARIANT bad;
  VariantInit(&bad);
  bad.vt = 0x0FFF;
  try {
    // Copying a VARIANT of an invalid type throws a CAtlException carrying DISP_E_BADVARTYPE.
    CComVariant v(bad);
    ADD_FAILURE() << "no exception";
  } catch (const CAtlException& e) {
    EXPECT_EQ(static_cast<HRESULT>(e), DISP_E_BADVARTYPE);
  }
  CComVariant target(u"kept?");
  // Failed assignment throws as well. It leaves target holding VT_ERROR with the failure code, not
  // its old text.
  EXPECT_THROW(target = bad, CAtlException);
  EXPECT_EQ(target.vt, VT_ERROR);
  EXPECT_EQ(target.scode, DISP_E_BADVARTYPE);
}

TEST(CComVariant, HoldsACopyOfAnArray) {
  SAFEARRAY* psa = SafeArrayCreateVector(VT_R8, 0, 3);
  ASSERT_NE(psa, nullptr);
  // Constructing from a SAFEARRAY copies it, so the original can be destroyed while v's copy stays
  // valid.
  CComVariant v(psa);
  EXPECT_EQ(v.vt, VT_ARRAY | VT_R8);
  EXPECT_NE(v.parray, psa);
  EXPECT_EQ(SafeArrayDestroy(psa), S_OK);
  LONG ub = 0;
  EXPECT_EQ(SafeArrayGetUBound(v.parray, 1, &ub), S_OK);
  // Three elements with lower bound 0 give an upper bound of 2.
  EXPECT_EQ(ub, 2);
}

}  // namespace
