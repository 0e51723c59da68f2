// Personalities: further driver objects, registered under a name, that take
// part in a session's life. The driver offers IPersonalityHost, through which
// a personality is activated by name; an active personality is told when the
// session closes, is disabled, reset, reset with defaults and when all
// attributes are invalidated, and the other active personalities are told
// when one of them is activated.
//
// This driver registers no personality and activates none; the mechanism
// behaves the same when entries exist.
#pragma once

#include "core/Guids.h"
#include "platform/ComObject.h"
#include "platform/ComTypes.h"

class IEnumFormatter;

// The driver's interface for activating a personality by name.
class IPersonalityHost : public IUnknown {
 public:
  // Activates the personality installed under the name (compared without
  // regard to ASCII case); reports message 43 when it is not installed or not
  // active.
  virtual HRESULT ActivatePersonality(BSTR name) = 0;

 protected:
  ~IPersonalityHost() = default;
};

// What an active personality answers: the host interface continued by its
// seven life-cycle operations, and the enum formatter that the driver's enum
// conversion asks when it does not know an enum type itself.
class IPersonality : public IPersonalityHost {
 public:
  virtual HRESULT PersonalityClose() = 0;
  virtual HRESULT PersonalityActivate() = 0;
  // Another personality of the same driver was activated.
  virtual HRESULT PersonalityOtherActivated() = 0;
  virtual HRESULT PersonalityDisable() = 0;
  virtual HRESULT PersonalityReset() = 0;
  virtual HRESULT PersonalityResetWithDefaults() = 0;
  virtual HRESULT PersonalityInvalidateAllAttributes() = 0;
  // The personality's enum conversion; null when it has none. Valid while the
  // personality is active.
  virtual IEnumFormatter* GetPersonalityEnumFormatter() = 0;

 protected:
  ~IPersonality() = default;
};

ZV_DECLARE_IID(IPersonalityHost, IID_IPersonalityHost)
