// Stand-ins for the steps of the run flow whose subsystems have not arrived yet. Remove a stand-in in
// the change that links its real version into setup.exe: the two definitions would clash.
#include "app/run.h"
#include "integration/finish.h"

namespace kestrin {

// Arrives with the background window (ui/): registers "KestrinClass".
bool RegisterBackgroundClass() { return true; }

// Arrives with the background window and the wizard frame (ui/); until then no window is made.
bool CreateBackgroundWindow() { return true; }

// Arrives with the page sequence (ui/).
void RunWizard() {}

// Arrive with the background window (ui/); there is none to hide or destroy yet.
void HideBackgroundWindow() {}
void CloseBackgroundWindow(bool) {}

// Arrives with the launch items (integration/).
void RunLaunchPhase(uint32_t, int, int) {}

// Arrives with the relaunch from a temporary copy (app/); until then the run goes on from the medium.
bool RelaunchFromCopy(int) { return false; }

// Arrives with the continuation after restart (app/).
void RegisterContinuation() {}

// Arrives with the completion page (ui/): dialog 131.
int RunRestartDialog() { return 0; }

// Arrives with file installation (engine/) and program starts (integration/).
void InstallScreenSaver(uint8_t*) {}

// Arrives with the mark-up texts (ui/).
void ReleaseMarkupLinks() {}

// Arrives with the shortcuts (integration/).
void MakeShortcutsWithoutLog() {}

}  // namespace kestrin
