// What platform/win32/posix_compat.h declares, over the Win32 API (built with KESTRIN_POSIX_COMPAT_IMPL:
// the runtime's own stat is used here).
#include "platform/win32/posix_compat.h"

#include <windows.h>

#include <errno.h>
#include <fcntl.h>
#include <io.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>

#include <string>

namespace {

// Files open in binary mode unless a call says otherwise: the runtime's default, text mode, would
// turn every LF written into CR LF and end a read at the first 0x1A.
const bool kBinaryMode = (_fmode = _O_BINARY, true);

// FILETIME counts 100 ns from 1601; Unix time from 1970.
constexpr uint64_t kEpochDelta = 116444736000000000ull;

// Unsigned arithmetic joins the two halves and signed arithmetic takes the epoch off, so a time
// before 1970 comes out negative instead of wrapping round.
timespec ToTimespec(const FILETIME& ft) {
  uint64_t t = (uint64_t{ft.dwHighDateTime} << 32) | ft.dwLowDateTime;
  int64_t unix100 = static_cast<int64_t>(t) - static_cast<int64_t>(kEpochDelta);
  timespec ts{};
  ts.tv_sec = static_cast<time_t>(unix100 / 10000000);
  ts.tv_nsec = static_cast<long>(unix100 % 10000000) * 100;
  // Division truncates toward zero, so a time before 1970 can leave a negative remainder, while
  // tv_nsec must lie in 0 to 999999999. One unit before the epoch, unix100 = -1, first gives 0 s
  // and -100 ns, then -1 s and 999999900 ns.
  if (ts.tv_nsec < 0) {
    ts.tv_nsec += 1000000000;
    --ts.tv_sec;
  }
  return ts;
}

FILETIME ToFiletime(const timespec& ts) {
  // Anything finer than 100 ns is dropped: 1 s and 250 ns becomes 10000002 units after the 1970
  // epoch. The epoch is added last, in unsigned arithmetic, so a negative Unix time back to 1601
  // still gives the right count.
  uint64_t t = static_cast<uint64_t>(static_cast<int64_t>(ts.tv_sec) * 10000000 + ts.tv_nsec / 100) + kEpochDelta;
  FILETIME ft;
  ft.dwLowDateTime = static_cast<DWORD>(t);
  ft.dwHighDateTime = static_cast<DWORD>(t >> 32);
  return ft;
}

// The three times come in the order access, write, creation. st_ctim therefore holds the creation
// time, not the time of the last status change that POSIX keeps there.
void Fill(struct kestrin_stat* st, unsigned mode, int64_t size, const FILETIME& a, const FILETIME& m,
          const FILETIME& c) {
  st->st_mode = mode;
  st->st_size = size;
  st->st_atim = ToTimespec(a);
  st->st_mtim = ToTimespec(m);
  st->st_ctim = ToTimespec(c);
}

}  // namespace

int kestrin_stat(const char* path, struct kestrin_stat* st) {
  struct _stat64 s;
  if (_stat64(path, &s) != 0) return -1;
  WIN32_FILE_ATTRIBUTE_DATA data;
  // Mode and size come from the runtime, the times from this second query. The file can vanish
  // between the two, and a failure here is reported as ENOENT whatever its cause.
  if (!GetFileAttributesExA(path, GetFileExInfoStandard, &data)) {
    errno = ENOENT;
    return -1;
  }
  Fill(st, s.st_mode, s.st_size, data.ftLastAccessTime, data.ftLastWriteTime, data.ftCreationTime);
  return 0;
}

int kestrin_fstat(int fd, struct kestrin_stat* st) {
  struct _stat64 s;
  if (_fstat64(fd, &s) != 0) return -1;
  // A pipe or console has no file times, so these zeros stay and convert to the year 1601,
  // -11644473600 s in Unix time. Only a disk file whose times cannot be read makes the call fail.
  // GetFileTime fills creation, access and write in that order, unlike Fill.
  FILETIME c{}, a{}, m{};
  HANDLE h = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
  if (h != INVALID_HANDLE_VALUE && GetFileType(h) == FILE_TYPE_DISK && !GetFileTime(h, &c, &a, &m)) {
    errno = EBADF;
    return -1;
  }
  Fill(st, s.st_mode, s.st_size, a, m, c);
  return 0;
}

// Replaces the six X before the suffix in the caller's own buffer and returns a descriptor open
// for reading and writing. With "fooXXXXXX.tmp" and suffixLength 4, n is 13 and x points at index
// 3.
int mkstemps(char* pattern, int suffixLength) {
  size_t n = strlen(pattern);
  // Keeps x from pointing before the start of pattern when the name is shorter than the suffix and
  // the six X.
  if (suffixLength < 0 || n < static_cast<size_t>(suffixLength) + 6) {
    errno = EINVAL;
    return -1;
  }
  char* x = pattern + n - suffixLength - 6;
  if (memcmp(x, "XXXXXX", 6) != 0) {
    errno = EINVAL;
    return -1;
  }
  static const char kChars[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  LARGE_INTEGER seed;
  QueryPerformanceCounter(&seed);
  // The process id goes into the upper half so that two processes reading the same counter value
  // still try different names.
  uint64_t r = static_cast<uint64_t>(seed.QuadPart) ^ (uint64_t{GetCurrentProcessId()} << 32);
  for (int attempt = 0; attempt < 100; ++attempt) {
    for (int i = 0; i < 6; ++i) {
      // The letter is taken from the high bits of r, because the low bits of such a generator
      // modulo 2^64 repeat after short periods.
      r = r * 6364136223846793005ull + 1442695040888963407ull;
      x[i] = kChars[(r >> 33) % 36];
    }
    // _O_EXCL makes the open fail on a name already in use, so a descriptor returned here belongs
    // to a file this call created.
    int fd = _open(pattern, _O_RDWR | _O_CREAT | _O_EXCL | _O_BINARY | _O_NOINHERIT, _S_IREAD | _S_IWRITE);
    // Only a name already taken is worth another try. Other errors go back at once, and after 100
    // taken names errno is still EEXIST.
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  return -1;
}

// times[0] is the access time and times[1] the write time, and both must be present. The creation
// time is left alone.
int futimens(int fd, const struct timespec times[2]) {
  HANDLE h = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
  if (h == INVALID_HANDLE_VALUE) {
    errno = EBADF;
    return -1;
  }
  FILETIME now;
  GetSystemTimeAsFileTime(&now);
  FILETIME ft[2];
  // A pointer left null tells SetFileTime to keep that time, which is how UTIME_OMIT works. The
  // clock is read once, so two UTIME_NOW entries get the same value.
  const FILETIME* use[2] = {nullptr, nullptr};
  for (int i = 0; i < 2; ++i) {
    if (times[i].tv_nsec == UTIME_OMIT) continue;
    ft[i] = times[i].tv_nsec == UTIME_NOW ? now : ToFiletime(times[i]);
    use[i] = &ft[i];
  }
  if (!SetFileTime(h, nullptr, use[0], use[1])) {
    errno = EACCES;
    return -1;
  }
  return 0;
}

int kestrin_rename(const char* from, const char* to) {
  // Write-through holds the return until the move has reached the disk. Copying is not allowed as
  // a fallback, so moving a file to another volume fails, and that ends as EACCES below.
  if (MoveFileExA(from, to, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) return 0;
  DWORD e = GetLastError();
  errno = e == ERROR_FILE_NOT_FOUND || e == ERROR_PATH_NOT_FOUND ? ENOENT : EACCES;
  return -1;
}

namespace kestrin::win64 {

// The buffer is static, so the pointer stays valid after the return. A path that fills the buffer
// may be cut and is answered with an empty string, as is a failed call.
const char* ExecutablePath() {
  static char path[MAX_PATH * 4];
  DWORD n = GetModuleFileNameA(nullptr, path, sizeof path);
  if (n == 0 || n >= sizeof path) return "";
  return path;
}

int RunCommandLine(const char* line) {
  char system[MAX_PATH];
  UINT n = GetSystemDirectoryA(system, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) {
    errno = ENOENT;
    return -1;
  }
  std::string cmd = std::string(system) + "\\cmd.exe";
  // cmd.exe /s /c "LINE": the outer quotes are stripped and the rest is run as it stands.
  std::string commandLine = "\"" + cmd + "\" /d /s /c \"" + line + "\"";
  STARTUPINFOA si{};
  si.cb = sizeof si;
  // The child gets the three handles set here, which also requires the TRUE for handle inheritance
  // in CreateProcessA. Its standard output goes to our stderr, which keeps our own stdout free of
  // its text.
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  si.hStdOutput = GetStdHandle(STD_ERROR_HANDLE);
  si.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  PROCESS_INFORMATION pi{};
  if (!CreateProcessA(cmd.c_str(), commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi)) {
    errno = ENOENT;
    return -1;
  }
  CloseHandle(pi.hThread);
  WaitForSingleObject(pi.hProcess, INFINITE);
  // Stands if the exit code cannot be read, so that case counts as a failure of the command.
  DWORD code = 1;
  GetExitCodeProcess(pi.hProcess, &code);
  CloseHandle(pi.hProcess);
  return static_cast<int>(code);
}

}  // namespace kestrin::win64
