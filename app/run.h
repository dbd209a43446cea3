// The run flow of the setup program, and the steps of it that other subsystems provide.
#pragma once
#include <stdint.h>

#include "ui/wizard_run.h"  // the window steps, made by ui/win32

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

}  // namespace kestrin
