#include "platform/host/host.h"

#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace kestrin {

struct PlatformFile {
  int fd;
};

namespace host {

Machine& machine() {
  static Machine m;
  return m;
}

void Reset(const std::string& driveC) {
  machine() = Machine{};
  if (!driveC.empty()) machine().drives['C'] = driveC;
}

std::string HostPath(const char* path) {
  std::string p = path ? path : "";
  if (p.size() >= 2 && p[1] == ':' && isalpha(static_cast<unsigned char>(p[0]))) {
    char drive = static_cast<char>(toupper(static_cast<unsigned char>(p[0])));
    auto it = machine().drives.find(drive);
    std::string root = it == machine().drives.end() ? "/nonexistent-drive-" + std::string(1, drive) : it->second;
    std::string rest = p.substr(2);
    for (char& c : rest)
      if (c == '\\') c = '/';
    if (!rest.empty() && rest[0] != '/') rest = "/" + rest;
    return root + rest;
  }
  return p;
}

}  // namespace host

namespace {
File Wrap(int fd) {
  if (fd < 0) return KESTRIN_INVALID_FILE;
  return new PlatformFile{fd};
}
}  // namespace

File OpenFile(const char* path, int mode) {
  int flags = mode == kOpenRead ? O_RDONLY : mode == kOpenWrite ? O_WRONLY : O_RDWR;
  std::string p = host::HostPath(path);
  struct stat st;
  if (stat(p.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return KESTRIN_INVALID_FILE;
  return Wrap(open(p.c_str(), flags | O_CLOEXEC));
}

File CreateNewFile(const char* path) {
  return Wrap(open(host::HostPath(path).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
}

int ReadExact(File f, void* buffer, uint32_t n) {
  if (!IsValidFile(f)) return 1;
  return ReadUpTo(f, buffer, n) == n ? 0 : 1;
}

uint32_t ReadUpTo(File f, void* buffer, uint32_t n) {
  if (!IsValidFile(f)) return 0;
  uint32_t got = 0;
  while (got < n) {
    ssize_t r = read(f->fd, static_cast<char*>(buffer) + got, n - got);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    got += static_cast<uint32_t>(r);
  }
  return got;
}

int WriteExact(File f, const void* buffer, uint32_t n) {
  if (!IsValidFile(f)) return 2;
  uint32_t done = 0;
  while (done < n) {
    ssize_t r = write(f->fd, static_cast<const char*>(buffer) + done, n - done);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return done ? 3 : 2;
    if (r == 0) return 3;
    done += static_cast<uint32_t>(r);
  }
  return 0;
}

static uint32_t Seek(File f, off_t distance, int whence) {
  if (!IsValidFile(f)) return 0xFFFFFFFFu;
  off_t r = lseek(f->fd, distance, whence);
  return r < 0 ? 0xFFFFFFFFu : static_cast<uint32_t>(r);
}
uint32_t FilePosition(File f) { return Seek(f, 0, SEEK_CUR); }
uint32_t SeekFromStart(File f, uint32_t offset) { return Seek(f, static_cast<off_t>(offset), SEEK_SET); }
uint32_t SeekRelative(File f, int32_t distance) { return Seek(f, distance, SEEK_CUR); }
uint32_t SeekFromEnd(File f, int32_t distance) { return Seek(f, distance, SEEK_END); }

uint32_t FileSize(File f) {
  struct stat st;
  if (!IsValidFile(f) || fstat(f->fd, &st) != 0) return 0;
  return static_cast<uint32_t>(st.st_size);
}

void CloseFile(File f) {
  if (!IsValidFile(f)) return;
  close(f->fd);
  delete f;
}

static void* RawAllocate(uint32_t size, bool zeroed) {
  if (size > host::machine().allocationLimit) return nullptr;
  size_t n = size ? size : 1;
  return zeroed ? calloc(1, n) : malloc(n);
}

// Counts requests, not attempts: an injected fault hits one request, and its retry when asked.
static void* AllocateWithRetry(uint32_t size, bool zeroed) {
  host::Machine& m = host::machine();
  ++m.allocations;
  bool inject = m.failAllocationAt != 0 && m.allocations == m.failAllocationAt;
  void* p = inject ? nullptr : RawAllocate(size, zeroed);
  if (p) return p;
  ++m.compactions;
  if (inject && m.failRetryToo) return nullptr;
  return RawAllocate(size, zeroed);
}

void* Allocate(uint32_t size) { return AllocateWithRetry(size, false); }
void* AllocateZeroed(uint32_t size) { return AllocateWithRetry(size, true); }
void FreeBlock(void* block) { free(block); }

uint32_t ModulePath(char* buffer, uint32_t capacity) {
  const std::string& p = host::machine().modulePath;
  if (capacity == 0) return 0;
  size_t n = p.size() < capacity - 1 ? p.size() : capacity - 1;
  memcpy(buffer, p.data(), n);
  buffer[n] = 0;
  return static_cast<uint32_t>(n);
}

int ScreenWidth() { return host::machine().screenWidth; }
int ScreenHeight() { return host::machine().screenHeight; }

bool QueryOsVersion(OsVersion* out) {
  if (host::machine().versionFails) return false;
  *out = host::machine().version;
  return true;
}

uint32_t DriveType(const char* root) {
  if (!root || !root[0] || root[1] != ':') return kDriveNoRoot;
  char d = static_cast<char>(toupper(static_cast<unsigned char>(root[0])));
  auto& m = host::machine();
  if (auto it = m.driveTypes.find(d); it != m.driveTypes.end()) return it->second;
  return m.drives.count(d) ? kDriveFixed : kDriveNoRoot;
}

Library LoadSystemLibrary(const char*) { return nullptr; }
void* LibraryEntry(Library, const char*) { return nullptr; }
void UnloadLibrary(Library) {}
void OleStart() {}
void OleStop() {}
void CommonControlsStart() {}

int MessageBox(Window owner, const char* text, const char* caption, uint32_t type) {
  host::Machine& m = host::machine();
  m.messageBoxes.push_back({text ? text : "", caption ? caption : "", type, owner != nullptr});
  if (m.answers.empty()) return m.defaultAnswer;
  int a = m.answers.front();
  m.answers.pop_front();
  return a;
}

Window FindWindowOfClass(const char*) { return nullptr; }
intptr_t SendWindowMessage(Window, uint32_t, uintptr_t, intptr_t) { return 0; }
void BringToFront(Window) {}

}  // namespace kestrin
