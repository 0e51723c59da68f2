/*
 * Holds the library's single constant table of VISA status codes, each with its macro name and a
 * one-sentence description, and answers lookups on it. Each entry is written once through
 * ZV_STATUS, so a code and its name string always come from the same token. FindStatus walks the
 * table in order and returns a pointer into it. StatusText formats that entry, or a fallback for
 * codes the table lacks, into a bounded buffer. The table has static storage, so the span and the
 * pointers handed out stay valid for the whole program.
 */
#include "platform/visa/VisaStatusText.h"

#include <cstdio>

namespace zv::visa {
namespace {

// The # operator turns the argument into a string before it is macro-expanded, so the name comes
// out as "VI_ERROR_TMO" and not the text of the cast the macro stands for. The macro is undefined
// right after the table so it cannot reach other code.
#define ZV_STATUS(code, text) {code, #code, text}

// Entries must hold distinct codes, because FindStatus returns the first match. A second entry
// with a value already listed could never be found, for example one for VI_ERROR_INV_SESSION,
// which equals VI_ERROR_INV_OBJECT. Being constexpr, every code here has to be a constant
// expression, which the cast macros of visa.h are. Two pairs share a description: the warning and
// error forms of the untrusted-certificate and subject-mismatch codes. Only the name and number in
// StatusText tell those apart.
constexpr StatusInfo kStatusTable[] = {
    ZV_STATUS(VI_SUCCESS, "The operation completed successfully."),
    ZV_STATUS(VI_SUCCESS_EVENT_EN, "The event was already enabled for at least one of the given mechanisms."),
    ZV_STATUS(VI_SUCCESS_EVENT_DIS, "The event was already disabled for at least one of the given mechanisms."),
    ZV_STATUS(VI_SUCCESS_QUEUE_EMPTY, "The operation completed; there were no events to discard."),
    ZV_STATUS(VI_SUCCESS_TERM_CHAR, "The read ended at the termination character."),
    ZV_STATUS(VI_SUCCESS_MAX_CNT, "The read ended because the requested number of bytes arrived."),
    ZV_STATUS(VI_SUCCESS_DEV_NPRESENT, "The session opened, but the device does not answer."),
    ZV_STATUS(VI_SUCCESS_TRIG_MAPPED, "The trigger line was already mapped as requested."),
    ZV_STATUS(VI_SUCCESS_QUEUE_NEMPTY, "An event arrived; more events of the requested type are waiting."),
    ZV_STATUS(VI_SUCCESS_NCHAIN, "The event was handled; handlers installed earlier are not called."),
    ZV_STATUS(VI_SUCCESS_NESTED_SHARED, "The operation completed; the session still holds nested shared locks."),
    ZV_STATUS(VI_SUCCESS_NESTED_EXCLUSIVE,
              "The operation completed; the session still holds nested exclusive locks."),
    ZV_STATUS(VI_SUCCESS_SYNC, "The asynchronous operation completed at once, before the call returned."),
    ZV_STATUS(VI_WARN_QUEUE_OVERFLOW, "The event queue was full; at least one event was lost."),
    ZV_STATUS(VI_WARN_CONFIG_NLOADED, "The given configuration was not loaded."),
    ZV_STATUS(VI_WARN_NULL_OBJECT, "The object reference was VI_NULL; nothing was done."),
    ZV_STATUS(VI_WARN_NSUP_ATTR_STATE, "The attribute value is not supported, but it was accepted."),
    ZV_STATUS(VI_WARN_UNKNOWN_STATUS, "The status code is not known to the library."),
    ZV_STATUS(VI_WARN_NSUP_BUF, "The requested buffer is not supported."),
    ZV_STATUS(VI_WARN_EXT_FUNC_NIMPL, "The operation completed; an extension function it uses is not implemented."),
    ZV_STATUS(VI_WARN_SERVER_CERT_UNTRUSTED, "The server certificate is not trusted."),
    ZV_STATUS(VI_WARN_SERVER_CERT_INV_SUBJECT, "The server certificate's subject does not match the host."),
    ZV_STATUS(VI_ERROR_SYSTEM_ERROR, "The operating system refused a resource the library needs."),
    ZV_STATUS(VI_ERROR_INV_OBJECT, "The session or object handle is not valid; it may have been closed."),
    ZV_STATUS(VI_ERROR_RSRC_LOCKED, "Another session holds a lock on the resource."),
    ZV_STATUS(VI_ERROR_INV_EXPR, "The search expression is not valid."),
    ZV_STATUS(VI_ERROR_RSRC_NFOUND,
              "The resource was not found: nothing answers at that address, or its interface is not provided "
              "by this library."),
    ZV_STATUS(VI_ERROR_INV_RSRC_NAME, "The resource name is malformed."),
    ZV_STATUS(VI_ERROR_INV_ACC_MODE, "The access mode is not valid."),
    ZV_STATUS(VI_ERROR_TMO, "The time-out expired before the operation completed."),
    ZV_STATUS(VI_ERROR_CLOSING_FAILED, "The session could not be closed."),
    ZV_STATUS(VI_ERROR_INV_DEGREE, "The degree is not valid."),
    ZV_STATUS(VI_ERROR_INV_JOB_ID, "No operation with that job id is in progress."),
    ZV_STATUS(VI_ERROR_NSUP_ATTR, "The attribute is not supported by this object."),
    ZV_STATUS(VI_ERROR_NSUP_ATTR_STATE, "The attribute does not accept that value."),
    ZV_STATUS(VI_ERROR_ATTR_READONLY, "The attribute is read-only."),
    ZV_STATUS(VI_ERROR_INV_LOCK_TYPE, "The lock type is not valid."),
    ZV_STATUS(VI_ERROR_INV_ACCESS_KEY, "The access key does not match the key of the shared lock."),
    ZV_STATUS(VI_ERROR_INV_EVENT, "The event type is not supported by this session."),
    ZV_STATUS(VI_ERROR_INV_MECH, "The event mechanism is not valid for this operation."),
    ZV_STATUS(VI_ERROR_HNDLR_NINSTALLED, "No handler is installed for the event type."),
    ZV_STATUS(VI_ERROR_INV_HNDLR_REF, "The handler reference is not valid or was not installed."),
    ZV_STATUS(VI_ERROR_INV_CONTEXT, "The event context or filter is not valid."),
    ZV_STATUS(VI_ERROR_NENABLED, "The session is not enabled to queue that event type."),
    ZV_STATUS(VI_ERROR_ABORT, "The operation was aborted, for example because its session was closed."),
    ZV_STATUS(VI_ERROR_RAW_WR_PROT_VIOL, "A protocol error occurred during a raw write."),
    ZV_STATUS(VI_ERROR_RAW_RD_PROT_VIOL, "A protocol error occurred during a raw read."),
    ZV_STATUS(VI_ERROR_OUTP_PROT_VIOL, "The device reported an output protocol error."),
    ZV_STATUS(VI_ERROR_INP_PROT_VIOL, "The device sent a reply the protocol does not allow."),
    ZV_STATUS(VI_ERROR_BERR, "A bus error occurred during the transfer."),
    ZV_STATUS(VI_ERROR_IN_PROGRESS, "Another operation of the session is in progress."),
    ZV_STATUS(VI_ERROR_INV_SETUP, "The settings of the session do not allow the operation."),
    ZV_STATUS(VI_ERROR_QUEUE_ERROR, "The event could not be queued."),
    ZV_STATUS(VI_ERROR_ALLOC, "There is not enough memory for the operation."),
    ZV_STATUS(VI_ERROR_INV_MASK, "The buffer mask is not valid."),
    ZV_STATUS(VI_ERROR_IO, "An input or output error occurred on the connection."),
    ZV_STATUS(VI_ERROR_INV_FMT, "The format specifier is not valid."),
    ZV_STATUS(VI_ERROR_NSUP_FMT, "The format specifier is not supported."),
    ZV_STATUS(VI_ERROR_LINE_IN_USE, "The trigger line is in use."),
    ZV_STATUS(VI_ERROR_LINE_NRESERVED, "The trigger line is not reserved."),
    ZV_STATUS(VI_ERROR_NSUP_MODE, "The mode is not supported."),
    ZV_STATUS(VI_ERROR_SRQ_NOCCURRED, "No service request has occurred."),
    ZV_STATUS(VI_ERROR_INV_SPACE, "The address space is not valid."),
    ZV_STATUS(VI_ERROR_INV_OFFSET, "The offset is not valid."),
    ZV_STATUS(VI_ERROR_INV_WIDTH, "The access width is not valid."),
    ZV_STATUS(VI_ERROR_NSUP_OFFSET, "The offset is not accessible from this hardware."),
    ZV_STATUS(VI_ERROR_NSUP_VAR_WIDTH, "Different source and destination widths are not supported."),
    ZV_STATUS(VI_ERROR_WINDOW_NMAPPED, "The session is not mapped to a window."),
    ZV_STATUS(VI_ERROR_RESP_PENDING, "A previous response is still pending."),
    ZV_STATUS(VI_ERROR_NLISTENERS, "No listeners were detected on the bus."),
    ZV_STATUS(VI_ERROR_NCIC, "The interface is not the controller in charge."),
    ZV_STATUS(VI_ERROR_NSYS_CNTLR, "The interface is not the system controller."),
    ZV_STATUS(VI_ERROR_NSUP_OPER, "The operation is not supported by this session."),
    ZV_STATUS(VI_ERROR_INTR_PENDING, "An interrupt is still pending."),
    ZV_STATUS(VI_ERROR_ASRL_PARITY, "A parity error occurred on the serial line."),
    ZV_STATUS(VI_ERROR_ASRL_FRAMING, "A framing error occurred on the serial line."),
    ZV_STATUS(VI_ERROR_ASRL_OVERRUN, "Data was lost on the serial line: the receiver overran."),
    ZV_STATUS(VI_ERROR_TRIG_NMAPPED, "The trigger line is not mapped."),
    ZV_STATUS(VI_ERROR_NSUP_ALIGN_OFFSET, "The offset is not aligned for the access width."),
    ZV_STATUS(VI_ERROR_USER_BUF, "The user buffer is not valid or too small."),
    ZV_STATUS(VI_ERROR_RSRC_BUSY, "The resource is busy."),
    ZV_STATUS(VI_ERROR_NSUP_WIDTH, "The access width is not supported by this hardware."),
    ZV_STATUS(VI_ERROR_INV_PARAMETER, "A parameter is not valid."),
    ZV_STATUS(VI_ERROR_INV_PROT, "The protocol is not valid."),
    ZV_STATUS(VI_ERROR_INV_SIZE, "The size is not valid."),
    ZV_STATUS(VI_ERROR_WINDOW_MAPPED, "The session already has a mapped window."),
    ZV_STATUS(VI_ERROR_NIMPL_OPER, "The operation is not implemented."),
    ZV_STATUS(VI_ERROR_INV_LENGTH, "The length is not valid."),
    ZV_STATUS(VI_ERROR_INV_MODE, "The mode is not valid."),
    ZV_STATUS(VI_ERROR_SESN_NLOCKED, "The session holds no lock on the resource."),
    ZV_STATUS(VI_ERROR_MEM_NSHARED, "The device does not export shared memory."),
    ZV_STATUS(VI_ERROR_LIBRARY_NFOUND, "A library the operation needs was not found."),
    ZV_STATUS(VI_ERROR_NSUP_INTR, "The interface cannot generate an interrupt on that level."),
    ZV_STATUS(VI_ERROR_INV_LINE, "The line is not valid."),
    ZV_STATUS(VI_ERROR_FILE_ACCESS, "The file could not be opened."),
    ZV_STATUS(VI_ERROR_FILE_IO, "An error occurred while accessing the file."),
    ZV_STATUS(VI_ERROR_NSUP_LINE, "The line is not supported."),
    ZV_STATUS(VI_ERROR_NSUP_MECH, "The event mechanism is not supported for that event type."),
    ZV_STATUS(VI_ERROR_INTF_NUM_NCONFIG, "The interface number is not configured."),
    ZV_STATUS(VI_ERROR_CONN_LOST, "The connection was lost: the instrument closed or reset it."),
    ZV_STATUS(VI_ERROR_NPERMISSION, "The operation is not permitted."),
    ZV_STATUS(VI_ERROR_SERVER_CERT, "The server certificate could not be used."),
    ZV_STATUS(VI_ERROR_SERVER_CERT_UNTRUSTED, "The server certificate is not trusted."),
    ZV_STATUS(VI_ERROR_SERVER_CERT_EXPIRED, "The server certificate has expired."),
    ZV_STATUS(VI_ERROR_SERVER_CERT_REVOKED, "The server certificate was revoked."),
    ZV_STATUS(VI_ERROR_SERVER_CERT_INV_SUBJECT, "The server certificate's subject does not match the host."),
};

#undef ZV_STATUS

}  // namespace

// The span's size is deduced from the array, so it follows the table without a separate count. It
// views the static data and copies nothing.
std::span<const StatusInfo> StatusTable() noexcept { return kStatusTable; }

// A linear scan over the hundred-odd entries. It returns a pointer into the static table, never a
// copy, and nullptr for any value not listed. For example, 0xBFFF0014 lies between
// VI_ERROR_INV_ACC_MODE and VI_ERROR_TMO and is not in the table.
const StatusInfo* FindStatus(ViStatus status) noexcept {
  for (const StatusInfo& info : kStatusTable) {
    if (info.code == status) return &info;
  }
  return nullptr;
}

std::string StatusText(ViStatus status) {
  // snprintf never writes past sizeof text and always ends with a NUL. A longer result is
  // therefore cut to 255 characters rather than overflowing, which keeps the text within the
  // 256-byte desc of viStatusDesc.
  char text[256];
  if (const StatusInfo* info = FindStatus(status)) {
    // Casting to long makes the argument match %ld whatever integer type ViStatus is, so the
    // decimal shown is the signed value, negative for every error code.
    std::snprintf(text, sizeof text, "%s (%ld): %s", info->name, static_cast<long>(status), info->description);
  } else {
    // The value is first narrowed to ViUInt32 so its bit pattern is exactly 32 bits, then widened
    // unsigned for %lX. Where long is 64 bits, a negative long cast straight to unsigned long
    // would print 16 hex digits. For 0xBFFF0014 the result is "Unknown VISA status 0xBFFF0014
    // (-1073807340)."
    std::snprintf(text, sizeof text, "Unknown VISA status 0x%08lX (%ld).",
                  static_cast<unsigned long>(static_cast<ViUInt32>(status)), static_cast<long>(status));
  }
  // The std::string is built from the array up to its NUL, so the caller gets its own copy and the
  // stack buffer can go.
  return text;
}

}  // namespace zv::visa
