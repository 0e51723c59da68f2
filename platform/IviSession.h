/* Session support of the IVI shared components: numbered session handles
 * with a data pointer, an error record and a lock each, plus one error
 * record per thread that belongs to no session (handle VI_NULL).
 *
 * Handles are never handed out twice in a process: a disposed handle stays
 * invalid for good. Every function given a handle that is VI_NULL (where a
 * session is needed), was never issued or was disposed returns
 * IVI_ERROR_INVALID_SESSION_HANDLE and changes nothing.
 *
 * Error records: IviSession_SetError writes the session's record and the
 * calling thread's record (with VI_NULL only the thread's). A record keeps its
 * code unless the new one is more severe: an error (negative) replaces a
 * warning (positive) or nothing, a warning replaces nothing, and VI_SUCCESS
 * never replaces anything. The description goes with a replaced code; when
 * the new code equals the stored one, it fills a description that is still
 * empty. A null or empty description is stored as empty.
 *
 * The session lock is re-entrant and held across calls: the thread that took
 * it may take it again and must give it back as often. Callers that pass a
 * HasLock flag take the lock once per flag: IviSession_Lock does nothing when
 * the flag says the caller holds it already and sets it after taking the
 * lock; IviSession_Unlock does nothing when the flag says the caller does not
 * hold it and clears it after giving the lock back. With a null flag both
 * always act.
 *
 * This header compiles as C and as C++. */
#pragma once

#include "platform/visa/visatype.h"

#define IVISESSION_API __attribute__((visibility("default")))

/* Statuses of the session support, by their published values. */
#ifndef IVI_ERROR_INVALID_SESSION_HANDLE
#define IVI_ERROR_INVALID_SESSION_HANDLE ((ViStatus)0xBFFA1190u)
#endif
/* A null pointer where a value must be written. */
#ifndef IVI_ERROR_NULL_POINTER
#define IVI_ERROR_NULL_POINTER ((ViStatus)0xBFFA0058u)
#endif
#ifndef IVI_ERROR_OUT_OF_MEMORY
#define IVI_ERROR_OUT_OF_MEMORY ((ViStatus)0xBFFA0056u)
#endif
/* Every handle number has been used: no new session can be created. */
#ifndef IVI_ERROR_CANNOT_RECOVER
#define IVI_ERROR_CANNOT_RECOVER ((ViStatus)0xBFFA0000u)
#endif
/* IviSession_Unlock by a thread that does not hold the session lock. */
#ifndef VI_ERROR_SESN_NLOCKED
#define VI_ERROR_SESN_NLOCKED ((ViStatus)0xBFFF009Cu)
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Creates a session; *Handle receives its new non-zero handle. */
IVISESSION_API ViStatus IviSession_New(ViSession* Handle);
/* Destroys a session (not what its data pointer points to). A thread blocked
 * in IviSession_Lock on it returns IVI_ERROR_INVALID_SESSION_HANDLE; a thread
 * holding its lock simply finds the handle invalid afterwards. */
IVISESSION_API ViStatus IviSession_Dispose(ViSession Handle);

IVISESSION_API ViStatus IviSession_SetDataPtr(ViSession Handle, ViAddr DataPtr);
/* VI_NULL when the pointer was never set. */
IVISESSION_API ViStatus IviSession_GetDataPtr(ViSession Handle, ViAddr* DataPtr);

/* Takes the session lock, waiting for as long as another thread holds it. */
IVISESSION_API ViStatus IviSession_Lock(ViSession Handle, ViBoolean* HasLock);
/* Gives the lock back once; VI_ERROR_SESN_NLOCKED, changing nothing, when the
 * calling thread does not hold it. */
IVISESSION_API ViStatus IviSession_Unlock(ViSession Handle, ViBoolean* HasLock);

/* Handle VI_NULL: the calling thread's record only. */
IVISESSION_API ViStatus IviSession_SetError(ViSession Handle, ViStatus ErrorCode, ViConstString ErrorDescription);
/* Reads the session's record (VI_NULL: the calling thread's): *ErrorCode
 * receives the code (VI_SUCCESS when nothing is recorded) and the buffer the
 * description; then the record is cleared. The description is
 * copied by the IVI string rule: a size of 0 or a null buffer writes nothing,
 * keeps the record and returns the size the description needs (its length
 * plus 1); a negative size copies it whole; a positive size too small for it
 * copies size - 1 bytes and a terminator and returns the size it needs; else
 * the result is VI_SUCCESS. A null ErrorCode gives IVI_ERROR_NULL_POINTER. */
IVISESSION_API ViStatus IviSession_GetError(ViSession Handle, ViInt32 ErrorDescriptionBufferSize, ViStatus* ErrorCode,
                                            ViChar ErrorDescription[]);
/* Clears the session's record (VI_NULL: the calling thread's). */
IVISESSION_API ViStatus IviSession_ClearError(ViSession Handle);

#ifdef __cplusplus
}
#endif
