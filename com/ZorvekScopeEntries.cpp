// The entry functions of the driver object: one statement each over the
// entry frame, generated from com/ZorvekScope.entries.
#include "scope/ZorvekScope.h"

#include "com/EntryFrame.h"

#include "com/ZorvekScopeEntryDefinitions.inc"
