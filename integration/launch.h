// The launch items of a part: programs started and documents opened in their phase, and the
// screen saver's installation.
#pragma once
#include <stdint.h>

namespace kestrin {

// Launch phases, as the launchPhase field of an item holds them.
constexpr uint32_t kLaunchPhaseInstalled = 0x01000000, kLaunchPhaseCompleted = 0x02000000,
                   kLaunchPhaseAfterWizard = 0x03000000, kLaunchPhaseAtEnd = 0x04000000;
// The kind filter and mode of RunLaunchPhase.
enum LaunchKind { kLaunchAllKinds = 0, kLaunchProgramsOnly = 1, kLaunchDocumentsOnly = 2 };
enum LaunchMode { kLaunchContinuation = 0, kLaunchNormalRun = 1 };

// Starts the current part's items of the phase that pass the kind filter.
void RunLaunchPhase(uint32_t phase, int kind, int mode);
// Starts the item's program; true when it was started.
bool RunProgram(const uint8_t* item);
// Opens the item's document with its associated program; true when it was opened.
bool OpenDocument(const uint8_t* item);
// Starts the system's screen-saver installation for the item's target file.
void InstallScreenSaver(uint8_t* item);

}  // namespace kestrin
