// kestrin.exe only (the builder for 64-bit Windows): the POSIX calls of the host code that the
// mingw-w64 runtime lacks or has in a narrower form. cmake/windows-builder.cmake includes this header
// ahead of every source of that build, so the host sources compile unchanged. Windows has no
// symbolic links in the sense the builder guards against, so lstat is stat and S_ISLNK never holds.
#pragma once

#if defined(_WIN32)
#include <stdio.h>

#include <cstdio>
#include <filesystem>

#include <direct.h>
#include <fcntl.h>
#include <io.h>
#include <stdint.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <time.h>
#include <unistd.h>

#define UTIME_NOW ((1l << 30) - 1l)  // as Linux spells them
#define UTIME_OMIT ((1l << 30) - 2l)

// stat with the times to the 100 ns a Windows file keeps (the runtime's own has whole seconds) and
// 64-bit sizes.
struct kestrin_stat {
  unsigned st_mode;
  int64_t st_size;
  struct timespec st_atim, st_mtim, st_ctim;
};
// A function named like its struct, as POSIX's stat is.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wshadow"
int kestrin_stat(const char* path, struct kestrin_stat* st);
#pragma GCC diagnostic pop
int kestrin_fstat(int fd, struct kestrin_stat* st);
int mkstemps(char* pattern, int suffixLength);
int futimens(int fd, const struct timespec times[2]);
// rename that replaces an existing file, as POSIX's does (the runtime's fails when the name exists).
int kestrin_rename(const char* from, const char* to);
inline int mkdir(const char* path, unsigned /*mode*/) { return _mkdir(path); }

namespace kestrin::win64 {
// The full path of the running program.
const char* ExecutablePath();
// Runs a command line through cmd.exe, taken by full path from the system folder, its output on
// stderr; returns its exit code, or -1 with errno set when it could not be started.
int RunCommandLine(const char* line);
}  // namespace kestrin::win64

// The POSIX names, so `struct stat st; stat(path, &st)` reads as on Linux (not in the file that
// implements them, which needs the runtime's own).
#if !defined(KESTRIN_POSIX_COMPAT_IMPL)
// Descriptors are never handed to the programs the builder starts (the signing command).
#define O_CLOEXEC _O_NOINHERIT
#define O_NOFOLLOW 0
#define O_DIRECTORY 0
#define S_ISLNK(m) 0

#undef stat
#undef fstat
#define stat kestrin_stat
#define fstat kestrin_fstat
#define lstat kestrin_stat
#define st_mtime st_mtim.tv_sec
#define st_atime st_atim.tv_sec
#define st_ctime st_ctim.tv_sec
// After <cstdio> and <filesystem>, which keep their own rename.
#define rename kestrin_rename
namespace std {
using ::kestrin_rename;
}

#endif
#endif
