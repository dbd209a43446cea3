// The host model of what the programs do beyond files and the registry: fonts, library entries, the
// programs they start, the uninstaller's windows (ui/host/uninstall_view.cpp) and the answers to its
// questions. Kept apart from Machine and reset with ResetUninstallModel.
#pragma once
#include <stdint.h>

#include <deque>
#include <set>
#include <string>
#include <vector>

namespace kestrin::host {

struct Question {
  std::string title, text;
  std::vector<std::string> captions;  // the buttons, in index order ("" where none)
  int defaultChoice, cancelChoice;
  bool hadOwner;
};

struct StartedProgram {
  std::string program, commandLine, workingFolder;
  bool wait = false;  // RunProcess waited for it
};

struct UninstallModel {
  std::vector<std::string> fontsRemoved;  // RemoveFontResourceA paths
  int fontBroadcasts = 0;
  std::vector<std::string> entriesCalled;      // "path|entry"
  std::set<std::string> librariesWithEntries;  // host paths of libraries that export their entries
  std::vector<StartedProgram> started;
  bool refuseStart = false;
  std::vector<Question> questions;
  std::deque<int> choices;  // answers, front first; when empty, the question's default
  int windowsOpened = 0;
  bool windowOpen = false;
  std::vector<std::string> progressTexts;  // each text the window showed, once per change
  uint32_t lastDone = 0, lastTotal = 0;
  std::vector<uint32_t> waits;           // WaitForProcessEnd times
  uint32_t paused = 0;                   // milliseconds of PauseMilliseconds
  std::set<std::string> refusedFolders;  // host paths whose removal fails although they are empty
  // The setup program's system integration.
  std::vector<std::string> fontsAdded;            // AddFontResourceA paths
  std::vector<std::string> typeLibraries;         // LoadTypeLibEx registrations
  std::vector<std::string> typeLibrariesRemoved;  // UnRegisterTypeLib of these files
  bool typeLibrariesWork = true;                  // LoadTypeLibEx exists and succeeds
  std::vector<StartedProgram> processes;          // RunProcess, in order
  std::set<std::string> missingPrograms;          // RunProcess fails for these program paths
  std::vector<std::string> shellOpened;           // ShellOpen that succeeded
  std::set<std::string> shellOpens;               // the paths the shell can open
  std::vector<std::string> commandLines;          // RunCommandLine (WinExec)
  bool refuseShellLinks = false;                  // SaveShellLink fails
  bool reportStoredLink = true;                   // GetCurFile answers
  std::string storedLinkPath;                     // what it answers; empty: the link path itself
};

UninstallModel& uninstallModel();
void ResetUninstallModel();

}  // namespace kestrin::host
