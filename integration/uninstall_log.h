// The uninstall log: the records that the finishing step appends to the uninstaller file (installed
// files and folders, shortcuts, the part's RegistryList, the completed log end), and the test that
// tells a reusable uninstaller from one whose log never completed.
#pragma once
#include <stdint.h>

#include "archive/log_layout.h"
#include "platform/platform.h"

namespace kestrin {

// The uninstaller file while its log is written, with the frame of the ShortcutsRecord.
struct UninstallLog {
  File file;
  bool shortcutsStarted;    // the header is written and the record still grows
  uint32_t shortcutsStart;  // file position of its header
  uint32_t shortcutCount;
};

// Marks of a file entry: ulog::FileMark.
using ulog::kMarkCheckExisting;
using ulog::kMarkFont;
using ulog::kMarkServer;
using ulog::kMarkShared;

// Called by the finishing step when the run succeeded and the uninstaller path is set. It makes the
// shortcuts (logged when the file could be opened) and the Add/Remove Programs entry at their places.
// Failures are silent.
void WriteUninstallLog();

// The u16 length (cut to 16 bits) and, when it is not 0, the text bytes.
void WriteCountedString(File log, const char* text);
// The entry of the item whose target path (state.targetPath) was just resolved; relative to the
// uninstaller's folder when the target lies inside it.
void AppendFileEntry(File log, uint8_t marks);
// The marks of a logged file item.
uint8_t FileMarks(const uint8_t* item);

// The ShortcutsRecord: started before the first item with a shortcut name, one entry per created and
// logged shortcut, completed after the last item. A null log, or one whose file did not open, takes
// nothing; an entry before the start is dropped, so the record always stays well formed.
void StartShortcutsRecord(UninstallLog* log);
void WriteShortcutEntry(UninstallLog* log, uint32_t depth, const char* folder, const char* alternateFolder,
                        const char* linkName);
void FinishShortcutsRecord(UninstallLog* log);

// True when the file opens for reading and its last 8 bytes are a log end with the completed flag.
bool IsCompletedLog(const char* path);

}  // namespace kestrin
