#include "platform/IviSession.h"

#include <condition_variable>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <unordered_map>

namespace {

// ---------------------------------------------------------------- error record
int Severity(ViStatus code) { return code < 0 ? 2 : (code > 0 ? 1 : 0); }

struct ErrorRecord {
  ViStatus code = VI_SUCCESS;
  std::string description;

  // Applies the severity rule (see the header). May throw std::bad_alloc,
  // leaving the record as it was.
  void Set(ViStatus newCode, ViConstString text) {
    if (Severity(newCode) > Severity(code)) {
      std::string copy = text ? text : "";
      description.swap(copy);
      code = newCode;
    } else if (newCode != VI_SUCCESS && newCode == code && description.empty() && text) {
      description = text;
    }
  }

  void Clear() noexcept {
    code = VI_SUCCESS;
    description.clear();
  }
};

// The record of the calling thread, for VI_NULL.
thread_local ErrorRecord t_threadError;

// Copies the record out by the IVI string rule and clears it when the
// description went out; returns the rule's result.
ViStatus ReadRecord(ErrorRecord& record, ViInt32 size, ViStatus* code, ViChar* buffer) {
  *code = record.code;
  const std::size_t needed = record.description.size() + 1;
  if (size == 0 || buffer == nullptr) return static_cast<ViStatus>(needed);
  ViStatus result = VI_SUCCESS;
  std::size_t copied = record.description.size();
  if (size > 0 && static_cast<std::size_t>(size) < needed) {
    copied = static_cast<std::size_t>(size) - 1;
    result = static_cast<ViStatus>(needed);
  }
  std::memcpy(buffer, record.description.data(), copied);
  buffer[copied] = '\0';
  record.Clear();
  return result;
}

// ---------------------------------------------------------------- session lock
// A re-entrant lock that a thread holds from one call to another, so it is
// data (owner and depth) guarded by a mutex rather than a mutex itself: it can
// be abandoned by Dispose while held and a non-owner's release is a plain
// error.
class SessionLock {
 public:
  ViStatus Acquire() {
    const std::thread::id self = std::this_thread::get_id();
    std::unique_lock guard(mutex_);
    if (owner_ != self) {
      released_.wait(guard, [&] { return disposed_ || depth_ == 0; });
      if (disposed_) return IVI_ERROR_INVALID_SESSION_HANDLE;
      owner_ = self;
    }
    ++depth_;
    return VI_SUCCESS;
  }

  ViStatus Release() {
    std::unique_lock guard(mutex_);
    if (depth_ == 0 || owner_ != std::this_thread::get_id()) return VI_ERROR_SESN_NLOCKED;
    if (--depth_ == 0) {
      owner_ = std::thread::id();
      guard.unlock();
      released_.notify_one();
    }
    return VI_SUCCESS;
  }

  // Wakes every waiter; they return IVI_ERROR_INVALID_SESSION_HANDLE.
  void Dispose() {
    {
      std::lock_guard guard(mutex_);
      disposed_ = true;
    }
    released_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable released_;
  std::thread::id owner_;
  std::size_t depth_ = 0;
  bool disposed_ = false;
};

// ---------------------------------------------------------------- session table
struct Session {
  ViAddr dataPtr = VI_NULL;  // guarded by the table's mutex
  ErrorRecord error;         // guarded by the table's mutex
  SessionLock lock;
};

struct SessionTable {
  std::mutex mutex;
  std::unordered_map<ViSession, std::shared_ptr<Session>> sessions;
  ViSession lastHandle = VI_NULL;  // handles count up from 1 and are never reused
};

// Never destroyed, so that a static destructor running at exit may still
// call in.
SessionTable& Table() {
  static SessionTable* table = new SessionTable;
  return *table;
}

// The session of a live handle, or null; the caller holds the table's mutex.
Session* FindLocked(SessionTable& table, ViSession handle) {
  auto it = table.sessions.find(handle);
  return it == table.sessions.end() ? nullptr : it->second.get();
}

// A reference to the session of a live handle (kept alive while the caller
// waits for its lock), or null.
std::shared_ptr<Session> Find(ViSession handle) {
  SessionTable& table = Table();
  std::lock_guard guard(table.mutex);
  auto it = table.sessions.find(handle);
  return it == table.sessions.end() ? nullptr : it->second;
}

bool Holds(const ViBoolean* hasLock) { return *hasLock != VI_FALSE; }

}  // namespace

// ---------------------------------------------------------------- exports
ViStatus IviSession_New(ViSession* Handle) {
  if (Handle == nullptr) return IVI_ERROR_NULL_POINTER;
  try {
    auto session = std::make_shared<Session>();
    SessionTable& table = Table();
    std::lock_guard guard(table.mutex);
    if (table.lastHandle == std::numeric_limits<ViSession>::max()) return IVI_ERROR_CANNOT_RECOVER;
    const ViSession handle = table.lastHandle + 1;
    table.sessions.emplace(handle, std::move(session));
    table.lastHandle = handle;
    *Handle = handle;
    return VI_SUCCESS;
  } catch (const std::bad_alloc&) {
    return IVI_ERROR_OUT_OF_MEMORY;
  }
}

ViStatus IviSession_Dispose(ViSession Handle) {
  std::shared_ptr<Session> session;
  {
    SessionTable& table = Table();
    std::lock_guard guard(table.mutex);
    auto it = table.sessions.find(Handle);
    if (it == table.sessions.end()) return IVI_ERROR_INVALID_SESSION_HANDLE;
    session = std::move(it->second);
    table.sessions.erase(it);
  }
  session->lock.Dispose();
  return VI_SUCCESS;
}

ViStatus IviSession_SetDataPtr(ViSession Handle, ViAddr DataPtr) {
  SessionTable& table = Table();
  std::lock_guard guard(table.mutex);
  Session* session = FindLocked(table, Handle);
  if (session == nullptr) return IVI_ERROR_INVALID_SESSION_HANDLE;
  session->dataPtr = DataPtr;
  return VI_SUCCESS;
}

ViStatus IviSession_GetDataPtr(ViSession Handle, ViAddr* DataPtr) {
  if (DataPtr == nullptr) return IVI_ERROR_NULL_POINTER;
  SessionTable& table = Table();
  std::lock_guard guard(table.mutex);
  Session* session = FindLocked(table, Handle);
  if (session == nullptr) return IVI_ERROR_INVALID_SESSION_HANDLE;
  *DataPtr = session->dataPtr;
  return VI_SUCCESS;
}

ViStatus IviSession_Lock(ViSession Handle, ViBoolean* HasLock) {
  std::shared_ptr<Session> session = Find(Handle);
  if (!session) return IVI_ERROR_INVALID_SESSION_HANDLE;
  if (HasLock && Holds(HasLock)) return VI_SUCCESS;
  const ViStatus status = session->lock.Acquire();
  if (status == VI_SUCCESS && HasLock) *HasLock = VI_TRUE;
  return status;
}

ViStatus IviSession_Unlock(ViSession Handle, ViBoolean* HasLock) {
  std::shared_ptr<Session> session = Find(Handle);
  if (!session) return IVI_ERROR_INVALID_SESSION_HANDLE;
  if (HasLock && !Holds(HasLock)) return VI_SUCCESS;
  const ViStatus status = session->lock.Release();
  if (status == VI_SUCCESS && HasLock) *HasLock = VI_FALSE;
  return status;
}

ViStatus IviSession_SetError(ViSession Handle, ViStatus ErrorCode, ViConstString ErrorDescription) {
  try {
    if (Handle != VI_NULL) {
      SessionTable& table = Table();
      std::lock_guard guard(table.mutex);
      Session* session = FindLocked(table, Handle);
      if (session == nullptr) return IVI_ERROR_INVALID_SESSION_HANDLE;
      session->error.Set(ErrorCode, ErrorDescription);
    }
    t_threadError.Set(ErrorCode, ErrorDescription);
    return VI_SUCCESS;
  } catch (const std::bad_alloc&) {
    return IVI_ERROR_OUT_OF_MEMORY;
  }
}

ViStatus IviSession_GetError(ViSession Handle, ViInt32 ErrorDescriptionBufferSize, ViStatus* ErrorCode,
                             ViChar ErrorDescription[]) {
  if (ErrorCode == nullptr) return IVI_ERROR_NULL_POINTER;
  if (Handle == VI_NULL) return ReadRecord(t_threadError, ErrorDescriptionBufferSize, ErrorCode, ErrorDescription);
  SessionTable& table = Table();
  std::lock_guard guard(table.mutex);
  Session* session = FindLocked(table, Handle);
  if (session == nullptr) return IVI_ERROR_INVALID_SESSION_HANDLE;
  return ReadRecord(session->error, ErrorDescriptionBufferSize, ErrorCode, ErrorDescription);
}

ViStatus IviSession_ClearError(ViSession Handle) {
  if (Handle == VI_NULL) {
    t_threadError.Clear();
    return VI_SUCCESS;
  }
  SessionTable& table = Table();
  std::lock_guard guard(table.mutex);
  Session* session = FindLocked(table, Handle);
  if (session == nullptr) return IVI_ERROR_INVALID_SESSION_HANDLE;
  session->error.Clear();
  return VI_SUCCESS;
}
