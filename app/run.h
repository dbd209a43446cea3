// The run flow of the setup program, and the steps of it that other subsystems provide.
#pragma once
#include <stdint.h>

namespace kestrin {

// Launch phases, as the launchPhase field of an item holds them.
constexpr uint32_t kLaunchPhaseInstalled = 0x01000000, kLaunchPhaseCompleted = 0x02000000,
                   kLaunchPhaseAfterWizard = 0x03000000, kLaunchPhaseAtEnd = 0x04000000;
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

// ---- Steps of other subsystems -----------------------------------------------------------------
// app/seams.cpp stands in for those that have not arrived yet. The install run and the restart list
// come from the install engine (engine/engine.h).

// True when the window class "KestrinClass" is registered.
bool RegisterBackgroundClass();
// True when the background window and the wizard frame exist and are shown.
bool CreateBackgroundWindow();
// Returns when the page sequence is over; the install run happens inside it.
void RunWizard();
void HideBackgroundWindow();
// Destroys the background window; with drainMessages, handles messages until its quit message.
void CloseBackgroundWindow(bool drainMessages);
// kind: 0 all items, 1 programs only, 2 documents only; mode: 1 normal, 0 continuation.
void RunLaunchPhase(uint32_t phase, int kind, int mode);
// True when a temporary copy has been started and this copy must end.
bool RelaunchFromCopy(int showCommand);
// A RunOnce entry that starts the continuation run of the current part after the restart.
void RegisterContinuation();
// The restart question; 1 when the user chose to restart now.
int RunRestartDialog();
// Starts the system's screen-saver installation for the item's target file.
void InstallScreenSaver(uint8_t* item);
// The link table of the mark-up texts.
void ReleaseMarkupLinks();
// The shortcuts of a part without an uninstaller.
void MakeShortcutsWithoutLog();

}  // namespace kestrin
