// The driver's instrument session: the VISA session over the VISA library,
// with no state or behaviour of its own. The driver holds one by value and
// closes it before it is destroyed (destruction does not close the VISA
// sessions).
#pragma once

#include "io/VisaSession.h"

class CZorvekScopeIoProvider : public CVisaCSession {};
