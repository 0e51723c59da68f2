// The entry functions of the channel object: one statement each over the
// entry frame, generated from com/ZorvekScope.entries.
#include "scope/ZorvekScopeChannel.h"

#include "com/EntryFrame.h"

#include "com/ZorvekScopeChannelEntryDefinitions.inc"
