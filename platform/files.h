// Files, folders and drives: reading and writing, attributes, renaming and removal, the temporary
// folder, free space, and replacement at the next start.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "platform/errors.h"

namespace kestrin {

typedef struct PlatformFile* File;

// Handles are invalid, not null, on failure (as INVALID_HANDLE_VALUE).
#define KESTRIN_INVALID_FILE (reinterpret_cast<::kestrin::File>(static_cast<intptr_t>(-1)))
inline bool IsValidFile(File f) { return f != KESTRIN_INVALID_FILE && f != nullptr; }

// ---- Reading and writing -----------------------------------------------------------------------
enum OpenMode {
  kOpenRead = 0,       // GENERIC_READ, shared for reading
  kOpenWrite = 1,      // GENERIC_WRITE, not shared
  kOpenReadWrite = 2,  // GENERIC_READ | GENERIC_WRITE, shared for reading
};
File OpenFile(const char* path, int mode);  // existing files only
File CreateNewFile(const char* path);       // CREATE_ALWAYS, GENERIC_WRITE, not shared
// CREATE_NEW, GENERIC_WRITE, not shared: fails when the name is taken (*error = kErrorFileExists),
// so testing a free name and creating it is one step.
File CreateExclusiveFile(const char* path, int* error);
// 0 when exactly n bytes were read; 1 on failure or a short read.
int ReadExact(File f, void* buffer, uint32_t n);
// Reads up to n bytes; returns the number read (0 at the end or on failure).
uint32_t ReadUpTo(File f, void* buffer, uint32_t n);
// 0 when n bytes were written; 2 when the write failed; 3 when fewer bytes were written.
int WriteExact(File f, const void* buffer, uint32_t n);
uint32_t FilePosition(File f);
uint32_t SeekFromStart(File f, uint32_t offset);
uint32_t SeekRelative(File f, int32_t distance);
uint32_t SeekFromEnd(File f, int32_t distance);
// The file pointer stays where it was. A file past 4 GiB answers 0xFFFFFFFF: as large as the
// offsets can say.
uint32_t FileSize(File f);
void CloseFile(File f);
// Three FILETIMEs (100 ns since 1601, UTC); a null pointer leaves that time alone.
bool SetFileTimes(File f, const uint64_t* creation, const uint64_t* lastAccess, const uint64_t* lastWrite);

// ---- Names, attributes, folders ----------------------------------------------------------------
constexpr uint32_t kNoAttributes = 0xFFFFFFFFu;  // INVALID_FILE_ATTRIBUTES: the path does not exist
enum FileAttribute : uint32_t { kAttrReadOnly = 0x1, kAttrHidden = 0x2, kAttrDirectory = 0x10, kAttrNormal = 0x80 };
uint32_t FileAttributes(const char* path);
bool SetAttributes(const char* path, uint32_t attributes);  // SetFileAttributesA
inline bool PathExists(const char* path) { return FileAttributes(path) != kNoAttributes; }
inline bool FolderExists(const char* path) {
  uint32_t a = FileAttributes(path);
  return a != kNoAttributes && (a & kAttrDirectory);
}
// 0 on success, otherwise the system error (access denied for a file in use as an image, sharing
// violation for an open one, file not found).
int RemoveFile(const char* path);
int RenameFile(const char* from, const char* to);  // MoveFileA: the target must not exist
// Gives a file this program created with CreateExclusiveFile the name `to` (a full path on the same
// drive) while it stays open, never replacing anything: one request instead of the four a rename by name
// costs. kErrorAlreadyExists when the name is taken; kErrorNotSupported where the system has no such
// call (Windows 9x) or the handle lacks the right: then close the file and use RenameFile.
int RenameOpenFile(File f, const char* to);
// CopyFileA that refuses to replace an existing file.
bool CopyNewFile(const char* from, const char* to);
bool CreateFolder(const char* path);
// RemoveDirectoryA: only an empty folder goes.
bool RemoveFolder(const char* path);
bool SetWorkingFolder(const char* path);  // SetCurrentDirectoryA
// FindFirstFileA/FindClose: the name as the file system spells it (cFileName); false when none.
bool FindFileName(const char* pattern, char* name, uint32_t capacity);
// GetFullPathNameA / GetShortPathNameA / GetTempPathA: the length written, 0 on failure.
uint32_t FullPathName(const char* path, char* out, uint32_t capacity);
uint32_t ShortPathName(const char* path, char* out, uint32_t capacity);
uint32_t TempFolder(char* out, uint32_t capacity);

// ---- Drives ------------------------------------------------------------------------------------
enum DriveKind {
  kDriveUnknown = 0,
  kDriveNoRoot = 1,
  kDriveRemovable = 2,
  kDriveFixed = 3,
  kDriveRemote = 4,
  kDriveCdRom = 5,
  kDriveRamDisk = 6
};
uint32_t DriveType(const char* root);
// Free space. The extended query (absent on the first Windows 95) gives the bytes available to the
// caller; the plain one the cluster geometry.
bool DiskFreeBytes(const char* root, bool* queryExists, uint64_t* availableToCaller);
bool DiskGeometry(const char* root, uint32_t* sectorsPerCluster, uint32_t* bytesPerSector, uint32_t* freeClusters);

// ---- Replacement at the next start -------------------------------------------------------------
enum DelayedMoveFlag : uint32_t { kMoveReplaceExisting = 0x1, kMoveDelayUntilReboot = 0x4 };
// MoveFileExA(source, target or NULL, flags).
bool MoveFileDelayed(const char* source, const char* target, uint32_t flags);

}  // namespace kestrin
