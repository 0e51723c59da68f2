/* Opens a simulated session to a Zorvek oscilloscope through the IVI-C
 * interface, prints the driver's revision and the result of a self test, and
 * closes the session. A simulated session needs no instrument: the resource
 * name is kept but never opened.
 *
 * Usage: simulated_session [resource name] */
#include <stdio.h>

#include "capi/zvscope.h"

/* Prints what failed, with the description the driver recorded. Before a
 * session exists (and after it is closed) the description is on VI_NULL. */
static int Fail(ViSession vi, const char* what, ViStatus status) {
  ViStatus code = VI_SUCCESS;
  ViChar description[512] = "";
  zvscope_GetError(vi, &code, (ViInt32)sizeof description, description);
  fprintf(stderr, "%s failed: status 0x%08lX: %s\n", what, (unsigned long)(ViUInt32)status, description);
  return 1;
}

int main(int argc, char** argv) {
  const char* resource = argc > 1 ? argv[1] : "TCPIP0::192.168.1.10::inst0::INSTR";
  ViSession vi = VI_NULL;
  ViStatus status = zvscope_InitWithOptions(resource, VI_TRUE, VI_TRUE, "Simulate=True", &vi);
  if (status < VI_SUCCESS) return Fail(VI_NULL, "zvscope_InitWithOptions", status);

  ViChar driverRevision[256] = "";
  ViChar firmwareRevision[256] = "";
  status = zvscope_revision_query(vi, driverRevision, firmwareRevision);
  if (status < VI_SUCCESS) {
    Fail(vi, "zvscope_revision_query", status);
    zvscope_close(vi);
    return 1;
  }
  printf("Driver revision: %s\n", driverRevision);
  printf("Instrument firmware revision: %s\n", firmwareRevision);

  ViInt16 testResult = 0;
  ViChar testMessage[256] = "";
  status = zvscope_self_test(vi, &testResult, testMessage);
  if (status < VI_SUCCESS) {
    Fail(vi, "zvscope_self_test", status);
    zvscope_close(vi);
    return 1;
  }
  printf("Self-test result: %d (%s)\n", testResult, testMessage);

  status = zvscope_close(vi);
  if (status < VI_SUCCESS) return Fail(VI_NULL, "zvscope_close", status);
  return 0;
}
