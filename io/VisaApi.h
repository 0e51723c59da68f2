// The VISA entry points the instrument session calls, gathered in one table of
// function pointers. The session holds a reference to a table and calls the
// library only through it, so a test can hand it a table of recording stand-ins
// instead of the real library. One indirect call per VISA call; no locking.
//
// Every member carries the name and the exact signature of the VISA function it
// stands for: `api.viRead(vi, buf, count, &retCount)`.
#pragma once

#include "platform/visa/visa.h"

// The list of entry points: X(name) once per VISA function.
#define ZV_VISA_API_FUNCTIONS(X) \
  X(viOpenDefaultRM)             \
  X(viOpen)                      \
  X(viClose)                     \
  X(viGetAttribute)              \
  X(viSetAttribute)              \
  X(viStatusDesc)                \
  X(viRead)                      \
  X(viWrite)                     \
  X(viReadSTB)                   \
  X(viClear)                     \
  X(viAssertTrigger)             \
  X(viLock)                      \
  X(viUnlock)                    \
  X(viReadAsync)                 \
  X(viWriteAsync)                \
  X(viEnableEvent)               \
  X(viDisableEvent)              \
  X(viDiscardEvents)             \
  X(viWaitOnEvent)               \
  X(viInstallHandler)            \
  X(viUninstallHandler)          \
  X(viIn8Ex)                     \
  X(viIn16Ex)                    \
  X(viIn32Ex)                    \
  X(viIn64Ex)                    \
  X(viOut8Ex)                    \
  X(viOut16Ex)                   \
  X(viOut32Ex)                   \
  X(viOut64Ex)                   \
  X(viMoveIn8Ex)                 \
  X(viMoveIn16Ex)                \
  X(viMoveIn32Ex)                \
  X(viMoveIn64Ex)                \
  X(viMoveOut8Ex)                \
  X(viMoveOut16Ex)               \
  X(viMoveOut32Ex)               \
  X(viMoveOut64Ex)               \
  X(viMoveEx)                    \
  X(viMoveAsyncEx)               \
  X(viMemAllocEx)                \
  X(viMemFreeEx)

namespace zv {

// A table of VISA entry points; a default-constructed table calls the library.
struct VisaApi {
#define ZV_VISA_API_MEMBER(name) decltype(&::name) name = &::name;
  ZV_VISA_API_FUNCTIONS(ZV_VISA_API_MEMBER)
#undef ZV_VISA_API_MEMBER
};

// The table of the real library, shared by every session that is not given another one.
const VisaApi& LibraryVisaApi() noexcept;

}  // namespace zv
