// The run flow of the setup program, and the steps of it that other subsystems provide.
#pragma once
#include <stdint.h>

namespace kestrin {

// restartState: the user confirmed the restart of Windows.
constexpr int32_t kRestartConfirmed = 16;

// False when a copy started from the same path is already running (it has been brought to the front).
bool StartUp();
// Releases what StartUp created.
void ShutDown();
// The current part has launch items that must run in the continuation after a restart.
bool PartNeedsContinuation();
// Everything after the entry point; returns the exit code.
int RunSetup(const char* commandLine, int showCommand);

// ---- Window steps ------------------------------------------------------------------------------
// ui/win32 builds them. The install run and the restart list
// come from the install engine (engine/engine.h), launch items from integration/launch.h, the
// relaunch and the continuation from app/relaunch.h.

// True when the window class "KestrinClass" is registered.
bool RegisterBackgroundClass();
// True when the background window and the wizard frame exist and are shown.
bool CreateBackgroundWindow();
// Returns when the page sequence is over; the install run happens inside it.
void RunWizard();
void HideBackgroundWindow();
// Destroys the background window; with drainMessages, handles messages until its quit message.
void CloseBackgroundWindow(bool drainMessages);
// The restart question; 1 when the user chose to restart now.
int RunRestartDialog();
// The link table of the mark-up texts.
void ReleaseMarkupLinks();

}  // namespace kestrin
