// Reading the uninstall log behind the uninstaller's own image, and the rules that turn its entries
// into paths and registry keys. Nothing here touches the machine: the records are checked once, as a
// whole, and every path or key is checked again before anything is done with it.
#pragma once
#include <stdint.h>

#include "archive/layout.h"

namespace kestrin::uninstall {

// Texts of the UninstallTextsRecord, in their order.
enum TextIndex : int {
  kTextTitle,
  kTextQuestion,
  kTextDone,
  kTextYes,
  kTextYesToAll,
  kTextNo,
  kTextNoToAll,
  kTextNoMemory,
  kTextInvalidLog,
  kTextWriteProtected,
  kTextSharedFile,
  kTextRemovingFiles,
  kTextRemovingShortcuts,
  kTextRemovingFolders,
  kTextRemovingKeys,
  kTextCount,
};

enum LogStatus : int {
  kLogValid = 0,
  kLogMissing = 1,     // nothing behind the image, or the first record is not the texts record
  kLogTruncated = 2,   // a record runs past the end of the file
  kLogCorrupt = 3,     // a record or entry is malformed, or bytes follow the log end
  kLogIncomplete = 4,  // no completed log end: the installation never finished its log
};

// Bytes of a CountedString inside the log; not terminated.
struct CountedText {
  const uint8_t* bytes;
  uint32_t length;
};

struct LogView {
  const uint8_t* data;            // the first record (the texts record) ...
  uint32_t size;                  // ... to the end of the file
  bool textsValid;                // the texts record could be read, whatever follows it
  CountedText texts[kTextCount];  // those the record does not hold are empty
  // Totals over every record group, for the progress bar.
  uint32_t fileEntries, shortcutEntries, registryKeys;
};

// The end of a PE image: the end of its last section's raw data. 0 when the bytes (the file's first
// headerSize bytes, at least the headers) are not a PE image or the end lies beyond fileSize.
uint32_t ImageEnd(const uint8_t* headers, uint32_t headerSize, uint32_t fileSize);

// Checks the records at data (what follows the image) and fills view; the texts are filled whenever
// their record is readable, so that even a refused log can say so.
int ReadLog(const uint8_t* data, uint32_t size, LogView* view);

// ---- Walking a checked log -----------------------------------------------------------------------
struct Record {
  uint16_t tag;
  const uint8_t* payload;
  uint32_t length;
};
// The records after the texts record, up to (not including) the log end. *offset starts at 0.
bool NextRecord(const LogView& view, uint32_t* offset, Record* out);

struct EntryCursor {
  const uint8_t* at;
  const uint8_t* end;
  uint32_t left;
};
// The entries of an InstalledFilesRecord, ShortcutsRecord or RegistryKeysRecord.
EntryCursor EntriesOf(const Record& record);

struct FileEntry {
  CountedText directory, name;
  uint8_t marks;
};
struct ShortcutEntry {
  uint8_t depth;
  CountedText folder, alternateFolder, linkName;
};
struct RegistryKeyEntry {
  uint32_t root;
  CountedText path;
};
bool NextFileEntry(EntryCursor* c, FileEntry* out);
bool NextShortcutEntry(EntryCursor* c, ShortcutEntry* out);
bool NextRegistryKey(EntryCursor* c, RegistryKeyEntry* out);

// A NUL-terminated copy; false (out empty) when it does not fit in capacity.
bool CopyCounted(const CountedText& text, char* out, uint32_t capacity);

// ---- Path and key rules --------------------------------------------------------------------------
// A path the uninstaller may act on is either a drive path ("C:" followed by "\name" components) or a
// path relative to its own folder ("." followed by "\name" components). Every component is a plain file
// name: not empty, no character that Windows does not allow in a name (control characters, \ / : * ? " <
// > |), and not ending with a dot or a space, so "." and ".." (also as ".. ", which Windows would
// shorten to "..") can never walk out of a folder. UNC and device paths are refused.
//
// The entry's full path into out (260 bytes): the directory, then a backslash and the name when the
// name is not empty (an empty name is the directory itself, as a folder entry). ownFolder is the
// uninstaller's folder with its trailing backslash. False when the entry is refused.
bool EntryPath(const CountedText& directory, const CountedText& name, const char* ownFolder, char* out);
// A shortcut's file: folder (a drive path) and link name (a plain file name).
bool ShortcutPath(const CountedText& folder, const CountedText& linkName, char* out);
// True when text is a drive path by the rules above (a drive root "C:\" is not).
bool IsDrivePath(const char* text);

// The predefined roots a key may name.
constexpr uint32_t kRootClasses = 0x80000000u, kRootCurrentUser = 0x80000001u, kRootMachine = 0x80000002u,
                   kRootUsers = 0x80000003u;
// A key the uninstaller may delete with its subkeys: one of the four roots above; a path of at least two
// non-empty components (below HKEY_USERS, two after the user's own key); and not a key that the system
// or other programs keep their own entries under (the Uninstall, SharedDLLs, Run, Fonts and class keys
// and the keys above them).
bool KeyPath(const RegistryKeyEntry& entry, char* out);

}  // namespace kestrin::uninstall
