// Stand-ins for the window steps of the run flow, which have not arrived yet. Remove a stand-in in
// the change that links its real version into setup.exe: the two definitions would clash.
#include "app/run.h"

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

// Arrives with the completion page (ui/): dialog 131.
int RunRestartDialog() { return 0; }

// Arrives with the mark-up texts (ui/).
void ReleaseMarkupLinks() {}

}  // namespace kestrin
