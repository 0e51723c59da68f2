/*
 * Implements the objects behind VISA handles: a process-wide handle table, the resource manager,
 * socket sessions and the event contexts they hand out. Each handle packs a 16-bit slot index with
 * a 16-bit generation, so a closed handle stops resolving even after its slot is reused. A manager
 * records the sessions opened through it, and a session records its live event contexts.
 * CloseObject first removes an object from the table and then runs its OnClose, which closes those
 * children in turn. Sessions naming the same resource, compared without regard to letter case,
 * share one ResourceLock. That lock arbitrates exclusive and shared locks, and CheckAccess
 * consults it before I/O.
 */
#include "platform/visa/VisaObjects.h"

#include <algorithm>
#include <cstring>

namespace zv::visa {
namespace {

constexpr ViVersion kImplementationVersion = 0x00100000u;  // 1.0.0
constexpr const char* kManufacturerName = "ZorvekScope socket VISA";
constexpr ViUInt16 kManufacturerId = 0;
constexpr std::size_t kMaxAttributeText = 255;  // string attributes: 256 bytes with the NUL
// The highest slot index that fits the low 16 bits of a handle; slot 0 is reserved, which leaves
// 65535 usable slots.
constexpr std::uint32_t kMaxHandles = 0xFFFF;

// viGetAttribute writes exactly the size of the attribute's type.
ViStatus PutU8(void* out, ViUInt8 v) { std::memcpy(out, &v, sizeof v); return VI_SUCCESS; }
ViStatus PutU16(void* out, ViUInt16 v) { std::memcpy(out, &v, sizeof v); return VI_SUCCESS; }
ViStatus PutU32(void* out, ViUInt32 v) { std::memcpy(out, &v, sizeof v); return VI_SUCCESS; }
ViStatus PutU64(void* out, ViUInt64 v) { std::memcpy(out, &v, sizeof v); return VI_SUCCESS; }
// VISA booleans are 16-bit values, so a bool is written as VI_TRUE or VI_FALSE in a ViUInt16.
ViStatus PutBool(void* out, bool v) { return PutU16(out, v ? VI_TRUE : VI_FALSE); }
ViStatus PutPointer(void* out, void* v) { std::memcpy(out, &v, sizeof v); return VI_SUCCESS; }
// Longer text is cut to 255 characters so the output with its NUL never exceeds 256 bytes; a
// 300-character name, for example, yields its first 255 characters.
ViStatus PutText(void* out, const std::string& text) {
  const std::size_t n = std::min(text.size(), kMaxAttributeText);
  std::memcpy(out, text.data(), n);
  static_cast<char*>(out)[n] = '\0';
  return VI_SUCCESS;
}

// Only the two exact values count, so 2, for example, is refused rather than read as true.
bool IsBoolean(ViAttrState v) { return v == VI_TRUE || v == VI_FALSE; }
// Values above 0xFFFFFFFF are refused for 32-bit attributes instead of being truncated.
bool Fits32(ViAttrState v) { return v <= 0xFFFFFFFFu; }

// Attributes that every resource has; shared by the manager and the sessions.
bool IsReadOnlyResourceAttribute(ViAttr attr) {
  switch (attr) {
    case VI_ATTR_RSRC_CLASS:
    case VI_ATTR_RSRC_NAME:
    case VI_ATTR_RSRC_IMPL_VERSION:
    case VI_ATTR_RSRC_LOCK_STATE:
    case VI_ATTR_RSRC_SPEC_VERSION:
    case VI_ATTR_RSRC_MANF_NAME:
    case VI_ATTR_RSRC_MANF_ID: return true;
    default: return false;
  }
}

}  // namespace

// ---------------------------------------------------------------- handle table

HandleTable& HandleTable::Instance() {
  // Never destroyed: a handle may still be closed by another static object's
  // destructor at exit.
  static HandleTable* table = new HandleTable;
  return *table;
}

ViObject HandleTable::Add(const std::shared_ptr<Object>& object) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (slots_.empty()) slots_.resize(1);  // slot 0 is never used, so no handle is VI_NULL
  std::uint16_t index;
  // Freed slots are reused oldest first; a new slot is appended only when no slot is free.
  if (!free_.empty()) {
    index = free_.front();
    free_.pop_front();
  } else {
    // When the table is full, VI_NULL tells the caller no handle was made, and the object is not
    // stored.
    if (slots_.size() > kMaxHandles) return VI_NULL;
    slots_.emplace_back();
    index = static_cast<std::uint16_t>(slots_.size() - 1);
  }
  Slot& slot = slots_[index];
  slot.object = object;
  // For example, slot 5 at generation 3 gives handle 0x00030005; index 0 is never handed out, so
  // no handle equals VI_NULL whatever the generation.
  const ViObject handle = (static_cast<ViObject>(slot.generation) << 16) | index;
  // The object learns its own handle before the caller sees it; sessions and contexts use that
  // handle as their identity in locks and child sets.
  object->SetHandle(handle);
  return handle;
}

// Both the index and the generation must match a live slot, so a handle issued before a Remove
// fails even when the slot now holds another object.
std::shared_ptr<Object> HandleTable::Find(ViObject handle) const {
  const std::uint32_t index = handle & 0xFFFFu;
  const std::uint32_t generation = handle >> 16;
  std::lock_guard<std::mutex> lock(mutex_);
  if (index == 0 || index >= slots_.size()) return nullptr;
  const Slot& slot = slots_[index];
  if (!slot.object || slot.generation != generation) return nullptr;
  return slot.object;
}

std::shared_ptr<Object> HandleTable::Remove(ViObject handle) {
  const std::uint32_t index = handle & 0xFFFFu;
  const std::uint32_t generation = handle >> 16;
  std::lock_guard<std::mutex> lock(mutex_);
  if (index == 0 || index >= slots_.size()) return nullptr;
  Slot& slot = slots_[index];
  if (!slot.object || slot.generation != generation) return nullptr;
  std::shared_ptr<Object> object = std::move(slot.object);
  slot.object.reset();
  // Generations cycle through 1..0xFFFF (0xFFFF wraps to 1), so a stale handle can match again
  // only after its slot has gone through every generation.
  slot.generation = static_cast<std::uint16_t>(slot.generation == 0xFFFF ? 1 : slot.generation + 1);
  free_.push_back(static_cast<std::uint16_t>(index));  // oldest freed slot is reused first
  return object;
}

// The object leaves the table under the table lock, so when two threads close one handle only one
// runs OnClose and the other gets VI_ERROR_INV_OBJECT; OnClose itself runs without that lock, so
// it can close child handles.
ViStatus CloseObject(ViObject handle) {
  std::shared_ptr<Object> object = HandleTable::Instance().Remove(handle);
  if (!object) return VI_ERROR_INV_OBJECT;
  object->OnClose();
  return VI_SUCCESS;
}

// ---------------------------------------------------------------- resource manager

ViStatus ResourceManager::GetAttribute(ViAttr attr, void* value) {
  switch (attr) {
    case VI_ATTR_RSRC_IMPL_VERSION: return PutU32(value, kImplementationVersion);
    case VI_ATTR_RSRC_SPEC_VERSION: return PutU32(value, VI_SPEC_VERSION);
    // Locks exist only on sessions, so the manager always reports that none is held.
    case VI_ATTR_RSRC_LOCK_STATE: return PutU32(value, VI_NO_LOCK);
    case VI_ATTR_RSRC_MANF_NAME: return PutText(value, kManufacturerName);
    case VI_ATTR_RSRC_MANF_ID: return PutU16(value, kManufacturerId);
    case VI_ATTR_TMO_VALUE: return PutU32(value, timeout_.load());
    case VI_ATTR_MAX_QUEUE_LENGTH: return PutU32(value, maxQueueLength_.load());
    // Both user-data attributes read one 64-bit store, and the 32-bit one is its low half; after a
    // 64-bit set of 0x100000002, for example, it reads as 2.
    case VI_ATTR_USER_DATA_32: return PutU32(value, static_cast<ViUInt32>(userData_.load()));
    case VI_ATTR_USER_DATA_64: return PutU64(value, userData_.load());
    default: return VI_ERROR_NSUP_ATTR;
  }
}

ViStatus ResourceManager::SetAttribute(ViAttr attr, ViAttrState value) {
  // This check comes first, so the class and name are refused as read-only here even though
  // GetAttribute reports them as unsupported on a manager.
  if (IsReadOnlyResourceAttribute(attr)) return VI_ERROR_ATTR_READONLY;
  switch (attr) {
    case VI_ATTR_TMO_VALUE:
      if (!Fits32(value)) return VI_ERROR_NSUP_ATTR_STATE;
      timeout_ = static_cast<std::uint32_t>(value);
      return VI_SUCCESS;
    case VI_ATTR_MAX_QUEUE_LENGTH:
      // A queue length of zero is refused, as is any value above 32 bits.
      if (value == 0 || !Fits32(value)) return VI_ERROR_NSUP_ATTR_STATE;
      maxQueueLength_ = static_cast<std::uint32_t>(value);
      return VI_SUCCESS;
    case VI_ATTR_USER_DATA_32:
      if (!Fits32(value)) return VI_ERROR_NSUP_ATTR_STATE;
      userData_ = value;
      return VI_SUCCESS;
    case VI_ATTR_USER_DATA_64: userData_ = value; return VI_SUCCESS;
    default: return VI_ERROR_NSUP_ATTR;
  }
}

bool ResourceManager::AddChild(ViSession child) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Once the manager is closing it refuses new sessions, so none escapes the loop in OnClose;
  // viOpen then closes the session it has just made.
  if (closed_) return false;
  children_.insert(child);
  return true;
}

void ResourceManager::RemoveChild(ViSession child) {
  std::lock_guard<std::mutex> lock(mutex_);
  children_.erase(child);
}

// Children are taken out under the lock but closed after it is released, because each session's
// OnClose calls back into RemoveChild, which takes this same mutex.
void ResourceManager::OnClose() {
  std::set<ViSession> children;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    closed_ = true;
    children.swap(children_);
  }
  // A child the caller has already closed makes CloseObject return VI_ERROR_INV_OBJECT, which is
  // ignored here.
  for (ViSession child : children) CloseObject(child);
}

// ---------------------------------------------------------------- event context

ViStatus EventContext::GetAttribute(ViAttr attr, void* value) {
  switch (attr) {
    case VI_ATTR_EVENT_TYPE: return PutU32(value, data_.type);
    case VI_ATTR_STATUS: return PutU32(value, static_cast<ViUInt32>(data_.status));
    case VI_ATTR_JOB_ID: return PutU32(value, data_.jobId);
    case VI_ATTR_RET_COUNT_32: return PutU32(value, static_cast<ViUInt32>(data_.returnCount));
    case VI_ATTR_RET_COUNT_64: return PutU64(value, data_.returnCount);
    // Hands back the caller's own buffer pointer, as recorded by the asynchronous transfer.
    case VI_ATTR_BUFFER: return PutPointer(value, data_.buffer);
    case VI_ATTR_OPER_NAME: return PutText(value, data_.operationName);
    default: return VI_ERROR_NSUP_ATTR;
  }
}

// Known attributes are refused as read-only and unknown ones as unsupported; the value is never
// looked at.
ViStatus EventContext::SetAttribute(ViAttr attr, ViAttrState) {
  switch (attr) {
    case VI_ATTR_EVENT_TYPE:
    case VI_ATTR_STATUS:
    case VI_ATTR_JOB_ID:
    case VI_ATTR_RET_COUNT_32:
    case VI_ATTR_RET_COUNT_64:
    case VI_ATTR_BUFFER:
    case VI_ATTR_OPER_NAME: return VI_ERROR_ATTR_READONLY;
    default: return VI_ERROR_NSUP_ATTR;
  }
}

void EventContext::OnClose() {
  // When the owning session is the one closing, it has already left the table, so this lookup
  // fails and nothing is removed twice.
  if (auto owner = HandleTable::Instance().FindAs<SocketSession>(owner_, Kind::Session)) {
    owner->RemoveChildEvent(handle());
  }
}

// ---------------------------------------------------------------- locks

std::shared_ptr<ResourceLock> LockOfResource(const std::string& canonicalName) {
  // Never destroyed, like the handle table, so it stays usable from static destructors.
  static std::mutex* mutex = new std::mutex;
  static auto* locks = new std::map<std::string, std::weak_ptr<ResourceLock>>;
  std::string key = canonicalName;
  for (char& c : key) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  std::lock_guard<std::mutex> lock(*mutex);
  for (auto it = locks->begin(); it != locks->end();) {  // forget resources nobody has open
    it = it->second.expired() ? locks->erase(it) : std::next(it);
  }
  std::weak_ptr<ResourceLock>& entry = (*locks)[key];
  std::shared_ptr<ResourceLock> shared = entry.lock();
  // A new key gets an empty weak pointer from operator[], so a fresh lock is made and recorded.
  if (!shared) {
    shared = std::make_shared<ResourceLock>();
    entry = shared;
  }
  return shared;
}

// Job ids are process-wide and never 0 (VI_NULL); when the counter wraps, 0 is skipped and
// numbering starts again at 1.
ViJobId NextJobId() {
  static std::atomic<ViJobId> next{1};
  ViJobId id;
  do {
    id = next.fetch_add(1);
  } while (id == 0);
  return id;
}

// ---------------------------------------------------------------- socket session

SocketSession::SocketSession(ViSession rm, ResourceName name, std::unique_ptr<TcpTransport> transport)
    : Object(Kind::Session),
      rm_(rm),
      name_(std::move(name)),
      transport_(std::move(transport)),
      lock_(LockOfResource(name_.canonical)),
      channel_(*transport_) {}

// The read attributes are copied at each call, so a change made on another thread takes effect
// from the next read.
ReadSettings SocketSession::CurrentReadSettings() const {
  ReadSettings s;
  s.termCharEnabled = termCharEnabled_.load();
  s.termChar = termChar_.load();
  s.suppressEnd = suppressEndEnabled_.load();
  return s;
}

// An operation that failed because this session was closed under it was
// aborted; the connection itself is not to blame.
ViStatus SocketSession::AfterIo(ViStatus status) const {
  // For example, a read blocked on the socket fails when viClose shuts the transport; with closed_
  // already set, that failure is reported as VI_ERROR_ABORT.
  return status < 0 && closed_.load() ? VI_ERROR_ABORT : status;
}

// Another session's exclusive lock blocks everyone else; a shared lock blocks only sessions that
// neither share it nor hold the exclusive lock; with no lock held, every session passes.
ViStatus SocketSession::CheckAccess() {
  const ViSession me = handle();
  std::lock_guard<std::mutex> lock(lock_->mutex);
  if (lock_->exclusiveOwner != VI_NULL && lock_->exclusiveOwner != me) return VI_ERROR_RSRC_LOCKED;
  if (!lock_->sharedCounts.empty() && lock_->exclusiveOwner != me && !lock_->sharedCounts.count(me)) {
    return VI_ERROR_RSRC_LOCKED;
  }
  return VI_SUCCESS;
}

ViStatus SocketSession::Read(ViByte* buf, std::size_t count, std::size_t& received) {
  received = 0;
  if (const ViStatus access = CheckAccess(); access != VI_SUCCESS) return access;
  // The deadline is set before waiting for the read mutex, so time spent queued behind another
  // reader counts against the time-out.
  const Deadline deadline = OperationDeadline();
  // Reads and writes use separate mutexes, so one thread can write while another reads on the same
  // session.
  std::lock_guard<std::mutex> lock(readMutex_);
  return AfterIo(channel_.Read(buf, count, CurrentReadSettings(), deadline, received));
}

ViStatus SocketSession::Write(const ViByte* buf, std::size_t count, std::size_t& sent) {
  sent = 0;
  if (const ViStatus access = CheckAccess(); access != VI_SUCCESS) return access;
  const Deadline deadline = OperationDeadline();
  std::lock_guard<std::mutex> lock(writeMutex_);
  return AfterIo(channel_.Write(buf, count, deadline, sent));
}

ViStatus SocketSession::Clear() {
  if (const ViStatus access = CheckAccess(); access != VI_SUCCESS) return access;
  const Deadline deadline = OperationDeadline();
  std::lock_guard<std::mutex> lock(readMutex_);
  return AfterIo(channel_.Clear(deadline));
}

namespace {

// An IEEE-488.2 NR1 reply to "*STB?": optional blanks and '+', 1 to 3 digits
// (0..255), optional blanks or CR before the line feed.
bool ParseStatusByteReply(const ViByte* p, std::size_t n, ViUInt16& value) {
  std::size_t i = 0;
  while (i < n && (p[i] == ' ' || p[i] == '\t')) ++i;
  if (i < n && p[i] == '+') ++i;
  unsigned v = 0;
  std::size_t digits = 0;
  while (i < n && p[i] >= '0' && p[i] <= '9' && digits < 4) {
    v = v * 10 + (p[i] - '0');
    ++digits;
    ++i;
  }
  if (digits == 0 || v > 255) return false;
  while (i < n && (p[i] == ' ' || p[i] == '\t' || p[i] == '\r')) ++i;
  // The line feed must be the last byte received: "65\n" passes, but "65\nX" fails.
  if (i + 1 != n || p[i] != '\n') return false;
  value = static_cast<ViUInt16>(v);
  return true;
}

}  // namespace

ViStatus SocketSession::ReadStatusByte(ViUInt16& status) {
  if (ioProtocol_.load() != VI_PROT_4882_STRS) return VI_ERROR_NSUP_OPER;
  if (const ViStatus access = CheckAccess(); access != VI_SUCCESS) return access;
  const Deadline deadline = OperationDeadline();
  // Both mutexes are held across the query and its reply, so no other read or write can slip in
  // between and take the answer; scoped_lock acquires the pair in a deadlock-free way.
  std::scoped_lock lock(writeMutex_, readMutex_);
  static constexpr ViByte kQuery[] = {'*', 'S', 'T', 'B', '?', '\n'};
  std::size_t sent = 0;
  ViStatus st = channel_.Write(kQuery, sizeof kQuery, deadline, sent);
  if (st < 0) return AfterIo(st);
  // The reply is read up to a line feed, whatever the session's own termination settings are.
  ReadSettings lineFeed;
  lineFeed.termCharEnabled = true;
  lineFeed.termChar = '\n';
  ViByte reply[32];
  std::size_t got = 0;
  st = channel_.Read(reply, sizeof reply, lineFeed, deadline, got);
  if (st < 0) return AfterIo(st);
  // A reply that ended without the line feed, for instance one that filled the 32-byte buffer, is
  // a protocol violation, as is one that does not parse.
  if (st != VI_SUCCESS_TERM_CHAR || !ParseStatusByteReply(reply, got, status)) return VI_ERROR_INP_PROT_VIOL;
  return VI_SUCCESS;
}

ViStatus SocketSession::AssertTrigger(ViUInt16 protocol) {
  if (ioProtocol_.load() != VI_PROT_4882_STRS) return VI_ERROR_NSUP_OPER;
  // Only the default protocol is accepted; the trigger goes out as a command on the write side
  // only, since no reply is expected.
  if (protocol != VI_TRIG_PROT_DEFAULT) return VI_ERROR_INV_PROT;
  if (const ViStatus access = CheckAccess(); access != VI_SUCCESS) return access;
  static constexpr ViByte kTrigger[] = {'*', 'T', 'R', 'G', '\n'};
  std::size_t sent = 0;
  const Deadline deadline = OperationDeadline();
  std::lock_guard<std::mutex> lock(writeMutex_);
  return AfterIo(channel_.Write(kTrigger, sizeof kTrigger, deadline, sent));
}

// ---------------------------------------------------------------- session locks

ViStatus SocketSession::Lock(ViAccessMode type, ViUInt32 timeout, const char* requestedKey, ViChar* accessKey) {
  // The call waits on the shared lock's condition variable until the request can be granted, the
  // deadline passes or this session is closed. A holder repeating its own request succeeds at once
  // and bumps a count; a nested shared request that names a key must name the current one.
  if (type != VI_EXCLUSIVE_LOCK && type != VI_SHARED_LOCK) return VI_ERROR_INV_LOCK_TYPE;
  const bool exclusive = type == VI_EXCLUSIVE_LOCK;
  std::string requested;
  // A requested key is used only for shared locks; an exclusive request ignores it.
  if (!exclusive && requestedKey) {
    requested = requestedKey;
    if (requested.size() > kMaxAttributeText) return VI_ERROR_INV_ACCESS_KEY;
  }
  const ViSession me = handle();
  const Deadline deadline = Deadline::FromVisaTimeout(timeout);
  ResourceLock& L = *lock_;
  std::unique_lock<std::mutex> lock(L.mutex);
  bool expired = false;
  for (;;) {
    if (closed_.load()) return VI_ERROR_ABORT;
    // True when some other session holds a shared lock; this session's own shared lock does not
    // stop it taking the exclusive one. E.g. counts {me:1} give false, and {me:1, other:2} give
    // true.
    const bool othersShare = L.sharedCounts.size() > (L.sharedCounts.count(me) ? 1u : 0u);
    if (exclusive) {
      if (L.exclusiveOwner == me) {
        ++L.exclusiveCount;
        if (accessKey) accessKey[0] = '\0';
        return VI_SUCCESS_NESTED_EXCLUSIVE;
      }
      if (L.exclusiveOwner == VI_NULL && !othersShare) {
        L.exclusiveOwner = me;
        L.exclusiveCount = 1;
        if (accessKey) accessKey[0] = '\0';
        return VI_SUCCESS;
      }
    } else {
      if (auto it = L.sharedCounts.find(me); it != L.sharedCounts.end()) {
        if (requestedKey && requested != L.sharedKey) return VI_ERROR_INV_ACCESS_KEY;
        ++it->second;
        if (accessKey) std::memcpy(accessKey, L.sharedKey.c_str(), L.sharedKey.size() + 1);
        return VI_SUCCESS_NESTED_SHARED;
      }
      // A shared lock can be taken while this session itself holds the exclusive one, but not
      // while another session does.
      const bool exclusiveFree = L.exclusiveOwner == VI_NULL || L.exclusiveOwner == me;
      // Joining an existing shared lock requires the current key; the first sharer fixes that key,
      // either the one it requested or a generated one.
      if (exclusiveFree && (L.sharedCounts.empty() || (requestedKey && requested == L.sharedKey))) {
        if (L.sharedCounts.empty()) {
          static std::atomic<unsigned> serial{0};
          // Generated keys are "zvlock" followed by a process-wide counter, so they differ from
          // one use to the next.
          L.sharedKey = requestedKey ? requested : "zvlock" + std::to_string(++serial);
        }
        L.sharedCounts[me] = 1;
        if (accessKey) std::memcpy(accessKey, L.sharedKey.c_str(), L.sharedKey.size() + 1);
        return VI_SUCCESS;
      }
    }
    if (expired) return VI_ERROR_TMO;
    if (deadline.IsInfinite()) {
      // Unlock and ReleaseLocks wake every waiter to check again; when this session closes, its
      // ReleaseLocks wakes this wait and the loop returns VI_ERROR_ABORT.
      L.changed.wait(lock);
    } else if (L.changed.wait_until(lock, *deadline.End()) == std::cv_status::timeout) {
      expired = deadline.Expired();  // one more look at the lock, then give up
    }
  }
}

// Releases one level of whichever lock this session holds, the exclusive one first; the status
// tells whether a level remains. After two exclusive Lock calls, for example, the first Unlock
// returns VI_SUCCESS_NESTED_EXCLUSIVE and the second VI_SUCCESS.
ViStatus SocketSession::Unlock() {
  const ViSession me = handle();
  ResourceLock& L = *lock_;
  std::lock_guard<std::mutex> lock(L.mutex);
  if (L.exclusiveOwner == me) {
    if (--L.exclusiveCount == 0) L.exclusiveOwner = VI_NULL;
  } else if (auto it = L.sharedCounts.find(me); it != L.sharedCounts.end()) {
    if (--it->second == 0) L.sharedCounts.erase(it);
    // The key is forgotten once nobody shares, so the next first sharer sets a new one.
    if (L.sharedCounts.empty()) L.sharedKey.clear();
  } else {
    return VI_ERROR_SESN_NLOCKED;
  }
  L.changed.notify_all();
  if (L.exclusiveOwner == me) return VI_SUCCESS_NESTED_EXCLUSIVE;
  if (L.sharedCounts.count(me)) return VI_SUCCESS_NESTED_SHARED;
  return VI_SUCCESS;
}

// Drops every level of both lock kinds at once, as OnClose needs, and wakes the waiters so they
// can take the resource.
void SocketSession::ReleaseLocks() {
  const ViSession me = handle();
  ResourceLock& L = *lock_;
  std::lock_guard<std::mutex> lock(L.mutex);
  if (L.exclusiveOwner == me) {
    L.exclusiveOwner = VI_NULL;
    L.exclusiveCount = 0;
  }
  if (L.sharedCounts.erase(me) && L.sharedCounts.empty()) L.sharedKey.clear();
  L.changed.notify_all();
}

// ---------------------------------------------------------------- events

SocketSession::EventTypeState* SocketSession::StateFor(ViEventType type) {
  // Only I/O completion and exception events have state; any other type yields null, which callers
  // turn into VI_ERROR_INV_EVENT.
  switch (type) {
    case VI_EVENT_IO_COMPLETION: return &ioCompletion_;
    case VI_EVENT_EXCEPTION: return &exception_;
    default: return nullptr;
  }
}

namespace {

// Accepts the queue, a handler mode, or the queue together with one handler mode; both handler
// modes together are refused.
bool IsEnableMechanism(ViUInt16 m) {
  return m == VI_QUEUE || m == VI_HNDLR || m == VI_SUSPEND_HNDLR || m == (VI_QUEUE | VI_HNDLR) ||
         m == (VI_QUEUE | VI_SUSPEND_HNDLR);
}

bool IsDisableMechanism(ViUInt16 m) {
  // Disabling accepts VI_ALL_MECH or any non-empty mix of the three mechanism bits.
  return m == VI_ALL_MECH || (m != 0 && (m & ~(VI_QUEUE | VI_HNDLR | VI_SUSPEND_HNDLR)) == 0);
}

}  // namespace

ViStatus SocketSession::EnableEvent(ViEventType type, ViUInt16 mechanism, ViEventFilter context) {
  EventTypeState* st = StateFor(type);
  if (!st) return VI_ERROR_INV_EVENT;
  if (!IsEnableMechanism(mechanism)) return VI_ERROR_INV_MECH;
  if (context != VI_NULL) return VI_ERROR_INV_CONTEXT;
  std::vector<EventData> release;
  std::vector<Handler> handlers;
  bool already = true;
  {
    std::lock_guard<std::mutex> lock(eventMutex_);
    const ViUInt16 handlerMode = mechanism & (VI_HNDLR | VI_SUSPEND_HNDLR);
    // Calling handlers directly needs at least one installed handler; suspending them does not.
    if (handlerMode == VI_HNDLR && st->handlers.empty()) return VI_ERROR_HNDLR_NINSTALLED;
    // From the first enable that gets this far, VI_ATTR_MAX_QUEUE_LENGTH can no longer be set,
    // even if this call changes nothing.
    queueLengthFixed_ = true;
    if ((mechanism & VI_QUEUE) && !st->queue) {
      st->queue = true;
      already = false;
    }
    // Switching from suspended to direct handlers replays the held events; any other change of
    // handler mode throws them away.
    if (handlerMode != 0 && st->handlerMode != handlerMode) {
      // Resuming suspended handlers delivers what they missed.
      if (handlerMode == VI_HNDLR && st->handlerMode == VI_SUSPEND_HNDLR) {
        release.assign(st->suspended.begin(), st->suspended.end());
        handlers = st->handlers;
      }
      st->suspended.clear();
      st->handlerMode = handlerMode;
      already = false;
    }
  }
  // Replayed events are delivered outside eventMutex_, so a handler may call back into this
  // session.
  for (const EventData& e : release) CallHandlers(e, handlers);
  // VI_SUCCESS_EVENT_EN means nothing changed, e.g. the queue was enabled a second time.
  return already ? VI_SUCCESS_EVENT_EN : VI_SUCCESS;
}

ViStatus SocketSession::DisableEvent(ViEventType type, ViUInt16 mechanism) {
  if (type != VI_ALL_ENABLED_EVENTS && !StateFor(type)) return VI_ERROR_INV_EVENT;
  if (!IsDisableMechanism(mechanism)) return VI_ERROR_INV_MECH;
  std::lock_guard<std::mutex> lock(eventMutex_);
  bool changed = false;
  for (EventTypeState* st : {&ioCompletion_, &exception_}) {
    if (type != VI_ALL_ENABLED_EVENTS && st != StateFor(type)) continue;
    if ((mechanism & VI_QUEUE) && st->queue) {
      st->queue = false;  // events already queued stay until waited for or discarded
      changed = true;
    }
    // Either handler bit turns off whichever handler mode is active and drops the events held
    // while suspended.
    if ((mechanism & (VI_HNDLR | VI_SUSPEND_HNDLR)) && st->handlerMode != 0) {
      st->handlerMode = 0;
      st->suspended.clear();
      changed = true;
    }
  }
  // VI_SUCCESS_EVENT_DIS means none of the requested mechanisms was enabled.
  return changed ? VI_SUCCESS : VI_SUCCESS_EVENT_DIS;
}

ViStatus SocketSession::DiscardEvents(ViEventType type, ViUInt16 mechanism) {
  if (type != VI_ALL_ENABLED_EVENTS && !StateFor(type)) return VI_ERROR_INV_EVENT;
  if (mechanism != VI_QUEUE && mechanism != VI_SUSPEND_HNDLR && mechanism != (VI_QUEUE | VI_SUSPEND_HNDLR) &&
      mechanism != VI_ALL_MECH) {
    return VI_ERROR_INV_MECH;
  }
  std::lock_guard<std::mutex> lock(eventMutex_);
  const auto matches = [&](ViEventType t) { return type == VI_ALL_ENABLED_EVENTS || t == type; };
  bool discarded = false;
  if (mechanism & VI_QUEUE) {
    const auto before = queue_.size();
    // Both event types share one queue, so only entries of the matching type are removed.
    queue_.erase(std::remove_if(queue_.begin(), queue_.end(), [&](const EventData& e) { return matches(e.type); }),
                 queue_.end());
    discarded = queue_.size() != before;
  }
  if (mechanism & VI_SUSPEND_HNDLR) {
    for (EventTypeState* st : {&ioCompletion_, &exception_}) {
      if (type != VI_ALL_ENABLED_EVENTS && st != StateFor(type)) continue;
      // Evaluated before the clear, so `discarded` records whether anything was held.
      discarded = discarded || !st->suspended.empty();
      st->suspended.clear();
    }
  }
  return discarded ? VI_SUCCESS : VI_SUCCESS_QUEUE_EMPTY;
}

ViStatus SocketSession::WaitOnEvent(ViEventType type, ViUInt32 timeout, ViEventType* outType,
                                    ViEvent* outContext) {
  // Cleared first so every failure leaves VI_NULL.
  if (outContext) *outContext = VI_NULL;
  if (type != VI_ALL_ENABLED_EVENTS && !StateFor(type)) return VI_ERROR_INV_EVENT;
  const Deadline deadline = Deadline::FromVisaTimeout(timeout);
  EventData event;
  ViStatus result = VI_SUCCESS;
  {
    std::unique_lock<std::mutex> lock(eventMutex_);
    const auto wanted = [&](ViEventType t) {
      const EventTypeState* st = StateFor(t);
      return st && st->queue && (type == VI_ALL_ENABLED_EVENTS || t == type);
    };
    // Waiting needs the queue mechanism; an event type enabled only for handlers cannot be waited
    // on.
    if (type == VI_ALL_ENABLED_EVENTS ? !ioCompletion_.queue && !exception_.queue : !StateFor(type)->queue) {
      return VI_ERROR_NENABLED;
    }
    bool expired = false;
    for (;;) {
      // Events are taken in arrival order. Types the caller did not ask for are skipped and stay
      // queued, as are types whose queue has since been disabled.
      auto it = std::find_if(queue_.begin(), queue_.end(), [&](const EventData& e) { return wanted(e.type); });
      if (it != queue_.end()) {
        event = *it;
        queue_.erase(it);
        const bool more = std::any_of(queue_.begin(), queue_.end(), [&](const EventData& e) { return wanted(e.type); });
        // An overflow warning takes precedence over the more-events hint; it is reported, then
        // cleared, by the first successful wait after events were dropped.
        result = overflowed_ ? VI_WARN_QUEUE_OVERFLOW : more ? VI_SUCCESS_QUEUE_NEMPTY : VI_SUCCESS;
        overflowed_ = false;
        break;
      }
      // Events already queued are still handed out after a close; once none match, the wake-up
      // from OnClose ends the wait with VI_ERROR_ABORT.
      if (closed_.load()) return VI_ERROR_ABORT;
      if (expired) return VI_ERROR_TMO;
      if (deadline.IsInfinite()) {
        eventArrived_.wait(lock);
      } else if (eventArrived_.wait_until(lock, *deadline.End()) == std::cv_status::timeout) {
        expired = deadline.Expired();  // one more look at the queue, then give up
      }
    }
  }
  if (outType) *outType = event.type;
  if (outContext) {
    // The context holds a copy of the event and its owner's handle, and stays open until the
    // caller closes it or the session closes.
    auto context = std::make_shared<EventContext>(event, handle());
    const ViEvent h = HandleTable::Instance().Add(context);
    if (h == VI_NULL) return VI_ERROR_ALLOC;
    // A session that closed between the wait and this point refuses the context, so the context is
    // closed at once and the event is not returned.
    if (!AddChildEvent(h)) {
      CloseObject(h);
      return VI_ERROR_ABORT;
    }
    *outContext = h;
  }
  return result;
}

ViStatus SocketSession::InstallHandler(ViEventType type, ViHndlr handler, ViAddr userHandle) {
  EventTypeState* st = StateFor(type);
  if (!st) return VI_ERROR_INV_EVENT;
  if (!handler) return VI_ERROR_INV_HNDLR_REF;
  std::lock_guard<std::mutex> lock(eventMutex_);
  // The same function and user handle may be installed more than once, and each entry is called.
  st->handlers.push_back({handler, userHandle});
  return VI_SUCCESS;
}

ViStatus SocketSession::UninstallHandler(ViEventType type, ViHndlr handler, ViAddr userHandle) {
  EventTypeState* st = StateFor(type);
  if (!st) return VI_ERROR_INV_EVENT;
  std::lock_guard<std::mutex> lock(eventMutex_);
  if (handler == nullptr) {  // VI_ANY_HNDLR: every handler of the type
    if (st->handlers.empty()) return VI_ERROR_INV_HNDLR_REF;
    st->handlers.clear();
    return VI_SUCCESS;
  }
  // Only the first matching entry is removed, so a handler installed twice needs two calls.
  auto it = std::find_if(st->handlers.begin(), st->handlers.end(), [&](const Handler& h) {
    return h.function == handler && h.userHandle == userHandle;
  });
  if (it == st->handlers.end()) return VI_ERROR_INV_HNDLR_REF;
  st->handlers.erase(it);
  return VI_SUCCESS;
}

void SocketSession::PostEvent(const EventData& event) {
  // Queue and handler delivery are independent, so one event can be both queued and passed to
  // handlers. A full queue or a full suspended list drops the new event and sets overflowed_,
  // which both event types share.
  std::vector<Handler> handlers;
  {
    std::lock_guard<std::mutex> lock(eventMutex_);
    EventTypeState* st = StateFor(event.type);
    if (!st) return;
    if (st->queue) {
      if (queue_.size() < maxQueueLength_) {
        queue_.push_back(event);
        eventArrived_.notify_all();
      } else {
        overflowed_ = true;
      }
    }
    if (st->handlerMode == VI_HNDLR) {
      // Handlers are copied under the lock and called after it is released, so a handler may
      // install or uninstall handlers without deadlock.
      handlers = st->handlers;
    } else if (st->handlerMode == VI_SUSPEND_HNDLR) {
      if (st->suspended.size() < maxQueueLength_) {
        st->suspended.push_back(event);
      } else {
        overflowed_ = true;
      }
    }
  }
  if (!handlers.empty()) CallHandlers(event, handlers);
}

// Wraps the event in a temporary context handle, passes it to each handler, then closes it, so a
// handler cannot keep using the context after returning. No handler is called if no handle can be
// made or the session is closing.
void SocketSession::CallHandlers(const EventData& event, const std::vector<Handler>& handlers) {
  auto context = std::make_shared<EventContext>(event, handle());
  const ViEvent h = HandleTable::Instance().Add(context);
  if (h == VI_NULL) return;
  if (!AddChildEvent(h)) {
    CloseObject(h);
    return;
  }
  // The most recently installed handler runs first; VI_SUCCESS_NCHAIN stops
  // the chain.
  for (auto it = handlers.rbegin(); it != handlers.rend(); ++it) {
    ViStatus s = VI_SUCCESS;
    // An exception from a handler is swallowed and counts as VI_SUCCESS, so the next handler still
    // runs.
    try {
      s = it->function(handle(), event.type, h, it->userHandle);
    } catch (...) {
    }
    if (s == VI_SUCCESS_NCHAIN) break;
  }
  CloseObject(h);
}

bool SocketSession::AddChildEvent(ViEvent event) {
  std::lock_guard<std::mutex> lock(childMutex_);
  // Fails once OnClose has begun, which keeps contexts created late from outliving the session.
  if (childrenClosed_) return false;
  childEvents_.insert(event);
  return true;
}

void SocketSession::RemoveChildEvent(ViEvent event) {
  std::lock_guard<std::mutex> lock(childMutex_);
  childEvents_.erase(event);
}

// ---------------------------------------------------------------- session attributes

ViStatus SocketSession::GetAttribute(ViAttr attr, void* value) {
  switch (attr) {
    case VI_ATTR_RSRC_CLASS: return PutText(value, "SOCKET");
    case VI_ATTR_RSRC_NAME: return PutText(value, name_.canonical);
    case VI_ATTR_RSRC_IMPL_VERSION: return PutU32(value, kImplementationVersion);
    case VI_ATTR_RSRC_SPEC_VERSION: return PutU32(value, VI_SPEC_VERSION);
    case VI_ATTR_RSRC_MANF_NAME: return PutText(value, kManufacturerName);
    case VI_ATTR_RSRC_MANF_ID: return PutU16(value, kManufacturerId);
    case VI_ATTR_RSRC_LOCK_STATE: {
      // The state comes from the shared lock, so it reflects every session on this resource, not
      // only this one.
      std::lock_guard<std::mutex> lock(lock_->mutex);
      const ViAccessMode state = lock_->exclusiveOwner != VI_NULL ? VI_EXCLUSIVE_LOCK
                                 : !lock_->sharedCounts.empty()   ? VI_SHARED_LOCK
                                                                  : VI_NO_LOCK;
      return PutU32(value, state);
    }
    case VI_ATTR_INTF_TYPE: return PutU16(value, VI_INTF_TCPIP);
    case VI_ATTR_INTF_NUM: return PutU16(value, name_.board);
    case VI_ATTR_INTF_INST_NAME: return PutText(value, "TCPIP" + std::to_string(name_.board));
    case VI_ATTR_RM_SESSION: return PutU32(value, rm_);
    // Reports the peer address as the transport gives it, while the hostname attribute gives the
    // name as written in the resource string.
    case VI_ATTR_TCPIP_ADDR: return PutText(value, transport_->PeerAddress());
    case VI_ATTR_TCPIP_HOSTNAME: return PutText(value, name_.host);
    case VI_ATTR_TCPIP_PORT: return PutU16(value, name_.port);
    case VI_ATTR_TMO_VALUE: return PutU32(value, timeout_.load());
    case VI_ATTR_TERMCHAR: return PutU8(value, termChar_.load());
    case VI_ATTR_TERMCHAR_EN: return PutBool(value, termCharEnabled_.load());
    case VI_ATTR_SEND_END_EN: return PutBool(value, sendEndEnabled_.load());
    case VI_ATTR_SUPPRESS_END_EN: return PutBool(value, suppressEndEnabled_.load());
    case VI_ATTR_IO_PROT: return PutU16(value, ioProtocol_.load());
    case VI_ATTR_TCPIP_NODELAY: return PutBool(value, noDelay_.load());
    case VI_ATTR_TCPIP_KEEPALIVE: return PutBool(value, keepAlive_.load());
    case VI_ATTR_USER_DATA_32: return PutU32(value, static_cast<ViUInt32>(userData_.load()));
    case VI_ATTR_USER_DATA_64: return PutU64(value, userData_.load());
    case VI_ATTR_MAX_QUEUE_LENGTH: {
      // Read under eventMutex_, the lock that PostEvent and SetAttribute hold when they use this
      // value.
      std::lock_guard<std::mutex> lock(eventMutex_);
      return PutU32(value, maxQueueLength_);
    }
    default: return VI_ERROR_NSUP_ATTR;
  }
}

ViStatus SocketSession::SetAttribute(ViAttr attr, ViAttrState value) {
  if (IsReadOnlyResourceAttribute(attr)) return VI_ERROR_ATTR_READONLY;
  switch (attr) {
    case VI_ATTR_INTF_TYPE:
    case VI_ATTR_INTF_NUM:
    case VI_ATTR_INTF_INST_NAME:
    case VI_ATTR_RM_SESSION:
    case VI_ATTR_TCPIP_ADDR:
    case VI_ATTR_TCPIP_HOSTNAME:
    case VI_ATTR_TCPIP_PORT: return VI_ERROR_ATTR_READONLY;
    case VI_ATTR_TMO_VALUE:
      if (!Fits32(value)) return VI_ERROR_NSUP_ATTR_STATE;
      timeout_ = static_cast<std::uint32_t>(value);
      return VI_SUCCESS;
    case VI_ATTR_TERMCHAR:
      // A termination character must fit in one byte: 10 (line feed) is accepted, 256 is refused.
      if (value > 0xFF) return VI_ERROR_NSUP_ATTR_STATE;
      termChar_ = static_cast<std::uint8_t>(value);
      return VI_SUCCESS;
    case VI_ATTR_TERMCHAR_EN:
    case VI_ATTR_SEND_END_EN:
    case VI_ATTR_SUPPRESS_END_EN:
    case VI_ATTR_TCPIP_NODELAY:
    case VI_ATTR_TCPIP_KEEPALIVE: {
      if (!IsBoolean(value)) return VI_ERROR_NSUP_ATTR_STATE;
      const bool on = value == VI_TRUE;
      if (attr == VI_ATTR_TERMCHAR_EN) termCharEnabled_ = on;
      if (attr == VI_ATTR_SEND_END_EN) sendEndEnabled_ = on;  // a socket has no END to send
      if (attr == VI_ATTR_SUPPRESS_END_EN) suppressEndEnabled_ = on;
      if (attr == VI_ATTR_TCPIP_NODELAY) {
        // The socket option is applied first, and the stored flag changes only if that succeeded,
        // so after a failure the reported value still matches the socket.
        if (!transport_->SetNoDelay(on)) return VI_ERROR_SYSTEM_ERROR;
        noDelay_ = on;
      }
      if (attr == VI_ATTR_TCPIP_KEEPALIVE) {
        if (!transport_->SetKeepAlive(on)) return VI_ERROR_SYSTEM_ERROR;
        keepAlive_ = on;
      }
      return VI_SUCCESS;
    }
    case VI_ATTR_IO_PROT:
      // Only the normal and IEEE-488.2 string protocols are accepted; the latter enables
      // ReadStatusByte and AssertTrigger.
      if (value != VI_PROT_NORMAL && value != VI_PROT_4882_STRS) return VI_ERROR_NSUP_ATTR_STATE;
      ioProtocol_ = static_cast<std::uint16_t>(value);
      return VI_SUCCESS;
    case VI_ATTR_USER_DATA_32:
      if (!Fits32(value)) return VI_ERROR_NSUP_ATTR_STATE;
      userData_ = value;
      return VI_SUCCESS;
    case VI_ATTR_USER_DATA_64: userData_ = value; return VI_SUCCESS;
    case VI_ATTR_MAX_QUEUE_LENGTH: {
      std::lock_guard<std::mutex> lock(eventMutex_);
      if (queueLengthFixed_) return VI_ERROR_ATTR_READONLY;  // fixed once events were enabled
      if (value == 0 || !Fits32(value)) return VI_ERROR_NSUP_ATTR_STATE;
      maxQueueLength_ = static_cast<std::uint32_t>(value);
      return VI_SUCCESS;
    }
    default: return VI_ERROR_NSUP_ATTR;
  }
}

void SocketSession::OnClose() {
  // The order matters. closed_ is set before the transport shuts down, so blocked I/O reports
  // VI_ERROR_ABORT. Locks are released next so other sessions can proceed. Then event waiters are
  // woken, contexts are closed, and the manager forgets this session.
  closed_ = true;
  transport_->Shutdown();  // wakes a read or write blocked on another thread
  ReleaseLocks();
  {
    std::lock_guard<std::mutex> lock(eventMutex_);
    // Notified under the mutex, so a waiter that has just checked closed_ cannot miss the wake-up.
    eventArrived_.notify_all();
  }
  std::set<ViEvent> events;
  {
    std::lock_guard<std::mutex> lock(childMutex_);
    childrenClosed_ = true;
    events.swap(childEvents_);
  }
  for (ViEvent e : events) CloseObject(e);
  // When the manager itself is closing, it has already left the table, so this lookup fails and
  // RemoveChild is skipped.
  if (auto rm = HandleTable::Instance().FindAs<ResourceManager>(rm_, Kind::ResourceManager)) rm->RemoveChild(handle());
}

}  // namespace zv::visa
