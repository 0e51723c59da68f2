// CTimeoutScope: gives one operation its own I/O time-out. A requested
// time-out of -1 (infinite) or more is set for the life of the scope and the
// previous value is put back when the scope ends, on every path out of the
// operation (returns, failures, exceptions). A request of -2 or below keeps
// the session's time-out and costs nothing, so nested operations pass -2 and
// run under whatever the outer operation set.
//
// When the current time-out cannot be read nothing is set and nothing is
// restored; failures of setting or restoring are ignored (the operation's own
// result is what the caller sees).
#pragma once

#include "io/IIoSession.h"

class CTimeoutScope {
 public:
  // The value that means "keep the session's time-out".
  static constexpr LONG kKeep = -2;

  CTimeoutScope(IIoSession& session, LONG timeout) : m_session(session) {
    if (timeout > kKeep) {
      if (SUCCEEDED(m_session.GetTimeout(&m_saved))) {
        m_restore = true;
        m_session.SetTimeout(timeout);
      }
    }
  }

  ~CTimeoutScope() {
    if (!m_restore) return;
    try {
      m_session.SetTimeout(m_saved);
    } catch (...) {
      // A failed restore is ignored, also when it throws.
    }
  }

  CTimeoutScope(const CTimeoutScope&) = delete;
  CTimeoutScope& operator=(const CTimeoutScope&) = delete;

  // Whether the scope will put a saved time-out back.
  bool WillRestore() const noexcept { return m_restore; }

 private:
  IIoSession& m_session;
  LONG m_saved = kKeep;
  bool m_restore = false;
};
