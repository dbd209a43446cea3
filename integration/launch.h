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
// Starts program (a full path) with arguments in the program's own folder; with wait, returns once it
// has ended. True when it was started. Launch items and the registration tools start this way.
bool RunProgram(const char* program, const char* arguments, bool wait);
// Opens a document through the shell; when the shell cannot, through the "open" command of the file
// type that extension names. Callers pass a file's short form.
void OpenDocument(const char* path, const char* extension);
// A link of a page text: its target after path macros, opened as a document (extension: its last four
// characters when they begin with ".", else ".htm").
void OpenLink(const char* target);
// Starts the system's screen-saver installation for the item's target file.
void InstallScreenSaver(uint8_t* item);

}  // namespace kestrin
