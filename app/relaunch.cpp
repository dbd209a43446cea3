#include "app/relaunch.h"

namespace kestrin {

// Not built yet: copying the program to the temporary folder and starting the copy; until then the
// run goes on from the medium.
bool RelaunchFromCopy(int) { return false; }

// Not built yet: the RunOnce entry with the continuation's command line.
void RegisterContinuation() {}

}  // namespace kestrin
