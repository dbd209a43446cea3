// The platform operations as thin Win32 calls (ANSI forms throughout). Only platform/win32 includes
// <windows.h>; every Win32 function is called with a leading :: because several of our names
// (OpenFile, MessageBox) are also Win32 names.
#include <windows.h>
// After windows.h, which they need.
#include <commctrl.h>
#include <ole2.h>
#include <shlobj.h>

// winuser.h maps MessageBox to MessageBoxA, which would rename our own function.
#undef MessageBox

#include "platform/platform.h"

namespace kestrin {

namespace {

// File and RegKey carry the raw Win32 handle value, so H, K and Wrap only change the type; no
// table stands between them and ownership does not move.
HANDLE H(File f) { return reinterpret_cast<HANDLE>(f); }
HKEY K(RegKey k) { return reinterpret_cast<HKEY>(k); }

File Wrap(HANDLE h) { return reinterpret_cast<File>(h); }

// The new position, or 0xFFFFFFFF when the move fails. The high word lets a start offset use all 32 bits
// and a negative distance reach backwards.
uint32_t Seek(File f, int32_t low, LONG high, DWORD method) {
  // Stops an invalid handle here, so the callers below need no check of their own.
  if (!IsValidFile(f)) return 0xFFFFFFFFu;
  // The high word is passed by address because the call also writes the new high word there. Only
  // the low 32 bits are returned: a step of 0x20 from 0xFFFFFFF0 ends at 0x100000010 and yields
  // 0x10.
  DWORD r = ::SetFilePointer(H(f), low, &high, method);
  // 0xFFFFFFFF can also be the low word of a real position, so the last error decides whether the
  // move failed.
  if (r == INVALID_SET_FILE_POINTER && ::GetLastError() != NO_ERROR) return 0xFFFFFFFFu;
  return r;
}

// The predefined roots are taken as one inclusive range of values. RegClose relies on this to
// leave them open.
bool IsRootKey(RegKey k) { return k >= kHKeyClassesRoot && k <= kHKeyUsers; }

// Cuts the name to fit and terminates it whenever there is room for at least one character:
// "abcdef" with capacity 4 becomes "abc". With capacity 0 nothing is written.
void CopyName(char* out, const char* name, uint32_t capacity) {
  uint32_t i = 0;
  if (capacity == 0) return;
  for (; name[i] && i + 1 < capacity; ++i) out[i] = name[i];
  out[i] = 0;
}

// Splits the 64-bit count into the two halves FILETIME wants: 0x0000000100000002 gives low 2 and
// high 1.
FILETIME ToFileTime(uint64_t t) {
  FILETIME ft;
  ft.dwLowDateTime = static_cast<DWORD>(t);
  ft.dwHighDateTime = static_cast<DWORD>(t >> 32);
  return ft;
}

// When the first attempt fails, the heap is compacted, which joins neighbouring free blocks, and
// the request is made once more with the same flags. The result can still be null, so callers must
// check it.
void* AllocateWithRetry(uint32_t size, DWORD flags) {
  HANDLE heap = ::GetProcessHeap();
  void* p = ::HeapAlloc(heap, flags, size);
  if (p) return p;
  ::HeapCompact(heap, 0);
  return ::HeapAlloc(heap, flags, size);
}

}  // namespace

// ---- Files -------------------------------------------------------------------------------------

File OpenFile(const char* path, int mode) {
  // The file must already exist. Modes other than the two tested below open for reading. Reading
  // and read-write let others read at the same time, while plain writing shares nothing, so it
  // fails as long as another handle is open.
  DWORD access = GENERIC_READ, share = FILE_SHARE_READ;
  if (mode == kOpenWrite) {
    access = GENERIC_WRITE;
    share = 0;
  } else if (mode == kOpenReadWrite) {
    access = GENERIC_READ | GENERIC_WRITE;
  }
  return Wrap(::CreateFileA(path, access, share, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
}

// Creates the file or empties an existing one, and shares it with nobody until it is closed.
File CreateNewFile(const char* path) {
  return Wrap(::CreateFileA(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
}

// CREATE_NEW makes the test for the name and the creation a single step, so two callers cannot
// both get the same name. The last error is read straight after the call, before another call can
// replace it.
File CreateExclusiveFile(const char* path, int* error) {
  File f = Wrap(::CreateFileA(path, GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
  *error = IsValidFile(f) ? 0 : static_cast<int>(::GetLastError());
  return f;
}

// Gives 0 only when all n bytes arrived. A short read counts as failure, although the bytes that
// did arrive are already in the buffer and the position has moved.
int ReadExact(File f, void* buffer, uint32_t n) {
  if (!IsValidFile(f)) return 1;
  return ReadUpTo(f, buffer, n) == n ? 0 : 1;
}

// Keeps reading until n bytes are in, the file ends or a read fails. For n = 10, reads of 6 and
// then 4 bytes return 10; the end of the file after 6 returns 6. An error and the end look the
// same to the caller.
uint32_t ReadUpTo(File f, void* buffer, uint32_t n) {
  if (!IsValidFile(f)) return 0;
  uint32_t got = 0;
  while (got < n) {
    DWORD r = 0;
    if (!::ReadFile(H(f), static_cast<char*>(buffer) + got, n - got, &r, nullptr) || r == 0) break;
    got += r;
  }
  return got;
}

// 0 means everything was written, 2 an invalid handle or a failed call, and 3 a call that
// succeeded but wrote fewer bytes than asked.
int WriteExact(File f, const void* buffer, uint32_t n) {
  if (!IsValidFile(f)) return 2;
  DWORD written = 0;
  if (!::WriteFile(H(f), buffer, n, &written, nullptr)) return 2;
  return written == n ? 0 : 3;
}

// Moving by zero from the current place changes nothing and returns the position.
uint32_t FilePosition(File f) { return Seek(f, 0, 0, FILE_CURRENT); }
// The cast may turn a large offset negative, but with a high word of 0 the low word is read as
// unsigned: 0xFFFFFFF0 remains 4294967280.
uint32_t SeekFromStart(File f, uint32_t offset) { return Seek(f, static_cast<int32_t>(offset), 0, FILE_BEGIN); }
// A negative distance needs a high word of -1 to stay negative in 64 bits: -4 becomes high
// 0xFFFFFFFF, low 0xFFFFFFFC. With a high word of 0 it would be a jump of almost 4 GiB forward.
uint32_t SeekRelative(File f, int32_t distance) { return Seek(f, distance, distance < 0 ? -1 : 0, FILE_CURRENT); }
uint32_t SeekFromEnd(File f, int32_t distance) { return Seek(f, distance, distance < 0 ? -1 : 0, FILE_END); }

// Returns 0 for an invalid handle or a failed call as well as for an empty file, so 0 alone does
// not prove the file is empty.
uint32_t FileSize(File f) {
  if (!IsValidFile(f)) return 0;
  DWORD high = 0;
  DWORD low = ::GetFileSize(H(f), &high);
  // As in Seek, a low word of all ones may be a genuine size, and only the last error tells the
  // two apart.
  if (low == INVALID_FILE_SIZE && ::GetLastError() != NO_ERROR) return 0;
  return high ? 0xFFFFFFFFu : low;  // a file beyond 4 GiB is as large as the offsets can say
}

// Ignores invalid handles, so callers can close the result of a failed open without testing it.
void CloseFile(File f) {
  if (IsValidFile(f)) ::CloseHandle(H(f));
}

// ---- Memory ------------------------------------------------------------------------------------

void* Allocate(uint32_t size) { return AllocateWithRetry(size, 0); }
// The zeroing flag goes along on the second attempt too, so a block won after compaction is also
// cleared.
void* AllocateZeroed(uint32_t size) { return AllocateWithRetry(size, HEAP_ZERO_MEMORY); }

// Takes blocks from Allocate and AllocateZeroed, which come from this same process heap. Null is
// ignored.
void FreeBlock(void* block) {
  if (block) ::HeapFree(::GetProcessHeap(), 0, block);
}

// ---- Process and system ------------------------------------------------------------------------

uint32_t ModulePath(char* buffer, uint32_t capacity) {
  // Must come first, because the failure path below writes a terminator into buffer[0].
  if (capacity == 0) return 0;
  DWORD n = ::GetModuleFileNameA(nullptr, buffer, capacity);
  // A cut path names some other file; older systems do not even terminate it.
  if (n == 0 || n >= capacity) {
    // Failure leaves an empty string and returns 0, so the caller finds no partial path. On
    // success the length excludes the terminator.
    buffer[0] = 0;
    return 0;
  }
  return n;
}

// The length of -1 makes the call convert the terminator and count it, hence n - 1: "abc" gives 4
// and returns 3. A failure returns 0, the same as empty text. The capacity counts 16-bit units,
// not bytes.
uint32_t AnsiToWide(const char* text, uint16_t* out, uint32_t capacity) {
  int n = ::MultiByteToWideChar(CP_ACP, 0, text, -1, reinterpret_cast<wchar_t*>(out), static_cast<int>(capacity));
  return n > 0 ? static_cast<uint32_t>(n - 1) : 0;
}

int ScreenWidth() { return ::GetSystemMetrics(SM_CXSCREEN); }
int ScreenHeight() { return ::GetSystemMetrics(SM_CYSCREEN); }

bool QueryOsVersion(OsVersion* out) {
  OSVERSIONINFOA v;
  ::ZeroMemory(&v, sizeof v);
  static_assert(sizeof v == 148, "the 9x family accepts only the original structure size");
  // The call reads this field to learn which structure it was given, so it must be set after the
  // clearing and before the call.
  v.dwOSVersionInfoSize = sizeof v;
  // On failure *out keeps whatever it held before.
  if (!::GetVersionExA(&v)) return false;
  out->platformId = v.dwPlatformId;
  out->major = v.dwMajorVersion;
  out->minor = v.dwMinorVersion;
  out->build = v.dwBuildNumber;
  return true;
}

uint32_t DriveType(const char* root) { return ::GetDriveTypeA(root); }

// ---- Libraries ---------------------------------------------------------------------------------

Library LoadSystemLibrary(const char* name) {
  char path[MAX_PATH];
  UINT n = ::GetSystemDirectoryA(path, MAX_PATH);
  // 0 is a failure, and a value of MAX_PATH or more is the size that would have been needed; in
  // both cases path holds nothing usable.
  if (n == 0 || n >= MAX_PATH) return nullptr;
  // The system folder normally comes without a closing backslash, but a root folder has one, so it
  // is added only where it is absent.
  if (path[n - 1] != '\\') path[n++] = '\\';
  for (const char* s = name; *s; ++s) {
    // Keeps one place for the terminator: the last character may go to index 258 and the zero to
    // 259. A name that does not fit gives null rather than a cut path that would name another
    // library.
    if (n + 1 >= MAX_PATH) return nullptr;
    path[n++] = *s;
  }
  path[n] = 0;
  // The altered search path makes the library's own dependencies come from the system folder too,
  // not from the folder of the setup program.
  return reinterpret_cast<Library>(::LoadLibraryExA(path, nullptr, LOAD_WITH_ALTERED_SEARCH_PATH));
}

// A null library gives a null entry, so callers can pass on the result of a failed load and test
// only the entry.
void* LibraryEntry(Library lib, const char* name) {
  if (!lib) return nullptr;
  return reinterpret_cast<void*>(::GetProcAddress(reinterpret_cast<HMODULE>(lib), name));
}

void UnloadLibrary(Library lib) {
  if (lib) ::FreeLibrary(reinterpret_cast<HMODULE>(lib));
}

// Sets up OLE for the calling thread only, so OleStop has to run on that same thread, after its
// last use of OLE.
void OleStart() { ::OleInitialize(nullptr); }
void OleStop() { ::OleUninitialize(); }

// The common controls and the version library are not KnownDLLs: imported, they would be looked for
// beside the program before the system folder, and the common controls load further libraries by
// bare name as soon as they start. So both are loaded from the system folder when first needed.
void CommonControlsStart() {
  static Library controls;  // kept for the whole run: its window classes stay registered
  // A failed load leaves the pointer null, so the next call tries again.
  if (!controls) controls = LoadSystemLibrary("comctl32.dll");
  typedef decltype(&::InitCommonControls) Start;
  // Without the library or the entry this does nothing, and the caller is not told.
  if (Start start = reinterpret_cast<Start>(LibraryEntry(controls, "InitCommonControls"))) start();
}

// ---- Windows and message boxes -----------------------------------------------------------------

int MessageBox(Window owner, const char* text, const char* caption, uint32_t type) {
  return ::MessageBoxA(reinterpret_cast<HWND>(owner), text, caption, type);
}

// The null title matches any window title, so the class name alone decides.
Window FindWindowOfClass(const char* className) { return reinterpret_cast<Window>(::FindWindowA(className, nullptr)); }

// Does not return until the receiving window procedure has handled the message, even when the
// window belongs to another process.
intptr_t SendWindowMessage(Window w, uint32_t message, uintptr_t wParam, intptr_t lParam) {
  return ::SendMessageA(reinterpret_cast<HWND>(w), message, wParam, lParam);
}

void BringToFront(Window w) {
  HWND window = reinterpret_cast<HWND>(w);
  // Gives the window itself when it has no active popup, which is why the two are compared at the
  // end.
  HWND popup = ::GetLastActivePopup(window);
  ::BringWindowToTop(window);
  // Restoring comes before the popup is raised, so that a dialog of the window ends up above it
  // and not behind.
  if (::IsIconic(window)) ::ShowWindow(window, SW_RESTORE);
  if (popup != window) ::BringWindowToTop(popup);
}

// ---- Restart -----------------------------------------------------------------------------------

void RestartWindows(bool isNT) {
  // NT restarts only for a process whose token has the shutdown privilege enabled, and it is
  // normally held but disabled. The 9x family has no such privileges and goes straight to the
  // restart.
  if (isNT) {
    HANDLE token;
    // Without access to the token the function returns and no restart is requested.
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, &token)) return;
    TOKEN_PRIVILEGES privileges = {};
    privileges.PrivilegeCount = 1;
    privileges.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
    ::LookupPrivilegeValueA(nullptr, "SeShutdownPrivilege", &privileges.Privileges[0].Luid);
    ::AdjustTokenPrivileges(token, FALSE, &privileges, 0, nullptr, nullptr);
    ::CloseHandle(token);
  }
  ::ExitWindowsEx(EWX_REBOOT, 0);
}

// ---- File system -------------------------------------------------------------------------------

uint32_t FileAttributes(const char* path) { return ::GetFileAttributesA(path); }

bool SetAttributes(const char* path, uint32_t attributes) { return ::SetFileAttributesA(path, attributes) != 0; }

// Returns 0 or the Win32 error itself, so a caller can tell a missing file from one in use.
int RemoveFile(const char* path) { return ::DeleteFileA(path) ? kErrorNone : static_cast<int>(::GetLastError()); }

// An existing target is not replaced; the move fails and both files stay as they were.
int RenameFile(const char* from, const char* to) {
  return ::MoveFileA(from, to) ? kErrorNone : static_cast<int>(::GetLastError());
}

// Makes only the last folder of the path. It returns false when the parent is missing and also
// when the folder already exists.
bool CreateFolder(const char* path) { return ::CreateDirectoryA(path, nullptr) != 0; }

// The working folder belongs to the whole process, so this changes how relative paths resolve on
// every thread.
bool SetWorkingFolder(const char* path) { return ::SetCurrentDirectoryA(path) != 0; }

// Reports the first match only, as a bare name without its folder, cut to the capacity if need be.
// When nothing matches, name is left untouched.
bool FindFileName(const char* pattern, char* name, uint32_t capacity) {
  WIN32_FIND_DATAA found;
  HANDLE h = ::FindFirstFileA(pattern, &found);
  if (h == INVALID_HANDLE_VALUE) return false;
  ::FindClose(h);
  CopyName(name, found.cFileName, capacity);
  return true;
}

// Works on the text alone and does not require the path to exist. A result of capacity or more is
// the size needed, not a length, and out is then not usable.
uint32_t FullPathName(const char* path, char* out, uint32_t capacity) {
  char* filePart;
  return ::GetFullPathNameA(path, capacity, out, &filePart);
}

// Unlike FullPathName this needs an existing path, since the short name is read from the file
// system; otherwise it returns 0.
uint32_t ShortPathName(const char* path, char* out, uint32_t capacity) {
  return ::GetShortPathNameA(path, out, capacity);
}

uint32_t TempFolder(char* out, uint32_t capacity) { return ::GetTempPathA(capacity, out); }

bool SetFileTimes(File f, const uint64_t* creation, const uint64_t* lastAccess, const uint64_t* lastWrite) {
  if (!IsValidFile(f)) return false;
  // The zeros only fill the locals for times not given. Their pointers are passed as null below,
  // which leaves those times of the file unchanged.
  FILETIME c = ToFileTime(creation ? *creation : 0), a = ToFileTime(lastAccess ? *lastAccess : 0),
           w = ToFileTime(lastWrite ? *lastWrite : 0);
  return ::SetFileTime(H(f), creation ? &c : nullptr, lastAccess ? &a : nullptr, lastWrite ? &w : nullptr) != 0;
}

bool DiskFreeBytes(const char* root, bool* queryExists, uint64_t* availableToCaller) {
  typedef BOOL(WINAPI * Query)(LPCSTR, PULARGE_INTEGER, PULARGE_INTEGER, PULARGE_INTEGER);
  // Looked up, not imported: the first release of Windows 95 does not have it.
  Query query = reinterpret_cast<Query>(
      reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleA("kernel32.dll"), "GetDiskFreeSpaceExA")));
  *queryExists = query != nullptr;
  // *queryExists is already set here, so a caller can tell a system without the function, where
  // DiskGeometry can serve instead, from a drive that could not be queried.
  if (!query) return false;
  // The first figure respects a quota of the calling user and can be smaller than the free space
  // of the whole drive; only that one is handed on.
  ULARGE_INTEGER available, total, totalFree;
  if (!query(root, &available, &total, &totalFree)) return false;
  *availableToCaller = available.QuadPart;
  return true;
}

// Free bytes are the product of the three results: 8 sectors of 512 bytes and 1000 free clusters
// give 4096000. Multiply in 64 bits, as the product can pass 4 GiB. The outputs are set only on
// success.
bool DiskGeometry(const char* root, uint32_t* sectorsPerCluster, uint32_t* bytesPerSector, uint32_t* freeClusters) {
  DWORD spc, bps, clusters, total;
  if (!::GetDiskFreeSpaceA(root, &spc, &bps, &clusters, &total)) return false;
  *sectorsPerCluster = spc;
  *bytesPerSector = bps;
  *freeClusters = clusters;
  return true;
}

// ---- Replacement at the next start -------------------------------------------------------------

bool MoveFileDelayed(const char* source, const char* target, uint32_t flags) {
  // The flags pass through unchanged, so they must have the values of the Win32 MOVEFILE flags.
  // With the delay flag a null target asks for the source to be deleted at the restart.
  return ::MoveFileExA(source, target, flags) != 0;
}

// ---- Folders of the system ---------------------------------------------------------------------

uint32_t WindowsFolder(char* out, uint32_t capacity) { return ::GetWindowsDirectoryA(out, capacity); }
uint32_t SystemFolder(char* out, uint32_t capacity) { return ::GetSystemDirectoryA(out, capacity); }

// out must have room for MAX_PATH characters, as no capacity is passed. It is written only when a
// path was found.
bool SpecialFolder(int csidl, char* out) {
  LPITEMIDLIST location = nullptr;
  if (::SHGetSpecialFolderLocation(nullptr, csidl, &location) != S_OK || !location) return false;
  char path[MAX_PATH];
  bool found = ::SHGetPathFromIDListA(location, path) != 0;
  IMalloc* allocator;
  // The shell allocated the item list, so it goes back through the shell's allocator, whether or
  // not it could be turned into a path.
  if (::SHGetMalloc(&allocator) == S_OK) {
    allocator->Free(location);
    allocator->Release();
  }
  if (found) CopyName(out, path, MAX_PATH);
  return found;
}

// ---- Registry ----------------------------------------------------------------------------------

int RegOpen(RegKey root, const char* subkey, uint32_t access, RegKey* out) {
  // The registry calls return their error code directly, not through the last error. *out is set
  // only on success, and the caller then closes the key with RegClose.
  HKEY key;
  LONG r = ::RegOpenKeyExA(K(root), subkey, 0, access, &key);
  if (r == ERROR_SUCCESS) *out = reinterpret_cast<RegKey>(key);
  return static_cast<int>(r);
}

// Opens the key if it exists and otherwise creates it along with missing parents; the caller does
// not learn which happened.
int RegCreate(RegKey root, const char* subkey, RegKey* out) {
  HKEY key;
  DWORD disposition;
  LONG r = ::RegCreateKeyExA(K(root), subkey, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr, &key,
                             &disposition);
  if (r == ERROR_SUCCESS) *out = reinterpret_cast<RegKey>(key);
  return static_cast<int>(r);
}

// size holds the buffer's capacity on entry and the value's size in bytes on return. Null data
// with a size asks for the size alone.
int RegQuery(RegKey key, const char* name, uint32_t* type, void* data, uint32_t* size) {
  DWORD t = 0, n = size ? *size : 0;
  LONG r = ::RegQueryValueExA(K(key), name, nullptr, &t, static_cast<BYTE*>(data), size ? &n : nullptr);
  if (type) *type = t;
  // Written back on failure too, so that after a "more data" error the caller knows how large a
  // buffer to bring.
  if (size) *size = n;
  return static_cast<int>(r);
}

// size counts bytes, and for a string it includes the terminator: "x" is stored with size 2.
int RegSet(RegKey key, const char* name, uint32_t type, const void* data, uint32_t size) {
  return static_cast<int>(::RegSetValueExA(K(key), name, 0, type, static_cast<const BYTE*>(data), size));
}

int RegRemoveValue(RegKey key, const char* name) { return static_cast<int>(::RegDeleteValueA(K(key), name)); }

// Null and the predefined roots are skipped, so a caller may close whatever key it was working
// from.
void RegClose(RegKey key) {
  if (key && !IsRootKey(key)) ::RegCloseKey(K(key));
}

// ---- INI files ---------------------------------------------------------------------------------

uint32_t IniRead(const char* section, const char* key, const char* fallback, char* out, uint32_t capacity,
                 const char* file) {
  // Returns the characters copied, without the terminator. A file name without a folder is looked
  // for in the Windows folder, not in the working folder.
  return ::GetPrivateProfileStringA(section, key, fallback, out, capacity, file);
}

// A null value removes the key, and a null key removes the whole section.
bool IniWrite(const char* section, const char* key, const char* value, const char* file) {
  return ::WritePrivateProfileStringA(section, key, value, file) != 0;
}

// ---- Version information -----------------------------------------------------------------------

namespace {

// The types come from the header declarations through decltype, which evaluates nothing, so the
// signatures match without importing the functions.
struct VersionLibrary {
  decltype(&::GetFileVersionInfoSizeA) infoSize;
  decltype(&::GetFileVersionInfoA) info;
  decltype(&::VerQueryValueA) queryValue;
  decltype(&::VerFindFileA) findFile;
};

// The entry points of version.dll, loaded once; null when the library or an entry is missing.
const VersionLibrary* Version() {
  static VersionLibrary entries;
  static bool tried;
  if (!tried) {
    // Set before the load, so a failure is remembered and not tried again on every call.
    tried = true;
    // The library is never unloaded, because the stored entries point into it for the rest of the
    // run.
    Library lib = LoadSystemLibrary("version.dll");
    entries.infoSize = reinterpret_cast<decltype(entries.infoSize)>(LibraryEntry(lib, "GetFileVersionInfoSizeA"));
    entries.info = reinterpret_cast<decltype(entries.info)>(LibraryEntry(lib, "GetFileVersionInfoA"));
    entries.queryValue = reinterpret_cast<decltype(entries.queryValue)>(LibraryEntry(lib, "VerQueryValueA"));
    entries.findFile = reinterpret_cast<decltype(entries.findFile)>(LibraryEntry(lib, "VerFindFileA"));
  }
  bool complete = entries.infoSize && entries.info && entries.queryValue && entries.findFile;
  return complete ? &entries : nullptr;
}

}  // namespace

bool QueryFileVersion(const char* path, FileVersionInfo* out) {
  // The outputs are cleared before the first possible return, so no old values survive a failure.
  out->hasFixedInfo = out->hasTranslation = false;
  out->fileVersionMS = out->fileVersionLS = 0;
  out->language = 0;
  const VersionLibrary* v = Version();
  if (!v) return false;
  DWORD ignored;
  DWORD size = v->infoSize(path, &ignored);
  // Zero means that the file has no version information or could not be read.
  if (size == 0) return false;
  void* block = Allocate(size);
  if (!block) return false;
  bool read = v->info(path, 0, size, block) != 0;
  if (read) {
    void* value;
    UINT length;
    // value points into block and is not a copy, so everything needed must be taken out before
    // FreeBlock.
    if (v->queryValue(block, "\\", &value, &length) && length >= sizeof(VS_FIXEDFILEINFO)) {
      const VS_FIXEDFILEINFO* fixed = static_cast<const VS_FIXEDFILEINFO*>(value);
      out->hasFixedInfo = true;
      // Each half packs two 16-bit numbers: version 4.72.3110.1 has MS 0x00040048 and LS
      // 0x0C260001.
      out->fileVersionMS = fixed->dwFileVersionMS;
      out->fileVersionLS = fixed->dwFileVersionLS;
    }
    // The entry is a list of pairs of language and code page, 4 bytes each. Only the language of
    // the first pair is taken.
    if (v->queryValue(block, "\\VarFileInfo\\Translation", &value, &length) && length >= 4) {
      out->hasTranslation = true;
      out->language = *static_cast<const WORD*>(value);
    }
  }
  FreeBlock(block);
  // True means that the block was read, even if it held neither part, so callers must look at the
  // two flags as well.
  return read;
}

// Returns the flag bits of VerFindFile, and also 0 when the library is missing, in which case
// destFolder is not written. destFolder must have room for MAX_PATH characters.
uint32_t FindSharedFileFolder(const char* name, const char* windowsFolder, const char* appFolder, char* destFolder) {
  const VersionLibrary* v = Version();
  if (!v) return 0;
  char current[MAX_PATH];
  UINT currentLength = MAX_PATH, destLength = MAX_PATH;
  // The headers declare the inputs as writable; the function only reads them.
  return v->findFile(VFFF_ISSHAREDFILE, const_cast<char*>(name), const_cast<char*>(windowsFolder),
                     const_cast<char*>(appFolder), current, &currentLength, destFolder, &destLength);
}

// ---- Clock and messages ------------------------------------------------------------------------

void LocalDate(int* year, int* month, int* day) {
  SYSTEMTIME now;
  ::GetLocalTime(&now);
  *year = now.wYear;
  *month = now.wMonth;
  *day = now.wDay;
}

// Wraps to 0 after about 49.7 days. Unsigned subtraction still gives the right span: from
// 0xFFFFFFF0 to 0x10 is 0x20.
uint32_t TickCount() { return ::GetTickCount(); }

void PumpWaitingMessages() {
  MSG msg;
  while (::PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
    // PM_REMOVE has already taken the quit message out, so it must be posted again. Returning at
    // once keeps this loop from picking it up a second time.
    if (msg.message == WM_QUIT) {
      // Left for the loop that owns the run's end.
      ::PostQuitMessage(static_cast<int>(msg.wParam));
      return;
    }
    ::TranslateMessage(&msg);
    ::DispatchMessageA(&msg);
  }
}

}  // namespace kestrin
