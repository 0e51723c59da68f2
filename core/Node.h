// CNode: the base of every object a client of the driver can reach, the
// driver object (the root) and the repeated-capability objects below it. The
// nodes form a tree of two levels; each node links to its root and parent,
// keeps its children by class name, the command and response-format stacks
// through which a COM entry hands its formatted command to the implementation,
// and its own simulation value cache.
//
// CNode also declares the whole virtual interface through which the COM
// entries, the driver class and the channel class reach the session: tree
// links, I/O session, error reporter, configuration look-ups, the six IVI
// switches, model checks, report helpers and I/O helpers. Every node class
// keeps this order of virtual operations. The root answers the configuration
// operations itself; a child forwards them to the root.
//
// Conventions of the helpers:
//  - Out values are pointers, except out strings, which are CString references.
//  - Time-outs are milliseconds; -2 keeps the session's time-out, -1 and above
//    apply to the one call.
//  - Formatted helpers take a zv::FormatArgs list; the templates at the end of
//    the class pack C++ arguments into one (Printf("VBS '%s'", text)). A class
//    that overrides one of them hides the template of the same name: add
//    `using CNode::Printf;` (and the others) there.
//  - Overloads stand for the typed forms of one operation (ReadNumber of BYTE,
//    LONG or double). The VARIANT_BOOL query is QueryCurrentCommandVariantBool,
//    because VARIANT_BOOL and short are the same C++ type.
//
// Inside the tree the links are counted references (a child holds its root and
// parent, a parent's child list holds its children); DestroyNodeTree breaks
// these cycles.
#pragma once

#include <deque>
#include <memory>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include "core/CallContext.h"
#include "formattedio/FormatArgs.h"
#include "platform/CString.h"
#include "platform/ComTypes.h"

namespace zv {
// The number types of the node's typed query helpers.
template <class T>
concept NodeQueryNumber = std::is_same_v<T, BYTE> || std::is_same_v<T, SHORT> || std::is_same_v<T, LONG> ||
    std::is_same_v<T, float> || std::is_same_v<T, double>;
}  // namespace zv

class CNode;
class CDriver;
class CTraceLog;
class CCoercionRecordQueue;
class CCacheEntryBase;
class IIoSession;
class IErrorReporter;

// A class of children of a node: the tree build makes one child of the class
// per name, the static names first, then the physical names the node reports.
struct CChildDescriptor {
  // Creates one child object with no reference taken yet; null on failure.
  using Creator = CNode* (*)();
  // Names that always exist, ended by the first empty string.
  using StaticNames = const CString* (*)();

  // Class name of the children; also their key in the child map.
  CString m_className;
  Creator m_creator = nullptr;
  StaticNames m_staticNames = nullptr;
};

class CNode : public IUnknown, public IInstrErrorPoller, public ICallContextProvider {
 public:
  // A node outside any tree: both links null, no children, empty stacks and cache.
  CNode();
  CNode(const CNode&) = delete;
  CNode& operator=(const CNode&) = delete;

  // ---------------------------------------------------------------- life cycle and tree links
  // Frees the cache entries, the maps and the stacks; leaves links and children alone.
  virtual ~CNode();
  // Runs once after the object class finished construction; a failure destroys the object.
  virtual HRESULT FinalConstructNode();
  // Drops the root and parent references; runs when the last reference goes, before destruction.
  virtual void FinalReleaseNode();
  // Initialisation hook, run after the tree is built.
  virtual HRESULT OnInitialize() = 0;
  // Close hook, run when the session closes.
  virtual HRESULT OnClose() = 0;
  // The root driver.
  virtual CDriver* GetDriver() = 0;
  // The root node.
  virtual CNode* GetRoot() = 0;
  // Forgets the instrument state the node remembers (nothing by default).
  virtual void ResetState();
  // Sets the root link, holding a reference unless the root is the node itself.
  virtual void SetRoot(CNode* root);
  // Sets the parent link, holding a reference.
  virtual void SetParent(CNode* parent);
  // Whether the node is its own root.
  virtual bool IsRoot();

  // ---------------------------------------------------------------- session services
  // The driver's XML trace log.
  virtual CTraceLog* GetTraceLog() = 0;
  // The instrument session every I/O goes through.
  virtual IIoSession* GetIoSession() = 0;
  // The reporter every failure goes through.
  virtual IErrorReporter* GetErrorReporter() = 0;
  // The node's class name, as "ZorvekScope" or "ZorvekScopeChannel".
  virtual const CString& GetClassName() = 0;
  // The instrument model.
  virtual CString GetModel() = 0;
  // The VISA resource descriptor of the session.
  virtual CString GetResourceDescriptor() = 0;
  // The value of an option of the option string; empty when absent.
  virtual CString GetOptionValue(const CString& name) = 0;
  // The value of a DriverSetup key; empty when absent.
  virtual CString GetDriverSetupValue(const CString& key) = 0;
  // A configurable initial setting of the configuration store; false when absent or not convertible.
  virtual bool GetInitialSetting(const CString& name, bool* value) = 0;
  virtual bool GetInitialSetting(const CString& name, double* value) = 0;
  virtual bool GetInitialSetting(const CString& name, LONG* value) = 0;
  virtual bool GetInitialSetting(const CString& name, CString& value) = 0;
  virtual bool GetInitialSetting(const CString& name, VARIANT* value) = 0;
  // The physical name of a virtual repeated-capability name.
  virtual CString MapVirtualName(const CString& name) = 0;
  // The virtual name of a physical name.
  virtual CString LookupVirtualName(const CString& name) = 0;
  // The software module's name for a physical name of a repeated capability.
  virtual CString MapRepCapName(const CString& repCapName, const CString& name) = 0;
  // Whether the node may be used (the driver: between Initialize and Close).
  virtual bool IsInitialized() = 0;
  // Whether the node is available for use.
  virtual bool IsAvailable() = 0;
  // Reports and returns the failure when the node is not available.
  virtual HRESULT CheckAvailable() = 0;
  // The six IVI switches.
  virtual bool IsCacheEnabled() = 0;
  virtual bool IsInterchangeCheckEnabled() = 0;
  virtual bool IsQueryInstrumentStatusEnabled() = 0;
  virtual bool IsRangeCheckEnabled() = 0;
  virtual bool IsRecordCoercionsEnabled() = 0;
  virtual bool IsSimulating() = 0;

  // ---------------------------------------------------------------- model checks
  // Whether the driver supports the instrument model (by default: a registered model).
  virtual bool IsModelSupported();
  // Whether the model of an initialised session is a model of the registry.
  virtual bool IsRegisteredModel();
  // Whether the instrument model belongs to the family (by default: by the registry).
  virtual bool IsModelInFamily(const CString& family);
  // Whether the model of an initialised session is a registered member of the family.
  virtual bool IsModelInRegisteredFamily(const CString& family);
  // Whether the instrument model is the given one (by default: exact comparison).
  virtual bool IsModel(const CString& model);
  // Whether an initialised session's model equals the given one exactly.
  virtual bool IsModelEqual(const CString& model);
  // Whether the model belongs to the family (by default: by the registry).
  virtual bool IsMemberOfFamily(const CString& model, const CString& family);
  // Whether the registry lists the model as a member of the family.
  virtual bool IsRegisteredMemberOfFamily(const CString& model, const CString& family);

  // ---------------------------------------------------------------- children
  // Appends the physical names of the children of a class (none by default).
  virtual HRESULT GetPhysicalNames(const CString& childClassName, std::vector<CString>& names);
  // The child classes of the node: an array of descriptors ended by a null pointer.
  virtual const CChildDescriptor* const* GetChildDescriptors() = 0;

  // ---------------------------------------------------------------- the command on top of the stack
  // Formats the current command with the arguments, sends it as a message and polls.
  // The first argument is not used.
  virtual HRESULT PrintfCurrentCommand(LONG unused, zv::FormatArgs& args);
  // Sends the current command as a message and polls.
  virtual HRESULT WriteCurrentCommand();
  // Formats the current command with the arguments and sends it as a message, without the poll.
  // The first argument is not used.
  virtual HRESULT PrintfCurrentCommandNoPoll(LONG unused, zv::FormatArgs& args);
  // Sends the current command as a message without the poll.
  virtual HRESULT WriteCurrentCommandNoPoll();
  // Sends the formatted current command and scans the reply with the current response format;
  // one list feeds the command's items and then the reply's destinations.
  virtual HRESULT QueryCurrentCommandFormatted(LONG timeout, zv::FormatArgs& args);

  // ---------------------------------------------------------------- session records
  // The driver's coercion-record queue.
  virtual CCoercionRecordQueue* GetCoercionRecords() = 0;
  // The node's dotted repeated-capability name (empty for the driver).
  virtual CString GetFullName();

  // ---------------------------------------------------------------- report helpers
  // Reports a message with its inserts.
  virtual HRESULT ReportError(DWORD messageId, zv::FormatArgs& inserts);
  // Reports a message with a detail line and its inserts.
  virtual HRESULT ReportErrorWithDetail(DWORD messageId, const CString& detail, zv::FormatArgs& inserts);
  // Reports an invalid parameter value of a method.
  virtual HRESULT ReportInvalidValue(const CString& method, const CString& parameter, BYTE value);
  virtual HRESULT ReportInvalidValue(const CString& method, const CString& parameter, SHORT value);
  virtual HRESULT ReportInvalidValue(const CString& method, const CString& parameter, LONG value);
  virtual HRESULT ReportInvalidValue(const CString& method, const CString& parameter, float value);
  virtual HRESULT ReportInvalidValue(const CString& method, const CString& parameter, double value);
  virtual HRESULT ReportInvalidValue(const CString& method, const CString& parameter, const char* value);
  virtual HRESULT ReportInvalidValue(const CString& method, const CString& parameter, BSTR value);
  // Reports an I/O failure with the pending error object's description as detail.
  virtual HRESULT ReportIoGeneral();
  // Reports an I/O time-out with the pending error object's description as detail.
  virtual HRESULT ReportIoTimeout();

  // ---------------------------------------------------------------- I/O helpers
  // Sends a device clear.
  virtual HRESULT Clear();
  // Reads the instrument's status byte, widened with its sign.
  virtual HRESULT ReadStatusByte(LONG* statusByte);
  // Sets the session's I/O time-out.
  virtual HRESULT SetTimeout(LONG timeout);
  // Reads the session's I/O time-out.
  virtual HRESULT GetTimeout(LONG* timeout);
  // Sends the current command and reads the whole reply as a BSTR.
  virtual HRESULT QueryCurrentCommand(BSTR* reply, LONG timeout);
  // Sends the current command and reads the whole reply; the count is not used.
  virtual HRESULT QueryCurrentCommand(CString& reply, LONG count, LONG timeout);
  // Sends the current command and reads one number of the reply.
  virtual HRESULT QueryCurrentCommand(BYTE* value, LONG timeout);
  virtual HRESULT QueryCurrentCommand(SHORT* value, LONG timeout);
  virtual HRESULT QueryCurrentCommand(LONG* value, LONG timeout);
  virtual HRESULT QueryCurrentCommand(float* value, LONG timeout);
  virtual HRESULT QueryCurrentCommand(double* value, LONG timeout);
  // Sends the current command and converts the reply with the property's VARIANT_BOOL table.
  virtual HRESULT QueryCurrentCommandVariantBool(VARIANT_BOOL* value, LONG timeout);
  // Formats a message, sends it and polls.
  virtual HRESULT Printf(const CString& format, zv::FormatArgs& args);
  // Formats a message and sends it without the poll.
  virtual HRESULT PrintfNoPoll(const CString& format, zv::FormatArgs& args);
  // Sends the command and reads one word of the reply, at most maxCount characters.
  virtual HRESULT QueryString(const CString& command, CString& reply, LONG maxCount, LONG timeout);
  // Sends the command and reads one number of the reply.
  virtual HRESULT QueryNumber(const CString& command, BYTE* value, LONG timeout);
  virtual HRESULT QueryNumber(const CString& command, SHORT* value, LONG timeout);
  virtual HRESULT QueryNumber(const CString& command, LONG* value, LONG timeout);
  virtual HRESULT QueryNumber(const CString& command, float* value, LONG timeout);
  virtual HRESULT QueryNumber(const CString& command, double* value, LONG timeout);
  // Formats and sends a command, then reads the whole reply; the count is not used.
  virtual HRESULT PrintfQuery(const CString& format, CString& reply, LONG count, zv::FormatArgs& args);
  // Formats and sends a command, then reads one number of the reply.
  virtual HRESULT PrintfQuery(const CString& format, BYTE* value, zv::FormatArgs& args);
  virtual HRESULT PrintfQuery(const CString& format, SHORT* value, zv::FormatArgs& args);
  virtual HRESULT PrintfQuery(const CString& format, LONG* value, zv::FormatArgs& args);
  virtual HRESULT PrintfQuery(const CString& format, float* value, zv::FormatArgs& args);
  virtual HRESULT PrintfQuery(const CString& format, double* value, zv::FormatArgs& args);
  // Reads up to count bytes of the current message into a new array and drops the rest.
  virtual HRESULT ReadBytes(SAFEARRAY** data, LONG count, LONG timeout);
  // Reads the rest of the current message; with keepTerminator false its terminator stays
  // in the text. The count is not used.
  virtual HRESULT ReadStringUntil(CString& reply, LONG maxCount, LONG timeout, bool keepTerminator);
  // Reads up to count bytes of the current message into the buffer and drops the rest.
  virtual HRESULT ReadBytes(BYTE* buffer, LONG count, LONG* countRead, LONG timeout);
  // Writes count bytes of the array as a complete message and polls.
  virtual HRESULT WriteBytes(SAFEARRAY* data, LONG count, LONG timeout);
  // Writes the text as a complete message and polls.
  virtual HRESULT WriteCommand(const CString& text, LONG timeout);
  // Writes count bytes as a complete message and polls.
  virtual HRESULT WriteBytes(const BYTE* buffer, LONG count, LONG* countWritten, LONG timeout);
  // Writes count bytes of the array as a complete message without the poll.
  virtual HRESULT WriteBytesNoPoll(SAFEARRAY* data, LONG count, LONG timeout);
  // Writes the text as a complete message without the poll.
  virtual HRESULT WriteCommandNoPoll(const CString& text, LONG timeout);
  // Writes count bytes as a complete message without the poll.
  virtual HRESULT WriteBytesNoPoll(const BYTE* buffer, LONG count, LONG* countWritten, LONG timeout);
  // Writes the text; with the end flag as a complete message.
  virtual HRESULT WriteString(const CString& text, bool end, LONG timeout);
  // Writes a VT_UI1, VT_I2, VT_I4, VT_R4 or VT_R8 value as text; the type is not used.
  virtual HRESULT WriteNumber(const VARIANT& value, VARTYPE type, bool end, LONG timeout);
  // Writes a value as text.
  virtual HRESULT WriteNumber(BYTE value, bool end, LONG timeout);
  virtual HRESULT WriteNumber(LONG value, bool end, LONG timeout);
  virtual HRESULT WriteNumber(double value, bool end, LONG timeout);
  // Writes the VARIANT's array as a list; the count is not used.
  virtual HRESULT WriteList(const VARIANT& values, LONG count, const CString& separator, bool end, LONG timeout);
  // Writes the array as a list; the count is not used.
  virtual HRESULT WriteList(SAFEARRAY* values, LONG count, const CString& separator, bool end, LONG timeout);
  // Writes count values as a list.
  virtual HRESULT WriteList(const BYTE* values, LONG count, const CString& separator, bool end, LONG timeout);
  virtual HRESULT WriteList(const LONG* values, LONG count, const CString& separator, bool end, LONG timeout);
  virtual HRESULT WriteList(const double* values, LONG count, const CString& separator, bool end, LONG timeout);
  // Writes the command followed by the array as a binary block.
  virtual HRESULT CommandWriteBinaryBlock(const CString& command, SAFEARRAY* values, bool end, LONG timeout);
  // Writes the command followed by the VARIANT's array as a binary block.
  virtual HRESULT CommandWriteBinaryBlock(const CString& command, const VARIANT& values, bool end, LONG timeout);
  // Writes the command followed by count values as a binary block.
  virtual HRESULT CommandWriteBinaryBlock(const CString& command, const BYTE* values, LONG count, bool end,
                                          LONG timeout);
  virtual HRESULT CommandWriteBinaryBlock(const CString& command, const SHORT* values, LONG count, bool end,
                                          LONG timeout);
  virtual HRESULT CommandWriteBinaryBlock(const CString& command, const LONG* values, LONG count, bool end,
                                          LONG timeout);
  virtual HRESULT CommandWriteBinaryBlock(const CString& command, const double* values, LONG count, bool end,
                                          LONG timeout);
  // Reads the rest of the current message as a BSTR and polls.
  virtual HRESULT ReadString(BSTR* reply, LONG timeout);
  // Reads the rest of the current message and polls.
  virtual HRESULT ReadString(CString& reply, LONG timeout);
  // Reads one number into a VT_R8 VARIANT whatever type is asked for; the type is not used.
  virtual HRESULT ReadNumber(VARTYPE type, VARIANT* value, bool end, LONG timeout);
  // Reads one number of the current reply.
  virtual HRESULT ReadNumber(BYTE* value, bool end, LONG timeout);
  virtual HRESULT ReadNumber(LONG* value, bool end, LONG timeout);
  virtual HRESULT ReadNumber(double* value, bool end, LONG timeout);
  // Reads the reply's list into a new array of the element type.
  virtual HRESULT ReadList(VARTYPE elementType, const CString& separators, SAFEARRAY** values, LONG timeout);
  // Reads the reply's list into a new array held by the VARIANT.
  virtual HRESULT ReadList(VARTYPE elementType, const CString& separators, VARIANT* values, LONG timeout);
  // Reads the reply's list into the caller's array of count elements.
  virtual HRESULT ReadList(BSTR* values, LONG count, LONG* countRead, const CString& separators, LONG timeout);
  virtual HRESULT ReadList(BYTE* values, LONG count, LONG* countRead, const CString& separators, LONG timeout);
  virtual HRESULT ReadList(LONG* values, LONG count, LONG* countRead, const CString& separators, LONG timeout);
  virtual HRESULT ReadList(double* values, LONG count, LONG* countRead, const CString& separators, LONG timeout);
  // Reads one binary block into a new array of the element type.
  virtual HRESULT ReadBinaryBlock(VARTYPE elementType, SAFEARRAY** values, bool seekHeader, bool discard, LONG timeout);
  // Reads one binary block into a new array held by the VARIANT.
  virtual HRESULT ReadBinaryBlock(VARTYPE elementType, VARIANT* values, bool seekHeader, bool discard, LONG timeout);
  // Reads one binary block into the caller's array of count elements.
  virtual HRESULT ReadBinaryBlock(BYTE* values, LONG count, LONG* countRead, bool seekHeader, bool discard,
                                  LONG timeout);
  virtual HRESULT ReadBinaryBlock(LONG* values, LONG count, LONG* countRead, bool seekHeader, bool discard,
                                  LONG timeout);
  virtual HRESULT ReadBinaryBlock(double* values, LONG count, LONG* countRead, bool seekHeader, bool discard,
                                  LONG timeout);
  // Sends the pending output; with the end flag as a complete message.
  virtual HRESULT FlushWrite(bool end, LONG timeout);
  // Drops the rest of the current incoming message.
  virtual HRESULT DiscardRead(LONG timeout);
  // Resizes the session's buffers by VISA mask: VI_IO_IN_BUF (16), VI_IO_OUT_BUF (32) or both (48).
  virtual HRESULT SetBufferSize(LONG bufferMask, LONG size);

  // ---------------------------------------------------------------- tree operations
  // Attaches the node under the root and parent and creates its subtree.
  HRESULT BuildNodeTree(CNode* root, CNode* parent);
  // Creates and attaches the children of one class.
  HRESULT CreateChildren(const CChildDescriptor* descriptor);
  // Releases the subtree and detaches the node.
  HRESULT DestroyNodeTree();
  // Releases the children of one class.
  HRESULT DestroyChildren(const CChildDescriptor* descriptor);
  // ResetState on the node and its whole subtree, parents first.
  void ResetStateRecursive();
  // OnInitialize on every node below this one, each before its own children.
  HRESULT InitializeChildren();
  // OnClose on every node below this one, each after its own children.
  HRESULT CloseChildren();
  // Invalidates every cache entry of the node and its subtree.
  void InvalidateCache();
  // The stored root link; null outside a tree.
  CNode* GetRootPointer();
  // The top of the command stack; an empty string when the stack is empty.
  const CString& GetCurrentCommand();
  // The top of the response-format stack; an empty string when the stack is empty.
  const CString& GetCurrentResponseFormat();

  // ---------------------------------------------------------------- variadic helpers
  // Pack C++ arguments into a list and call the operation of the same name.
  template <class... A>
  HRESULT PrintfCurrentCommand(LONG unused, A&&... args) {
    return zv::CallWithFormatArgs([&](zv::FormatArgs& list) { return PrintfCurrentCommand(unused, list); }, args...);
  }
  template <class... A>
  HRESULT PrintfCurrentCommandNoPoll(LONG unused, A&&... args) {
    return zv::CallWithFormatArgs([&](zv::FormatArgs& list) { return PrintfCurrentCommandNoPoll(unused, list); },
                                  args...);
  }
  template <class... A>
  HRESULT QueryCurrentCommandFormatted(LONG timeout, A&&... args) {
    return zv::CallWithFormatArgs([&](zv::FormatArgs& list) { return QueryCurrentCommandFormatted(timeout, list); },
                                  args...);
  }
  template <class... A>
  HRESULT ReportError(DWORD messageId, A&&... inserts) {
    return zv::CallWithFormatArgs([&](zv::FormatArgs& list) { return ReportError(messageId, list); }, inserts...);
  }
  template <class... A>
  HRESULT ReportErrorWithDetail(DWORD messageId, const CString& detail, A&&... inserts) {
    return zv::CallWithFormatArgs([&](zv::FormatArgs& list) { return ReportErrorWithDetail(messageId, detail, list); },
                                  inserts...);
  }
  template <class... A>
  HRESULT Printf(const CString& format, A&&... args) {
    return zv::CallWithFormatArgs([&](zv::FormatArgs& list) { return Printf(format, list); }, args...);
  }
  template <class... A>
  HRESULT PrintfNoPoll(const CString& format, A&&... args) {
    return zv::CallWithFormatArgs([&](zv::FormatArgs& list) { return PrintfNoPoll(format, list); }, args...);
  }
  template <class... A>
  HRESULT PrintfQuery(const CString& format, CString& reply, LONG count, A&&... args) {
    return zv::CallWithFormatArgs([&](zv::FormatArgs& list) { return PrintfQuery(format, reply, count, list); },
                                  args...);
  }
  template <zv::NodeQueryNumber T, class... A>
  HRESULT PrintfQuery(const CString& format, T* value, A&&... args) {
    return zv::CallWithFormatArgs([&](zv::FormatArgs& list) { return PrintfQuery(format, value, list); }, args...);
  }

  // ---------------------------------------------------------------- fields
  // The root of the tree: the node itself for the root, null outside a tree.
  // Counted unless it points to the node itself.
  CNode* m_pRoot = nullptr;
  // The parent node: null for the root and outside a tree. Counted.
  CNode* m_pParent = nullptr;
  // The children by class name, each list in creation order; each child counted.
  std::unordered_map<CString, std::vector<CNode*>> m_childMap;
  // Formatted command templates pushed by the COM entries; top at the front.
  std::deque<CString> m_commandStack;
  // Response formats pushed by the COM entries of property getters; top at the front.
  std::deque<CString> m_responseFormatStack;
  // The node's simulation cache by "Interface.Property" key; the node owns the entries.
  std::unordered_map<CString, std::unique_ptr<CCacheEntryBase>> m_cacheEntries;
};

// The command and response-format stacks of the object a COM entry was called
// on: the entry pushes the formatted command template (and, for a property
// getter, the response format) at the head before it calls the implementation,
// and pops what it pushed afterwards. Popping an empty stack throws
// CAtlException(E_FAIL).
void PushCommand(CNode* node, const CString& command);
void PushResponseFormat(CNode* node, const CString& format);
void PopCommand(CNode* node, CString& command);
void PopResponseFormat(CNode* node, CString& format);
