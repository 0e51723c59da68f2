// The start of every stand-in of the VISA library: a table of entry points
// each of which fails the test when the session calls it, and the recording
// stand-in that opens a resource manager and an instrument session. A
// stand-in then sets the entry points its tests expect the session to use.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "io/VisaApi.h"

namespace zv::test {

namespace detail {

template <class F>
struct RefusedVisaCall;
template <class... Args>
struct RefusedVisaCall<ViStatus (*)(Args...)> {
  static ViStatus Call(Args...) {
    ADD_FAILURE() << "a VISA entry point the session should not use was called";
    return VI_ERROR_NSUP_OPER;
  }
};

}  // namespace detail

inline zv::VisaApi RefusingVisaApi() {
  zv::VisaApi api;
#define ZV_REFUSE(name) api.name = &detail::RefusedVisaCall<decltype(api.name)>::Call;
  ZV_VISA_API_FUNCTIONS(ZV_REFUSE)
#undef ZV_REFUSE
  return api;
}

inline std::string Hex(ViUInt64 value) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%llX", static_cast<unsigned long long>(value));
  return text;
}

// The description a recording stand-in gives of a status.
inline std::string DescriptionOf(ViStatus status) {
  return "<description of " + Hex(static_cast<ViUInt32>(status)) + ">";
}

// A stand-in of the VISA library that records every call as text in `calls`.
// Its resource manager is 101 and its instrument session 201; the derived
// stand-in adds the entry points of its tests to OpenCloseApi(). The stand-in
// constructed last is the active one, A(), that the entry points lead to.
template <class Derived>
class RecordingVisaBase {
 public:
  RecordingVisaBase() { active_ = static_cast<Derived*>(this); }
  ~RecordingVisaBase() { active_ = nullptr; }
  RecordingVisaBase(const RecordingVisaBase&) = delete;
  RecordingVisaBase& operator=(const RecordingVisaBase&) = delete;

  std::vector<std::string> calls;

 protected:
  // RefusingVisaApi with the resource manager, open, close and the status
  // description, which always succeed.
  static zv::VisaApi OpenCloseApi() {
    zv::VisaApi api = RefusingVisaApi();
    api.viOpenDefaultRM = [](ViPSession rm) {
      A().Record("viOpenDefaultRM()");
      *rm = 101;
      return VI_SUCCESS;
    };
    api.viOpen = [](ViSession rm, ViConstRsrc name, ViAccessMode, ViUInt32, ViPSession vi) {
      A().Record("viOpen(" + std::to_string(rm) + "," + name + ")");
      *vi = 201;
      return VI_SUCCESS;
    };
    api.viClose = [](ViObject vi) {
      A().Record("viClose(" + std::to_string(vi) + ")");
      return VI_SUCCESS;
    };
    api.viStatusDesc = [](ViObject, ViStatus status, ViChar desc[]) {
      const std::string text = DescriptionOf(status);
      std::memcpy(desc, text.c_str(), text.size() + 1);
      return VI_SUCCESS;
    };
    return api;
  }

  static Derived& A() { return *active_; }
  void Record(std::string call) { calls.push_back(std::move(call)); }

 private:
  static inline Derived* active_ = nullptr;
};

}  // namespace zv::test
