// Path macros, path and folder helpers, and the one place that turns an item into its target path.
// Paths are ANSI texts in 260-byte buffers unless said otherwise.
#pragma once
#include <stdint.h>

#include "platform/platform.h"

namespace kestrin {

// ---- Path macros ---------------------------------------------------------------------------------
constexpr uint32_t kMacroWorkSize = 65500;
// Expands every "#Name#" token of source; returns the full expanded length. A null destination only
// measures; destination may be source. At most destinationSize-1 characters and a NUL are written.
uint32_t ExpandMacros(char* destination, const char* source, uint32_t destinationSize);
// buffer holds exactly one token ("#" to "#") and has room for 260 bytes; on return it holds the value.
void ExpandMacroToken(char* buffer);
// The shell's special folder into buffer (260); on failure buffer is left exactly as it was.
bool SpecialFolderPath(char* buffer, int folderId);
// The special folder a shortcut-folder text starts from ("#Start Menu#", "#Startup#", "#Desktop#",
// else the programs menu) and, in *rest, the sub-folder path that follows it.
int ShortcutFolderId(const char* text, const char** rest);

// ---- Path helpers --------------------------------------------------------------------------------
// Helpers that write into a fixed buffer take its capacity (terminator included); when the result would
// not fit they leave the path as it was and answer false.
bool AddTrailingBackslash(char* path, uint32_t capacity);
void RemoveTrailingBackslash(char* path);  // a drive root such as "C:\" keeps it
// The extension (with its dot) replaces the one of the file name, the part after the last separator,
// or is appended when the file name has none.
bool ReplaceExtension(char* path, uint32_t capacity, const char* extension);
void ShortenPath(char* path, uint32_t width);
// 0 all folders up to the last backslash exist, 1 one could not be created, -1 out of memory.
int CreateFolderTree(const char* path);
// Told of every folder CreateFolderTree makes; false: the folder cannot be accounted for, so it is
// removed again and the tree counts as not made.
struct PathHooks {
  bool (*folderCreated)(const char* path);
};
extern PathHooks pathHooks;
constexpr uint32_t kSpaceUnknown = 0xFFFFFFFFu, kSpace4TB = 0xFFFFFFFEu;
uint32_t FreeSpaceKB(const char* path, uint32_t* clusterKB);
int IsLockedFile(const char* path);  // 1 exists and cannot be opened for writing; attributes kept
uint32_t ChecksumOfFile(File file);  // from the current position over the whole file

// ---- Target paths --------------------------------------------------------------------------------
// Writes the item's target path into state.targetPath; returns 1 when the existing target is busy.
int ResolveTargetPath(uint8_t* item);

}  // namespace kestrin
