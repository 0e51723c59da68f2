/* The driver's public header as a C client sees it: it must compile as
 * strict C (see CMakeLists.txt), twice over, and its constants must be
 * integer constant expressions of the right sign. Built, never run. */
#include "capi/zvscope.h"
#include "capi/zvscope.h"

_Static_assert(sizeof(ViStatus) == 4, "ViStatus is 32 bits");
_Static_assert(IVI_ERROR_CANNOT_RECOVER < 0 && IVI_ERROR_UNKNOWN_PHYSICAL_IDENTIFIER < 0, "errors are negative");
_Static_assert(IVI_WARN_NSUP_ID_QUERY > 0 && IVISCOPE_WARN_INVALID_WFM_ELEMENT > 0, "warnings are positive");
_Static_assert(IVI_ERROR_INVALID_SESSION_HANDLE == (ViStatus)0xBFFA1190u, "session support status");
_Static_assert(ZVSCOPE_ERROR_GENERAL_FAILURE == _VI_ERROR, "general failure");
_Static_assert(IVISCOPE_ATTR_HORZ_RECORD_LENGTH == 1250008, "class attribute base");
_Static_assert(IVI_ATTR_CHANNEL_COUNT == 1050203, "inherent attribute base");
_Static_assert(ZVSCOPE_ATTR_ACTIVE_INPUT == 1150001, "specific attribute base");

/* Constants must also work where C needs constant expressions. */
static int IsDriverWarning(ViStatus status) {
  switch (status) {
    case IVI_WARN_NSUP_ID_QUERY:
    case IVI_WARN_NSUP_RESET:
    case IVI_WARN_NSUP_SELF_TEST:
    case IVI_WARN_NSUP_ERROR_QUERY:
    case IVI_WARN_NSUP_REV_QUERY:
    case IVISCOPE_WARN_INVALID_WFM_ELEMENT:
    case ZVSCOPE_WARN_MEASUREMENT:
      return 1;
    default:
      return 0;
  }
}

/* The prototypes are usable from C: an init-read-close sequence type-checks. */
static ViStatus OpenSimulated(void) {
  ViSession vi = VI_NULL;
  ViChar revision[256];
  ViChar firmware[256];
  ViStatus status = zvscope_InitWithOptions("TCPIP0::127.0.0.1::5025::SOCKET", VI_FALSE, VI_FALSE, "Simulate=True",
                                            &vi);
  if (status < 0) return status;
  status = zvscope_revision_query(vi, revision, firmware);
  if (IsDriverWarning(status)) status = VI_SUCCESS;
  zvscope_close(vi);
  return status;
}

ViStatus (*header_check_entry)(void) = OpenSimulated;
