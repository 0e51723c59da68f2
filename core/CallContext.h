// The two small interfaces that every node carries besides IUnknown: the
// instrument status poll that the I/O session runs after an operation, and
// the record of the COM call in progress. Neither derives from IUnknown nor
// is reference counted; a node that implements them lives as long as the
// objects that call them.
#pragma once

#include "platform/ComTypes.h"

class CMethodInfo;

// Checks the instrument's status after an I/O operation; handed to the I/O
// session when it is opened.
class IInstrErrorPoller {
 public:
  // Asks the instrument for its status and returns the failure it shows, or
  // S_OK; uses only transfers that do not poll themselves.
  virtual HRESULT PollInstrumentStatus() = 0;

 protected:
  ~IInstrErrorPoller() = default;
};

// Answers the method record of the COM call in progress, which names the
// interface and method that error reports and enum look-ups refer to.
class ICallContextProvider {
 public:
  // The record of the innermost call in progress; throws CAtlException(E_FAIL)
  // when no call is in progress.
  virtual const CMethodInfo* GetCurrentCallContext() = 0;

 protected:
  ~ICallContextProvider() = default;
};
