// The VISA library's C entry points. Each one finds its object through the
// handle table, lets the object do the work, and turns any exception into a
// status; nothing here prints.
#include <cstring>
#include <new>

#include "platform/visa/VisaObjects.h"
#include "platform/visa/VisaStatusText.h"
#include "platform/visa/visa.h"

using namespace zv::visa;

namespace {

// The connection attempt of viOpen uses the open time-out; VI_TMO_IMMEDIATE
// (which callers often pass as "no lock wait") gets this default instead,
// since no TCP connection completes without any wait.
constexpr ViUInt32 kDefaultConnectTimeoutMs = 2000;

// Every entry point runs its body through this wrapper so no C++ exception crosses the C boundary:
// an allocation failure becomes VI_ERROR_ALLOC and anything else VI_ERROR_SYSTEM_ERROR, while a
// status the body returns passes through unchanged.
template <class F>
ViStatus Guarded(F&& body) noexcept {
  try {
    return body();
  } catch (const std::bad_alloc&) {
    return VI_ERROR_ALLOC;
  } catch (...) {
    return VI_ERROR_SYSTEM_ERROR;
  }
}

// Managers, sessions and event contexts all share this one process-wide table, so any handle can
// be looked up the same way.
HandleTable& Table() { return HandleTable::Instance(); }

// Runs `body` on the socket session behind `vi`. A handle of another kind of
// object is valid but cannot do the operation.
template <class F>
ViStatus OnSession(ViSession vi, F&& body) noexcept {
  return Guarded([&]() -> ViStatus {
    // The shared_ptr keeps the session alive for the whole of `body`, even if viClose runs on
    // another thread meanwhile.
    std::shared_ptr<Object> object = Table().Find(vi);
    if (!object) return VI_ERROR_INV_OBJECT;
    // The kind check is what makes the static_cast below sound.
    if (object->kind() != Object::Kind::Session) return VI_ERROR_NSUP_OPER;
    return body(static_cast<SocketSession&>(*object));
  });
}

// Register-based and shared-memory operations: there are no registers or
// shared memory behind a socket.
ViStatus NotOverSockets(ViSession vi) noexcept {
  // An unknown handle still reports VI_ERROR_INV_OBJECT, so callers can tell a stale handle from
  // an unsupported operation.
  return Guarded([&]() -> ViStatus { return Table().Find(vi) ? VI_ERROR_NSUP_OPER : VI_ERROR_INV_OBJECT; });
}

// Connects, registers the session, attaches it to its manager and optionally takes the exclusive
// lock, in that order; if a later step fails, the handle already added is closed, so the caller
// gets either a fully opened session in `vi` or nothing.
ViStatus OpenSocket(ResourceManager& rm, const ResourceName& name, ViAccessMode mode, ViUInt32 timeout,
                    ViSession& vi) {
  // For example, timeout 0 (VI_TMO_IMMEDIATE) connects with a 2000 ms deadline and 5000 connects
  // within 5000 ms; the lock request below still gets the caller's value unchanged.
  const Deadline connectDeadline =
      Deadline::FromVisaTimeout(timeout == VI_TMO_IMMEDIATE ? kDefaultConnectTimeoutMs : timeout);
  std::unique_ptr<TcpTransport> transport;
  switch (TcpTransport::Connect(name.host, name.port, connectDeadline, transport)) {
    case ConnectResult::Ok: break;
    case ConnectResult::NotFound: return VI_ERROR_RSRC_NFOUND;
    case ConnectResult::SystemError: return VI_ERROR_SYSTEM_ERROR;
  }
  // The session keeps the manager's handle rather than a pointer, so it later finds the manager
  // through the table, or finds it gone.
  auto session = std::make_shared<SocketSession>(rm.handle(), name, std::move(transport));
  const ViSession handle = Table().Add(session);
  // VI_NULL here means the table has no free slot; the session object is not stored anywhere and
  // is released when this function returns.
  if (handle == VI_NULL) return VI_ERROR_ALLOC;
  if (!rm.AddChild(handle)) {  // the manager was closed meanwhile
    // CloseObject runs the session's OnClose, which shuts the transport and releases its locks.
    CloseObject(handle);
    return VI_ERROR_INV_OBJECT;
  }
  if (mode & VI_EXCLUSIVE_LOCK) {
    // Passing the caller's `timeout` makes viOpen wait up to that long for another session's lock;
    // with VI_TMO_IMMEDIATE the request fails at once if the resource is held.
    const ViStatus locked = session->Lock(VI_EXCLUSIVE_LOCK, timeout, nullptr, nullptr);
    if (locked < 0) {
      CloseObject(handle);
      // A lock wait that ran out is reported as the resource being locked; other failures, such as
      // VI_ERROR_ABORT, pass through as they are.
      return locked == VI_ERROR_TMO ? VI_ERROR_RSRC_LOCKED : locked;
    }
  }
  // `vi` is written only on success; viOpen has already cleared it to VI_NULL.
  vi = handle;
  return VI_SUCCESS;
}

}  // namespace

extern "C" {

// Each call makes a new, independent resource manager; closing it also closes every session opened
// through it.
ViStatus viOpenDefaultRM(ViPSession sesn) {
  return Guarded([&]() -> ViStatus {
    if (!sesn) return VI_ERROR_INV_PARAMETER;
    *sesn = VI_NULL;
    const ViSession handle = Table().Add(std::make_shared<ResourceManager>());
    if (handle == VI_NULL) return VI_ERROR_ALLOC;
    *sesn = handle;
    return VI_SUCCESS;
  });
}

ViStatus viOpen(ViSession sesn, ViConstRsrc name, ViAccessMode mode, ViUInt32 timeout, ViPSession vi) {
  return Guarded([&]() -> ViStatus {
    if (!vi) return VI_ERROR_INV_PARAMETER;
    *vi = VI_NULL;
    auto rm = Table().FindAs<ResourceManager>(sesn, Object::Kind::ResourceManager);
    if (!rm) return VI_ERROR_INV_OBJECT;
    if (!name) return VI_ERROR_INV_RSRC_NAME;
    // Only the exclusive-lock and load-config bits pass; nothing below reads VI_LOAD_CONFIG, and
    // only VI_EXCLUSIVE_LOCK changes what OpenSocket does.
    if ((mode & ~static_cast<ViAccessMode>(VI_EXCLUSIVE_LOCK | VI_LOAD_CONFIG)) != 0) return VI_ERROR_INV_ACC_MODE;
    const ResourceName parsed = ParseResourceName(name);
    // A well-formed name of a kind this library cannot open counts as not found rather than
    // malformed; only socket resources go on to connect.
    switch (parsed.kind) {
      case ResourceName::Kind::Malformed: return VI_ERROR_INV_RSRC_NAME;
      case ResourceName::Kind::NotProvided: return VI_ERROR_RSRC_NFOUND;
      case ResourceName::Kind::Socket: break;
    }
    return OpenSocket(*rm, parsed, mode, timeout, *vi);
  });
}

// A null handle gets a warning and never reaches the table; closing a manager also closes its
// sessions, and closing a session closes its event contexts.
ViStatus viClose(ViObject vi) {
  if (vi == VI_NULL) return VI_WARN_NULL_OBJECT;
  return Guarded([&]() -> ViStatus { return CloseObject(vi); });
}

ViStatus viGetAttribute(ViObject vi, ViAttr attrName, void* attrValue) {
  return Guarded([&]() -> ViStatus {
    std::shared_ptr<Object> object = Table().Find(vi);
    if (!object) return VI_ERROR_INV_OBJECT;
    // The object is looked up before the output pointer is checked, so a bad handle is reported
    // ahead of a null `attrValue`.
    if (!attrValue) return VI_ERROR_INV_PARAMETER;
    return object->GetAttribute(attrName, attrValue);
  });
}

ViStatus viSetAttribute(ViObject vi, ViAttr attrName, ViAttrState attrValue) {
  return Guarded([&]() -> ViStatus {
    std::shared_ptr<Object> object = Table().Find(vi);
    if (!object) return VI_ERROR_INV_OBJECT;
    return object->SetAttribute(attrName, attrValue);
  });
}

// `desc` must have room for the whole text plus its NUL; the object argument is not used, so any
// handle, even VI_NULL, gets a description.
ViStatus viStatusDesc(ViObject, ViStatus status, ViChar desc[]) {
  return Guarded([&]() -> ViStatus {
    if (!desc) return VI_ERROR_INV_PARAMETER;
    const std::string text = StatusText(status);
    std::memcpy(desc, text.c_str(), text.size() + 1);
    // The text is written even for an unknown status; only the return value tells the caller it
    // was not recognised.
    return FindStatus(status) ? VI_SUCCESS : VI_WARN_UNKNOWN_STATUS;
  });
}

ViStatus viTerminate(ViObject vi, ViUInt16 degree, ViJobId jobId) {
  return OnSession(vi, [&](SocketSession&) -> ViStatus {
    if (degree != VI_NULL) return VI_ERROR_INV_DEGREE;
    // Every asynchronous operation completes before its call returns, so
    // there is never one in progress to terminate.
    return jobId == VI_NULL ? VI_SUCCESS : VI_ERROR_INV_JOB_ID;
  });
}

ViStatus viLock(ViSession vi, ViAccessMode lockType, ViUInt32 timeout, ViConstKeyId requestedKey,
                ViChar accessKey[]) {
  return OnSession(vi, [&](SocketSession& s) { return s.Lock(lockType, timeout, requestedKey, accessKey); });
}

ViStatus viUnlock(ViSession vi) {
  return OnSession(vi, [&](SocketSession& s) { return s.Unlock(); });
}

ViStatus viEnableEvent(ViSession vi, ViEventType eventType, ViUInt16 mechanism, ViEventFilter context) {
  return OnSession(vi, [&](SocketSession& s) { return s.EnableEvent(eventType, mechanism, context); });
}

ViStatus viDisableEvent(ViSession vi, ViEventType eventType, ViUInt16 mechanism) {
  return OnSession(vi, [&](SocketSession& s) { return s.DisableEvent(eventType, mechanism); });
}

ViStatus viDiscardEvents(ViSession vi, ViEventType eventType, ViUInt16 mechanism) {
  return OnSession(vi, [&](SocketSession& s) { return s.DiscardEvents(eventType, mechanism); });
}

ViStatus viWaitOnEvent(ViSession vi, ViEventType inEventType, ViUInt32 timeout, ViPEventType outEventType,
                       ViPEvent outContext) {
  return OnSession(vi, [&](SocketSession& s) {
    return s.WaitOnEvent(inEventType, timeout, outEventType, outContext);
  });
}

ViStatus viInstallHandler(ViSession vi, ViEventType eventType, ViHndlr handler, ViAddr userHandle) {
  return OnSession(vi, [&](SocketSession& s) { return s.InstallHandler(eventType, handler, userHandle); });
}

ViStatus viUninstallHandler(ViSession vi, ViEventType eventType, ViHndlr handler, ViAddr userHandle) {
  return OnSession(vi, [&](SocketSession& s) { return s.UninstallHandler(eventType, handler, userHandle); });
}

ViStatus viRead(ViSession vi, ViPBuf buf, ViUInt32 cnt, ViPUInt32 retCnt) {
  return OnSession(vi, [&](SocketSession& s) -> ViStatus {
    // `*retCnt` is zeroed before any check so it is meaningful on every return; afterwards it
    // holds what was delivered even when the read failed part way, e.g. 10 after a time-out that
    // came 10 bytes into a 100-byte request.
    if (retCnt) *retCnt = 0;
    // A null buffer is allowed only for a zero-byte transfer.
    if (!buf && cnt > 0) return VI_ERROR_USER_BUF;
    std::size_t got = 0;
    const ViStatus status = s.Read(buf, cnt, got);
    if (retCnt) *retCnt = static_cast<ViUInt32>(got);
    return status;
  });
}

ViStatus viWrite(ViSession vi, ViConstBuf buf, ViUInt32 cnt, ViPUInt32 retCnt) {
  return OnSession(vi, [&](SocketSession& s) -> ViStatus {
    if (retCnt) *retCnt = 0;
    if (!buf && cnt > 0) return VI_ERROR_USER_BUF;
    std::size_t sent = 0;
    const ViStatus status = s.Write(buf, cnt, sent);
    if (retCnt) *retCnt = static_cast<ViUInt32>(sent);
    return status;
  });
}

// The asynchronous transfers run to completion before they return
// (VI_SUCCESS_SYNC); their outcome travels in the I/O completion event.
ViStatus viReadAsync(ViSession vi, ViPBuf buf, ViUInt32 cnt, ViPJobId jobId) {
  // The access check comes before a job id is drawn, so a locked resource gets an error and no
  // completion event; after that point even a failed transfer returns VI_SUCCESS_SYNC, and its
  // status travels in the event.
  return OnSession(vi, [&](SocketSession& s) -> ViStatus {
    if (!buf && cnt > 0) return VI_ERROR_USER_BUF;
    if (const ViStatus access = s.CheckAccess(); access != VI_SUCCESS) return access;
    const ViJobId id = NextJobId();
    if (jobId) *jobId = id;
    std::size_t got = 0;
    const ViStatus status = s.Read(buf, cnt, got);
    // The event records the caller's buffer pointer and the byte count; PostEvent queues it or
    // hands it to handlers only as far as the session has I/O completion enabled.
    s.PostEvent({VI_EVENT_IO_COMPLETION, status, id, got, buf, "viReadAsync"});
    return VI_SUCCESS_SYNC;
  });
}

ViStatus viWriteAsync(ViSession vi, ViConstBuf buf, ViUInt32 cnt, ViPJobId jobId) {
  return OnSession(vi, [&](SocketSession& s) -> ViStatus {
    if (!buf && cnt > 0) return VI_ERROR_USER_BUF;
    if (const ViStatus access = s.CheckAccess(); access != VI_SUCCESS) return access;
    const ViJobId id = NextJobId();
    if (jobId) *jobId = id;
    std::size_t sent = 0;
    const ViStatus status = s.Write(buf, cnt, sent);
    // The event record's buffer field is not const, so the caller's const pointer is cast to fit
    // it.
    s.PostEvent({VI_EVENT_IO_COMPLETION, status, id, sent, const_cast<ViBuf>(buf), "viWriteAsync"});
    return VI_SUCCESS_SYNC;
  });
}

ViStatus viAssertTrigger(ViSession vi, ViUInt16 protocol) {
  return OnSession(vi, [&](SocketSession& s) { return s.AssertTrigger(protocol); });
}

ViStatus viReadSTB(ViSession vi, ViPUInt16 status) {
  // This works only after VI_ATTR_IO_PROT is set to VI_PROT_4882_STRS; the session then sends a
  // status query and parses the reply line.
  return OnSession(vi, [&](SocketSession& s) -> ViStatus {
    if (!status) return VI_ERROR_INV_PARAMETER;
    return s.ReadStatusByte(*status);
  });
}

ViStatus viClear(ViSession vi) {
  return OnSession(vi, [&](SocketSession& s) { return s.Clear(); });
}

// Each register, block-move and shared-memory entry point does nothing beyond validating its
// handle.
ViStatus viIn8Ex(ViSession vi, ViUInt16, ViBusAddress64, ViPUInt8) { return NotOverSockets(vi); }
ViStatus viOut8Ex(ViSession vi, ViUInt16, ViBusAddress64, ViUInt8) { return NotOverSockets(vi); }
ViStatus viIn16Ex(ViSession vi, ViUInt16, ViBusAddress64, ViPUInt16) { return NotOverSockets(vi); }
ViStatus viOut16Ex(ViSession vi, ViUInt16, ViBusAddress64, ViUInt16) { return NotOverSockets(vi); }
ViStatus viIn32Ex(ViSession vi, ViUInt16, ViBusAddress64, ViPUInt32) { return NotOverSockets(vi); }
ViStatus viOut32Ex(ViSession vi, ViUInt16, ViBusAddress64, ViUInt32) { return NotOverSockets(vi); }
ViStatus viIn64Ex(ViSession vi, ViUInt16, ViBusAddress64, ViPUInt64) { return NotOverSockets(vi); }
ViStatus viOut64Ex(ViSession vi, ViUInt16, ViBusAddress64, ViUInt64) { return NotOverSockets(vi); }
ViStatus viMoveIn8Ex(ViSession vi, ViUInt16, ViBusAddress64, ViBusSize, ViAUInt8) { return NotOverSockets(vi); }
ViStatus viMoveOut8Ex(ViSession vi, ViUInt16, ViBusAddress64, ViBusSize, ViAUInt8) { return NotOverSockets(vi); }
ViStatus viMoveIn16Ex(ViSession vi, ViUInt16, ViBusAddress64, ViBusSize, ViAUInt16) { return NotOverSockets(vi); }
ViStatus viMoveOut16Ex(ViSession vi, ViUInt16, ViBusAddress64, ViBusSize, ViAUInt16) { return NotOverSockets(vi); }
ViStatus viMoveIn32Ex(ViSession vi, ViUInt16, ViBusAddress64, ViBusSize, ViAUInt32) { return NotOverSockets(vi); }
ViStatus viMoveOut32Ex(ViSession vi, ViUInt16, ViBusAddress64, ViBusSize, ViAUInt32) { return NotOverSockets(vi); }
ViStatus viMoveIn64Ex(ViSession vi, ViUInt16, ViBusAddress64, ViBusSize, ViAUInt64) { return NotOverSockets(vi); }
ViStatus viMoveOut64Ex(ViSession vi, ViUInt16, ViBusAddress64, ViBusSize, ViAUInt64) { return NotOverSockets(vi); }
ViStatus viMoveEx(ViSession vi, ViUInt16, ViBusAddress64, ViUInt16, ViUInt16, ViBusAddress64, ViUInt16, ViBusSize) {
  return NotOverSockets(vi);
}
ViStatus viMoveAsyncEx(ViSession vi, ViUInt16, ViBusAddress64, ViUInt16, ViUInt16, ViBusAddress64, ViUInt16,
                       ViBusSize, ViPJobId) {
  return NotOverSockets(vi);
}
ViStatus viMemAllocEx(ViSession vi, ViBusSize, ViPBusAddress64) { return NotOverSockets(vi); }
ViStatus viMemFreeEx(ViSession vi, ViBusAddress64) { return NotOverSockets(vi); }

}  // extern "C"
