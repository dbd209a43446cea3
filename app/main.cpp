// The entry point of the setup program and the order of the whole run.
#include "app/app.h"
#include "app/relaunch.h"
#include "app/run.h"
#include "archive/archive.h"
#include "archive/items.h"
#include "archive/records.h"
#include "archive/text_ids.h"
#include "engine/engine.h"
#include "engine/messages.h"
#include "integration/launch.h"
#include "integration/run_log.h"
#include "paths/paths.h"
#include "platform/platform.h"

#if defined(__i386__)
#define KESTRIN_WINAPI __attribute__((stdcall))
#else
#define KESTRIN_WINAPI
#endif

namespace kestrin {

namespace {

constexpr uint32_t kInstanceQuery = 0x8001;    // WM_APP + 1, answered by the background window
constexpr uint32_t kAllowNonClientThemes = 1;  // STAP_ALLOW_NONCLIENT

typedef void(KESTRIN_WINAPI* SetThemeAppPropertiesEntry)(uint32_t flags);

// Held for the whole run; either may be missing.
Library richEditLibrary;
Library themeLibrary;
SetThemeAppPropertiesEntry setThemeAppProperties;

// An archive may come without its settings record; then no flag is set.
uint32_t WindowFlags() { return state.settings ? settings::windowFlags(state.settings) : 0; }
uint32_t FrameFlags() { return state.settings ? settings::frameFlags(state.settings) : 0; }

// Before the archive is loaded: a program started from a removable disk or CD-ROM continues from
// a temporary copy, so that the medium can be changed. True when that copy has taken over.
bool HandedToCopy(int showCommand) {
  char root[kPathCapacity];
  ModulePath(root, kPathCapacity);
  if (root[0] == 0 || (root[0] == '\\' && root[1] == '\\') || root[1] != ':') return false;
  root[3] = 0;
  uint32_t type = DriveType(root);
  if (type != kDriveRemovable && type != kDriveCdRom) return false;
  return RelaunchFromCopy(showCommand);
}

// The continuation run after a restart: only the part's launch items, no window.
int RunContinuation() {
  if (!LoadSetupArchive()) return -1;
  if (state.continuePart > state.partCount) return -1;  // names a part the archive does not have
  SelectPart(state.continuePart - 1);
  RunLaunchPhase(kLaunchPhaseInstalled, kLaunchAllKinds, kLaunchContinuation);
  RunLaunchPhase(kLaunchPhaseCompleted, kLaunchAllKinds, kLaunchContinuation);
  RunLaunchPhase(kLaunchPhaseAfterWizard, kLaunchAllKinds, kLaunchContinuation);
  if (state.launchAtEnd) RunLaunchPhase(kLaunchPhaseAtEnd, kLaunchProgramsOnly, kLaunchContinuation);
  return state.installResult;
}

// What follows the install run or the wizard, in its fixed order.
void AfterRun() {
  if (!state.previewMode && state.installResult == 0 && state.screenSaverItem)
    InstallScreenSaver(state.screenSaverItem);
  if (state.backgroundWindow) HideBackgroundWindow();
  if (state.restartState != 0 && state.installResult == 0) {
    if (!state.previewMode && !state.installIncomplete && PartNeedsContinuation()) RegisterContinuation();
    bool ask = (!state.silentMode || (WindowFlags() & settings::kRestartPromptWhenSilent)) && !state.neverAsk;
    if (ask && RunRestartDialog() == 1 && !state.previewMode) state.restartState = kRestartConfirmed;
  }
  if (state.backgroundWindow) {
    CloseBackgroundWindow(state.restartState != kRestartConfirmed);
    state.backgroundWindow = nullptr;
    state.wizardFrame = nullptr;
  }
  if (!state.previewMode && state.restartState == 0 && !state.installIncomplete && state.installResult == 0) {
    RunLaunchPhase(kLaunchPhaseAfterWizard, kLaunchAllKinds, kLaunchNormalRun);
    if (state.launchAtEnd) RunLaunchPhase(kLaunchPhaseAtEnd, kLaunchProgramsOnly, kLaunchNormalRun);
  }
}

// The run between start-up and shut-down; returns the exit code before the restart rule.
int RunPaths(int showCommand) {
  if (state.continuePart != 0) return RunContinuation();
  if (!RegisterBackgroundClass()) return -1;
  if (!state.deleteSelf && HandedToCopy(showCommand)) return 0;
  if (!LoadSetupArchive()) {
    LogLine("the archive cannot be loaded: ", state.archivePath);
    return -1;
  }
  LogLine("archive: ", state.archivePath);
  LogLine(state.silentMode ? "mode: silent" : "mode: wizard");
  if (state.folderSwitch[0]) {
    // A folder cut to fit would be another folder: an empty one fails the folder check instead.
    state.currentFolder[0] = 0;
    if (TextLength(state.folderSwitch) < kPathCapacity - 1) {
      CopyText(state.currentFolder, state.folderSwitch, kPathCapacity);
      AddTrailingBackslash(state.currentFolder, kPathCapacity);
    }
    CopyText(state.partFolders[state.currentPart], state.currentFolder, kPathCapacity);
  }
  if (state.silentMode) {
    RunInstall();
  } else {
    if (!(FrameFlags() & settings::kThemedControls) && setThemeAppProperties)
      setThemeAppProperties(kAllowNonClientThemes);
    if (!CreateBackgroundWindow()) return -1;
    RunWizard();
  }
  // A run that never reached its finishing step (a wizard cancelled between steps or before the
  // install) takes back what it did, such as the install folder the directory page made.
  RollBackRun();
  AfterRun();
  return state.installResult;
}

}  // namespace

bool StartUp() {
  ResetSetupState();
  ModulePath(state.archivePath, kPathCapacity);
  state.moduleHash = PathHash(state.archivePath);
  if (Window running = FindWindowOfClass("KestrinClass")) {
    // A copy started from another path answers with another hash, and both run.
    if (static_cast<uint32_t>(SendWindowMessage(running, kInstanceQuery, 1, 2)) == state.moduleHash) {
      state.archivePath[0] = 0;
      BringToFront(running);
      return false;
    }
  }
  ClassifyOperatingSystem();
  OleStart();
  themeLibrary = LoadSystemLibrary("uxtheme.dll");
  setThemeAppProperties =
      reinterpret_cast<SetThemeAppPropertiesEntry>(LibraryEntry(themeLibrary, "SetThemeAppProperties"));
  CommonControlsStart();
  richEditLibrary = LoadSystemLibrary("RICHED20.DLL");
  state.richEdit20 = richEditLibrary != nullptr;
  if (!richEditLibrary) richEditLibrary = LoadSystemLibrary("RICHED32.DLL");
  // The current part (none) and the empty path buffers came with the reset.
  return true;
}

void ShutDown() {
  UnloadLibrary(richEditLibrary);
  richEditLibrary = nullptr;
  ReleaseMarkupLinks();
  UnloadLibrary(themeLibrary);
  themeLibrary = nullptr;
  setThemeAppProperties = nullptr;
  OleStop();
}

bool PartNeedsContinuation() {
  const uint8_t* record = state.currentItems;
  for (uint32_t i = 0; record && i < state.currentItemCount; ++i, record = NextItem(record)) {
    uint32_t flags = item::itemFlags(record);
    uint32_t phase = flags & item::kLaunchPhase;
    if (phase == 0) continue;
    if (phase == kLaunchPhaseInstalled || phase == kLaunchPhaseCompleted) {
      if (flags & item::kLaunchAfterRestart) return true;
      continue;
    }
    return true;
  }
  return false;
}

int RunSetup(const char* commandLine, int showCommand) {
  if (!StartUp()) return 0;
  state.screenWidth = ScreenWidth();
  state.screenHeight = ScreenHeight();
  ParseCommandLine(commandLine);
  if (state.logPath[0] && OpenRunLog(state.logPath)) LogLine("command line: ", commandLine ? commandLine : "");
  if (state.deleteSelf) {
    // This file is the temporary copy of a relaunch: it goes at the next start of Windows.
    char self[kPathCapacity];
    if (ModulePath(self, kPathCapacity)) ReplaceAtRestart(nullptr, self);
  }
  int result = RunPaths(showCommand);
  if (RunLogActive() && (result != -1 || state.installResult != 0)) {
    // The meaning is the first line of the result's own message, as the archive words it (read before
    // the archive is released).
    char meaning[kPathCapacity];
    CopyText(meaning, state.installResult ? LookupString(kGroupMessages, state.installResult) : "success",
             kPathCapacity);
    for (char* p = meaning; *p; ++p)
      if (*p == '\n') *p = 0;
    const bool named = state.installResult != 0 && state.failedPath[0];
    LogLine("result: ", DecimalText(state.installResult), " (", meaning, named ? ") " : ")",
            named ? state.failedPath : nullptr);
  }
  // Also frees what a load that failed half-way left behind.
  FreeArchive();
  ShutDown();
  // A run that needed a restart says so, whether or not Windows is restarted; a failed run keeps its
  // own code, so that a tool that takes -2 for "done, restart" is never told that a failure succeeded.
  const int exitCode = state.restartState != 0 && result == 0 ? -2 : result;
  if (state.restartState != 0) LogLine("restart needed");
  LogLine("exit code: ", DecimalText(exitCode));
  CloseRunLog();
  if (state.restartState == kRestartConfirmed) RestartWindows(state.isNT);
  return exitCode;
}

}  // namespace kestrin

extern "C" int KESTRIN_WINAPI WinMain(void* instance, void* previousInstance, char* commandLine, int showCommand);

extern "C" int KESTRIN_WINAPI WinMain(void*, void*, char* commandLine, int showCommand) {
  return kestrin::RunSetup(commandLine, showCommand);
}
