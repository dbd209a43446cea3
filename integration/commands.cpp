#include "integration/commands.h"

#include "archive/bytes.h"
#include "platform/platform.h"

namespace kestrin {

void StartCommand(CommandLine* c, char* buffer, uint32_t capacity) {
  c->text = buffer;
  c->capacity = capacity;
  c->length = 0;
  c->ok = capacity > 0;
  if (c->ok) buffer[0] = 0;
}

void AppendText(CommandLine* c, const char* text) {
  if (!c->ok) return;
  uint32_t n = TextLength(text);
  if (n >= c->capacity - c->length) {
    c->ok = false;
    return;
  }
  for (uint32_t i = 0; i <= n; ++i) c->text[c->length + i] = text[i];
  c->length += n;
}

bool ContainsQuote(const char* text) {
  for (; *text; ++text)
    if (*text == '"') return true;
  return false;
}

void AppendQuotedPath(CommandLine* c, const char* path) {
  if (ContainsQuote(path)) c->ok = false;
  AppendText(c, "\"");
  AppendText(c, path);
  AppendText(c, "\"");
}

namespace {

bool FinishCommand(CommandLine* c) {
  if (!c->ok && c->capacity) c->text[0] = 0;  // nothing half-built is ever started
  return c->ok;
}

bool ToolIn(uint32_t folderLength, const char* fileName, char* out, uint32_t capacity) {
  if (folderLength == 0 || folderLength >= capacity) return false;
  CommandLine c;
  c.text = out;
  c.capacity = capacity;
  c.length = folderLength;
  c.ok = true;
  if (out[folderLength - 1] != '\\') AppendText(&c, "\\");
  AppendText(&c, fileName);
  return c.ok && PathExists(out) && !FolderExists(out);
}

}  // namespace

bool SystemToolPath(const char* fileName, char* out, uint32_t capacity) {
  if (ToolIn(SystemFolder(out, capacity), fileName, out, capacity)) return true;
  if (ToolIn(WindowsFolder(out, capacity), fileName, out, capacity)) return true;
  if (capacity) out[0] = 0;
  return false;
}

bool ProgramCommand(const char* program, const char* arguments, char* out, uint32_t capacity) {
  CommandLine c;
  StartCommand(&c, out, capacity);
  AppendQuotedPath(&c, program);
  if (arguments && *arguments) {
    AppendText(&c, " ");
    AppendText(&c, arguments);
  }
  return FinishCommand(&c);
}

bool PackageArguments(const char* package, const char* arguments, char* out, uint32_t capacity) {
  CommandLine c;
  StartCommand(&c, out, capacity);
  AppendText(&c, "/i ");
  AppendQuotedPath(&c, package);
  if (arguments && *arguments) {
    AppendText(&c, " ");
    AppendText(&c, arguments);
  }
  return FinishCommand(&c);
}

bool DocumentCommand(const char* openCommand, const char* path, char* out, uint32_t capacity) {
  CommandLine c;
  StartCommand(&c, out, capacity);
  // The cut is found before anything is copied, so the buffer only ever holds the finished command.
  uint32_t cut = TextLength(openCommand);
  const char* placeholders[2] = {"\"%1\"", "%1"};
  for (const char* placeholder : placeholders) {
    const uint32_t n = TextLength(placeholder);
    bool found = false;
    for (uint32_t i = 0; openCommand[i] && !found; ++i) {
      uint32_t k = 0;
      while (k < n && openCommand[i + k] == placeholder[k]) ++k;
      if (k == n) {
        cut = i;
        found = true;
      }
    }
    if (found) break;
  }
  if (cut >= capacity) c.ok = false;
  for (uint32_t i = 0; c.ok && i < cut; ++i) c.text[i] = openCommand[i];
  if (c.ok) {
    c.text[cut] = 0;
    c.length = cut;
  }
  AppendText(&c, " ");
  bool space = false;
  for (const char* p = path; *p; ++p) space = space || *p == ' ';
  if (space || ContainsQuote(path))
    AppendQuotedPath(&c, path);
  else
    AppendText(&c, path);
  return FinishCommand(&c);
}

bool ToolCommand(const char* tool, const char* switches, const char* path, char* out, uint32_t capacity) {
  CommandLine c;
  StartCommand(&c, out, capacity);
  AppendQuotedPath(&c, tool);
  AppendText(&c, " ");
  AppendText(&c, switches);
  AppendText(&c, " ");
  AppendQuotedPath(&c, path);
  return FinishCommand(&c);
}

}  // namespace kestrin

namespace kestrin {

bool ScreenSaverCommand(const char* rundll32, const char* path, char* out, uint32_t capacity) {
  CommandLine c;
  StartCommand(&c, out, capacity);
  AppendQuotedPath(&c, rundll32);
  AppendText(&c, " desk.cpl,InstallScreenSaver ");
  if (ContainsQuote(path)) c.ok = false;
  AppendText(&c, path);
  return FinishCommand(&c);
}

bool RelaunchCommand(const char* copy, const char* archivePath, char* out, uint32_t capacity) {
  CommandLine c;
  StartCommand(&c, out, capacity);
  AppendQuotedPath(&c, copy);
  AppendText(&c, " /S");
  AppendQuotedPath(&c, archivePath);
  AppendText(&c, " /DEL");
  return FinishCommand(&c);
}

bool ContinuationCommand(const char* copy, uint32_t partNumber, bool launchAtEnd, char* out, uint32_t capacity) {
  CommandLine c;
  StartCommand(&c, out, capacity);
  AppendQuotedPath(&c, copy);
  char number[8] = " /B";
  uint32_t n = 3;
  if (partNumber >= 10) number[n++] = static_cast<char>('0' + partNumber / 10 % 10);
  number[n++] = static_cast<char>('0' + partNumber % 10);
  number[n] = 0;
  if (partNumber == 0 || partNumber > 99) c.ok = false;  // /B reads at most two digits
  AppendText(&c, number);
  AppendText(&c, " /DEL");
  if (!launchAtEnd) AppendText(&c, " /N");
  return FinishCommand(&c);
}

}  // namespace kestrin
