// Files, folders and drives as Win32 calls. Every Win32 function is called with a leading :: because
// several of our names (OpenFile, MessageBox) are also Win32 names.
#include <windows.h>

// winuser.h maps MessageBox to MessageBoxA, which would rename our own function.
#undef MessageBox

#include "platform/win32/handles.h"

namespace kestrin {

using namespace win32;

namespace {

// The new position, or 0xFFFFFFFF when the move fails. The high word lets a start offset use all 32 bits
// and a negative distance reach backwards.
uint32_t Seek(File f, int32_t low, LONG high, DWORD method) {
  if (!IsValidFile(f)) return 0xFFFFFFFFu;
  DWORD r = ::SetFilePointer(H(f), low, &high, method);
  if (r == INVALID_SET_FILE_POINTER && ::GetLastError() != NO_ERROR) return 0xFFFFFFFFu;
  return r;
}

FILETIME ToFileTime(uint64_t t) {
  FILETIME ft;
  ft.dwLowDateTime = static_cast<DWORD>(t);
  ft.dwHighDateTime = static_cast<DWORD>(t >> 32);
  return ft;
}

}  // namespace

// ---- Reading and writing -----------------------------------------------------------------------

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

namespace {

// NtSetInformationFile from the ntdll every NT process has loaded (never loaded by name from a folder);
// null on Windows 9x.
typedef LONG(WINAPI* SetInformationFile)(HANDLE, void* status, void* information, ULONG length, int kind);
SetInformationFile setInformationFile;
bool renameLookedUp;

SetInformationFile RenameCall() {
  if (!renameLookedUp) {
    renameLookedUp = true;
    if (!(::GetVersion() & 0x80000000u)) {
      if (HMODULE ntdll = ::GetModuleHandleA("ntdll.dll"))
        setInformationFile = reinterpret_cast<SetInformationFile>(
            reinterpret_cast<void*>(::GetProcAddress(ntdll, "NtSetInformationFile")));
    }
  }
  return setInformationFile;
}

}  // namespace

File CreateExclusiveFile(const char* path, int* error) {
  // The right to delete lets RenameOpenFile move the file while it is open; a folder that grants the
  // creation but not that right still gets its file.
  File f = KESTRIN_INVALID_FILE;
  if (RenameCall()) {
    f = Wrap(::CreateFileA(path, GENERIC_WRITE | DELETE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!IsValidFile(f) && ::GetLastError() != ERROR_ACCESS_DENIED) {
      *error = static_cast<int>(::GetLastError());
      return f;
    }
  }
  if (!IsValidFile(f))
    f = Wrap(::CreateFileA(path, GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
  *error = IsValidFile(f) ? 0 : static_cast<int>(::GetLastError());
  return f;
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

bool SetFileTimes(File f, const uint64_t* creation, const uint64_t* lastAccess, const uint64_t* lastWrite) {
  if (!IsValidFile(f)) return false;
  FILETIME c = ToFileTime(creation ? *creation : 0), a = ToFileTime(lastAccess ? *lastAccess : 0),
           w = ToFileTime(lastWrite ? *lastWrite : 0);
  return ::SetFileTime(H(f), creation ? &c : nullptr, lastAccess ? &a : nullptr, lastWrite ? &w : nullptr) != 0;
}

// ---- Names, attributes, folders ----------------------------------------------------------------

uint32_t FileAttributes(const char* path) { return ::GetFileAttributesA(path); }

bool SetAttributes(const char* path, uint32_t attributes) { return ::SetFileAttributesA(path, attributes) != 0; }

int RemoveFile(const char* path) { return ::DeleteFileA(path) ? kErrorNone : static_cast<int>(::GetLastError()); }

int RenameFile(const char* from, const char* to) {
  return ::MoveFileA(from, to) ? kErrorNone : static_cast<int>(::GetLastError());
}

int RenameOpenFile(File f, const char* to) {
  SetInformationFile call = RenameCall();
  if (!call || !IsValidFile(f)) return kErrorNotSupported;
  // The call takes an NT path: "\\??\\" before the full path, or "\\??\\UNC\\" before a share's.
  constexpr DWORD kUnits = 1024;
  struct {
    BOOLEAN replace;
    HANDLE root;
    ULONG length;
    WCHAR name[kUnits];
  } info;
  WCHAR wide[kUnits], full[kUnits];
  if (!::MultiByteToWideChar(CP_ACP, 0, to, -1, wide, kUnits)) return kErrorNotSupported;
  // Made full first: the NT name is taken as it stands, with no "." or ".." resolved.
  DWORD length = ::GetFullPathNameW(wide, kUnits, full, nullptr);
  if (length == 0 || length >= kUnits) return kErrorNotSupported;
  const bool share = full[0] == L'\\' && full[1] == L'\\';
  if (!share && full[1] != L':') return kErrorNotSupported;
  const WCHAR* prefix = share ? L"\\??\\UNC" : L"\\??\\";
  const WCHAR* rest = share ? full + 1 : full;
  DWORD n = 0;
  while (*prefix) info.name[n++] = *prefix++;
  while (*rest && n < kUnits) info.name[n++] = *rest++;
  if (*rest) return kErrorNotSupported;
  info.replace = FALSE;
  info.root = nullptr;
  info.length = n * sizeof(WCHAR);
  ULONG_PTR status[2];
  constexpr int kFileRenameInformation = 10;
  const LONG result = call(H(f), status, &info, static_cast<ULONG>(offsetof(decltype(info), name) + info.length),
                           kFileRenameInformation);
  if (result == 0) return kErrorNone;
  if (static_cast<ULONG>(result) == 0xC0000035u) return kErrorAlreadyExists;  // STATUS_OBJECT_NAME_COLLISION
  return kErrorNotSupported;  // the rename by name gives the caller its usual answer
}

bool CopyNewFile(const char* from, const char* to) { return ::CopyFileA(from, to, TRUE) != 0; }

bool CreateFolder(const char* path) { return ::CreateDirectoryA(path, nullptr) != 0; }

bool RemoveFolder(const char* path) { return ::RemoveDirectoryA(path) != 0; }

bool SetWorkingFolder(const char* path) { return ::SetCurrentDirectoryA(path) != 0; }

bool FindFileName(const char* pattern, char* name, uint32_t capacity) {
  WIN32_FIND_DATAA found;
  HANDLE h = ::FindFirstFileA(pattern, &found);
  if (h == INVALID_HANDLE_VALUE) return false;
  ::FindClose(h);
  CopyName(name, found.cFileName, capacity);
  return true;
}

uint32_t FullPathName(const char* path, char* out, uint32_t capacity) {
  char* filePart;
  return ::GetFullPathNameA(path, capacity, out, &filePart);
}

uint32_t ShortPathName(const char* path, char* out, uint32_t capacity) {
  return ::GetShortPathNameA(path, out, capacity);
}

uint32_t TempFolder(char* out, uint32_t capacity) { return ::GetTempPathA(capacity, out); }

// ---- Drives ------------------------------------------------------------------------------------

uint32_t DriveType(const char* root) { return ::GetDriveTypeA(root); }

bool DiskFreeBytes(const char* root, bool* queryExists, uint64_t* availableToCaller) {
  typedef BOOL(WINAPI * Query)(LPCSTR, PULARGE_INTEGER, PULARGE_INTEGER, PULARGE_INTEGER);
  // Looked up, not imported: the first release of Windows 95 does not have it.
  Query query = reinterpret_cast<Query>(
      reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleA("kernel32.dll"), "GetDiskFreeSpaceExA")));
  *queryExists = query != nullptr;
  if (!query) return false;
  ULARGE_INTEGER available, total, totalFree;
  if (!query(root, &available, &total, &totalFree)) return false;
  *availableToCaller = available.QuadPart;
  return true;
}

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
  return ::MoveFileExA(source, target, flags) != 0;
}

}  // namespace kestrin
