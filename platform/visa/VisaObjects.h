// The objects behind VISA handles: resource-manager sessions, socket sessions
// and event contexts, the table that maps handles to them, the locks between
// sessions of one resource, and the event machinery of a session.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/visa/MessageChannel.h"
#include "platform/visa/ResourceName.h"
#include "platform/visa/Transport.h"
#include "platform/visa/visa.h"

namespace zv::visa {

class Object {
 public:
  enum class Kind { ResourceManager, Session, Event };
  explicit Object(Kind kind) : kind_(kind) {}
  virtual ~Object() = default;
  Object(const Object&) = delete;
  Object& operator=(const Object&) = delete;

  Kind kind() const noexcept { return kind_; }
  ViObject handle() const noexcept { return handle_; }
  void SetHandle(ViObject h) noexcept { handle_ = h; }

  virtual ViStatus GetAttribute(ViAttr attr, void* value) = 0;
  virtual ViStatus SetAttribute(ViAttr attr, ViAttrState value) = 0;
  // Runs once, after the handle was taken out of the table.
  virtual void OnClose() {}

 private:
  const Kind kind_;
  ViObject handle_ = VI_NULL;
};

// Handles are (generation << 16) | slot. A slot's generation changes every
// time it is freed, so a handle kept after its object was closed never finds
// the object that later takes the slot.
class HandleTable {
 public:
  static HandleTable& Instance();

  // Registers the object and sets its handle; VI_NULL when the table is full.
  ViObject Add(const std::shared_ptr<Object>& object);
  std::shared_ptr<Object> Find(ViObject handle) const;
  std::shared_ptr<Object> Remove(ViObject handle);

  template <class T>
  std::shared_ptr<T> FindAs(ViObject handle, Object::Kind kind) const {
    std::shared_ptr<Object> o = Find(handle);
    return o && o->kind() == kind ? std::static_pointer_cast<T>(o) : nullptr;
  }

 private:
  struct Slot {
    std::uint16_t generation = 1;
    std::shared_ptr<Object> object;
  };
  mutable std::mutex mutex_;
  std::vector<Slot> slots_;
  std::deque<std::uint16_t> free_;
};

// Takes the handle out of the table and closes the object (and its children).
// VI_ERROR_INV_OBJECT when the handle is not (or no longer) valid.
ViStatus CloseObject(ViObject handle);

class ResourceManager final : public Object {
 public:
  ResourceManager() : Object(Kind::ResourceManager) {}
  ViStatus GetAttribute(ViAttr attr, void* value) override;
  ViStatus SetAttribute(ViAttr attr, ViAttrState value) override;
  void OnClose() override;

  // False once the manager is closed: the child must then be closed again.
  bool AddChild(ViSession child);
  void RemoveChild(ViSession child);

 private:
  std::mutex mutex_;
  bool closed_ = false;
  std::set<ViSession> children_;
  std::atomic<std::uint32_t> timeout_{2000};
  std::atomic<std::uint32_t> maxQueueLength_{50};
  std::atomic<std::uint64_t> userData_{0};
};

// What one event carries. Only I/O completion events are generated here.
struct EventData {
  ViEventType type = 0;
  ViStatus status = VI_SUCCESS;
  ViJobId jobId = 0;
  ViUInt64 returnCount = 0;
  ViBuf buffer = nullptr;
  const char* operationName = "";
};

class EventContext final : public Object {
 public:
  EventContext(const EventData& data, ViSession owner) : Object(Kind::Event), data_(data), owner_(owner) {}
  ViStatus GetAttribute(ViAttr attr, void* value) override;
  ViStatus SetAttribute(ViAttr attr, ViAttrState value) override;
  void OnClose() override;

 private:
  EventData data_;
  ViSession owner_;
};

// The access locks of one resource, shared by every session opened to it.
struct ResourceLock {
  std::mutex mutex;
  std::condition_variable changed;
  ViSession exclusiveOwner = VI_NULL;
  unsigned exclusiveCount = 0;
  std::string sharedKey;
  std::map<ViSession, unsigned> sharedCounts;
};

class SocketSession final : public Object {
 public:
  SocketSession(ViSession rm, ResourceName name, std::unique_ptr<TcpTransport> transport);

  ViSession resourceManager() const noexcept { return rm_; }

  // Message-based I/O; each operation has one deadline from VI_ATTR_TMO_VALUE.
  ViStatus Read(ViByte* buf, std::size_t count, std::size_t& received);
  ViStatus Write(const ViByte* buf, std::size_t count, std::size_t& sent);
  ViStatus Clear();
  ViStatus ReadStatusByte(ViUInt16& status);
  ViStatus AssertTrigger(ViUInt16 protocol);
  // VI_ERROR_RSRC_LOCKED while another session holds a lock this one lacks.
  ViStatus CheckAccess();

  ViStatus Lock(ViAccessMode type, ViUInt32 timeout, const char* requestedKey, ViChar* accessKey);
  ViStatus Unlock();

  ViStatus EnableEvent(ViEventType type, ViUInt16 mechanism, ViEventFilter context);
  ViStatus DisableEvent(ViEventType type, ViUInt16 mechanism);
  ViStatus DiscardEvents(ViEventType type, ViUInt16 mechanism);
  ViStatus WaitOnEvent(ViEventType type, ViUInt32 timeout, ViEventType* outType, ViEvent* outContext);
  ViStatus InstallHandler(ViEventType type, ViHndlr handler, ViAddr userHandle);
  ViStatus UninstallHandler(ViEventType type, ViHndlr handler, ViAddr userHandle);
  // Queues the event and/or calls the handlers, as enabled. Handlers run on
  // the calling thread with no lock of the library held.
  void PostEvent(const EventData& event);

  ViStatus GetAttribute(ViAttr attr, void* value) override;
  ViStatus SetAttribute(ViAttr attr, ViAttrState value) override;
  void OnClose() override;

  // Event contexts handed out for this session, closed with it.
  bool AddChildEvent(ViEvent event);
  void RemoveChildEvent(ViEvent event);

 private:
  struct Handler {
    ViHndlr function;
    ViAddr userHandle;
  };
  struct EventTypeState {
    bool queue = false;
    ViUInt16 handlerMode = 0;  // 0, VI_HNDLR or VI_SUSPEND_HNDLR
    std::vector<Handler> handlers;
    std::deque<EventData> suspended;  // held while handlers are suspended
  };

  EventTypeState* StateFor(ViEventType type);
  void CallHandlers(const EventData& event, const std::vector<Handler>& handlers);
  Deadline OperationDeadline() const { return Deadline::FromVisaTimeout(timeout_.load()); }
  ReadSettings CurrentReadSettings() const;
  ViStatus AfterIo(ViStatus status) const;
  void ReleaseLocks();

  const ViSession rm_;
  const ResourceName name_;
  const std::unique_ptr<TcpTransport> transport_;
  std::shared_ptr<ResourceLock> lock_;
  std::atomic<bool> closed_{false};

  std::mutex readMutex_;   // the message channel's read side and pending bytes
  std::mutex writeMutex_;  // the message channel's write side
  MessageChannel channel_;

  std::atomic<std::uint32_t> timeout_{2000};
  std::atomic<std::uint8_t> termChar_{'\n'};
  std::atomic<bool> termCharEnabled_{false};
  std::atomic<bool> sendEndEnabled_{true};
  std::atomic<bool> suppressEndEnabled_{true};
  std::atomic<std::uint16_t> ioProtocol_{VI_PROT_NORMAL};
  std::atomic<bool> noDelay_{true};
  std::atomic<bool> keepAlive_{false};
  std::atomic<std::uint64_t> userData_{0};

  std::mutex eventMutex_;
  std::condition_variable eventArrived_;
  EventTypeState ioCompletion_;
  EventTypeState exception_;
  std::deque<EventData> queue_;
  std::uint32_t maxQueueLength_ = 50;
  bool queueLengthFixed_ = false;  // fixed by the first viEnableEvent
  bool overflowed_ = false;

  std::mutex childMutex_;
  bool childrenClosed_ = false;
  std::set<ViEvent> childEvents_;
};

// The process-wide lock state of a resource, by its canonical name.
std::shared_ptr<ResourceLock> LockOfResource(const std::string& canonicalName);

// Next job id of an asynchronous operation; never 0.
ViJobId NextJobId();

}  // namespace zv::visa
