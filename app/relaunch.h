// The run from a temporary copy (for a program started from a removable disk or CD-ROM) and the
// continuation of a part after Windows restarts.
#pragma once

namespace kestrin {

// True when a temporary copy has been started and this copy must end.
bool RelaunchFromCopy(int showCommand);
// A RunOnce entry that starts the continuation run of the current part after the restart.
void RegisterContinuation();

}  // namespace kestrin
