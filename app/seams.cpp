// Stand-ins for the steps of the run flow whose subsystems have not arrived yet. Remove a stand-in in
// the change that links its real version into setup.exe: the two definitions would clash.
#include "app/run.h"
#include "integration/finish.h"

namespace kestrin {

// Arrives with the launch items (integration/).
void RunLaunchPhase(uint32_t, int, int) {}

// Arrives with the relaunch from a temporary copy (app/); until then the run goes on from the medium.
bool RelaunchFromCopy(int) { return false; }

// Arrives with the continuation after restart (app/).
void RegisterContinuation() {}

// Arrives with file installation (engine/) and program starts (integration/).
void InstallScreenSaver(uint8_t*) {}

// Arrives with the shortcuts (integration/).
void MakeShortcutsWithoutLog() {}

}  // namespace kestrin
