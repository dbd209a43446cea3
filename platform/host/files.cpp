// The host model of files, folders and drives: real host files, with the model's attributes, files
// held by other programs, a disk that fills up, free space and delayed moves.
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <filesystem>

#include "platform/host/internal.h"

namespace kestrin {

using namespace host;

// One heap object per open handle: Wrap makes it and CloseFile deletes it. hostPath is the key of
// the handle's entry in openFiles and writes selects which count it holds there, so both must
// agree with that map until the handle is closed.
struct PlatformFile {
  int fd;
  std::string hostPath;
  bool writes;  // opened for writing (not shared) rather than for reading (shared for reading)
};

namespace {

// Sharing as Windows applies it to the modes the platform opens with: readers share with readers
// only, anything that writes shares with nothing, and no handle shares deletion.
bool MayOpen(const std::string& hostPath, bool writes) {
  // An entry exists only while some handle is open, because CloseFile erases it when both counts
  // reach zero. So a missing entry means any mode may open, and a present one refuses every writer
  // and lets a reader in only beside other readers.
  auto it = M().openFiles.find(hostPath);
  if (it == M().openFiles.end()) return true;
  return !writes && it->second.writers == 0;
}

// Takes over the descriptor. A negative one, from a failed open, returns before any count is
// touched, so callers can pass the result of open straight in.
File Wrap(int fd, const std::string& hostPath, bool writes) {
  if (fd < 0) return KESTRIN_INVALID_FILE;
  host::OpenCount& c = M().openFiles[hostPath];
  ++(writes ? c.writers : c.readers);
  return new PlatformFile{fd, hostPath, writes};
}

bool HeldOpen(const std::string& hostPath) { return M().openFiles.count(hostPath) != 0; }

}  // namespace

// ---- Reading and writing -----------------------------------------------------------------------

File OpenFile(const char* path, int mode) {
  int flags = mode == kOpenRead ? O_RDONLY : mode == kOpenWrite ? O_WRONLY : O_RDWR;
  std::string p = host::HostPath(path);
  struct stat st;
  // The host would open a folder for reading, so folders are refused here along with missing
  // paths.
  if (stat(p.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return KESTRIN_INVALID_FILE;
  host::Machine& m = host::machine();
  // A held file cannot be opened for writing; nor can a read-only one.
  if (mode != kOpenRead && (m.filesInUse.count(p) || m.readOnly.count(p))) return KESTRIN_INVALID_FILE;
  // Asked before open runs, so a refused request leaves no descriptor behind.
  if (!MayOpen(p, mode != kOpenRead)) return KESTRIN_INVALID_FILE;
  return Wrap(open(p.c_str(), flags | O_CLOEXEC), p, mode != kOpenRead);
}

File CreateNewFile(const char* path) {
  std::string p = host::HostPath(path);
  host::Machine& m = host::machine();
  // These tests must come before open: O_TRUNC empties an existing file at once, and the host
  // knows nothing of the model's holders or read-only marks.
  if (m.filesInUse.count(p) || m.readOnly.count(p) || !MayOpen(p, true)) return KESTRIN_INVALID_FILE;
  return Wrap(open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644), p, true);
}

File CreateExclusiveFile(const char* path, int* error) {
  std::string p = host::HostPath(path);
  host::Machine& m = host::machine();
  *error = 0;
  struct stat st;
  // lstat does not follow links, so a link that points nowhere still counts as a taken name.
  if (lstat(p.c_str(), &st) == 0) {
    *error = kErrorFileExists;
    return KESTRIN_INVALID_FILE;
  }
  // O_EXCL makes the host test the name again while creating it: a file that appears after the
  // lstat above fails the call instead of being opened.
  File f = m.filesInUse.count(p) ? KESTRIN_INVALID_FILE
                                 : Wrap(open(p.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644), p, true);
  if (!IsValidFile(f))
    *error = errno == EEXIST ? kErrorFileExists : errno == ENOENT ? kErrorPathNotFound : kErrorAccessDenied;
  return f;
}

int ReadExact(File f, void* buffer, uint32_t n) {
  if (!IsValidFile(f)) return 1;
  // On a short read the bytes that did arrive stay in the buffer and the file pointer has moved
  // past them.
  return ReadUpTo(f, buffer, n) == n ? 0 : 1;
}

uint32_t ReadUpTo(File f, void* buffer, uint32_t n) {
  if (!IsValidFile(f)) return 0;
  uint32_t got = 0;
  // read may deliver less than asked, so the loop goes on until n bytes are in, the file ends or
  // an error comes. An interrupted call is repeated; an error after some bytes returns the bytes
  // so far.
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
  host::Machine& m = host::machine();
  bool shortWrite = false;
  // A negative budget means no limit. With 100 bytes left, a write of 300 is cut to 100, the
  // budget drops to 0 and the result is 3; the next write of one byte or more finds nothing left
  // and returns 2.
  if (m.writeBudget >= 0) {
    // The disk fills up: what fits is written, then the write comes up short.
    if (m.writeBudget < int64_t{n}) {
      shortWrite = true;
      n = static_cast<uint32_t>(m.writeBudget);
      if (n == 0) return 2;
    }
    m.writeBudget -= n;
  }
  uint32_t done = 0;
  while (done < n) {
    ssize_t r = write(f->fd, static_cast<const char*>(buffer) + done, n - done);
    if (r < 0 && errno == EINTR) continue;
    // The result depends on progress: 2 when the host refused the first byte, 3 when part of the
    // data is already in the file.
    if (r < 0) return done ? 3 : 2;
    if (r == 0) return 3;
    done += static_cast<uint32_t>(r);
  }
  return shortWrite ? 3 : 0;
}

// Positions are cut to 32 bits, and 0xFFFFFFFF also stands for a bad handle or a refused move,
// such as one to before the start of the file.
static uint32_t Seek(File f, off_t distance, int whence) {
  if (!IsValidFile(f)) return 0xFFFFFFFFu;
  off_t r = lseek(f->fd, distance, whence);
  return r < 0 ? 0xFFFFFFFFu : static_cast<uint32_t>(r);
}
uint32_t FilePosition(File f) { return Seek(f, 0, SEEK_CUR); }

// The unsigned offset is widened before the call, so with a 64-bit off_t 0x80000000 means 2 GiB
// from the start and not a negative distance.
uint32_t SeekFromStart(File f, uint32_t offset) { return Seek(f, static_cast<off_t>(offset), SEEK_SET); }

uint32_t SeekRelative(File f, int32_t distance) { return Seek(f, distance, SEEK_CUR); }

// A negative distance goes back from the end: -16 stands 16 bytes before it.
uint32_t SeekFromEnd(File f, int32_t distance) { return Seek(f, distance, SEEK_END); }

uint32_t FileSize(File f) {
  struct stat st;
  // A bad handle answers 0, the same as an empty file, so callers that must tell them apart check
  // the handle first.
  if (!IsValidFile(f) || fstat(f->fd, &st) != 0) return 0;
  // As GetFileSize's low word with a high word set: as large as the offsets can say.
  return st.st_size > 0xFFFFFFFF ? 0xFFFFFFFFu : static_cast<uint32_t>(st.st_size);
}

bool SetFileTimes(File f, const uint64_t* creation, const uint64_t* lastAccess, const uint64_t* lastWrite) {
  (void)creation;  // a host file has no creation time to set
  if (!IsValidFile(f)) return false;
  // Times before 1970 become 0. For kEpochDelta + 10000005 the rest is 10000005 units of 100 ns,
  // which gives 1 second and 5 * 100 = 500 nanoseconds.
  auto toTimespec = [](uint64_t ft) {
    // FILETIME counts 100 ns from 1601; Unix time from 1970.
    constexpr uint64_t kEpochDelta = 116444736000000000ull;
    timespec ts{};
    uint64_t t = ft > kEpochDelta ? ft - kEpochDelta : 0;
    ts.tv_sec = static_cast<time_t>(t / 10000000);
    ts.tv_nsec = static_cast<long>((t % 10000000) * 100);
    return ts;
  };
  timespec times[2];
  // futimens expects the access time first and the write time second. UTIME_OMIT in the
  // nanoseconds leaves that time as it is, which is how a null pointer is honoured.
  times[0] = lastAccess ? toTimespec(*lastAccess) : timespec{0, UTIME_OMIT};
  times[1] = lastWrite ? toTimespec(*lastWrite) : timespec{0, UTIME_OMIT};
  return futimens(f->fd, times) == 0;
}

void CloseFile(File f) {
  if (!IsValidFile(f)) return;
  close(f->fd);
  // A handle from before the last Reset has no count in the new machine.
  auto it = M().openFiles.find(f->hostPath);
  if (it != M().openFiles.end()) {
    int& n = f->writes ? it->second.writers : it->second.readers;
    // The guard matters when the entry belongs to handles opened after a Reset: closing an older
    // handle of the other kind must not push its count below zero.
    if (n > 0) --n;
    // The entry has to go with the last handle, since MayOpen and HeldOpen take its mere presence
    // as a sign that the file is open.
    if (it->second.readers == 0 && it->second.writers == 0) M().openFiles.erase(it);
  }
  delete f;
}

// ---- Names, attributes, folders ----------------------------------------------------------------

uint32_t FileAttributes(const char* path) {
  std::string p = host::HostPath(path);
  struct stat st;
  if (stat(p.c_str(), &st) != 0) return kNoAttributes;
  // One flag is returned, never a combination: a folder is just a folder, and a file is either
  // read-only or normal.
  if (S_ISDIR(st.st_mode)) return kAttrDirectory;
  return M().readOnly.count(p) ? kAttrReadOnly : kAttrNormal;
}

bool SetAttributes(const char* path, uint32_t attributes) {
  std::string p = host::HostPath(path);
  struct stat st;
  if (stat(p.c_str(), &st) != 0) return false;
  // Only the read-only bit is kept, and only for files. Any value without that bit, such as
  // kAttrNormal, clears the mark; a folder reports success and nothing changes.
  if (!S_ISDIR(st.st_mode)) {
    if (attributes & kAttrReadOnly)
      M().readOnly[p] = true;
    else
      M().readOnly.erase(p);
  }
  return true;
}

int RemoveFile(const char* path) {
  std::string p = host::HostPath(path);
  struct stat st;
  if (stat(p.c_str(), &st) != 0) return kErrorFileNotFound;
  if (S_ISDIR(st.st_mode)) return kErrorAccessDenied;
  // The order decides which error is seen: a file held by another program gives its recorded code,
  // one held by this program a sharing violation, and only then does the read-only mark count. The
  // host itself would unlink an open file, so the model has to refuse.
  if (auto it = M().filesInUse.find(p); it != M().filesInUse.end()) return it->second;
  if (HeldOpen(p)) return kErrorSharingViolation;
  if (M().readOnly.count(p)) return kErrorAccessDenied;
  if (unlink(p.c_str()) != 0) return kErrorAccessDenied;
  if (M().writeBudget >= 0) M().writeBudget += st.st_size;  // a full disk gets the space back
  return kErrorNone;
}

int RenameFile(const char* from, const char* to) {
  std::string a = host::HostPath(from), b = host::HostPath(to);
  struct stat st;
  if (stat(a.c_str(), &st) != 0) return kErrorFileNotFound;
  // The host's rename would silently replace an existing target, so the name is tested first.
  if (stat(b.c_str(), &st) == 0) return kErrorAlreadyExists;
  auto held = M().filesInUse.find(a);
  // Only a sharing violation stops the rename. A file held with another code, such as 5 for a
  // loaded image, goes on and keeps its holder under the new name.
  if (held != M().filesInUse.end() && held->second == kErrorSharingViolation) return kErrorSharingViolation;
  if (HeldOpen(a)) return kErrorSharingViolation;
  if (rename(a.c_str(), b.c_str()) != 0) return errno == ENOENT ? kErrorPathNotFound : kErrorAccessDenied;
  // Marks are stored by host path and must move with the file; left behind, they would apply to
  // the next file created under the old name.
  if (M().readOnly.erase(a)) M().readOnly[b] = true;
  if (held != M().filesInUse.end()) {
    int code = held->second;
    M().filesInUse.erase(held);
    M().filesInUse[b] = code;
  }
  return kErrorNone;
}

int RenameOpenFile(File f, const char* to) {
  // Platform id 2 is the Windows NT family. A handle opened for reading is turned away too, as it
  // lacks the right to rename.
  if (!IsValidFile(f) || !f->writes || M().version.platformId != 2) return kErrorNotSupported;
  std::string b = host::HostPath(to);
  struct stat st;
  if (stat(b.c_str(), &st) == 0) return kErrorAlreadyExists;
  if (rename(f->hostPath.c_str(), b.c_str()) != 0) return kErrorNotSupported;
  auto it = M().openFiles.find(f->hostPath);
  if (it != M().openFiles.end()) {
    // Copied out first, because erasing the entry ends the life of what the iterator points to.
    host::OpenCount count = it->second;
    M().openFiles.erase(it);
    M().openFiles[b] = count;
  }
  if (M().readOnly.erase(f->hostPath)) M().readOnly[b] = true;
  // CloseFile finds the count through this path, so it must change together with the key in
  // openFiles. The descriptor itself follows the file, and writing can go on after the rename.
  f->hostPath = b;
  return kErrorNone;
}

bool CopyNewFile(const char* from, const char* to) {
  std::error_code ec;
  // With copy_options::none an existing target is an error, and passing ec turns errors of the
  // file system into a false result instead of an exception.
  return std::filesystem::copy_file(host::HostPath(from), host::HostPath(to), std::filesystem::copy_options::none, ec);
}

// Creates the last component only: a missing parent or an existing folder gives false.
bool CreateFolder(const char* path) { return mkdir(host::HostPath(path).c_str(), 0755) == 0; }

bool RemoveFolder(const char* path) {
  std::string p = host::HostPath(path);
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  // A listed path fails even when the folder is empty. The trailing slashes were removed above so
  // that both spellings of a folder find the same entry.
  if (U().refusedFolders.count(p)) return false;
  return rmdir(p.c_str()) == 0;
}

bool SetWorkingFolder(const char* path) {
  if (!FolderExists(path)) return false;
  // Kept as the caller spelled it, for FullPathName to build on; the host process's own current
  // directory does not move.
  M().workingFolder = path;
  return true;
}

bool FindFileName(const char* pattern, char* name, uint32_t capacity) {
  std::string p = host::HostPath(pattern);
  struct stat st;
  // The pattern is looked up as a single path, without expanding wildcards.
  if (stat(p.c_str(), &st) != 0) return false;
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  // HostPath has already replaced each existing component by its spelling on disk, so the last one
  // is the answer: asking for C:\SETUP.EXE finds setup.exe if it is stored that way.
  size_t slash = p.rfind('/');
  CopyOut(slash == std::string::npos ? p : p.substr(slash + 1), name, capacity);
  return true;
}

uint32_t FullPathName(const char* path, char* out, uint32_t capacity) {
  std::string p = path ? path : "";
  if (p.empty()) return 0;
  std::string full;
  if (p.size() >= 2 && p[1] == ':') {
    full = p;
  } else if (p.size() >= 2 && p[0] == '\\' && p[1] == '\\') {
    full = p;
  } else if (p[0] == '\\') {
    // The first two characters of the working folder are its drive: from C:\Temp, \a.txt becomes
    // C:\a.txt, while a.txt becomes C:\Temp\a.txt in the branch below.
    full = M().workingFolder.substr(0, 2) + p;
  } else {
    full = M().workingFolder;
    if (!full.empty() && full.back() != '\\') full += '\\';
    full += p;
  }
  // When the buffer is too small nothing is written and the size needed, with its NUL, is
  // returned: 14 for the 13 characters of C:\Temp\a.txt. Callers must compare the result with
  // their capacity.
  if (full.size() + 1 > capacity) return static_cast<uint32_t>(full.size() + 1);
  return CopyOut(full, out, capacity);
}

// The model keeps no 8.3 names: a path's short form is the path itself.
uint32_t ShortPathName(const char* path, char* out, uint32_t capacity) {
  if (!PathExists(path)) return 0;
  return CopyOut(path, out, capacity);
}

uint32_t TempFolder(char* out, uint32_t capacity) { return CopyOut(M().tempFolder, out, capacity); }

// ---- Drives ------------------------------------------------------------------------------------

uint32_t DriveType(const char* root) {
  if (!root || !root[0] || root[1] != ':') return kDriveNoRoot;
  char d = static_cast<char>(toupper(static_cast<unsigned char>(root[0])));
  auto& m = host::machine();
  // A type set for the letter wins, even when no host folder is mapped to it; without one, a
  // mapped drive counts as fixed.
  if (auto it = m.driveTypes.find(d); it != m.driveTypes.end()) return it->second;
  return m.drives.count(d) ? kDriveFixed : kDriveNoRoot;
}

namespace {

// The disk of root's drive; false when the path names no drive the machine has (mapped, given a
// type, or given a disk), which the queries fail for as Windows does.
bool DiskOf(const char* root, host::DiskSpace* d) {
  *d = host::DiskSpace{};
  // The result is filled in even when the function returns false: a drive without an entry of its
  // own gets the defaults, which DiskFreeBytes still reads.
  const char drive = DriveOf(root);
  if (auto it = M().disks.find(drive); it != M().disks.end()) *d = it->second;
  return drive && (M().drives.count(drive) || M().driveTypes.count(drive) || M().disks.count(drive));
}

}  // namespace

bool DiskFreeBytes(const char* root, bool* queryExists, uint64_t* availableToCaller) {
  host::DiskSpace d;
  // Kept for later so that queryExists is set for a missing drive as well, and the caller can tell
  // an absent query from one that failed.
  const bool present = DiskOf(root, &d);
  *queryExists = d.extendedQuery;
  if (!d.extendedQuery || !d.known || !present) return false;
  *availableToCaller = d.freeBytes;
  return true;
}

bool DiskGeometry(const char* root, uint32_t* sectorsPerCluster, uint32_t* bytesPerSector, uint32_t* freeClusters) {
  host::DiskSpace d;
  if (!DiskOf(root, &d) || !d.known) return false;
  *sectorsPerCluster = d.sectorsPerCluster;
  *bytesPerSector = d.bytesPerSector;
  // The product is taken in 64 bits, and both sizes must be non-zero. The defaults give 10 GiB /
  // (8 * 512) = 2621440 clusters; larger counts than 32 bits can hold are capped below.
  uint64_t clusters = d.freeBytes / (uint64_t{d.sectorsPerCluster} * d.bytesPerSector);
  *freeClusters = clusters > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(clusters);
  return true;
}

// ---- Replacement at the next start -------------------------------------------------------------

bool MoveFileDelayed(const char* source, const char* target, uint32_t flags) {
  // Only moves put off until the restart are modelled; a request without that flag fails. Accepted
  // ones are listed in call order and no file is touched.
  if (M().refuseDelayedMoves || !(flags & kMoveDelayUntilReboot)) return false;
  M().delayedMoves.push_back({source ? source : "", target ? target : "", flags});
  return true;
}

}  // namespace kestrin
