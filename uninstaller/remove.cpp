#include "uninstaller/remove.h"

#include <stdlib.h>
#include <string.h>

#include "archive/bytes.h"
#include "archive/layout.h"
#include "archive/log_layout.h"
#include "ui/uninstall_view.h"

namespace kestrin::uninstall {

namespace {

constexpr uint32_t kHeaderRead = 4096;  // enough for the PE headers and the section table
constexpr uint32_t kMessageSize = 1024;
constexpr uint32_t kOriginalWait = 60000;  // how long the temporary copy waits for the uninstaller to end
constexpr uint32_t kDeleteRetries = 50, kDeleteRetryPause = 100;
constexpr uint32_t kMaxCopyNames = 100;

// Message box types.
constexpr uint32_t kBoxOk = 0x0, kBoxYesNo = 0x4, kBoxIconStop = 0x10, kBoxIconQuestion = 0x20,
                   kBoxIconInformation = 0x40;
constexpr int kIdYes = 6;

const char kSharedDlls[] = "Software\\Microsoft\\Windows\\CurrentVersion\\SharedDLLs";
const char kFontsNT[] = "Software\\Microsoft\\Windows NT\\CurrentVersion\\Fonts";
const char kFonts9x[] = "Software\\Microsoft\\Windows\\CurrentVersion\\Fonts";
const char kEmpty[] = "";

enum QuestionKind { kWriteProtected = 0, kSharedFile = 1 };

// ---- Text helpers (the stub has no C++ library) ------------------------------------------------

void Append(char* out, uint32_t capacity, const char* text) {
  uint32_t n = TextLength(out);
  CopyText(out + n, text, capacity - n);
}

bool StartsWithNoCase(const char* text, const char* prefix) {
  for (; *prefix; ++text, ++prefix)
    if (UpperAscii(*text) != UpperAscii(*prefix)) return false;
  return true;
}

const char* BaseName(const char* path) {
  const char* name = path;
  for (const char* p = path; *p; ++p)
    if (*p == '\\') name = p + 1;
  return name;
}

// Cuts path at its last backslash; a drive root keeps its backslash. False when nothing is above it.
bool ToParent(char* path) {
  char* last = nullptr;
  for (char* p = path; *p; ++p)
    if (*p == '\\') last = p;
  if (!last || (last == path + 2 && path[1] == ':' && last[1] == 0)) return false;
  if (last == path + 2 && path[1] == ':')
    last[1] = 0;
  else
    *last = 0;
  return true;
}

void StripTrailingBackslash(char* path) {
  uint32_t n = TextLength(path);
  if (n > 3 && path[n - 1] == '\\') path[n - 1] = 0;
}

bool IsDriveRoot(const char* path) {
  return path[0] && path[1] == ':' && (path[2] == 0 || (path[2] == '\\' && !path[3]));
}

// True when path is folder or lies above it.
bool IsAtOrAbove(const char* path, const char* folder) {
  uint32_t n = TextLength(path);
  if (n && path[n - 1] == '\\') --n;  // a root
  for (uint32_t i = 0; i < n; ++i)
    if (UpperAscii(path[i]) != UpperAscii(folder[i])) return false;
  return folder[n] == 0 || folder[n] == '\\';
}

uint32_t Depth(const char* path) {
  uint32_t d = 0;
  for (; *path; ++path) d += *path == '\\';
  return d;
}

void AppendNumber(char* out, uint32_t capacity, uint32_t v) {
  char digits[11];
  int n = 0;
  do {
    digits[n++] = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v);
  char text[11];
  for (int i = 0; i < n; ++i) text[i] = digits[n - 1 - i];
  text[n] = 0;
  Append(out, capacity, text);
}

// ---- Folder lists ------------------------------------------------------------------------------

void AddFolder(FolderList* list, const char* path) {
  if (!path[0]) return;
  // The files of one folder come one after another: their folder is listed once for all of them.
  if (list->count && SameTextNoCase(list->paths[list->count - 1], path)) return;
  if (list->count == list->capacity) {
    uint32_t capacity = list->capacity ? 2 * list->capacity : 64;
    auto* grown = static_cast<char(*)[kPathCapacity]>(Allocate(capacity * kPathCapacity));
    if (!grown) {
      list->full = true;
      return;
    }
    if (list->count) memcpy(grown, list->paths, list->count * kPathCapacity);
    Release(list->paths);
    list->paths = grown;
    list->capacity = capacity;
  }
  CopyText(list->paths[list->count++], path, kPathCapacity);
}

// Deepest first; equal paths (ignoring case) side by side.
int CompareFolders(const void* a, const void* b) {
  const char* x = static_cast<const char*>(a);
  const char* y = static_cast<const char*>(b);
  uint32_t dx = Depth(x), dy = Depth(y);
  if (dx != dy) return dx > dy ? -1 : 1;
  for (;; ++x, ++y) {
    char cx = UpperAscii(*x), cy = UpperAscii(*y);
    if (cx != cy) return static_cast<unsigned char>(cx) < static_cast<unsigned char>(cy) ? -1 : 1;
    if (!cx) return 0;
  }
}

bool IsKeptFolder(const Removal* r, const char* path) {
  if (IsDriveRoot(path)) return true;
  for (uint32_t i = 0; i < r->kept.count; ++i)
    if (IsAtOrAbove(path, r->kept.paths[i])) return true;
  return false;
}

// The folder and, for a folder inside the uninstaller's own one, every folder up to that one: the
// installation made them all.
void AddFolderWithParents(Removal* r, const char* folder) {
  // The next file of the same folder adds nothing new.
  if (r->chainStart < r->folders.count && SameTextNoCase(r->folders.paths[r->chainStart], folder)) return;
  char path[kPathCapacity];
  CopyText(path, folder, kPathCapacity);
  r->chainStart = r->folders.count;
  AddFolder(&r->folders, path);
  char own[kPathCapacity];
  CopyText(own, r->ownFolder, kPathCapacity);
  StripTrailingBackslash(own);
  const uint32_t ownLength = TextLength(own);
  if (!StartsWithNoCase(path, own) || path[ownLength] != '\\') return;
  while (ToParent(path) && TextLength(path) >= ownLength) AddFolder(&r->folders, path);
}

// ---- Machine operations ------------------------------------------------------------------------

// Without a window there is nothing to repaint and nobody to answer: a silent run skips the message
// queue, whose every look costs a round trip to the window system (under Wine several server requests,
// more than the removal of the file itself). With one, the queue is looked at once per tick of the
// system clock at most, and always at the last step.
constexpr uint32_t kPumpInterval = 15;

void Tick(Removal* r, int text) {
  ++r->done;
  if (!r->window) return;
  ShowProgress(r->window, r->texts[text], r->done, r->total);
  const uint32_t now = TickCount();
  if (r->pumped && now - r->lastPump < kPumpInterval && r->done < r->total) return;
  r->pumped = true;
  r->lastPump = now;
  PumpWaitingMessages();
}

// The answer to a question about path; the default without a window or without the question's text.
int Ask(Removal* r, QuestionKind kind, const char* path, int defaultAnswer) {
  if (r->toAll[kind] >= 0) return r->toAll[kind];
  const char* text = r->texts[kind == kWriteProtected ? kTextWriteProtected : kTextSharedFile];
  if (r->silent || !text[0]) return defaultAnswer;
  char message[kMessageSize];
  FormatWithPath(text, path, message, kMessageSize);
  const char* captions[4] = {r->texts[kTextYes], r->texts[kTextYesToAll], r->texts[kTextNo], r->texts[kTextNoToAll]};
  int answer;
  if (r->texts[kTextYes][0] && r->texts[kTextNo][0]) {
    answer = AskChoice(r->window, r->texts[kTextTitle], message, captions, defaultAnswer, kAnswerNo);
  } else {
    // Without its captions the question still gets its Yes and No, in the system's words.
    uint32_t type = kBoxYesNo | kBoxIconQuestion | (defaultAnswer == kAnswerNo ? 0x100u : 0u);
    answer = MessageBox(r->window, message, r->texts[kTextTitle], type) == kIdYes ? kAnswerYes : kAnswerNo;
  }
  if (answer == kAnswerYesToAll) r->toAll[kind] = kAnswerYes;
  if (answer == kAnswerNoToAll) r->toAll[kind] = kAnswerNo;
  return answer == kAnswerYes || answer == kAnswerYesToAll ? kAnswerYes : kAnswerNo;
}

// 9x: "NUL=<short path>" as the first line of [Rename] (the profile service cannot write a key twice).
bool DeleteAtRestartWin9x(const char* path) {
  char shortPath[kPathCapacity], ini[kPathCapacity];
  uint32_t n = ShortPathName(path, shortPath, kPathCapacity);
  if (n == 0 || n >= kPathCapacity) CopyText(shortPath, path, kPathCapacity);
  n = WindowsFolder(ini, kPathCapacity);
  if (n == 0 || n + 14 >= kPathCapacity) return false;
  if (ini[n - 1] != '\\') Append(ini, kPathCapacity, "\\");
  Append(ini, kPathCapacity, "WININIT.INI");
  char* text = nullptr;
  uint32_t size = 0;
  File f = OpenFile(ini, kOpenRead);
  if (IsValidFile(f)) {
    size = FileSize(f);
    text = size < 0x100000 ? static_cast<char*>(Allocate(size + 1)) : nullptr;
    bool read = text && ReadExact(f, text, size) == 0;
    CloseFile(f);
    if (!read) {
      Release(text);
      return false;
    }
    text[size] = 0;
  }
  // After the header line of [Rename], or a new section at the end.
  uint32_t insertAt = size;
  bool hasSection = false;
  for (uint32_t i = 0; text && i < size; ++i) {
    if (i != 0 && text[i - 1] != '\n') continue;
    if (StartsWithNoCase(text + i, "[Rename]")) {
      uint32_t j = i;
      while (j < size && text[j] != '\n') ++j;
      insertAt = j < size ? j + 1 : size;
      hasSection = true;
      break;
    }
  }
  char line[kPathCapacity + 32];
  line[0] = 0;
  if (!hasSection) Append(line, sizeof line, size && text[size - 1] != '\n' ? "\r\n[Rename]\r\n" : "[Rename]\r\n");
  if (hasSection && insertAt == size && size && text[size - 1] != '\n') Append(line, sizeof line, "\r\n");
  Append(line, sizeof line, "NUL=");
  Append(line, sizeof line, shortPath);
  Append(line, sizeof line, "\r\n");
  File out = CreateNewFile(ini);
  bool ok = IsValidFile(out) && (insertAt == 0 || WriteExact(out, text, insertAt) == 0) &&
            WriteExact(out, line, TextLength(line)) == 0 &&
            (insertAt == size || WriteExact(out, text + insertAt, size - insertAt) == 0);
  CloseFile(out);
  Release(text);
  return ok;
}

// Deletes a file; one in use goes at the next start. Counts what could not be done.
void DeleteFileOrSchedule(Removal* r, const char* path) {
  int error = RemoveFile(path);
  if (error == kErrorNone || error == kErrorFileNotFound || error == kErrorPathNotFound) return;
  if ((error == kErrorAccessDenied || error == kErrorSharingViolation) && DeleteAtRestart(path, r->isNT)) {
    ++r->scheduled;
    return;
  }
  ++r->failed;
}

// Lowers the count of a shared file; the count left, 0 when it reached 0 (the value is then gone) or
// there was none. -1 when the lower count could not be stored.
int64_t LowerSharedCount(const char* path) {
  RegKey key;
  if (RegOpen(kHKeyLocalMachine, kSharedDlls, kKeyAllAccess, &key) != 0) return 0;
  uint8_t data[4];
  uint32_t type = 0, size = sizeof data;
  int64_t left = 0;
  if (RegQuery(key, path, &type, data, &size) == 0) {
    const uint32_t count = size == 4 && (type == kRegDword || type == kRegBinary) ? le32(data) : 0;
    if (count > 1) {
      put32(data, count - 1);
      left = RegSet(key, path, type, data, 4) == 0 ? count - 1 : -1;
    } else {
      RegRemoveValue(key, path);
    }
  }
  RegClose(key);
  return left;
}

// The values of the font list that name the file, by its name or its whole path.
void RemoveFontValues(const Removal* r, const char* path) {
  const char* key = r->isNT ? kFontsNT : kFonts9x;
  char name[kPathCapacity];
  uint8_t data[2 * kPathCapacity];
  for (uint32_t index = 0;;) {
    uint32_t type = 0, size = sizeof data - 1;
    if (!RegValueAt(kHKeyLocalMachine, key, index, name, kPathCapacity, &type, data, &size)) break;
    data[size] = 0;
    const char* file = reinterpret_cast<const char*>(data);
    RegKey k;
    bool removed = false;
    if ((type == kRegSz || type == kRegExpandSz) &&
        (SameTextNoCase(file, BaseName(path)) || SameTextNoCase(file, path)) &&
        RegOpen(kHKeyLocalMachine, key, kKeyAllAccess, &k) == 0) {
      removed = RegRemoveValue(k, name) == 0;
      RegClose(k);
    }
    if (!removed) ++index;  // a removed value moves the next one to this index
  }
}

void RemoveListedFile(Removal* r, const char* path, uint32_t attributes, uint8_t marks) {
  if (marks & ulog::kMarkShared) {  // shared: the file goes only with its last reference
    const int64_t left = LowerSharedCount(path);
    if (left < 0) ++r->failed;
    if (left != 0) return;
    // Its programs may not all have counted it; keeping an unused file does no harm.
    if (Ask(r, kSharedFile, path, kAnswerNo) != kAnswerYes) return;
  }
  if (attributes & kAttrReadOnly) {
    if (Ask(r, kWriteProtected, path, kAnswerYes) != kAnswerYes) return;
    const uint32_t cleared = attributes & ~static_cast<uint32_t>(kAttrReadOnly);
    SetAttributes(path, cleared ? cleared : kAttrNormal);
  }
  if (marks & ulog::kMarkServer) CallLibraryEntry(path, "DllUnregisterServer");
  if (marks & ulog::kMarkTypeLibrary) UnregisterTypeLibrary(path);
  if (marks & ulog::kMarkFont) {
    RemoveFontFile(path);
    RemoveFontValues(r, path);
    r->fontsRemoved = true;
  }
  DeleteFileOrSchedule(r, path);
}

void RemoveFiles(Removal* r, const Record& record) {
  EntryCursor c = EntriesOf(record);
  FileEntry e;
  char path[kPathCapacity];
  while (NextFileEntry(&c, &e)) {
    Tick(r, kTextRemovingFiles);
    if (!EntryPath(e.directory, e.name, r->ownFolder, path)) {
      ++r->failed;
      continue;
    }
    const uint32_t attributes = FileAttributes(path);
    if (attributes != kNoAttributes && (attributes & kAttrDirectory)) {
      AddFolderWithParents(r, path);  // a folder entry, or a name that has become a folder
      continue;
    }
    if (attributes != kNoAttributes)
      RemoveListedFile(r, path, attributes, e.marks);
    else if (e.marks & ulog::kMarkShared)
      LowerSharedCount(path);  // gone already: its reference goes all the same
    if (e.name.length && ToParent(path)) AddFolderWithParents(r, path);
  }
}

// The shortcut's folder and the folders above it that the sub-folder path made (depth + 1 at most;
// the menu folder itself, when that is where the shortcut lies, is a kept folder).
void AddShortcutFolders(Removal* r, char* link, uint32_t depth) {
  for (uint32_t level = 0; level <= depth && ToParent(link); ++level) AddFolder(&r->folders, link);
}

void RemoveShortcuts(Removal* r, const Record& record) {
  EntryCursor c = EntriesOf(record);
  ShortcutEntry e;
  char path[kPathCapacity];
  while (NextShortcutEntry(&c, &e)) {
    Tick(r, kTextRemovingShortcuts);
    if (!ShortcutPath(e.folder, e.linkName, path)) {
      ++r->failed;
      continue;
    }
    DeleteFileOrSchedule(r, path);
    AddShortcutFolders(r, path, e.depth);
    if (e.alternateFolder.length) {
      if (!ShortcutPath(e.alternateFolder, e.linkName, path)) {
        ++r->failed;
        continue;
      }
      DeleteFileOrSchedule(r, path);
      AddShortcutFolders(r, path, e.depth);
    }
  }
}

void RemoveKeys(Removal* r, const Record& record) {
  EntryCursor c = EntriesOf(record);
  RegistryKeyEntry e;
  char key[kPathCapacity];
  while (NextRegistryKey(&c, &e)) {
    Tick(r, kTextRemovingKeys);
    if (!KeyPath(e, key)) {
      ++r->failed;
      continue;
    }
    int error = RegRemoveKeyTree(e.root, key);
    if (error != 0 && error != kErrorFileNotFound) ++r->failed;
    // The Add/Remove Programs entry goes under the user's root when the machine's was not writable.
    if ((e.root == kRootMachine || e.root == kRootCurrentUser) && StartsWithNoCase(key, kUninstallKey)) {
      error = RegRemoveKeyTree(e.root == kRootMachine ? kRootCurrentUser : kRootMachine, key);
      if (error != 0 && error != kErrorFileNotFound) ++r->failed;
    }
  }
}

void SortFolders(FolderList* list) {
  if (list->count > 1) qsort(list->paths, list->count, kPathCapacity, CompareFolders);
}

// ---- The run -----------------------------------------------------------------------------------

struct Options {
  bool silent;
  bool remover;
  uintptr_t originalProcess;
  char original[kPathCapacity];
};

const char* SkipSpaces(const char* p) {
  while (*p == ' ' || *p == '\t') ++p;
  return p;
}

// One argument (quotes removed) into out; returns what follows it. One too long for out comes back
// empty: cut short, a path would name some other file.
const char* TakeArgument(const char* p, char* out, uint32_t capacity) {
  uint32_t n = 0;
  bool quoted = false, cut = false;
  for (; *p && (quoted || (*p != ' ' && *p != '\t')); ++p) {
    if (*p == '"') {
      quoted = !quoted;
      continue;
    }
    if (n + 1 < capacity)
      out[n++] = *p;
    else
      cut = true;
  }
  out[cut ? 0 : n] = 0;
  return p;
}

void ParseCommandLine(const char* line, Options* o) {
  char arg[kPathCapacity];
  const char* p = SkipSpaces(line ? line : kEmpty);
  while (*p) {
    p = SkipSpaces(TakeArgument(p, arg, kPathCapacity));
    if ((arg[0] == '/' || arg[0] == '-') && UpperAscii(arg[1]) == 'S' && arg[2] == 0) {
      o->silent = true;
    } else if (arg[0] == '/' && arg[1] == '_' && arg[2] == 'R') {
      o->remover = true;
      uintptr_t h = 0;
      for (const char* d = arg + 3; *d >= '0' && *d <= '9'; ++d) h = h * 10 + static_cast<uintptr_t>(*d - '0');
      o->originalProcess = h;
      p = SkipSpaces(TakeArgument(p, o->original, kPathCapacity));
    }
  }
}

// The program's own file, read as far as the log goes.
struct OwnFile {
  char path[kPathCapacity];
  uint8_t* log;  // the bytes after the image
  uint32_t logSize;
  uint32_t fileSize;
};

// 0, or the exit code that ends the run.
int ReadOwnFile(OwnFile* own) {
  if (!ModulePath(own->path, kPathCapacity)) return kExitInvalidLog;
  File f = OpenFile(own->path, kOpenRead);
  if (!IsValidFile(f)) return kExitInvalidLog;
  own->fileSize = FileSize(f);
  uint8_t* headers = static_cast<uint8_t*>(Allocate(kHeaderRead));
  if (!headers) {
    CloseFile(f);
    return kExitNoMemory;
  }
  const uint32_t headerSize = ReadUpTo(f, headers, kHeaderRead);
  const uint32_t end = ImageEnd(headers, headerSize, own->fileSize);
  Release(headers);
  int result = 0;
  if (end == 0) {
    result = kExitInvalidLog;
  } else {
    own->logSize = own->fileSize - end;
    own->log = static_cast<uint8_t*>(Allocate(own->logSize ? own->logSize : 1));
    if (!own->log)
      result = kExitNoMemory;
    else if (SeekFromStart(f, end) != end || ReadExact(f, own->log, own->logSize) != 0)
      result = kExitInvalidLog;
  }
  CloseFile(f);
  return result;
}

// Terminated copies of the texts in one block; every text not there is empty.
char* CopyTexts(const LogView& view, const char* texts[kTextCount]) {
  uint32_t size = 0;
  for (const CountedText& t : view.texts) size += t.length + 1;
  char* block = static_cast<char*>(Allocate(size));
  for (int i = 0; i < kTextCount; ++i) texts[i] = kEmpty;
  if (!block) return nullptr;
  char* at = block;
  for (int i = 0; i < kTextCount; ++i) {
    const CountedText& t = view.texts[i];
    for (uint32_t j = 0; j < t.length; ++j) at[j] = t.bytes[j] ? static_cast<char>(t.bytes[j]) : ' ';
    at[t.length] = 0;
    texts[i] = at;
    at += t.length + 1;
  }
  return block;
}

bool IsNT() {
  OsVersion v;
  return !QueryOsVersion(&v) || v.platformId != 1;
}

// Both files hold the same bytes.
bool SameContent(const char* a, const char* b) {
  File fa = OpenFile(a, kOpenRead), fb = OpenFile(b, kOpenRead);
  bool same = IsValidFile(fa) && IsValidFile(fb) && FileSize(fa) == FileSize(fb);
  uint8_t* buffer = same ? static_cast<uint8_t*>(Allocate(2 * 8192)) : nullptr;
  same = same && buffer;
  while (same) {
    uint32_t na = ReadUpTo(fa, buffer, 8192), nb = ReadUpTo(fb, buffer + 8192, 8192);
    if (na != nb || memcmp(buffer, buffer + 8192, na) != 0) same = false;
    if (na == 0) break;
  }
  Release(buffer);
  CloseFile(fa);
  CloseFile(fb);
  return same;
}

void OwnFolderOf(const char* path, char* folder) {
  CopyText(folder, path, kPathCapacity);
  char* cut = nullptr;
  for (char* p = folder; *p; ++p)
    if (*p == '\\') cut = p + 1;
  if (cut) *cut = 0;
}

// The running uninstaller cannot delete its own image. A copy in the temporary folder waits for it to
// end, deletes it, and removes the folders that this left empty. Without a copy, both go at the next
// start of Windows.
void RemoveSelf(Removal* r, const char* self) {
  char temp[kPathCapacity], copy[kPathCapacity];
  bool started = false;
  uint32_t n = TempFolder(temp, kPathCapacity);
  if (n && n + 32 < kPathCapacity) {
    if (temp[n - 1] != '\\') Append(temp, kPathCapacity, "\\");
    for (uint32_t i = 0; i < kMaxCopyNames && !started; ++i) {
      CopyText(copy, temp, kPathCapacity);
      Append(copy, kPathCapacity, "_uninst");
      AppendNumber(copy, kPathCapacity, i);
      Append(copy, kPathCapacity, ".exe");
      if (PathExists(copy)) continue;
      if (!CopyNewFile(self, copy)) break;
      char line[3 * kPathCapacity];
      line[0] = 0;
      Append(line, sizeof line, "\"");
      Append(line, sizeof line, copy);
      Append(line, sizeof line, "\" ");
      Append(line, sizeof line, kRemoverSwitch);
      AppendNumber(line, sizeof line, static_cast<uint32_t>(InheritableProcessHandle()));
      Append(line, sizeof line, " \"");
      Append(line, sizeof line, self);
      Append(line, sizeof line, "\"");
      started = StartProgram(copy, line, temp);
      if (!started) RemoveFile(copy);
      break;
    }
  }
  if (started) return;
  DeleteAtRestart(self, r->isNT);
  if (r->isNT) {
    char own[kPathCapacity];
    CopyText(own, r->ownFolder, kPathCapacity);
    StripTrailingBackslash(own);
    if (!IsKeptFolder(r, own)) MoveFileDelayed(own, nullptr, kMoveDelayUntilReboot);
  }
}

// The temporary copy's run: the original must be this very file (so the switch cannot name any
// other); once it has ended it is deleted, then its folders, then this copy at the next start.
int FinishRemoval(Removal* r, const Options& o, const char* self) {
  if (!IsDrivePath(o.original) || SameTextNoCase(o.original, self) || !SameContent(o.original, self))
    return kExitInvalidLog;
  if (o.originalProcess) WaitForProcessEnd(o.originalProcess, kOriginalWait);
  int error = RemoveFile(o.original);
  for (uint32_t i = 0; i < kDeleteRetries && (error == kErrorAccessDenied || error == kErrorSharingViolation); ++i) {
    PauseMilliseconds(kDeleteRetryPause);
    error = RemoveFile(o.original);
  }
  if (error != kErrorNone && error != kErrorFileNotFound) DeleteAtRestart(o.original, r->isNT);
  OwnFolderOf(o.original, r->ownFolder);
  CollectKeptFolders(r);
  RemoveListedFolders(r);
  DeleteAtRestart(self, r->isNT);
  return kExitRemoved;
}

}  // namespace

void FormatWithPath(const char* text, const char* path, char* out, uint32_t capacity) {
  uint32_t n = 0;
  if (capacity == 0) return;
  for (const char* p = text; *p && n + 1 < capacity; ++p) {
    if (p[0] == '%' && p[1] == 's') {
      for (const char* s = path; *s && n + 1 < capacity; ++s) out[n++] = *s;
      ++p;
    } else if (p[0] == '%' && p[1] == '%') {
      out[n++] = '%';
      ++p;
    } else {
      out[n++] = *p;
    }
  }
  out[n] = 0;
}

bool DeleteAtRestart(const char* path, bool isNT) {
  if (isNT) return MoveFileDelayed(path, nullptr, kMoveDelayUntilReboot);
  return DeleteAtRestartWin9x(path);
}

void CollectKeptFolders(Removal* r) {
  static const int kShellFolders[] = {
      0x02, 0x05, 0x07, 0x0B, 0x10, 0x14, 0x16, 0x17, 0x18, 0x19, 0x1A,
      0x1C, 0x23, 0x24, 0x25, 0x26, 0x28, 0x2B, 0x2E, 0x2F, 0x35, 0x36,
  };
  char path[kPathCapacity];
  r->kept.count = 0;
  if (WindowsFolder(path, kPathCapacity)) AddFolder(&r->kept, path);
  if (SystemFolder(path, kPathCapacity)) AddFolder(&r->kept, path);
  if (TempFolder(path, kPathCapacity)) AddFolder(&r->kept, path);
  for (int id : kShellFolders) {
    path[0] = 0;
    if (SpecialFolder(id, path)) AddFolder(&r->kept, path);
  }
  for (uint32_t i = 0; i < r->kept.count; ++i) StripTrailingBackslash(r->kept.paths[i]);
}

void RemoveListed(Removal* r) {
  r->total = r->log->fileEntries + r->log->shortcutEntries + r->log->registryKeys;
  Record record;
  uint32_t offset = 0;
  while (NextRecord(*r->log, &offset, &record))
    if (record.tag == ulog::kInstalledFiles) RemoveFiles(r, record);
  if (r->fontsRemoved) BroadcastFontChange();
  offset = 0;
  while (NextRecord(*r->log, &offset, &record))
    if (record.tag == ulog::kShortcuts) RemoveShortcuts(r, record);
  // The folders this run found, then those that are still there.
  SortFolders(&r->folders);
  r->total += r->folders.count;
  char previous[kPathCapacity];
  previous[0] = 0;
  for (uint32_t i = 0; i < r->folders.count; ++i) {
    const char* folder = r->folders.paths[i];
    Tick(r, kTextRemovingFolders);
    if (SameTextNoCase(folder, previous) || IsKeptFolder(r, folder)) continue;
    CopyText(previous, folder, kPathCapacity);
    // One that still holds something stays; if that is a file waiting for the next start, the folder
    // goes after it, when it is empty then.
    if (!RemoveFolder(folder) && r->scheduled && r->isNT && FolderExists(folder))
      MoveFileDelayed(folder, nullptr, kMoveDelayUntilReboot);
  }
  offset = 0;
  while (NextRecord(*r->log, &offset, &record))
    if (record.tag == ulog::kRegistryKeys) RemoveKeys(r, record);
  if (r->folders.full) ++r->failed;
}

void RemoveListedFolders(Removal* r) {
  Record record;
  uint32_t offset = 0;
  char path[kPathCapacity], parent[kPathCapacity], known[kPathCapacity];
  bool knownPresent = false;
  known[0] = 0;
  while (NextRecord(*r->log, &offset, &record)) {
    if (record.tag != ulog::kInstalledFiles) continue;
    EntryCursor c = EntriesOf(record);
    FileEntry e;
    while (NextFileEntry(&c, &e)) {
      if (!EntryPath(e.directory, e.name, r->ownFolder, path)) continue;
      if (e.name.length) {
        // A name that has become a folder counts as one. Nothing lies in a folder that is gone, and
        // looking up a missing name costs the file system a scan of the nearest folder: the folder
        // is looked at once for all its files, the name only when the folder is there.
        CopyText(parent, path, kPathCapacity);
        if (!ToParent(parent)) {
          if (FolderExists(path)) AddFolderWithParents(r, path);
          continue;
        }
        if (!known[0] || !SameTextNoCase(parent, known)) {
          CopyText(known, parent, kPathCapacity);
          knownPresent = FolderExists(parent);
        }
        if (!knownPresent || !FolderExists(path)) CopyText(path, parent, kPathCapacity);
      }
      AddFolderWithParents(r, path);
    }
  }
  SortFolders(&r->folders);
  for (uint32_t i = 0; i < r->folders.count; ++i)
    if (!IsKeptFolder(r, r->folders.paths[i])) RemoveFolder(r->folders.paths[i]);
}

void ReleaseRemoval(Removal* r) {
  Release(r->folders.paths);
  Release(r->kept.paths);
  r->folders = {};
  r->kept = {};
}

int RunUninstaller(const char* commandLine) {
  Options options = {};
  ParseCommandLine(commandLine, &options);
  // The folder a program runs in cannot be removed while it runs there.
  char system[kPathCapacity];
  if (SystemFolder(system, kPathCapacity)) SetWorkingFolder(system);

  OwnFile own = {};
  LogView view = {};
  int result = ReadOwnFile(&own);
  if (result == 0 && ReadLog(own.log, own.logSize, &view) != kLogValid) result = kExitInvalidLog;

  Removal r = {};
  r.log = &view;
  r.silent = options.silent || options.remover;
  r.isNT = IsNT();
  r.toAll[0] = r.toAll[1] = -1;
  char* texts = CopyTexts(view, r.texts);
  if (!texts && result == 0) result = kExitNoMemory;

  if (options.remover) {
    if (result == 0) result = FinishRemoval(&r, options, own.path);
  } else if (result != 0) {
    const char* notice = result == kExitNoMemory ? r.texts[kTextNoMemory] : r.texts[kTextInvalidLog];
    if (!r.silent && view.textsValid && notice[0])
      MessageBox(nullptr, notice, r.texts[kTextTitle], kBoxOk | kBoxIconStop);
  } else {
    bool go = true;
    const char* question = r.texts[kTextQuestion];
    if (!r.silent && question[0]) {
      const char* captions[4] = {r.texts[kTextYes], nullptr, r.texts[kTextNo], nullptr};
      if (r.texts[kTextYes][0] && r.texts[kTextNo][0])
        go = AskChoice(nullptr, r.texts[kTextTitle], question, captions, kAnswerYes, kAnswerNo) == kAnswerYes;
      else
        go = MessageBox(nullptr, question, r.texts[kTextTitle], kBoxYesNo | kBoxIconQuestion) == kIdYes;
    }
    if (!go) {
      result = kExitDeclined;
    } else {
      OwnFolderOf(own.path, r.ownFolder);
      CollectKeptFolders(&r);
      if (!r.silent) {
        CommonControlsStart();
        r.window = OpenProgressWindow(r.texts[kTextTitle]);
      }
      RemoveListed(&r);
      if (r.window) CloseProgressWindow(r.window);
      r.window = nullptr;
      result = r.failed ? kExitIncomplete : r.scheduled ? kExitAtRestart : kExitRemoved;
      if (r.folders.full && !r.silent && r.texts[kTextNoMemory][0])
        MessageBox(nullptr, r.texts[kTextNoMemory], r.texts[kTextTitle], kBoxOk | kBoxIconStop);
      else if (result != kExitIncomplete && !r.silent && r.texts[kTextDone][0])
        MessageBox(nullptr, r.texts[kTextDone], r.texts[kTextTitle], kBoxOk | kBoxIconInformation);
      // What could not be removed keeps its uninstaller, so that it can be tried again.
      if (result != kExitIncomplete) RemoveSelf(&r, own.path);
    }
  }
  ReleaseRemoval(&r);
  Release(texts);
  Release(own.log);
  return result;
}

}  // namespace kestrin::uninstall
