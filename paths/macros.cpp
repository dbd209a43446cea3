// Path macros: "#Name#" tokens turned into folders of the running system.
#include "archive/bytes.h"
#include "archive/state.h"
#include "paths/paths.h"
#include "paths/text.h"

namespace kestrin {

using pathtext::AppendText;
using pathtext::FindChar;
using pathtext::FindLast;

namespace {

constexpr const char kCurrentVersionKey[] = "Software\\Microsoft\\Windows\\CurrentVersion";
constexpr const char kApplicationData[] = "\\Application Data";

// One value of an open key as text into out (260 bytes); false when it cannot be read.
bool QueryText(RegKey key, const char* name, char* out) {
  char value[kPathCapacity];
  uint32_t type = 0, size = kPathCapacity;
  if (RegQuery(key, name, &type, value, &size) != 0) return false;
  value[size < kPathCapacity ? size : kPathCapacity - 1] = 0;  // the data need not end in a NUL
  CopyText(out, value, kPathCapacity);
  return true;
}

// 9x fallback of the application-data folders.
void WindowsApplicationData(char* buffer) {
  WindowsFolder(buffer, kPathCapacity);
  AppendText(buffer, kApplicationData, kPathCapacity);
}

void FormatUnsigned(char* out, unsigned long value) {
  char digits[24];
  int n = 0;
  do {
    digits[n++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value);
  for (int i = 0; i < n; ++i) out[i] = digits[n - 1 - i];
  out[n] = 0;
}

void CommonFiles(char* buffer) {
  RegKey key;
  if (RegOpen(kHKeyLocalMachine, kCurrentVersionKey, kKeyRead, &key) != 0) return;  // the token stays
  if (!QueryText(key, "CommonFilesDir", buffer)) {
    // Without "ProgramFilesDir" either, the buffer still holds the token: "#CommonFiles#\Common Files".
    QueryText(key, "ProgramFilesDir", buffer);
    AppendText(buffer, "\\Common Files", kPathCapacity);
  }
  RegClose(key);
}

void ProgramFiles(char* buffer) {
  RegKey key;
  if (RegOpen(kHKeyLocalMachine, kCurrentVersionKey, kKeyRead, &key) != 0) return;
  QueryText(key, "ProgramFilesDir", buffer);
  RegClose(key);
}

void LocalAppData(char* buffer) {
  if (SpecialFolderPath(buffer, kCsidlLocalAppData)) return;
  if (SpecialFolderPath(buffer, kCsidlAppData)) {
    if (!state.isNT) return;
    if (char* last = FindLast(buffer, '\\')) {
      *last = 0;
      AppendText(buffer, "\\Local Settings\\Application Data", kPathCapacity);
    } else {
      CopyText(buffer, "c:\\", kPathCapacity);
    }
    return;
  }
  if (!state.isNT) WindowsApplicationData(buffer);
}

void UserDir(char* buffer) {
  if (SpecialFolderPath(buffer, kCsidlProfile)) return;
  if (!state.isNT) {
    WindowsFolder(buffer, kPathCapacity);
    return;
  }
  // The parent of the application-data folder; when that fails too the token has no backslash.
  SpecialFolderPath(buffer, kCsidlAppData);
  if (char* last = FindLast(buffer, '\\'))
    *last = 0;
  else
    CopyText(buffer, "c:\\", kPathCapacity);
}

void SourceDir(char* buffer) {
  CopyText(buffer, state.archivePath, kPathCapacity);
  if (char* last = FindLast(buffer, '\\')) *last = 0;
}

}  // namespace

bool SpecialFolderPath(char* buffer, int folderId) {
  char path[kPathCapacity];
  path[0] = 0;
  if (!SpecialFolder(folderId, path)) return false;
  CopyText(buffer, path, kPathCapacity);
  return true;
}

void ExpandMacroToken(char* buffer) {
  if (SameTextNoCase(buffer, "#Windows#")) {
    if (!WindowsFolder(buffer, kPathCapacity)) buffer[0] = 0;
  } else if (SameTextNoCase(buffer, "#System#")) {
    if (!SystemFolder(buffer, kPathCapacity)) buffer[0] = 0;
  } else if (SameTextNoCase(buffer, "#CommonFiles#")) {
    CommonFiles(buffer);
  } else if (SameTextNoCase(buffer, "#Program Files#")) {
    ProgramFiles(buffer);
  } else if (SameTextNoCase(buffer, "#MyDocuments#")) {
    SpecialFolderPath(buffer, kCsidlPersonal);
  } else if (SameTextNoCase(buffer, "#AppData#")) {
    if (!SpecialFolderPath(buffer, kCsidlAppData) && !state.isNT) WindowsApplicationData(buffer);
  } else if (SameTextNoCase(buffer, "#LocalAppData#")) {
    LocalAppData(buffer);
  } else if (SameTextNoCase(buffer, "#UserDir#")) {
    UserDir(buffer);
  } else if (SameTextNoCase(buffer, "#InstallDir#")) {
    CopyText(buffer, state.currentFolder, kPathCapacity);
  } else if (SameTextNoCase(buffer, "#SourceDir#")) {
    SourceDir(buffer);
  } else if (SameTextNoCase(buffer, "#Date#")) {
    int year = 0, month = 0, day = 0;
    LocalDate(&year, &month, &day);
    FormatUnsigned(buffer, static_cast<unsigned long>(year) * 10000ul + static_cast<unsigned long>(month) * 100ul +
                               static_cast<unsigned long>(day));
  } else {
    buffer[0] = 0;
  }
  // A folder never ends in a backslash, except a drive root ("c:\").
  uint32_t n = TextLength(buffer);
  if (n > 3 && buffer[n - 1] == '\\') buffer[n - 1] = 0;
}

uint32_t ExpandMacros(char* destination, const char* source, uint32_t destinationSize) {
  char* work = static_cast<char*>(Allocate(kMacroWorkSize));
  if (!work) {
    uint32_t length = TextLength(source);
    if (destination && destinationSize) {
      uint32_t n = length < destinationSize - 1 ? length : destinationSize - 1;
      pathtext::MoveBytes(destination, source, n);
      destination[n] = 0;
    }
    return length;
  }
  // The work text and its NUL stay inside the work buffer; what does not fit is dropped.
  constexpr uint32_t kLimit = kMacroWorkSize - 1;
  uint32_t out = 0;
  auto put = [&](const char* text, uint32_t n) {
    for (uint32_t i = 0; i < n && out < kLimit; ++i) work[out++] = text[i];
  };
  const char* p = source;
  for (;;) {
    const char* open = FindChar(p, '#');
    if (!open) {
      put(p, TextLength(p));
      break;
    }
    put(p, static_cast<uint32_t>(open - p));
    const char* close = FindChar(open + 1, '#');
    if (!close) {
      put(open, TextLength(open));  // a lone "#" and the rest as they are
      break;
    }
    // The token is expanded in a buffer of its own (a value needs 260 bytes wherever the output
    // stands); a token too long for it names no macro and expands to nothing.
    char token[kPathCapacity] = {};
    uint32_t tokenLength = static_cast<uint32_t>(close - open) + 1;
    if (tokenLength < kPathCapacity) {
      CopyText(token, open, tokenLength + 1);  // "#" to "#" inclusive
      ExpandMacroToken(token);
      put(token, TextLength(token));
    }
    p = close + 1;
  }
  work[out] = 0;
  if (destination && destinationSize) CopyText(destination, work, destinationSize);
  FreeBlock(work);
  return out;
}

int ShortcutFolderId(const char* text, const char** rest) {
  int id = kCsidlPrograms;
  const char* after = text;
  if (pathtext::StartsWithNoCase(text, "#Start Menu#")) {
    id = kCsidlStartMenu;
    after = text + 12;
    if (*after == '\\') ++after;
  } else if (SameTextNoCase(text, "#Startup#")) {
    id = kCsidlStartup;
    after = text + TextLength(text);
  } else if (pathtext::StartsWithNoCase(text, "#Desktop#")) {
    id = kCsidlDesktopDirectory;
    after = text + 9;
    if (*after == '\\') ++after;
  }
  if (rest) *rest = after;
  return id;
}

}  // namespace kestrin
