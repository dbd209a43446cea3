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
// MultiByteToWideChar from the ANSI code page: the UTF-16 units written without the terminator (0 on
// failure or when they do not fit).
uint32_t AnsiToWide(const char* text, uint16_t* out, uint32_t capacity);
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

// ---- Restart -----------------------------------------------------------------------------------
// ExitWindowsEx(EWX_REBOOT, 0); on NT first enables SeShutdownPrivilege, and when the process token
// cannot be opened Windows is not restarted. The results of the privilege calls are not tested.
void RestartWindows(bool isNT);

// ---- File system -------------------------------------------------------------------------------
constexpr uint32_t kNoAttributes = 0xFFFFFFFFu;  // INVALID_FILE_ATTRIBUTES: the path does not exist
enum FileAttribute : uint32_t { kAttrReadOnly = 0x1, kAttrHidden = 0x2, kAttrDirectory = 0x10, kAttrNormal = 0x80 };
// Win32 error codes the callers tell apart.
enum SystemError : int {
  kErrorNone = 0, kErrorFileNotFound = 2, kErrorPathNotFound = 3, kErrorAccessDenied = 5,
  kErrorSharingViolation = 32, kErrorFileExists = 80, kErrorAlreadyExists = 183,
};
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
bool CreateFolder(const char* path);
bool SetWorkingFolder(const char* path);  // SetCurrentDirectoryA
// FindFirstFileA/FindClose: the name as the file system spells it (cFileName); false when none.
bool FindFileName(const char* pattern, char* name, uint32_t capacity);
// GetFullPathNameA / GetShortPathNameA / GetTempPathA: the length written, 0 on failure.
uint32_t FullPathName(const char* path, char* out, uint32_t capacity);
uint32_t ShortPathName(const char* path, char* out, uint32_t capacity);
uint32_t TempFolder(char* out, uint32_t capacity);
// Three FILETIMEs (100 ns since 1601, UTC); a null pointer leaves that time alone.
bool SetFileTimes(File f, const uint64_t* creation, const uint64_t* lastAccess, const uint64_t* lastWrite);

// Free space. The extended query (absent on the first Windows 95) gives the bytes available to the
// caller; the plain one the cluster geometry.
bool DiskFreeBytes(const char* root, bool* queryExists, uint64_t* availableToCaller);
bool DiskGeometry(const char* root, uint32_t* sectorsPerCluster, uint32_t* bytesPerSector,
                  uint32_t* freeClusters);

// ---- Replacement at the next start -------------------------------------------------------------
enum DelayedMoveFlag : uint32_t { kMoveReplaceExisting = 0x1, kMoveDelayUntilReboot = 0x4 };
// MoveFileExA(source, target or NULL, flags).
bool MoveFileDelayed(const char* source, const char* target, uint32_t flags);

// ---- Folders of the system ---------------------------------------------------------------------
uint32_t WindowsFolder(char* out, uint32_t capacity);  // GetWindowsDirectoryA
uint32_t SystemFolder(char* out, uint32_t capacity);   // GetSystemDirectoryA
// SHGetSpecialFolderLocation + SHGetPathFromIDListA (the location freed through the shell's
// allocator). On failure out is left exactly as it was.
bool SpecialFolder(int csidl, char* out);
enum SpecialFolderId : int {
  kCsidlPrograms = 0x02, kCsidlPersonal = 0x05, kCsidlStartup = 0x07, kCsidlStartMenu = 0x0B,
  kCsidlDesktopDirectory = 0x10, kCsidlFonts = 0x14, kCsidlAppData = 0x1A, kCsidlLocalAppData = 0x1C,
  kCsidlProfile = 0x28,
};

// ---- Registry ----------------------------------------------------------------------------------
typedef uintptr_t RegKey;  // an open key, or one of the predefined roots below
constexpr RegKey kHKeyClassesRoot = 0x80000000u, kHKeyCurrentUser = 0x80000001u,
                 kHKeyLocalMachine = 0x80000002u, kHKeyUsers = 0x80000003u;
constexpr uint32_t kKeyRead = 0x20019, kKeyAllAccess = 0xF003F;
enum RegType : uint32_t { kRegSz = 1, kRegExpandSz = 2, kRegBinary = 3, kRegDword = 4, kRegMultiSz = 7 };
// Results are system error codes: 0 success.
int RegOpen(RegKey root, const char* subkey, uint32_t access, RegKey* out);
int RegCreate(RegKey root, const char* subkey, RegKey* out);  // opens or creates, full access
// size: in, the capacity of data; out, the size of the value. A too small buffer fails (234).
int RegQuery(RegKey key, const char* name, uint32_t* type, void* data, uint32_t* size);
int RegSet(RegKey key, const char* name, uint32_t type, const void* data, uint32_t size);
int RegRemoveValue(RegKey key, const char* name);  // RegDeleteValueA
void RegClose(RegKey key);

// ---- INI files ---------------------------------------------------------------------------------
// GetPrivateProfileStringA: the length copied (0 when nothing, the default included, was copied).
uint32_t IniRead(const char* section, const char* key, const char* fallback, char* out, uint32_t capacity,
                 const char* file);
// WritePrivateProfileStringA; a null section with null key and value flushes the file.
bool IniWrite(const char* section, const char* key, const char* value, const char* file);

// ---- Version information -----------------------------------------------------------------------
struct FileVersionInfo {
  bool hasFixedInfo;      // VerQueryValueA("\\") answered
  uint32_t fileVersionMS, fileVersionLS;
  bool hasTranslation;    // "\\VarFileInfo\\Translation" answered
  uint16_t language;      // its first language word
};
// GetFileVersionInfoSizeA/GetFileVersionInfoA/VerQueryValueA; false when the file has none or it
// cannot be read.
bool QueryFileVersion(const char* path, FileVersionInfo* out);
enum VerFindFlag : uint32_t { kVffCurNeDest = 0x1, kVffFileInUse = 0x2, kVffBufferTooSmall = 0x4 };
// VerFindFileA with VFFF_ISSHAREDFILE: the recommended folder for a shared file in destFolder (260).
uint32_t FindSharedFileFolder(const char* name, const char* windowsFolder, const char* appFolder, char* destFolder);

// ---- Clock and messages ------------------------------------------------------------------------
void LocalDate(int* year, int* month, int* day);
uint32_t TickCount();  // GetTickCount: milliseconds, wrapping
// Takes every waiting window message out of the queue and dispatches it, without waiting.
void PumpWaitingMessages();

// ---- Uninstaller -------------------------------------------------------------------------------
// What the uninstaller needs beyond the operations above.

// RemoveDirectoryA: only an empty folder goes.
bool RemoveFolder(const char* path);
// The key with everything below it; 0 success, 2 the key does not exist, else the system error.
int RegRemoveKeyTree(RegKey root, const char* subkey);
// The value at index of the key root\subkey (RegEnumValueA): its name, type and up to *size bytes of
// data (*size gets the length). False past the last value, when the key does not open, or when the
// name or data do not fit.
bool RegValueAt(RegKey root, const char* subkey, uint32_t index, char* name, uint32_t nameCapacity, uint32_t* type,
                uint8_t* data, uint32_t* size);
// RemoveFontResourceA; then WM_FONTCHANGE to every top-level window.
bool RemoveFontFile(const char* path);
void BroadcastFontChange();
// Loads the library at its full path, its own dependencies searched from its folder
// (LOAD_WITH_ALTERED_SEARCH_PATH) with the error boxes of missing drives off, and calls the entry
// point (an HRESULT function without arguments) by name. False when the library or the entry is missing.
bool CallLibraryEntry(const char* path, const char* entry);
// CopyFileA that refuses to replace an existing file.
bool CopyNewFile(const char* from, const char* to);
// A handle of this process that a program started by StartProgram inherits (waitable), or 0.
uintptr_t InheritableProcessHandle();
// CreateProcessA with the program named by its full path (never looked up on the search path),
// inheriting handles, in workingFolder; the new process runs on its own.
bool StartProgram(const char* program, const char* commandLine, const char* workingFolder);
// True when the process handle was signalled within the time; the handle is closed.
bool WaitForProcessEnd(uintptr_t handle, uint32_t milliseconds);
void PauseMilliseconds(uint32_t milliseconds);

// The uninstaller's own window: a title, one line of text and a progress bar (msctls_progress32).
Window OpenProgressWindow(const char* title);
void ShowProgress(Window w, const char* text, uint32_t done, uint32_t total);
void CloseProgressWindow(Window w);
// A question with up to four buttons captioned by captions (a null or empty caption: no button);
// returns the index of the button chosen. Enter takes defaultChoice; closing the box gives cancelChoice.
int AskChoice(Window owner, const char* title, const char* text, const char* const captions[4], int defaultChoice,
              int cancelChoice);

}  // namespace kestrin
