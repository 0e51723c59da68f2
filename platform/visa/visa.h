// The VISA library interface of our own VISA implementation: status codes,
// attribute IDs, event types, values and the functions the driver's VISA
// session calls, by their published names and values. The library serves raw
// TCP sockets ("TCPIP[board]::host::port::SOCKET"); other interfaces are
// recognised by name and reported as not present.
#pragma once

#include "platform/visa/visatype.h"

// GCC and Clang attribute giving each function declared with it default visibility. The symbol is
// then exported from the shared library even if the rest of the build is compiled with hidden
// visibility.
#define ZV_VISA_EXPORT __attribute__((visibility("default")))

// Packs a version in the layout the three macros below unpack: 12 bits of major version in bits 20
// to 31, 12 bits of minor in bits 8 to 19, and 8 bits of sub-minor in bits 0 to 7.
#define VI_SPEC_VERSION 0x00700200u
// Worked through the masks, 0x00700200 gives major (0x00700200 & 0xFFF00000) >> 20 = 7, minor
// (0x00700200 & 0x000FFF00) >> 8 = 2 and sub-minor 0x00700200 & 0xFF = 0, that is 7.2.0. The cast
// to ViVersion is applied before masking, so the argument is always masked as that type.
#define VI_VERSION_MAJOR(ver) ((((ViVersion)(ver)) & 0xFFF00000u) >> 20)
#define VI_VERSION_MINOR(ver) ((((ViVersion)(ver)) & 0x000FFF00u) >> 8)
// Bits 0 to 7 need no shift. A value of 0x00700205 would give sub-minor 5 and leave major and
// minor unchanged.
#define VI_VERSION_SUBMINOR(ver) (((ViVersion)(ver)) & 0x000000FFu)

// 256 is the same size as the string buffers viGetAttribute and viStatusDesc write. A char array
// of this length therefore also holds StatusText's at most 255 characters plus NUL.
#define VI_FIND_BUFLEN 256

// ---------------------------------------------------------------- attributes
#define VI_ATTR_RSRC_CLASS                           0xBFFF0001u
// Every attribute code has 0x3FFF or 0xBFFF in its upper 16 bits and a distinct number below. The
// u suffix keeps each one an unsigned literal, so none is cast to a negative value the way the
// error status codes are.
#define VI_ATTR_RSRC_NAME                            0xBFFF0002u
#define VI_ATTR_RSRC_IMPL_VERSION                    0x3FFF0003u
#define VI_ATTR_RSRC_LOCK_STATE                      0x3FFF0004u
// Both ResourceManager and SocketSession start this at 50. A session's queue length is fixed by
// its first viEnableEvent, so a change must come before that call to have effect.
#define VI_ATTR_MAX_QUEUE_LENGTH                     0x3FFF0005u
// The 32-bit code. The plain VI_ATTR_USER_DATA below maps to the 64-bit one, and both
// ResourceManager and SocketSession keep user data in a 64-bit atomic.
#define VI_ATTR_USER_DATA_32                         0x3FFF0007u
#define VI_ATTR_FDC_CHNL                             0x3FFF000Du
#define VI_ATTR_FDC_MODE                             0x3FFF000Fu
#define VI_ATTR_FDC_GEN_SIGNAL_EN                    0x3FFF0011u
#define VI_ATTR_FDC_USE_PAIR                         0x3FFF0013u
// SocketSession starts with this on (sendEndEnabled_ is true), with VI_ATTR_SUPPRESS_END_EN also
// on and VI_ATTR_TERMCHAR_EN off.
#define VI_ATTR_SEND_END_EN                          0x3FFF0016u
// The termination byte. A SocketSession holds it in an 8-bit atomic starting at '\n' (0x0A), while
// its on/off switch VI_ATTR_TERMCHAR_EN starts off.
#define VI_ATTR_TERMCHAR                             0x3FFF0018u
// Sessions and resource managers both start at 2000. VI_TMO_IMMEDIATE and VI_TMO_INFINITE below
// are the special values at the two ends of the ViUInt32 range.
#define VI_ATTR_TMO_VALUE                            0x3FFF001Au
#define VI_ATTR_GPIB_READDR_EN                       0x3FFF001Bu
// A session starts with VI_PROT_NORMAL; the VI_PROT_* values further down are the states this
// attribute takes.
#define VI_ATTR_IO_PROT                              0x3FFF001Cu
#define VI_ATTR_DMA_ALLOW_EN                         0x3FFF001Eu
#define VI_ATTR_ASRL_BAUD                            0x3FFF0021u
#define VI_ATTR_ASRL_DATA_BITS                       0x3FFF0022u
#define VI_ATTR_ASRL_PARITY                          0x3FFF0023u
#define VI_ATTR_ASRL_STOP_BITS                       0x3FFF0024u
#define VI_ATTR_ASRL_FLOW_CNTRL                      0x3FFF0025u
#define VI_ATTR_RD_BUF_OPER_MODE                     0x3FFF002Au
#define VI_ATTR_RD_BUF_SIZE                          0x3FFF002Bu
#define VI_ATTR_WR_BUF_OPER_MODE                     0x3FFF002Du
#define VI_ATTR_WR_BUF_SIZE                          0x3FFF002Eu
#define VI_ATTR_SUPPRESS_END_EN                      0x3FFF0036u
#define VI_ATTR_TERMCHAR_EN                          0x3FFF0038u
#define VI_ATTR_DEST_ACCESS_PRIV                     0x3FFF0039u
#define VI_ATTR_DEST_BYTE_ORDER                      0x3FFF003Au
#define VI_ATTR_SRC_ACCESS_PRIV                      0x3FFF003Cu
#define VI_ATTR_SRC_BYTE_ORDER                       0x3FFF003Du
#define VI_ATTR_SRC_INCREMENT                        0x3FFF0040u
#define VI_ATTR_DEST_INCREMENT                       0x3FFF0041u
#define VI_ATTR_WIN_ACCESS_PRIV                      0x3FFF0045u
#define VI_ATTR_WIN_BYTE_ORDER                       0x3FFF0047u
#define VI_ATTR_GPIB_ATN_STATE                       0x3FFF0057u
#define VI_ATTR_GPIB_ADDR_STATE                      0x3FFF005Cu
#define VI_ATTR_GPIB_CIC_STATE                       0x3FFF005Eu
#define VI_ATTR_GPIB_NDAC_STATE                      0x3FFF0062u
#define VI_ATTR_GPIB_SRQ_STATE                       0x3FFF0067u
#define VI_ATTR_GPIB_SYS_CNTRL_STATE                 0x3FFF0068u
#define VI_ATTR_GPIB_HS488_CBL_LEN                   0x3FFF0069u
#define VI_ATTR_CMDR_LA                              0x3FFF006Bu
#define VI_ATTR_VXI_DEV_CLASS                        0x3FFF006Cu
#define VI_ATTR_MAINFRAME_LA                         0x3FFF0070u
#define VI_ATTR_MANF_NAME                            0xBFFF0072u
#define VI_ATTR_MODEL_NAME                           0xBFFF0077u
#define VI_ATTR_VXI_VME_INTR_STATUS                  0x3FFF008Bu
#define VI_ATTR_VXI_TRIG_STATUS                      0x3FFF008Du
#define VI_ATTR_VXI_VME_SYSFAIL_STATE                0x3FFF0094u
#define VI_ATTR_WIN_BASE_ADDR_32                     0x3FFF0098u
#define VI_ATTR_WIN_SIZE_32                          0x3FFF009Au
#define VI_ATTR_ASRL_AVAIL_NUM                       0x3FFF00ACu
#define VI_ATTR_MEM_BASE_32                          0x3FFF00ADu
#define VI_ATTR_ASRL_CTS_STATE                       0x3FFF00AEu
#define VI_ATTR_ASRL_DCD_STATE                       0x3FFF00AFu
#define VI_ATTR_ASRL_DSR_STATE                       0x3FFF00B1u
#define VI_ATTR_ASRL_DTR_STATE                       0x3FFF00B2u
#define VI_ATTR_ASRL_END_IN                          0x3FFF00B3u
#define VI_ATTR_ASRL_END_OUT                         0x3FFF00B4u
#define VI_ATTR_ASRL_REPLACE_CHAR                    0x3FFF00BEu
#define VI_ATTR_ASRL_RI_STATE                        0x3FFF00BFu
#define VI_ATTR_ASRL_RTS_STATE                       0x3FFF00C0u
#define VI_ATTR_ASRL_XON_CHAR                        0x3FFF00C1u
#define VI_ATTR_ASRL_XOFF_CHAR                       0x3FFF00C2u
#define VI_ATTR_WIN_ACCESS                           0x3FFF00C3u
// SocketSession keeps the handle of the resource manager it was opened through in a const member,
// read by resourceManager(). The value therefore cannot change while the session lives.
#define VI_ATTR_RM_SESSION                           0x3FFF00C4u
#define VI_ATTR_VXI_LA                               0x3FFF00D5u
#define VI_ATTR_MANF_ID                              0x3FFF00D9u
#define VI_ATTR_MEM_SIZE_32                          0x3FFF00DDu
#define VI_ATTR_MEM_SPACE                            0x3FFF00DEu
#define VI_ATTR_MODEL_CODE                           0x3FFF00DFu
#define VI_ATTR_SLOT                                 0x3FFF00E8u
#define VI_ATTR_INTF_INST_NAME                       0xBFFF00E9u
#define VI_ATTR_IMMEDIATE_SERV                       0x3FFF0100u
#define VI_ATTR_INTF_PARENT_NUM                      0x3FFF0101u
#define VI_ATTR_RSRC_SPEC_VERSION                    0x3FFF0170u
#define VI_ATTR_INTF_TYPE                            0x3FFF0171u
#define VI_ATTR_GPIB_PRIMARY_ADDR                    0x3FFF0172u
#define VI_ATTR_GPIB_SECONDARY_ADDR                  0x3FFF0173u
#define VI_ATTR_RSRC_MANF_NAME                       0xBFFF0174u
#define VI_ATTR_RSRC_MANF_ID                         0x3FFF0175u
#define VI_ATTR_INTF_NUM                             0x3FFF0176u
#define VI_ATTR_TRIG_ID                              0x3FFF0177u
#define VI_ATTR_GPIB_REN_STATE                       0x3FFF0181u
#define VI_ATTR_GPIB_UNADDR_EN                       0x3FFF0184u
#define VI_ATTR_DEV_STATUS_BYTE                      0x3FFF0189u
#define VI_ATTR_FILE_APPEND_EN                       0x3FFF0192u
#define VI_ATTR_VXI_TRIG_SUPPORT                     0x3FFF0194u
#define VI_ATTR_TCPIP_ADDR                           0xBFFF0195u
#define VI_ATTR_TCPIP_HOSTNAME                       0xBFFF0196u
#define VI_ATTR_TCPIP_PORT                           0x3FFF0197u
#define VI_ATTR_TCPIP_DEVICE_NAME                    0xBFFF0199u
// SocketSession holds its own noDelay_, starting true, and keepAlive_, starting false, beside the
// resource name it was opened with.
#define VI_ATTR_TCPIP_NODELAY                        0x3FFF019Au
#define VI_ATTR_TCPIP_KEEPALIVE                      0x3FFF019Bu
#define VI_ATTR_4882_COMPLIANT                       0x3FFF019Fu
#define VI_ATTR_USB_SERIAL_NUM                       0xBFFF01A0u
#define VI_ATTR_USB_INTFC_NUM                        0x3FFF01A1u
#define VI_ATTR_USB_PROTOCOL                         0x3FFF01A7u
#define VI_ATTR_USB_MAX_INTR_SIZE                    0x3FFF01AFu
#define VI_ATTR_PXI_DEV_NUM                          0x3FFF0201u
#define VI_ATTR_PXI_FUNC_NUM                         0x3FFF0202u
#define VI_ATTR_PXI_BUS_NUM                          0x3FFF0205u
#define VI_ATTR_PXI_CHASSIS                          0x3FFF0206u
#define VI_ATTR_PXI_SLOTPATH                         0xBFFF0207u
#define VI_ATTR_PXI_SLOT_LBUS_LEFT                   0x3FFF0208u
#define VI_ATTR_PXI_SLOT_LBUS_RIGHT                  0x3FFF0209u
#define VI_ATTR_PXI_TRIG_BUS                         0x3FFF020Au
#define VI_ATTR_PXI_STAR_TRIG_BUS                    0x3FFF020Bu
#define VI_ATTR_PXI_STAR_TRIG_LINE                   0x3FFF020Cu
#define VI_ATTR_PXI_SRC_TRIG_BUS                     0x3FFF020Du
#define VI_ATTR_PXI_DEST_TRIG_BUS                    0x3FFF020Eu
#define VI_ATTR_PXI_MEM_TYPE_BAR0                    0x3FFF0211u
#define VI_ATTR_PXI_MEM_TYPE_BAR1                    0x3FFF0212u
#define VI_ATTR_PXI_MEM_TYPE_BAR2                    0x3FFF0213u
#define VI_ATTR_PXI_MEM_TYPE_BAR3                    0x3FFF0214u
#define VI_ATTR_PXI_MEM_TYPE_BAR4                    0x3FFF0215u
#define VI_ATTR_PXI_MEM_TYPE_BAR5                    0x3FFF0216u
#define VI_ATTR_PXI_MEM_BASE_BAR0_32                 0x3FFF0221u
#define VI_ATTR_PXI_MEM_BASE_BAR1_32                 0x3FFF0222u
#define VI_ATTR_PXI_MEM_BASE_BAR2_32                 0x3FFF0223u
#define VI_ATTR_PXI_MEM_BASE_BAR3_32                 0x3FFF0224u
#define VI_ATTR_PXI_MEM_BASE_BAR4_32                 0x3FFF0225u
#define VI_ATTR_PXI_MEM_BASE_BAR5_32                 0x3FFF0226u
#define VI_ATTR_PXI_MEM_BASE_BAR0_64                 0x3FFF0228u
#define VI_ATTR_PXI_MEM_BASE_BAR1_64                 0x3FFF0229u
#define VI_ATTR_PXI_MEM_BASE_BAR2_64                 0x3FFF022Au
#define VI_ATTR_PXI_MEM_BASE_BAR3_64                 0x3FFF022Bu
#define VI_ATTR_PXI_MEM_BASE_BAR4_64                 0x3FFF022Cu
#define VI_ATTR_PXI_MEM_BASE_BAR5_64                 0x3FFF022Du
#define VI_ATTR_PXI_MEM_SIZE_BAR0_32                 0x3FFF0231u
#define VI_ATTR_PXI_MEM_SIZE_BAR1_32                 0x3FFF0232u
#define VI_ATTR_PXI_MEM_SIZE_BAR2_32                 0x3FFF0233u
#define VI_ATTR_PXI_MEM_SIZE_BAR3_32                 0x3FFF0234u
#define VI_ATTR_PXI_MEM_SIZE_BAR4_32                 0x3FFF0235u
#define VI_ATTR_PXI_MEM_SIZE_BAR5_32                 0x3FFF0236u
#define VI_ATTR_PXI_MEM_SIZE_BAR0_64                 0x3FFF0238u
#define VI_ATTR_PXI_MEM_SIZE_BAR1_64                 0x3FFF0239u
#define VI_ATTR_PXI_MEM_SIZE_BAR2_64                 0x3FFF023Au
#define VI_ATTR_PXI_MEM_SIZE_BAR3_64                 0x3FFF023Bu
#define VI_ATTR_PXI_MEM_SIZE_BAR4_64                 0x3FFF023Cu
#define VI_ATTR_PXI_MEM_SIZE_BAR5_64                 0x3FFF023Du
#define VI_ATTR_PXI_IS_EXPRESS                       0x3FFF0240u
#define VI_ATTR_PXI_SLOT_LWIDTH                      0x3FFF0241u
#define VI_ATTR_PXI_MAX_LWIDTH                       0x3FFF0242u
#define VI_ATTR_PXI_ACTUAL_LWIDTH                    0x3FFF0243u
#define VI_ATTR_PXI_DSTAR_BUS                        0x3FFF0244u
#define VI_ATTR_PXI_DSTAR_SET                        0x3FFF0245u
#define VI_ATTR_PXI_ALLOW_WRITE_COMBINE              0x3FFF0246u
#define VI_ATTR_PXI_SLOT_WIDTH                       0x3FFF0247u
#define VI_ATTR_PXI_SLOT_OFFSET                      0x3FFF0248u
#define VI_ATTR_TCPIP_SERVER_CERT_ISSUER_NAME        0xBFFF0270u
#define VI_ATTR_TCPIP_SERVER_CERT_SUBJECT_NAME       0xBFFF0271u
#define VI_ATTR_TCPIP_SERVER_CERT_EXPIRATION_DATE    0xBFFF0272u
#define VI_ATTR_TCPIP_SERVER_CERT_IS_PERPETUAL       0x3FFF0273u
#define VI_ATTR_TCPIP_SASL_MECHANISM                 0xBFFF0274u
#define VI_ATTR_TCPIP_TLS_CIPHER_SUITE               0xBFFF0275u
#define VI_ATTR_TCPIP_SERVER_CERT                    0xBFFF0276u
#define VI_ATTR_TCPIP_SERVER_CERT_SIZE               0x3FFF0277u
#define VI_ATTR_TCPIP_HISLIP_OVERLAP_EN              0x3FFF0300u
#define VI_ATTR_TCPIP_HISLIP_VERSION                 0x3FFF0301u
#define VI_ATTR_TCPIP_HISLIP_MAX_MESSAGE_KB          0x3FFF0302u
#define VI_ATTR_TCPIP_IS_HISLIP                      0x3FFF0303u
#define VI_ATTR_TCPIP_HISLIP_ENCRYPTION_EN           0x3FFF0304u
// Codes from here to VI_ATTR_PXI_RECV_INTR_DATA all have 0x4 in bits 12 to 15 and name values of
// an event rather than of a session. EventData has a field for six of them: event type, status,
// job id, return count, buffer and operation name.
#define VI_ATTR_JOB_ID                               0x3FFF4006u
#define VI_ATTR_EVENT_TYPE                           0x3FFF4010u
#define VI_ATTR_SIGP_STATUS_ID                       0x3FFF4011u
#define VI_ATTR_RECV_TRIG_ID                         0x3FFF4012u
#define VI_ATTR_INTR_STATUS_ID                       0x3FFF4023u
// For an I/O completion event this is the result of the finished operation, carried in
// EventData::status and starting at VI_SUCCESS.
#define VI_ATTR_STATUS                               0x3FFF4025u
#define VI_ATTR_RET_COUNT_32                         0x3FFF4026u
#define VI_ATTR_BUFFER                               0x3FFF4027u
#define VI_ATTR_RECV_INTR_LEVEL                      0x3FFF4041u
#define VI_ATTR_OPER_NAME                            0xBFFF4042u
#define VI_ATTR_GPIB_RECV_CIC_STATE                  0x3FFF4193u
#define VI_ATTR_RECV_TCPIP_ADDR                      0xBFFF4198u
#define VI_ATTR_USB_RECV_INTR_SIZE                   0x3FFF41B0u
#define VI_ATTR_USB_RECV_INTR_DATA                   0xBFFF41B1u
#define VI_ATTR_PXI_RECV_INTR_SEQ                    0x3FFF4240u
#define VI_ATTR_PXI_RECV_INTR_DATA                   0x3FFF4241u
// These 64-bit codes match the 64-bit userData_ members and the ViUInt64 EventData::returnCount.
#define VI_ATTR_USER_DATA_64                         0x3FFF000Au
#define VI_ATTR_RET_COUNT_64                         0x3FFF4028u
#define VI_ATTR_WIN_BASE_ADDR_64                     0x3FFF009Bu
#define VI_ATTR_WIN_SIZE_64                          0x3FFF009Cu
#define VI_ATTR_MEM_BASE_64                          0x3FFF00D0u
#define VI_ATTR_MEM_SIZE_64                          0x3FFF00D1u

// Plain names of the attributes whose code depends on the address width: this
// is a 64-bit build.
#define VI_ATTR_USER_DATA       VI_ATTR_USER_DATA_64
#define VI_ATTR_RET_COUNT       VI_ATTR_RET_COUNT_64
#define VI_ATTR_WIN_BASE_ADDR   VI_ATTR_WIN_BASE_ADDR_64
#define VI_ATTR_WIN_SIZE        VI_ATTR_WIN_SIZE_64
#define VI_ATTR_MEM_BASE        VI_ATTR_MEM_BASE_64
#define VI_ATTR_MEM_SIZE        VI_ATTR_MEM_SIZE_64
#define VI_ATTR_PXI_MEM_BASE_BAR0 VI_ATTR_PXI_MEM_BASE_BAR0_64
#define VI_ATTR_PXI_MEM_BASE_BAR1 VI_ATTR_PXI_MEM_BASE_BAR1_64
#define VI_ATTR_PXI_MEM_BASE_BAR2 VI_ATTR_PXI_MEM_BASE_BAR2_64
#define VI_ATTR_PXI_MEM_BASE_BAR3 VI_ATTR_PXI_MEM_BASE_BAR3_64
#define VI_ATTR_PXI_MEM_BASE_BAR4 VI_ATTR_PXI_MEM_BASE_BAR4_64
#define VI_ATTR_PXI_MEM_BASE_BAR5 VI_ATTR_PXI_MEM_BASE_BAR5_64
#define VI_ATTR_PXI_MEM_SIZE_BAR0 VI_ATTR_PXI_MEM_SIZE_BAR0_64
#define VI_ATTR_PXI_MEM_SIZE_BAR1 VI_ATTR_PXI_MEM_SIZE_BAR1_64
#define VI_ATTR_PXI_MEM_SIZE_BAR2 VI_ATTR_PXI_MEM_SIZE_BAR2_64
#define VI_ATTR_PXI_MEM_SIZE_BAR3 VI_ATTR_PXI_MEM_SIZE_BAR3_64
#define VI_ATTR_PXI_MEM_SIZE_BAR4 VI_ATTR_PXI_MEM_SIZE_BAR4_64
#define VI_ATTR_PXI_MEM_SIZE_BAR5 VI_ATTR_PXI_MEM_SIZE_BAR5_64

// ---------------------------------------------------------------- event types
#define VI_EVENT_IO_COMPLETION       0x3FFF2009u
// SocketSession has EventTypeState members only for I/O completion and for exceptions. Those two
// are the types for which it keeps queue flags, handler modes and handler lists.
#define VI_EVENT_TRIG                0xBFFF200Au
#define VI_EVENT_SERVICE_REQ         0x3FFF200Bu
#define VI_EVENT_CLEAR               0x3FFF200Du
#define VI_EVENT_EXCEPTION           0xBFFF200Eu
#define VI_EVENT_GPIB_CIC            0x3FFF2012u
#define VI_EVENT_GPIB_TALK           0x3FFF2013u
#define VI_EVENT_GPIB_LISTEN         0x3FFF2014u
#define VI_EVENT_VXI_VME_SYSFAIL     0x3FFF201Du
#define VI_EVENT_VXI_VME_SYSRESET    0x3FFF201Eu
#define VI_EVENT_VXI_SIGP            0x3FFF2020u
#define VI_EVENT_VXI_VME_INTR        0xBFFF2021u
#define VI_EVENT_PXI_INTR            0x3FFF2022u
#define VI_EVENT_TCPIP_CONNECT       0x3FFF2036u
#define VI_EVENT_USB_INTR            0x3FFF2037u
// Not an event that occurs but a value for the type argument that stands for every type enabled on
// the session. It is used with viDisableEvent and viDiscardEvents.
#define VI_ALL_ENABLED_EVENTS        0x3FFF7FFFu

// ---------------------------------------------------------------- completion and error codes
// A call failed when its status is negative. VI_ERROR_INV_SESSION is another
// name of VI_ERROR_INV_OBJECT.
#define VI_SUCCESS_EVENT_EN                  ((ViStatus)0x3FFF0002u)
// Completion codes and warnings all have 0x3FFF in the top 16 bits, so bit 31 is clear and they
// are positive. A caller that only tests status < 0 treats each of them as success.
#define VI_SUCCESS_EVENT_DIS                 ((ViStatus)0x3FFF0003u)
#define VI_SUCCESS_QUEUE_EMPTY               ((ViStatus)0x3FFF0004u)
#define VI_SUCCESS_TERM_CHAR                 ((ViStatus)0x3FFF0005u)
#define VI_SUCCESS_MAX_CNT                   ((ViStatus)0x3FFF0006u)
#define VI_SUCCESS_DEV_NPRESENT              ((ViStatus)0x3FFF007Du)
#define VI_SUCCESS_TRIG_MAPPED               ((ViStatus)0x3FFF007Eu)
#define VI_SUCCESS_QUEUE_NEMPTY              ((ViStatus)0x3FFF0080u)
#define VI_SUCCESS_NCHAIN                    ((ViStatus)0x3FFF0098u)
#define VI_SUCCESS_NESTED_SHARED             ((ViStatus)0x3FFF0099u)
#define VI_SUCCESS_NESTED_EXCLUSIVE          ((ViStatus)0x3FFF009Au)
#define VI_SUCCESS_SYNC                      ((ViStatus)0x3FFF009Bu)
// SocketSession keeps an overflowed_ flag beside its event queue, whose length is bounded by
// maxQueueLength_.
#define VI_WARN_QUEUE_OVERFLOW               ((ViStatus)0x3FFF000Cu)
#define VI_WARN_CONFIG_NLOADED               ((ViStatus)0x3FFF0077u)
#define VI_WARN_NULL_OBJECT                  ((ViStatus)0x3FFF0082u)
#define VI_WARN_NSUP_ATTR_STATE              ((ViStatus)0x3FFF0084u)
#define VI_WARN_UNKNOWN_STATUS               ((ViStatus)0x3FFF0085u)
#define VI_WARN_NSUP_BUF                     ((ViStatus)0x3FFF0088u)
#define VI_WARN_EXT_FUNC_NIMPL               ((ViStatus)0x3FFF00A9u)
#define VI_WARN_SERVER_CERT_UNTRUSTED        ((ViStatus)0x3FFF00F0u)
#define VI_WARN_SERVER_CERT_INV_SUBJECT      ((ViStatus)0x3FFF00F1u)
// Errors have 0xBFFF on top, which sets bit 31. Cast to the signed 32-bit ViStatus the value wraps
// negative on two's-complement targets: 0xBFFF0000 becomes 3221159936 - 4294967296 = -1073807360.
#define VI_ERROR_SYSTEM_ERROR                ((ViStatus)0xBFFF0000u)
// Handles are built as (generation << 16) | slot, so slot 3 in generation 2 is 0x20003. Once that
// slot is freed its generation changes. A later call with 0x20003 then gets this code instead of
// reaching whatever object took slot 3.
#define VI_ERROR_INV_OBJECT                  ((ViStatus)0xBFFF000Eu)
// Every session of one resource shares a single ResourceLock, looked up by canonical name through
// LockOfResource. Two sessions whose names canonicalise alike therefore see each other's locks.
#define VI_ERROR_RSRC_LOCKED                 ((ViStatus)0xBFFF000Fu)
#define VI_ERROR_INV_EXPR                    ((ViStatus)0xBFFF0010u)
#define VI_ERROR_RSRC_NFOUND                 ((ViStatus)0xBFFF0011u)
#define VI_ERROR_INV_RSRC_NAME               ((ViStatus)0xBFFF0012u)
#define VI_ERROR_INV_ACC_MODE                ((ViStatus)0xBFFF0013u)
// Worked value: 0xBFFF0015 is 3221159957, and 3221159957 - 4294967296 = -1073807339, the decimal
// StatusText prints for a time-out.
#define VI_ERROR_TMO                         ((ViStatus)0xBFFF0015u)
#define VI_ERROR_CLOSING_FAILED              ((ViStatus)0xBFFF0016u)
#define VI_ERROR_INV_DEGREE                  ((ViStatus)0xBFFF001Bu)
#define VI_ERROR_INV_JOB_ID                  ((ViStatus)0xBFFF001Cu)
#define VI_ERROR_NSUP_ATTR                   ((ViStatus)0xBFFF001Du)
#define VI_ERROR_NSUP_ATTR_STATE             ((ViStatus)0xBFFF001Eu)
#define VI_ERROR_ATTR_READONLY               ((ViStatus)0xBFFF001Fu)
#define VI_ERROR_INV_LOCK_TYPE               ((ViStatus)0xBFFF0020u)
// ResourceLock keeps a single sharedKey per resource, beside per-session counts in sharedCounts.
// Every shared holder of one resource is thus tied to the same key.
#define VI_ERROR_INV_ACCESS_KEY              ((ViStatus)0xBFFF0021u)
#define VI_ERROR_INV_EVENT                   ((ViStatus)0xBFFF0026u)
#define VI_ERROR_INV_MECH                    ((ViStatus)0xBFFF0027u)
#define VI_ERROR_HNDLR_NINSTALLED            ((ViStatus)0xBFFF0028u)
#define VI_ERROR_INV_HNDLR_REF               ((ViStatus)0xBFFF0029u)
#define VI_ERROR_INV_CONTEXT                 ((ViStatus)0xBFFF002Au)
#define VI_ERROR_NENABLED                    ((ViStatus)0xBFFF002Fu)
#define VI_ERROR_ABORT                       ((ViStatus)0xBFFF0030u)
#define VI_ERROR_RAW_WR_PROT_VIOL            ((ViStatus)0xBFFF0034u)
#define VI_ERROR_RAW_RD_PROT_VIOL            ((ViStatus)0xBFFF0035u)
#define VI_ERROR_OUTP_PROT_VIOL              ((ViStatus)0xBFFF0036u)
#define VI_ERROR_INP_PROT_VIOL               ((ViStatus)0xBFFF0037u)
#define VI_ERROR_BERR                        ((ViStatus)0xBFFF0038u)
#define VI_ERROR_IN_PROGRESS                 ((ViStatus)0xBFFF0039u)
#define VI_ERROR_INV_SETUP                   ((ViStatus)0xBFFF003Au)
#define VI_ERROR_QUEUE_ERROR                 ((ViStatus)0xBFFF003Bu)
#define VI_ERROR_ALLOC                       ((ViStatus)0xBFFF003Cu)
#define VI_ERROR_INV_MASK                    ((ViStatus)0xBFFF003Du)
#define VI_ERROR_IO                          ((ViStatus)0xBFFF003Eu)
#define VI_ERROR_INV_FMT                     ((ViStatus)0xBFFF003Fu)
#define VI_ERROR_NSUP_FMT                    ((ViStatus)0xBFFF0041u)
#define VI_ERROR_LINE_IN_USE                 ((ViStatus)0xBFFF0042u)
#define VI_ERROR_LINE_NRESERVED              ((ViStatus)0xBFFF0043u)
#define VI_ERROR_NSUP_MODE                   ((ViStatus)0xBFFF0046u)
#define VI_ERROR_SRQ_NOCCURRED               ((ViStatus)0xBFFF004Au)
#define VI_ERROR_INV_SPACE                   ((ViStatus)0xBFFF004Eu)
#define VI_ERROR_INV_OFFSET                  ((ViStatus)0xBFFF0051u)
#define VI_ERROR_INV_WIDTH                   ((ViStatus)0xBFFF0052u)
#define VI_ERROR_NSUP_OFFSET                 ((ViStatus)0xBFFF0054u)
#define VI_ERROR_NSUP_VAR_WIDTH              ((ViStatus)0xBFFF0055u)
#define VI_ERROR_WINDOW_NMAPPED              ((ViStatus)0xBFFF0057u)
#define VI_ERROR_RESP_PENDING                ((ViStatus)0xBFFF0059u)
#define VI_ERROR_NLISTENERS                  ((ViStatus)0xBFFF005Fu)
#define VI_ERROR_NCIC                        ((ViStatus)0xBFFF0060u)
#define VI_ERROR_NSYS_CNTLR                  ((ViStatus)0xBFFF0061u)
#define VI_ERROR_NSUP_OPER                   ((ViStatus)0xBFFF0067u)
#define VI_ERROR_INTR_PENDING                ((ViStatus)0xBFFF0068u)
#define VI_ERROR_ASRL_PARITY                 ((ViStatus)0xBFFF006Au)
#define VI_ERROR_ASRL_FRAMING                ((ViStatus)0xBFFF006Bu)
#define VI_ERROR_ASRL_OVERRUN                ((ViStatus)0xBFFF006Cu)
#define VI_ERROR_TRIG_NMAPPED                ((ViStatus)0xBFFF006Eu)
#define VI_ERROR_NSUP_ALIGN_OFFSET           ((ViStatus)0xBFFF0070u)
#define VI_ERROR_USER_BUF                    ((ViStatus)0xBFFF0071u)
#define VI_ERROR_RSRC_BUSY                   ((ViStatus)0xBFFF0072u)
#define VI_ERROR_NSUP_WIDTH                  ((ViStatus)0xBFFF0076u)
#define VI_ERROR_INV_PARAMETER               ((ViStatus)0xBFFF0078u)
#define VI_ERROR_INV_PROT                    ((ViStatus)0xBFFF0079u)
#define VI_ERROR_INV_SIZE                    ((ViStatus)0xBFFF007Bu)
#define VI_ERROR_WINDOW_MAPPED               ((ViStatus)0xBFFF0080u)
#define VI_ERROR_NIMPL_OPER                  ((ViStatus)0xBFFF0081u)
#define VI_ERROR_INV_LENGTH                  ((ViStatus)0xBFFF0083u)
#define VI_ERROR_INV_MODE                    ((ViStatus)0xBFFF0091u)
// Locks are counted per session (exclusiveCount, sharedCounts). The VI_SUCCESS_NESTED_* codes
// report that a session still holds more, while this error is for a session holding none.
#define VI_ERROR_SESN_NLOCKED                ((ViStatus)0xBFFF009Cu)
#define VI_ERROR_MEM_NSHARED                 ((ViStatus)0xBFFF009Du)
#define VI_ERROR_LIBRARY_NFOUND              ((ViStatus)0xBFFF009Eu)
#define VI_ERROR_NSUP_INTR                   ((ViStatus)0xBFFF009Fu)
#define VI_ERROR_INV_LINE                    ((ViStatus)0xBFFF00A0u)
#define VI_ERROR_FILE_ACCESS                 ((ViStatus)0xBFFF00A1u)
#define VI_ERROR_FILE_IO                     ((ViStatus)0xBFFF00A2u)
#define VI_ERROR_NSUP_LINE                   ((ViStatus)0xBFFF00A3u)
#define VI_ERROR_NSUP_MECH                   ((ViStatus)0xBFFF00A4u)
#define VI_ERROR_INTF_NUM_NCONFIG            ((ViStatus)0xBFFF00A5u)
#define VI_ERROR_CONN_LOST                   ((ViStatus)0xBFFF00A6u)
#define VI_ERROR_NPERMISSION                 ((ViStatus)0xBFFF00A8u)
#define VI_ERROR_SERVER_CERT                 ((ViStatus)0xBFFF00B0u)
#define VI_ERROR_SERVER_CERT_UNTRUSTED       ((ViStatus)0xBFFF00B1u)
#define VI_ERROR_SERVER_CERT_EXPIRED         ((ViStatus)0xBFFF00B2u)
#define VI_ERROR_SERVER_CERT_REVOKED         ((ViStatus)0xBFFF00B3u)
#define VI_ERROR_SERVER_CERT_INV_SUBJECT     ((ViStatus)0xBFFF00B4u)
// Being the same value, it shares VI_ERROR_INV_OBJECT's only status-table entry, so FindStatus and
// StatusText report it under the name VI_ERROR_INV_OBJECT.
#define VI_ERROR_INV_SESSION VI_ERROR_INV_OBJECT

// ---------------------------------------------------------------- values
#define VI_INTF_GPIB 1
#define VI_INTF_VXI 2
#define VI_INTF_GPIB_VXI 3
#define VI_INTF_ASRL 4
#define VI_INTF_PXI 5
// The one interface type among these that this library can open sessions for.
#define VI_INTF_TCPIP 6
#define VI_INTF_USB 7

#define VI_PROT_NORMAL 1
#define VI_PROT_FDC 2
#define VI_PROT_HS488 3
#define VI_PROT_4882_STRS 4
#define VI_PROT_USBTMC_VENDOR 5

// Values of the ViUInt16 space arguments of the register and memory functions at the end.
// VI_OPAQUE_SPACE is 0xFFFF, the largest value that fits.
#define VI_LOCAL_SPACE 0
#define VI_A16_SPACE 1
#define VI_A24_SPACE 2
#define VI_A32_SPACE 3
#define VI_A64_SPACE 4
#define VI_PXI_ALLOC_SPACE 9
#define VI_PXI_CFG_SPACE 10
#define VI_PXI_BAR0_SPACE 11
#define VI_PXI_BAR1_SPACE 12
#define VI_PXI_BAR2_SPACE 13
#define VI_PXI_BAR3_SPACE 14
#define VI_PXI_BAR4_SPACE 15
#define VI_PXI_BAR5_SPACE 16
#define VI_OPAQUE_SPACE 0xFFFF

// Mechanisms are single bits, so a mechanism argument can combine them, for example VI_QUEUE |
// VI_HNDLR == 3. An EventTypeState keeps queueing as a separate bool and holds at most one of
// VI_HNDLR and VI_SUSPEND_HNDLR in handlerMode.
#define VI_QUEUE 1
#define VI_HNDLR 2
#define VI_SUSPEND_HNDLR 4
// All 16 bits set, so it covers every mechanism bit a ViUInt16 argument can carry.
#define VI_ALL_MECH 0xFFFF
// Passed as the handler to viUninstallHandler, it stands for any installed handler rather than one
// particular function.
#define VI_ANY_HNDLR 0

// Values for the protocol argument of viAssertTrigger. They are plain numbers, not bits, and
// cannot be combined.
#define VI_TRIG_PROT_DEFAULT 0
#define VI_TRIG_PROT_ON 1
#define VI_TRIG_PROT_OFF 2
#define VI_TRIG_PROT_SYNC 5
#define VI_TRIG_PROT_RESERVE 6
#define VI_TRIG_PROT_UNRESERVE 7

// Distinct bits that combine with |, for example VI_READ_BUF | VI_WRITE_BUF_DISCARD == 9.
#define VI_READ_BUF 1
#define VI_WRITE_BUF 2
#define VI_READ_BUF_DISCARD 4
#define VI_WRITE_BUF_DISCARD 8
#define VI_IO_IN_BUF 16
#define VI_IO_OUT_BUF 32
#define VI_IO_IN_BUF_DISCARD 64
#define VI_IO_OUT_BUF_DISCARD 128

// Buffer operation modes for VI_ATTR_RD_BUF_OPER_MODE and VI_ATTR_WR_BUF_OPER_MODE. They are
// consecutive numbers from 1 to 3, so unlike the masks above they cannot be combined.
#define VI_FLUSH_ON_ACCESS 1
#define VI_FLUSH_WHEN_FULL 2
#define VI_FLUSH_DISABLE 3

// Timeouts are ViUInt32 milliseconds. 0 means an operation that cannot finish at once fails at
// once, and the all-ones value means no limit. That leaves 0xFFFFFFFE ms, about 49.7 days, as the
// longest finite wait.
#define VI_TMO_IMMEDIATE 0u
#define VI_TMO_INFINITE 0xFFFFFFFFu
#define VI_INFINITE VI_TMO_INFINITE

// Access modes are bits, so a viOpen mode can add VI_LOAD_CONFIG to a lock, for example
// VI_EXCLUSIVE_LOCK | VI_LOAD_CONFIG == 5. viLock takes only VI_EXCLUSIVE_LOCK or VI_SHARED_LOCK
// as its type.
#define VI_NO_LOCK 0
#define VI_EXCLUSIVE_LOCK 1
#define VI_SHARED_LOCK 2
#define VI_LOAD_CONFIG 4

#define VI_BIG_ENDIAN 0
#define VI_LITTLE_ENDIAN 1

// Each width is the access size in bytes, so VI_WIDTH_32 is 4, the size of a ViUInt32.
#define VI_WIDTH_8 1
#define VI_WIDTH_16 2
#define VI_WIDTH_32 4
#define VI_WIDTH_64 8

// Second names of the VI_PROT_* values above. Being equal to them, either spelling sets
// VI_ATTR_IO_PROT to the same state.
#define VI_NORMAL VI_PROT_NORMAL
#define VI_FDC VI_PROT_FDC
#define VI_HS488 VI_PROT_HS488
#define VI_ASRL488 VI_PROT_4882_STRS

// ---------------------------------------------------------------- functions
#ifdef __cplusplus
extern "C" {
#endif

// Resource manager and sessions. viOpenDefaultRM hands out a new resource
// manager session on every call; closing it closes every session opened
// through it. Handles of closed objects are refused with VI_ERROR_INV_OBJECT.
ZV_VISA_EXPORT ViStatus viOpenDefaultRM(ViPSession sesn);
// The new session is registered as a child of sesn through ResourceManager::AddChild. That call
// returns false once the manager is closed, and the new session must then be closed too, so a
// manager closed during viOpen leaves no session behind.
ZV_VISA_EXPORT ViStatus viOpen(ViSession sesn, ViConstRsrc name, ViAccessMode mode, ViUInt32 timeout,
                               ViPSession vi);
// Takes a resource manager, a session or an event context. The handle leaves the table before
// OnClose runs, so a call that has not yet looked the handle up gets VI_ERROR_INV_OBJECT. A call
// that already found the object keeps it alive through its shared_ptr.
ZV_VISA_EXPORT ViStatus viClose(ViObject vi);

// Attributes. viGetAttribute writes exactly the size of the attribute's type
// (strings: at most 256 bytes with the terminating NUL).
ZV_VISA_EXPORT ViStatus viGetAttribute(ViObject vi, ViAttr attrName, void* attrValue);
ZV_VISA_EXPORT ViStatus viSetAttribute(ViObject vi, ViAttr attrName, ViAttrState attrValue);

// Writes the name and description of a status into desc (at most 256 bytes
// with the NUL). The text does not depend on the object, so any handle,
// VI_NULL or a closed one too, gets it.
ZV_VISA_EXPORT ViStatus viStatusDesc(ViObject vi, ViStatus status, ViChar desc[]);

// jobId names an asynchronous read or write started by viReadAsync or viWriteAsync;
// VI_ERROR_INV_JOB_ID is the code for an id with nothing in progress.
ZV_VISA_EXPORT ViStatus viTerminate(ViObject vi, ViUInt16 degree, ViJobId jobId);

// Locks between the sessions of this process.
ZV_VISA_EXPORT ViStatus viLock(ViSession vi, ViAccessMode lockType, ViUInt32 timeout, ViConstKeyId requestedKey,
                               ViChar accessKey[]);
// Locks nest and are counted per session in ResourceLock, so each successful viLock of a session
// needs its own viUnlock before other sessions regain access.
ZV_VISA_EXPORT ViStatus viUnlock(ViSession vi);

// Events.
ZV_VISA_EXPORT ViStatus viEnableEvent(ViSession vi, ViEventType eventType, ViUInt16 mechanism,
                                      ViEventFilter context);
ZV_VISA_EXPORT ViStatus viDisableEvent(ViSession vi, ViEventType eventType, ViUInt16 mechanism);
ZV_VISA_EXPORT ViStatus viDiscardEvents(ViSession vi, ViEventType eventType, ViUInt16 mechanism);
// The context written to outContext is a table object of its own, recorded as a child of the
// session. The caller may close it with viClose, or it is closed when the session closes.
ZV_VISA_EXPORT ViStatus viWaitOnEvent(ViSession vi, ViEventType inEventType, ViUInt32 timeout,
                                      ViPEventType outEventType, ViPEvent outContext);
// PostEvent calls handlers with no library lock held, so a handler may itself call library
// functions, even on the same session, without blocking on the library's own mutexes.
ZV_VISA_EXPORT ViStatus viInstallHandler(ViSession vi, ViEventType eventType, ViHndlr handler, ViAddr userHandle);
// A handler is matched by the pair of function and userHandle, the two fields of
// SocketSession::Handler, so the same function installed with two userHandle values counts as two
// handlers.
ZV_VISA_EXPORT ViStatus viUninstallHandler(ViSession vi, ViEventType eventType, ViHndlr handler,
                                           ViAddr userHandle);

// Message-based I/O.
ZV_VISA_EXPORT ViStatus viRead(ViSession vi, ViPBuf buf, ViUInt32 cnt, ViPUInt32 retCnt);
// The job id written here is never 0 and comes back as VI_ATTR_JOB_ID of the completion event. buf
// is kept as the event's VI_ATTR_BUFFER, so it must stay valid until that event arrives.
ZV_VISA_EXPORT ViStatus viReadAsync(ViSession vi, ViPBuf buf, ViUInt32 cnt, ViPJobId jobId);
// cnt and retCnt are 32-bit while SocketSession::Write counts in size_t, so one call moves at most
// 4294967295 bytes.
ZV_VISA_EXPORT ViStatus viWrite(ViSession vi, ViConstBuf buf, ViUInt32 cnt, ViPUInt32 retCnt);
ZV_VISA_EXPORT ViStatus viWriteAsync(ViSession vi, ViConstBuf buf, ViUInt32 cnt, ViPJobId jobId);
ZV_VISA_EXPORT ViStatus viAssertTrigger(ViSession vi, ViUInt16 protocol);
// The 8-bit status byte is returned in the low 8 bits of the ViUInt16 written through status.
ZV_VISA_EXPORT ViStatus viReadSTB(ViSession vi, ViPUInt16 status);
ZV_VISA_EXPORT ViStatus viClear(ViSession vi);

// Register-based and memory access (not available over sockets).
ZV_VISA_EXPORT ViStatus viIn8Ex(ViSession vi, ViUInt16 space, ViBusAddress64 offset, ViPUInt8 val8);
ZV_VISA_EXPORT ViStatus viOut8Ex(ViSession vi, ViUInt16 space, ViBusAddress64 offset, ViUInt8 val8);
ZV_VISA_EXPORT ViStatus viIn16Ex(ViSession vi, ViUInt16 space, ViBusAddress64 offset, ViPUInt16 val16);
ZV_VISA_EXPORT ViStatus viOut16Ex(ViSession vi, ViUInt16 space, ViBusAddress64 offset, ViUInt16 val16);
ZV_VISA_EXPORT ViStatus viIn32Ex(ViSession vi, ViUInt16 space, ViBusAddress64 offset, ViPUInt32 val32);
ZV_VISA_EXPORT ViStatus viOut32Ex(ViSession vi, ViUInt16 space, ViBusAddress64 offset, ViUInt32 val32);
ZV_VISA_EXPORT ViStatus viIn64Ex(ViSession vi, ViUInt16 space, ViBusAddress64 offset, ViPUInt64 val64);
ZV_VISA_EXPORT ViStatus viOut64Ex(ViSession vi, ViUInt16 space, ViBusAddress64 offset, ViUInt64 val64);
ZV_VISA_EXPORT ViStatus viMoveIn8Ex(ViSession vi, ViUInt16 space, ViBusAddress64 offset, ViBusSize length,
                                    ViAUInt8 buf8);
ZV_VISA_EXPORT ViStatus viMoveOut8Ex(ViSession vi, ViUInt16 space, ViBusAddress64 offset, ViBusSize length,
                                     ViAUInt8 buf8);
ZV_VISA_EXPORT ViStatus viMoveIn16Ex(ViSession vi, ViUInt16 space, ViBusAddress64 offset, ViBusSize length,
                                     ViAUInt16 buf16);
ZV_VISA_EXPORT ViStatus viMoveOut16Ex(ViSession vi, ViUInt16 space, ViBusAddress64 offset, ViBusSize length,
                                      ViAUInt16 buf16);
ZV_VISA_EXPORT ViStatus viMoveIn32Ex(ViSession vi, ViUInt16 space, ViBusAddress64 offset, ViBusSize length,
                                     ViAUInt32 buf32);
ZV_VISA_EXPORT ViStatus viMoveOut32Ex(ViSession vi, ViUInt16 space, ViBusAddress64 offset, ViBusSize length,
                                      ViAUInt32 buf32);
ZV_VISA_EXPORT ViStatus viMoveIn64Ex(ViSession vi, ViUInt16 space, ViBusAddress64 offset, ViBusSize length,
                                     ViAUInt64 buf64);
ZV_VISA_EXPORT ViStatus viMoveOut64Ex(ViSession vi, ViUInt16 space, ViBusAddress64 offset, ViBusSize length,
                                      ViAUInt64 buf64);
ZV_VISA_EXPORT ViStatus viMoveEx(ViSession vi, ViUInt16 srcSpace, ViBusAddress64 srcOffset, ViUInt16 srcWidth,
                                 ViUInt16 destSpace, ViBusAddress64 destOffset, ViUInt16 destWidth,
                                 ViBusSize srcLength);
ZV_VISA_EXPORT ViStatus viMoveAsyncEx(ViSession vi, ViUInt16 srcSpace, ViBusAddress64 srcOffset, ViUInt16 srcWidth,
                                      ViUInt16 destSpace, ViBusAddress64 destOffset, ViUInt16 destWidth,
                                      ViBusSize srcLength, ViPJobId jobId);
// offset receives the bus address of the block, which is the value viMemFreeEx later takes back.
ZV_VISA_EXPORT ViStatus viMemAllocEx(ViSession vi, ViBusSize size, ViPBusAddress64 offset);
ZV_VISA_EXPORT ViStatus viMemFreeEx(ViSession vi, ViBusAddress64 offset);

#ifdef __cplusplus
}
#endif
