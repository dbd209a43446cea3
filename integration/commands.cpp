/*
 * Builds command lines for other programs in buffers the caller owns. Every builder passes its
 * pieces to FormatCommand, which writes either the whole line or an empty string and returns
 * false, so a shortened command never reaches the caller. SystemToolPath uses the same formatter
 * to find a tool on disk, and its result can serve as the program of a later command.
 */
#include "integration/commands.h"

#include <stdarg.h>

#include "archive/bytes.h"
#include "archive/layout.h"
#include "paths/paths.h"
#include "platform/platform.h"

namespace kestrin {

namespace {
bool ContainsSpace(const char* text) {
  for (; *text; ++text)
    if (*text == ' ') return true;
  return false;
}
}  // namespace

// %q puts the string in quotes, %p inserts it bare, %s inserts ready-made text unchecked and %u
// takes a uint32_t. Strings must not be null, and "%%" would consume an argument too.
bool FormatCommand(char* out, uint32_t capacity, const char* pattern, ...) {
  va_list args;
  va_start(args, pattern);
  uint32_t n = 0;
  bool ok = capacity > 0;
  for (const char* p = pattern; ok && *p; ++p) {
    char digits[11];
    const char* field = nullptr;
    char quote = 0;
    if (p[0] == '%' && p[1]) {
      const char kind = *++p;
      if (kind == 'u') {
        uint32_t v = va_arg(args, uint32_t);
        uint32_t at = sizeof digits - 1;
        digits[at] = 0;
        do digits[--at] = static_cast<char>('0' + v % 10);
        while ((v /= 10) != 0);
        field = digits + at;
      } else {
        field = va_arg(args, const char*);
        // A quote inside a %q field would end the argument early and turn its rest into further
        // arguments, so the whole command fails. %s is exempt because its text may carry quotes of
        // its own.
        if (kind != 's')
          for (const char* f = field; *f; ++f) ok = ok && *f != '"';
        if (kind == 'q') quote = '"';
      }
    }
    // The field (in its quotes) or the pattern's own character.
    const char single[2] = {*p, 0};
    const char* parts[3] = {quote ? "\"" : "", field ? field : single, quote ? "\"" : ""};
    for (const char* part : parts)
      for (; ok && *part; ++part) {
        // One byte stays free for the terminator: capacity 4 takes three characters, and a fourth
        // fails.
        ok = n + 1 < capacity;
        if (ok) out[n++] = *part;
      }
  }
  va_end(args);
  if (capacity) out[ok ? n : 0] = 0;
  return ok;
}

bool SystemToolPath(const char* fileName, char* out, uint32_t capacity) {
  char folder[kPathCapacity];
  // The system folder is tried before the Windows folder.
  for (int i = 0; i < 2; ++i) {
    if (!(i ? WindowsFolder(folder, sizeof folder) : SystemFolder(folder, sizeof folder))) continue;
    RemoveTrailingBackslash(folder);
    if (FormatCommand(out, capacity, "%p\\%p", folder, fileName) && PathExists(out) && !FolderExists(out)) return true;
  }
  if (capacity) out[0] = 0;
  return false;
}

bool ProgramCommand(const char* program, const char* arguments, char* out, uint32_t capacity) {
  return arguments && *arguments ? FormatCommand(out, capacity, "%q %s", program, arguments)
                                 : FormatCommand(out, capacity, "%q", program);
}

bool PackageArguments(const char* package, const char* arguments, char* out, uint32_t capacity) {
  return arguments && *arguments ? FormatCommand(out, capacity, "/i %q %s", package, arguments)
                                 : FormatCommand(out, capacity, "/i %q", package);
}

bool DocumentCommand(const char* openCommand, const char* path, char* out, uint32_t capacity) {
  char command[kPathCapacity];
  CopyText(command, openCommand, sizeof command);
  // The quoted form goes first, as a search for the bare one would cut inside the quotes and leave
  // an opening quote behind.
  const char* placeholders[2] = {"\"%1\"", "%1"};
  for (const char* placeholder : placeholders) {
    const uint32_t n = TextLength(placeholder);
    for (char* c = command; *c; ++c) {
      uint32_t k = 0;
      while (k < n && c[k] == placeholder[k]) ++k;
      // The command ends at the placeholder and whatever followed it is dropped: view.exe "%1" /x
      // becomes view.exe and the path.
      if (k == n) {
        *c = 0;
        return FormatCommand(out, capacity, ContainsSpace(path) ? "%s %q" : "%s %p", command, path);
      }
    }
  }
  return FormatCommand(out, capacity, ContainsSpace(path) ? "%s %q" : "%s %p", command, path);
}

bool ToolCommand(const char* tool, const char* switches, const char* path, char* out, uint32_t capacity) {
  return FormatCommand(out, capacity, "%q %s %q", tool, switches, path);
}

bool ScreenSaverCommand(const char* rundll32, const char* path, char* out, uint32_t capacity) {
  return FormatCommand(out, capacity, "%q desk.cpl,InstallScreenSaver %p", rundll32, path);
}

bool RelaunchCommand(const char* copy, const char* archivePath, char* out, uint32_t capacity) {
  return FormatCommand(out, capacity, "%q /S%q /DEL", copy, archivePath);
}

bool ContinuationCommand(const char* copy, uint32_t partNumber, bool launchAtEnd, char* out, uint32_t capacity) {
  // /B reads at most two digits.
  if (partNumber == 0 || partNumber > 99) {
    if (capacity) out[0] = 0;
    return false;
  }
  // Part 3 without a launch gives "copy" /B3 /DEL /N.
  return FormatCommand(out, capacity, "%q /B%u /DEL%s", copy, partNumber, launchAtEnd ? "" : " /N");
}

}  // namespace kestrin
