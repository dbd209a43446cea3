// The platform operations as thin Win32 calls (ANSI forms throughout). The only file that includes
// <windows.h>; every Win32 function is called with a leading :: because several of our names
// (OpenFile, MessageBox) are also Win32 names.
#include <windows.h>
#include <commctrl.h>
#include <ole2.h>

// winuser.h maps MessageBox to MessageBoxA, which would rename our own function.
#undef MessageBox

#include "platform/platform.h"

namespace kestrin {

namespace {

HANDLE H(File f) { return reinterpret_cast<HANDLE>(f); }

File Wrap(HANDLE h) { return reinterpret_cast<File>(h); }

// The new position, or 0xFFFFFFFF when the move fails. The high word lets a start offset use all 32 bits
// and a negative distance reach backwards.
uint32_t Seek(File f, int32_t low, LONG high, DWORD method) {
  if (!IsValidFile(f)) return 0xFFFFFFFFu;
  DWORD r = ::SetFilePointer(H(f), low, &high, method);
  if (r == INVALID_SET_FILE_POINTER && ::GetLastError() != NO_ERROR) return 0xFFFFFFFFu;
  return r;
}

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
  DWORD access = GENERIC_READ, share = FILE_SHARE_READ;
  if (mode == kOpenWrite) {
    access = GENERIC_WRITE;
    share = 0;
  } else if (mode == kOpenReadWrite) {
    access = GENERIC_READ | GENERIC_WRITE;
  }
  return Wrap(::CreateFileA(path, access, share, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
}

File CreateNewFile(const char* path) {
  return Wrap(::CreateFileA(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
}

int ReadExact(File f, void* buffer, uint32_t n) {
  if (!IsValidFile(f)) return 1;
  return ReadUpTo(f, buffer, n) == n ? 0 : 1;
}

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

int WriteExact(File f, const void* buffer, uint32_t n) {
  if (!IsValidFile(f)) return 2;
  DWORD written = 0;
  if (!::WriteFile(H(f), buffer, n, &written, nullptr)) return 2;
  return written == n ? 0 : 3;
}

uint32_t FilePosition(File f) { return Seek(f, 0, 0, FILE_CURRENT); }
uint32_t SeekFromStart(File f, uint32_t offset) { return Seek(f, static_cast<int32_t>(offset), 0, FILE_BEGIN); }
uint32_t SeekRelative(File f, int32_t distance) { return Seek(f, distance, distance < 0 ? -1 : 0, FILE_CURRENT); }
uint32_t SeekFromEnd(File f, int32_t distance) { return Seek(f, distance, distance < 0 ? -1 : 0, FILE_END); }

uint32_t FileSize(File f) {
  if (!IsValidFile(f)) return 0;
  DWORD high = 0;
  DWORD low = ::GetFileSize(H(f), &high);
  if (low == INVALID_FILE_SIZE && ::GetLastError() != NO_ERROR) return 0;
  return high ? 0xFFFFFFFFu : low;  // a file beyond 4 GiB is as large as the offsets can say
}

void CloseFile(File f) {
  if (IsValidFile(f)) ::CloseHandle(H(f));
}

// ---- Memory ------------------------------------------------------------------------------------

void* Allocate(uint32_t size) { return AllocateWithRetry(size, 0); }
void* AllocateZeroed(uint32_t size) { return AllocateWithRetry(size, HEAP_ZERO_MEMORY); }

void FreeBlock(void* block) {
  if (block) ::HeapFree(::GetProcessHeap(), 0, block);
}

// ---- Process and system ------------------------------------------------------------------------

uint32_t ModulePath(char* buffer, uint32_t capacity) {
  if (capacity == 0) return 0;
  DWORD n = ::GetModuleFileNameA(nullptr, buffer, capacity);
  // A cut path names some other file; older systems do not even terminate it.
  if (n == 0 || n >= capacity) {
    buffer[0] = 0;
    return 0;
  }
  return n;
}

int ScreenWidth() { return ::GetSystemMetrics(SM_CXSCREEN); }
int ScreenHeight() { return ::GetSystemMetrics(SM_CYSCREEN); }

bool QueryOsVersion(OsVersion* out) {
  OSVERSIONINFOA v;
  ::ZeroMemory(&v, sizeof v);
  static_assert(sizeof v == 148, "the 9x family accepts only the original structure size");
  v.dwOSVersionInfoSize = sizeof v;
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
  if (n == 0 || n >= MAX_PATH) return nullptr;
  if (path[n - 1] != '\\') path[n++] = '\\';
  for (const char* s = name; *s; ++s) {
    if (n + 1 >= MAX_PATH) return nullptr;
    path[n++] = *s;
  }
  path[n] = 0;
  // The altered search path makes the library's own dependencies come from the system folder too,
  // not from the folder of the setup program.
  return reinterpret_cast<Library>(::LoadLibraryExA(path, nullptr, LOAD_WITH_ALTERED_SEARCH_PATH));
}

void* LibraryEntry(Library lib, const char* name) {
  if (!lib) return nullptr;
  return reinterpret_cast<void*>(::GetProcAddress(reinterpret_cast<HMODULE>(lib), name));
}

void UnloadLibrary(Library lib) {
  if (lib) ::FreeLibrary(reinterpret_cast<HMODULE>(lib));
}

void OleStart() { ::OleInitialize(nullptr); }
void OleStop() { ::OleUninitialize(); }
void CommonControlsStart() { ::InitCommonControls(); }

// ---- Windows and message boxes -----------------------------------------------------------------

int MessageBox(Window owner, const char* text, const char* caption, uint32_t type) {
  return ::MessageBoxA(reinterpret_cast<HWND>(owner), text, caption, type);
}

Window FindWindowOfClass(const char* className) {
  return reinterpret_cast<Window>(::FindWindowA(className, nullptr));
}

intptr_t SendWindowMessage(Window w, uint32_t message, uintptr_t wParam, intptr_t lParam) {
  return ::SendMessageA(reinterpret_cast<HWND>(w), message, wParam, lParam);
}

void BringToFront(Window w) {
  HWND window = reinterpret_cast<HWND>(w);
  HWND popup = ::GetLastActivePopup(window);
  ::BringWindowToTop(window);
  if (::IsIconic(window)) ::ShowWindow(window, SW_RESTORE);
  if (popup != window) ::BringWindowToTop(popup);
}

// ---- Restart -----------------------------------------------------------------------------------

void RestartWindows(bool isNT) {
  if (isNT) {
    HANDLE token;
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

}  // namespace kestrin
