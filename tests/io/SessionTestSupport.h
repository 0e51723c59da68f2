// Stand-ins for what an I/O session is opened with: the status poller, which
// never polls (NoPoll) or counts its polls (CountingPoller), and an enum
// formatter that knows no enums (NoEnums).
#pragma once

#include <functional>

#include "core/CallContext.h"
#include "core/IEnumFormatter.h"
#include "platform/CString.h"
#include "platform/ComTypes.h"

namespace zv::test {

class NoPoll : public IInstrErrorPoller {
 public:
  HRESULT PollInstrumentStatus() override { return S_OK; }
};

// Counts the polls, answers each with `result` and runs `onPoll`, when set,
// on each.
class CountingPoller : public IInstrErrorPoller {
 public:
  HRESULT PollInstrumentStatus() override {
    ++polls;
    if (onPoll) onPoll();
    return result;
  }
  int polls = 0;
  HRESULT result = S_OK;
  std::function<void()> onPoll;
};

class NoEnums : public IEnumFormatter {
 public:
  HRESULT FormatEnum(const CString&, LONG, CString&) override { return E_NOTIMPL; }
  HRESULT ParseEnum(const CString&, const CString&, LONG*) override { return E_NOTIMPL; }
  LONG GetMaxEnumLength(const CString&) override { return 0; }
};

}  // namespace zv::test
