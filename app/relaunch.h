// The run from a temporary copy (for a program started from a removable disk or CD-ROM) and the
// continuation of a part after Windows restarts.
#pragma once
#include <stdint.h>

#include "platform/platform.h"

namespace kestrin {

// Creates the first free "<prefix><n>.exe" (n from 1 to 998) in the temporary folder, path in
// destination (260); invalid when none could be made. A name that exists is never opened for writing.
File MakeTempName(char* destination, const char* prefix);
// Copies the first length bytes of the archive file (0: the program image and the records, found by
// walking the archive) to a new temporary name, whose path goes to state.scratchPath. False when no
// complete copy could be made (nothing is left behind then).
bool MakeTempCopy(uint32_t length);

// True when a temporary copy has been started and this copy must end.
bool RelaunchFromCopy(int showCommand);
// A RunOnce entry that starts the continuation run of the current part after the restart.
void RegisterContinuation();

}  // namespace kestrin
