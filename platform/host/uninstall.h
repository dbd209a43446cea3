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
};

UninstallModel& uninstallModel();
void ResetUninstallModel();

}  // namespace kestrin::host
