// The operations that everything outside platform/ calls. Two layers implement them:
// platform/win32 (thin Win32 calls) and platform/host (a simulated Windows machine over host folders).
// ANSI paths, small integer results, opaque handles. Nothing here throws.
#pragma once
#include <stddef.h>
#include <stdint.h>

namespace kestrin {

typedef struct PlatformFile* File;
typedef struct PlatformWindow* Window;
typedef struct PlatformLibrary* Library;

// Handles are invalid, not null, on failure (as INVALID_HANDLE_VALUE).
#define KESTRIN_INVALID_FILE (reinterpret_cast<::kestrin::File>(static_cast<intptr_t>(-1)))
inline bool IsValidFile(File f) { return f != KESTRIN_INVALID_FILE && f != nullptr; }

// ---- Files -------------------------------------------------------------------------------------
enum OpenMode {
  kOpenRead = 0,       // GENERIC_READ, shared for reading
  kOpenWrite = 1,      // GENERIC_WRITE, not shared
  kOpenReadWrite = 2,  // GENERIC_READ | GENERIC_WRITE, shared for reading
};
File OpenFile(const char* path, int mode);  // existing files only
File CreateNewFile(const char* path);       // CREATE_ALWAYS, GENERIC_WRITE, not shared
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
uint32_t FileSize(File f);  // the file pointer stays where it was
void CloseFile(File f);

// ---- Memory ------------------------------------------------------------------------------------
// Owned blocks. A failed allocation compacts the heap and is tried exactly once more.
void* Allocate(uint32_t size);
void* AllocateZeroed(uint32_t size);
void FreeBlock(void* block);
// Frees the block, if any, and clears the reference: releasing twice is harmless.
template <class T>
inline void Release(T*& ref) {
  if (ref) FreeBlock(const_cast<void*>(static_cast<const void*>(ref)));
  ref = nullptr;
}

// ---- Process and system ------------------------------------------------------------------------
// GetModuleFileNameA(NULL, ...): the running program's path; returns its length (0 on failure).
uint32_t ModulePath(char* buffer, uint32_t capacity);
int ScreenWidth();   // SM_CXSCREEN
int ScreenHeight();  // SM_CYSCREEN

struct OsVersion {
  uint32_t platformId;  // 1 = 9x, 2 = NT
  uint32_t major, minor, build;
};
// GetVersionExA with an OSVERSIONINFOA of 148 bytes; false when it fails.
bool QueryOsVersion(OsVersion* out);

enum DriveKind { kDriveUnknown = 0, kDriveNoRoot = 1, kDriveRemovable = 2, kDriveFixed = 3,
                 kDriveRemote = 4, kDriveCdRom = 5, kDriveRamDisk = 6 };
uint32_t DriveType(const char* root);

// ---- Libraries ---------------------------------------------------------------------------------
// Loads a system DLL by its full path in the system folder, never through the search path,
// so a DLL planted beside the setup program is not picked up.
Library LoadSystemLibrary(const char* name);
void* LibraryEntry(Library lib, const char* name);
void UnloadLibrary(Library lib);

// OLE and common controls (no-ops on the host).
void OleStart();
void OleStop();
void CommonControlsStart();

// ---- Windows and message boxes -----------------------------------------------------------------
// MessageBoxA(owner, text, caption, type); returns IDOK 1, IDCANCEL 2, IDYES 6, IDNO 7, ...
int MessageBox(Window owner, const char* text, const char* caption, uint32_t type);
Window FindWindowOfClass(const char* className);  // FindWindowA(class, NULL)
intptr_t SendWindowMessage(Window w, uint32_t message, uintptr_t wParam, intptr_t lParam);
// Brings a running copy to the front: its last active popup on top, restored if minimised.
void BringToFront(Window w);

}  // namespace kestrin
