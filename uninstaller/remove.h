// The uninstaller's run: its question, the removal of what its log lists, and its own removal.
// Written against the platform layer only, so the host build runs it on the simulated machine.
#pragma once
#include <stdint.h>

#include "platform/platform.h"
#include "uninstaller/log_reader.h"

namespace kestrin::uninstall {

enum ExitCode : int {
  kExitRemoved = 0,     // everything listed is gone (or stays by the user's answer or its shared count)
  kExitIncomplete = 1,  // something listed could not be removed, or an entry was refused
  kExitDeclined = 2,    // the user said no: nothing changed
  kExitInvalidLog = 3,  // the log is missing, cut or damaged: nothing changed
  kExitAtRestart = 4,   // removed, but files in use go at the next start of Windows
  kExitNoMemory = 5,    // nothing changed
};

// Buttons of a question, in the order of their texts.
enum Answer : int { kAnswerYes = 0, kAnswerYesToAll = 1, kAnswerNo = 2, kAnswerNoToAll = 3 };

// The whole run for the command line after the program name: /S runs without any window and answers
// every question with its default. Returns the exit code.
int RunUninstaller(const char* commandLine);

// Switch of the temporary copy that removes the uninstaller after it has ended: "/_R<handle>", the
// handle of the original process (decimal), then the original's path in quotes.
constexpr const char kRemoverSwitch[] = "/_R";

// ---- Parts of the run, for tests -----------------------------------------------------------------

// "%s" in text becomes path ("%%" a single "%"); the result is cut to capacity.
void FormatWithPath(const char* text, const char* path, char* out, uint32_t capacity);

struct FolderList {
  char (*paths)[kPathCapacity];
  uint32_t count, capacity;
  bool full;  // a path could not be added for want of memory
};

struct Removal {
  const LogView* log;
  char ownFolder[kPathCapacity];  // with its trailing backslash
  bool silent, isNT;
  Window window;
  const char* texts[kTextCount];  // terminated copies; never null
  int toAll[2];                   // the "to all" answer of each question kind, or -1
  uint32_t done, total;
  bool pumped;        // the message queue was looked at during the run,
  uint32_t lastPump;  // at this TickCount
  uint32_t failed, scheduled;
  bool fontsRemoved;
  FolderList folders;
  uint32_t chainStart;  // where the folders of the last AddFolderWithParents begin in folders
  FolderList kept;      // folders that are never removed, nor any folder above one of them
};

// Fills the list of kept folders: the Windows, system and temporary folders and the shell's folders.
void CollectKeptFolders(Removal* r);
// Files, shortcuts, folders and registry keys of every record group, in that order.
void RemoveListed(Removal* r);
// Only the folders (used once the uninstaller's own file is gone).
void RemoveListedFolders(Removal* r);
void ReleaseRemoval(Removal* r);
// Deletion at the next start of Windows: a delayed move without target on NT, a "NUL=" line in the
// [Rename] section of WININIT.INI on the 9x family.
bool DeleteAtRestart(const char* path, bool isNT);

}  // namespace kestrin::uninstall
