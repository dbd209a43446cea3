/*
 * Simulates one Windows machine in a single static object and answers the platform calls from it.
 * Reset puts that object into a known state, and HostPath turns a path as the program spells it
 * into a host path through the drives mapped there. File calls go through HostPath, then check the
 * machine's held files, read-only marks and write budget before they reach the host. Memory,
 * version, screen and message box calls read their settings from the same object and record there
 * what a test may want to inspect. No drive is mapped until Reset is given a folder or a test adds
 * one.
 */
#include "platform/host/host.h"

#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <dirent.h>
#include <strings.h>

#include <cerrno>
#include <cstdlib>

namespace kestrin {

struct PlatformFile {
  int fd;
};

namespace host {

// Built on the first call, so it can be used during static initialisation too. Reset assigns to
// the same object, so a reference to the machine stays good across it, but pointers and iterators
// into its maps do not.
Machine& machine() {
  static Machine m;
  return m;
}

// Two keys that differ only in case are equal to the map, so a value written under HKLM\SOFTWARE
// is found under HKLM\Software, and the spelling used first is the one kept.
bool NoCaseLess::operator()(const std::string& a, const std::string& b) const {
  return strcasecmp(a.c_str(), b.c_str()) < 0;
}

void Reset(const std::string& driveC) {
  machine() = Machine{};
  Machine& m = machine();
  // With an empty argument C: stays unmapped, and HostPath then sends its paths to a place where
  // nothing can be created.
  if (!driveC.empty()) m.drives['C'] = driveC;
  const std::string cv = "HKLM\\Software\\Microsoft\\Windows\\CurrentVersion";
  m.SetString(cv, "ProgramFilesDir", "C:\\Program Files");
  m.SetString(cv, "CommonFilesDir", "C:\\Program Files\\Common Files");
  // Indexing alone creates the key with no values, so code that looks for the key itself finds it.
  m.registry["HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\SharedDLLs"];
  m.registry["HKCU\\Software"];
  const std::string profile = "C:\\Users\\user";
  m.specialFolders = {{kCsidlPrograms, profile + "\\AppData\\Roaming\\Microsoft\\Windows\\Start Menu\\Programs"},
                      {kCsidlPersonal, profile + "\\Documents"},
                      {kCsidlStartup, profile + "\\AppData\\Roaming\\Microsoft\\Windows\\Start Menu\\Programs\\StartUp"},
                      {kCsidlStartMenu, profile + "\\AppData\\Roaming\\Microsoft\\Windows\\Start Menu"},
                      {kCsidlDesktopDirectory, profile + "\\Desktop"},
                      {kCsidlFonts, "C:\\Windows\\Fonts"},
                      {kCsidlAppData, profile + "\\AppData\\Roaming"},
                      {kCsidlLocalAppData, profile + "\\AppData\\Local"},
                      {kCsidlProfile, profile}};
}

namespace {
// The entry of dir whose name equals name without regard to case, or name itself.
std::string MatchEntry(const std::string& dir, const std::string& name) {
  // The exact spelling is tried first: it saves reading the folder, and it wins when the host has
  // two entries that differ only in case.
  struct stat st;
  if (lstat((dir + "/" + name).c_str(), &st) == 0) return name;
  DIR* d = opendir(dir.c_str());
  // A folder that cannot be read, or does not exist yet, leaves the name as given, so paths still
  // to be created can be built.
  if (!d) return name;
  std::string found = name;
  while (dirent* e = readdir(d)) {
    if (strcasecmp(e->d_name, name.c_str()) == 0) {
      found = e->d_name;
      break;
    }
  }
  closedir(d);
  return found;
}
}  // namespace

std::string HostPath(const char* path) {
  // A null path becomes an empty one and is returned empty, as it names no drive.
  std::string p = path ? path : "";
  if (p.size() >= 2 && p[1] == ':' && isalpha(static_cast<unsigned char>(p[0]))) {
    char drive = static_cast<char>(toupper(static_cast<unsigned char>(p[0])));
    auto it = machine().drives.find(drive);
    // An unmapped drive lies where nothing can be created, not even by root.
    std::string out = it == machine().drives.end() ? "/proc/kestrin-unmapped-drive-" + std::string(1, drive) : it->second;
    size_t i = 2;
    // Takes one component per round, and the end of the text closes the last one. For C:\a the
    // first round finds an empty part at the backslash, the second finds a, and i = 5 then passes
    // the length of 4 and ends the loop.
    while (i <= p.size()) {
      size_t j = p.find('\\', i);
      if (j == std::string::npos) j = p.size();
      std::string part = p.substr(i, j - i);
      // Empty parts come from the leading or a doubled backslash and are dropped like a single
      // dot.
      if (!part.empty() && part != ".") {
        // Matched inside the path built so far, so each component is looked up in its real parent.
        // Two dots are handed to the host unchanged.
        std::string name = part == ".." ? part : MatchEntry(out, part);
        out += '/';
        out += name;
      }
      i = j + 1;
    }
    // A trailing backslash is kept as a slash, so code that takes the last component of the result
    // has to strip it first.
    if (p.size() > 2 && p.back() == '\\') out += "/";
    return out;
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
  // Any mode other than the two named here opens for reading and writing.
  int flags = mode == kOpenRead ? O_RDONLY : mode == kOpenWrite ? O_WRONLY : O_RDWR;
  std::string p = host::HostPath(path);
  struct stat st;
  if (stat(p.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return KESTRIN_INVALID_FILE;
  host::Machine& m = host::machine();
  // A held file cannot be opened for writing; nor can a read-only one.
  if (mode != kOpenRead && (m.filesInUse.count(p) || m.readOnly.count(p))) return KESTRIN_INVALID_FILE;
  return Wrap(open(p.c_str(), flags | O_CLOEXEC));
}

File CreateNewFile(const char* path) {
  std::string p = host::HostPath(path);
  host::Machine& m = host::machine();
  // Read-only and held files exist only in the model; the host would open and truncate them, so
  // they are refused before the call.
  if (m.filesInUse.count(p) || m.readOnly.count(p)) return KESTRIN_INVALID_FILE;
  return Wrap(open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
}

File CreateExclusiveFile(const char* path, int* error) {
  std::string p = host::HostPath(path);
  host::Machine& m = host::machine();
  *error = 0;
  struct stat st;
  if (lstat(p.c_str(), &st) == 0) {
    *error = kErrorFileExists;
    return KESTRIN_INVALID_FILE;
  }
  // A held name is refused without creating anything; otherwise O_EXCL guarantees that the file
  // opened is a new one.
  File f = m.filesInUse.count(p) ? KESTRIN_INVALID_FILE : Wrap(open(p.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
  if (!IsValidFile(f)) *error = errno == EEXIST ? kErrorFileExists : errno == ENOENT ? kErrorPathNotFound : kErrorAccessDenied;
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
    ssize_t r = read(f->fd, static_cast<char*>(buffer) + got, n - got);
    // A signal can interrupt the call before any byte arrives; that is no failure, so it is tried
    // again.
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    got += static_cast<uint32_t>(r);
  }
  return got;
}

int WriteExact(File f, const void* buffer, uint32_t n) {
  if (!IsValidFile(f)) return 2;
  host::Machine& m = host::machine();
  bool shortWrite = false;
  if (m.writeBudget >= 0) {
    // The disk fills up: what fits is written, then the write comes up short.
    if (m.writeBudget < int64_t{n}) {
      shortWrite = true;
      // Fits in 32 bits because the budget was just found to be smaller than n. A budget of 10
      // against a request of 25 writes 10 bytes and reports 3.
      n = static_cast<uint32_t>(m.writeBudget);
      if (n == 0) return 2;
    }
    m.writeBudget -= n;
  }
  uint32_t done = 0;
  while (done < n) {
    ssize_t r = write(f->fd, static_cast<const char*>(buffer) + done, n - done);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return done ? 3 : 2;
    if (r == 0) return 3;
    done += static_cast<uint32_t>(r);
  }
  return shortWrite ? 3 : 0;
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

bool SetFileTimes(File f, const uint64_t* creation, const uint64_t* lastAccess, const uint64_t* lastWrite) {
  (void)creation;  // a host file has no creation time to set
  if (!IsValidFile(f)) return false;
  auto toTimespec = [](uint64_t ft) {
    // FILETIME counts 100 ns from 1601; Unix time from 1970.
    constexpr uint64_t kEpochDelta = 116444736000000000ull;
    timespec ts{};
    uint64_t t = ft > kEpochDelta ? ft - kEpochDelta : 0;
    // FILETIME has 10000000 units in a second; the remainder times 100 gives nanoseconds and stays
    // below one second.
    ts.tv_sec = static_cast<time_t>(t / 10000000);
    ts.tv_nsec = static_cast<long>((t % 10000000) * 100);
    return ts;
  };
  timespec times[2];
  times[0] = lastAccess ? toTimespec(*lastAccess) : timespec{0, UTIME_OMIT};
  times[1] = lastWrite ? toTimespec(*lastWrite) : timespec{0, UTIME_OMIT};
  return futimens(f->fd, times) == 0;
}

void CloseFile(File f) {
  if (!IsValidFile(f)) return;
  close(f->fd);
  delete f;
}

static void* RawAllocate(uint32_t size, bool zeroed) {
  // The limit itself is still allowed; one byte more fails, on the retry as well.
  if (size > host::machine().allocationLimit) return nullptr;
  // malloc(0) may return null, so an empty request asks for one byte and null can only mean
  // failure.
  size_t n = size ? size : 1;
  return zeroed ? calloc(1, n) : malloc(n);
}

// Counts requests, not attempts: an injected fault hits one request, and its retry when asked.
static void* AllocateWithRetry(uint32_t size, bool zeroed) {
  host::Machine& m = host::machine();
  // Counted before the comparison, so the first request is number 1 and a failAllocationAt of 0
  // never matches.
  ++m.allocations;
  bool inject = m.failAllocationAt != 0 && m.allocations == m.failAllocationAt;
  void* p = inject ? nullptr : RawAllocate(size, zeroed);
  if (p) return p;
  // Every failed first attempt counts, injected or real. With failAllocationAt = 3 and
  // failRetryToo false, the third request fails once, adds one compaction and then gets its block
  // from the retry.
  ++m.compactions;
  if (inject && m.failRetryToo) return nullptr;
  return RawAllocate(size, zeroed);
}

void* Allocate(uint32_t size) { return AllocateWithRetry(size, false); }
void* AllocateZeroed(uint32_t size) { return AllocateWithRetry(size, true); }
// Both kinds of block come from the C heap, so one function frees them; null is allowed.
void FreeBlock(void* block) { free(block); }

// The simulated machine's ANSI code page is Latin-1: each byte is its own code point.
uint32_t AnsiToWide(const char* text, uint16_t* out, uint32_t capacity) {
  uint32_t n = 0;
  for (; text[n]; ++n) {
    if (n + 1 >= capacity) return 0;
    // Without the cast a byte above 0x7F could be extended with its sign: 0xE9 has to become
    // 0x00E9, not 0xFFE9.
    out[n] = static_cast<unsigned char>(text[n]);
  }
  return n;
}

uint32_t ModulePath(char* buffer, uint32_t capacity) {
  const std::string& p = host::machine().modulePath;
  if (capacity == 0) return 0;
  // Zero capacity was handled above, so the subtraction cannot wrap. A path that is too long is
  // cut: C:\setup.exe in 8 bytes gives C:\setu and the result 7.
  size_t n = p.size() < capacity - 1 ? p.size() : capacity - 1;
  memcpy(buffer, p.data(), n);
  buffer[n] = 0;
  return static_cast<uint32_t>(n);
}

int ScreenWidth() { return host::machine().screenWidth; }
int ScreenHeight() { return host::machine().screenHeight; }

bool QueryOsVersion(OsVersion* out) {
  // On failure the caller's structure is left untouched.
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

// No library loads in this model, so callers get the null result and LibraryEntry has no entry for
// any name.
Library LoadSystemLibrary(const char*) { return nullptr; }
void* LibraryEntry(Library, const char*) { return nullptr; }
void UnloadLibrary(Library) {}
void OleStart() {}
void OleStop() {}
void CommonControlsStart() {}

int MessageBox(Window owner, const char* text, const char* caption, uint32_t type) {
  host::Machine& m = host::machine();
  // Recorded before the answer is chosen, so boxes answered by default are listed too. Null texts
  // are stored as empty strings.
  m.messageBoxes.push_back({text ? text : "", caption ? caption : "", type, owner != nullptr});
  if (m.answers.empty()) return m.defaultAnswer;
  // Each box uses up one answer: with 6 and 7 queued and a default of 1, three boxes return 6, 7
  // and 1.
  int a = m.answers.front();
  m.answers.pop_front();
  return a;
}

Window FindWindowOfClass(const char*) { return nullptr; }
intptr_t SendWindowMessage(Window, uint32_t, uintptr_t, intptr_t) { return 0; }
void BringToFront(Window) {}

// Only counts the request and returns, so the code after the call keeps running.
void RestartWindows(bool) { ++host::machine().restarts; }

}  // namespace kestrin
