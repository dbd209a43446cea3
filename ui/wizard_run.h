// The wizard's steps in the run flow, for app/: made by ui/win32 in the setup program.
#pragma once

namespace kestrin {

// True when the window class "KestrinClass" is registered.
bool RegisterBackgroundClass();
// True when the background window and the wizard frame exist and are shown; a damaged template,
// image or text record gives the invalid-data notice and false.
bool CreateBackgroundWindow();
// Returns when the page sequence is over; the install run happens inside it.
void RunWizard();
void HideBackgroundWindow();
// Destroys the background window; with drainMessages, handles messages until its quit message.
void CloseBackgroundWindow(bool drainMessages);
// The restart question (dialog 131); 1 when the user chose to restart now.
int RunRestartDialog();
// The link table of the mark-up texts.
void ReleaseMarkupLinks();

}  // namespace kestrin
