#include "tests/contract/platform_contract.h"

#include <string.h>

#include "platform/platform.h"

namespace kestrin::contract {

namespace {

// Borrowed from the caller of RunAll, not copied, so it is good only while RunAll runs.
const Side* side;
const char* currentCase;
int failures, checks;

// Appends text to a line buffer of 512 bytes.
void Append(char* line, const char* text) {
  // Text beyond 511 characters is dropped, and the line stays terminated.
  size_t n = strlen(line);
  for (; *text && n + 1 < 512; ++text) line[n++] = *text;
  line[n] = 0;
}

void AppendNumber(char* line, uint64_t v) {
  char digits[24];
  int n = 0;
  // Digits come out lowest first and are reversed below: 120 is gathered as "021". The do loop
  // lets 0 still give one digit, and the 20 digits of the largest 64-bit value fit in 24.
  do {
    digits[n++] = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v);
  char out[24];
  for (int i = 0; i < n; ++i) out[i] = digits[n - 1 - i];
  out[n] = 0;
  Append(line, out);
}

void Check(bool ok, const char* what, int lineNumber) {
  ++checks;
  if (ok) return;
  ++failures;
  char line[512] = "";
  Append(line, "FAIL ");
  Append(line, currentCase);
  Append(line, " (line ");
  AppendNumber(line, static_cast<uint64_t>(lineNumber));
  Append(line, "): ");
  Append(line, what);
  side->print(line);
}

// Reports a value the sides may be compared by, whether or not a check failed.
void Note(const char* what, uint64_t value) {
  char line[512] = "  ";
  Append(line, currentCase);
  Append(line, ": ");
  Append(line, what);
  Append(line, " = ");
  AppendNumber(line, value);
  side->print(line);
}

// A macro, so that the failure line can show the condition's own text and the line where it
// stands.
#define CHECK(condition) Check((condition), #condition, __LINE__)

// Has no closing backslash, as In adds one. Folder, backslash, name and terminator must together
// fit in 260 bytes.
char folder[260];

// folder\name in out (260 bytes).
const char* In(char* out, const char* name) {
  out[0] = 0;
  strcpy(out, folder);
  strcat(out, "\\");
  strcat(out, name);
  return out;
}

// Closes the file before returning, since the handle shares nothing and a later open would fail.
bool WriteWhole(const char* path, const char* text) {
  File f = CreateNewFile(path);
  if (!IsValidFile(f)) return false;
  bool ok = WriteExact(f, text, static_cast<uint32_t>(strlen(text))) == 0;
  CloseFile(f);
  return ok;
}

// The file's first bytes equal text, and it has no more.
bool Holds(const char* path, const char* text) {
  File f = OpenFile(path, kOpenRead);
  if (!IsValidFile(f)) return false;
  // At most 63 bytes are read, so text must be shorter than that for extra bytes in the file to be
  // noticed.
  char buffer[64] = {};
  uint32_t n = ReadUpTo(f, buffer, sizeof buffer - 1);
  CloseFile(f);
  return n == strlen(text) && memcmp(buffer, text, n) == 0;
}

void Begin(const char* name) { currentCase = name; }

// ---- Cases -------------------------------------------------------------------------------------

void RenameOntoAnExistingFile() {
  Begin("rename onto an existing file");
  char a[260], b[260];
  In(a, "rename-from.txt");
  In(b, "rename-to.txt");
  CHECK(WriteWhole(a, "from"));
  CHECK(WriteWhole(b, "to"));
  int r = RenameFile(a, b);
  Note("RenameFile result", static_cast<uint64_t>(r));
  CHECK(r == kErrorAlreadyExists);
  // Both contents are checked, because a refused rename must have changed neither file.
  CHECK(Holds(a, "from"));
  CHECK(Holds(b, "to"));
  // Onto a free name it moves.
  CHECK(RemoveFile(b) == kErrorNone);
  CHECK(RenameFile(a, b) == kErrorNone);
  CHECK(!PathExists(a));
  CHECK(Holds(b, "from"));
  CHECK(RenameFile(a, b) == kErrorFileNotFound);
  RemoveFile(b);
}

void RemoveAFileHeldOpen() {
  Begin("remove a file held open");
  char p[260], q[260];
  In(p, "held.txt");
  In(q, "held-renamed.txt");
  CHECK(WriteWhole(p, "held"));
  // This handle stays open across the checks below; it allows other readers but neither writing
  // nor deletion.
  File f = OpenFile(p, kOpenRead);
  CHECK(IsValidFile(f));
  int r = RemoveFile(p);
  Note("RemoveFile result while open", static_cast<uint64_t>(r));
  CHECK(r == kErrorSharingViolation);
  CHECK(Holds(p, "held"));
  r = RenameFile(p, q);
  Note("RenameFile result while open", static_cast<uint64_t>(r));
  CHECK(r == kErrorSharingViolation);
  // Shared for reading only: a second reader may open it, no second handle may write.
  File reader = OpenFile(p, kOpenRead);
  CHECK(IsValidFile(reader));
  CloseFile(reader);
  File w = OpenFile(p, kOpenWrite);
  CHECK(!IsValidFile(w));
  CloseFile(w);
  // Creating over the file asks for write access, so it must be refused before the content is
  // emptied.
  File replacing = CreateNewFile(p);
  CHECK(!IsValidFile(replacing));
  CloseFile(replacing);
  CloseFile(f);
  // The same call succeeds once the handle is closed, which shows that the open handle was the
  // cause.
  CHECK(RemoveFile(p) == kErrorNone);
  CHECK(!PathExists(p));
  CHECK(RemoveFile(p) == kErrorFileNotFound);
}

void ExclusiveCreateOnATakenName() {
  Begin("exclusive create on a taken name");
  char p[260], sub[260];
  In(p, "exclusive.txt");
  In(sub, "exclusive-folder");
  int error = -1;
  File f = CreateExclusiveFile(p, &error);
  CHECK(IsValidFile(f));
  CHECK(error == kErrorNone);
  CHECK(WriteExact(f, "first", 5) == 0);
  CloseFile(f);
  // Set to a value that is no result, so that a call which leaves error alone is noticed.
  error = -1;
  File again = CreateExclusiveFile(p, &error);
  Note("error on a taken file name", static_cast<uint64_t>(error));
  CHECK(!IsValidFile(again));
  CHECK(error == kErrorFileExists);
  CHECK(Holds(p, "first"));
  CHECK(CreateFolder(sub));
  error = -1;
  File onFolder = CreateExclusiveFile(sub, &error);
  Note("error on a folder's name", static_cast<uint64_t>(error));
  CHECK(!IsValidFile(onFolder));
  // A folder holding the name gives the same error as a file does.
  CHECK(error == kErrorFileExists);
  CHECK(RemoveFile(p) == kErrorNone);
  CHECK(RemoveFolder(sub));
}

void OpenAMissingRegistryKey() {
  Begin("open a missing registry key");
  RegKey key = 0;
  int r = RegOpen(kHKeyCurrentUser, "Software\\Kestrin Contract Missing", kKeyRead, &key);
  Note("RegOpen result", static_cast<uint64_t>(r));
  CHECK(r == kErrorFileNotFound);
  // A missing parent must give the same code as a missing last key.
  r = RegOpen(kHKeyCurrentUser, "Software\\Kestrin Contract Missing\\Below", kKeyRead, &key);
  CHECK(r == kErrorFileNotFound);
  CHECK(RegRemoveKeyTree(kHKeyCurrentUser, "Software\\Kestrin Contract Missing") == kErrorFileNotFound);
  // Made, filled, and removed as a tree, it is missing again.
  RegKey made = 0;
  // Creates both levels in one call, since the parent was just shown to be missing.
  CHECK(RegCreate(kHKeyCurrentUser, "Software\\Kestrin Contract Missing\\Below", &made) == 0);
  CHECK(RegSet(made, "value", kRegSz, "x", 2) == 0);
  uint32_t type = 0, size = 0;
  CHECK(RegQuery(made, "absent", &type, nullptr, &size) == kErrorFileNotFound);
  RegClose(made);
  CHECK(RegRemoveKeyTree(kHKeyCurrentUser, "Software\\Kestrin Contract Missing") == 0);
  CHECK(RegOpen(kHKeyCurrentUser, "Software\\Kestrin Contract Missing\\Below", kKeyRead, &key) == kErrorFileNotFound);
}

void SizesPastFourGiB() {
  Begin("sizes past 4 GiB");
  char p[260];
  In(p, "sparse.bin");
  File f = CreateNewFile(p);
  CHECK(IsValidFile(f));
  // The offsets are 32 bits: the last reachable start offset, then a step past 4 GiB.
  CHECK(SeekFromStart(f, 0xFFFFFFF0u) == 0xFFFFFFF0u);
  // 0xFFFFFFF0 + 0x20 is 0x100000010, of which the low 32 bits are 0x10.
  uint32_t low = SeekRelative(f, 0x20);
  Note("position after the step (low 32 bits)", low);
  CHECK(low == 0x10u);
  CHECK(WriteExact(f, "end", 3) == 0);
  uint32_t size = FileSize(f);
  Note("FileSize", size);
  // The three bytes end at 0x100000013, beyond what 32 bits can say, so the size is given as the
  // largest value while the position shows its low part, 0x13.
  CHECK(size == 0xFFFFFFFFu);
  CHECK(FilePosition(f) == 0x13u);
  CloseFile(f);
  // Below 4 GiB the size is exact.
  File g = OpenFile(p, kOpenReadWrite);
  CHECK(IsValidFile(g));
  CloseFile(g);
  CHECK(RemoveFile(p) == kErrorNone);
  File small = CreateNewFile(p);
  CHECK(SeekFromStart(small, 0xFFFFFFF0u) == 0xFFFFFFF0u);
  CHECK(WriteExact(small, "ab", 2) == 0);
  // Two bytes written at 0xFFFFFFF0 end at 0xFFFFFFF2, which still fits.
  CHECK(FileSize(small) == 0xFFFFFFF2u);
  CloseFile(small);
  CHECK(RemoveFile(p) == kErrorNone);
}

void FreeSpaceOfADrive() {
  Begin("free space of a drive");
  // The drive is taken from the first letter of the work folder, which must therefore be a path
  // with a drive letter.
  char root[4] = {folder[0], ':', '\\', 0};
  bool exists = false;
  uint64_t available = 0;
  CHECK(DiskFreeBytes(root, &exists, &available));
  CHECK(exists);
  CHECK(available > 0);
  uint32_t sectors = 0, bytes = 0, clusters = 0;
  CHECK(DiskGeometry(root, &sectors, &bytes, &clusters));
  CHECK(sectors > 0);
  CHECK(bytes > 0);
  // A drive that is not there has no free space to tell.
  exists = false;
  // Relies on the machine having no drive Q.
  CHECK(!DiskFreeBytes("Q:\\", &exists, &available));
  // The function was found, so the failure is about the drive.
  CHECK(exists);
  CHECK(!DiskGeometry("Q:\\", &sectors, &bytes, &clusters));
}

void DelayedMoves() {
  Begin("delayed moves");
  char a[260], b[260], c[260];
  In(a, "delayed-delete.txt");
  In(b, "delayed-source.txt");
  In(c, "delayed-target.txt");
  CHECK(WriteWhole(a, "delete me"));
  CHECK(WriteWhole(b, "new"));
  CHECK(WriteWhole(c, "old"));
  CHECK(MoveFileDelayed(a, nullptr, kMoveDelayUntilReboot));
  CHECK(MoveFileDelayed(b, c, kMoveDelayUntilReboot | kMoveReplaceExisting));
  CHECK(side->delayedMoveRecorded(a, nullptr, false));
  CHECK(side->delayedMoveRecorded(b, c, true));
  // c is only the target of a move, so no deletion may be recorded for it.
  CHECK(!side->delayedMoveRecorded(c, nullptr, false));
  // Nothing moves before the restart.
  CHECK(Holds(a, "delete me"));
  CHECK(Holds(b, "new"));
  CHECK(Holds(c, "old"));
}

// 64-bit division, which a 32-bit build does through helpers (the stubs bring their own): divisors that
// fit 32 bits and wider ones, signs, and the extremes. The operands pass through volatile so that the
// compiler cannot fold them.
void DivisionOfSixtyFourBitNumbers() {
  Begin("64-bit division");
  struct Unsigned {
    uint64_t n, d, q, r;
  };
  static const Unsigned unsignedCases[] = {
      {0x0ULL, 0x7ULL, 0x0ULL, 0x0ULL},
      {0xAB54A98CEB1F0AD2ULL, 0xAULL, 0x112210F47DE98115ULL, 0x0ULL},
      {0xFFFFFFFFFFFFFFFFULL, 0x1ULL, 0xFFFFFFFFFFFFFFFFULL, 0x0ULL},
      {0xFFFFFFFFFFFFFFFFULL, 0xFFFFFFFFULL, 0x100000001ULL, 0x0ULL},
      {0xFFFFFFFFFFFFFFFFULL, 0x100000000ULL, 0xFFFFFFFFULL, 0xFFFFFFFFULL},
      {0xFEDCBA9876543210ULL, 0x123456789ULL, 0xE0000000ULL, 0x96543210ULL},
      {0x5ULL, 0x10000000000ULL, 0x0ULL, 0x5ULL},
      {0x8000000000003039ULL, 0x8000000000000000ULL, 0x1ULL, 0x3039ULL},
      {0x3B9ACA05D5FA0DEEULL, 0xFFFFFFFBULL, 0x3B9ACA07ULL, 0x11ULL},
  };
  for (const Unsigned& c : unsignedCases) {
    volatile uint64_t n = c.n, d = c.d;
    CHECK(n / d == c.q);
    CHECK(n % d == c.r);
  }
  struct Signed {
    int64_t n, d, q, r;
  };
  static const Signed signedCases[] = {
      {-7, 2, -3, -1},
      {7, -2, -3, 1},
      {-7, -2, 3, -1},
      {INT64_MIN, 1, INT64_MIN, 0},
      {INT64_MIN, 4294967296LL, -2147483648LL, 0},
      {-1234567890123456789LL, -987654321LL, 1249999988LL, -725308641LL},
      {INT64_MAX, -1099511627779LL, -8388607LL, 1099486461954LL},
      {-940032000LL, 1166400LL, -805LL, -1080000LL},
  };
  for (const Signed& c : signedCases) {
    volatile int64_t n = c.n, d = c.d;
    CHECK(n / d == c.q);
    CHECK(n % d == c.r);
  }
}

}  // namespace

int RunAll(const char* workFolder, const Side& s) {
  side = &s;
  failures = checks = 0;
  strcpy(folder, workFolder);
  CreateFolder(folder);
  RenameOntoAnExistingFile();
  RemoveAFileHeldOpen();
  ExclusiveCreateOnATakenName();
  OpenAMissingRegistryKey();
  SizesPastFourGiB();
  FreeSpaceOfADrive();
  DelayedMoves();
  DivisionOfSixtyFourBitNumbers();
  char line[512] = "";
  Append(line, s.name);
  Append(line, ": ");
  AppendNumber(line, static_cast<uint64_t>(checks));
  Append(line, " checks, ");
  AppendNumber(line, static_cast<uint64_t>(failures));
  Append(line, " failed");
  s.print(line);
  return failures;
}

}  // namespace kestrin::contract
