#include "app/app.h"
#include "archive/state.h"

namespace kestrin {

namespace {
bool IsPrefix(char c) { return c == '-' || c == '/'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The value of a switch spelled as the letters of name after its letter, then '=' or a space:
// "/DIR=C:\x", "/DIR \"C:\x y\"", "/LOG=x", "/L x". Any other spelling is not the switch.
const char* NamedValue(const char* p, const char* name, char* destination) {
  const char* q = p;
  for (; *name; ++name, ++q)
    if (UpperAscii(*q) != *name) return nullptr;
  if (*q != '=' && *q != ' ' && *q != 0) return nullptr;
  return ReadSwitchValue(*q == '=' ? q + 1 : q, destination, kPathCapacity);
}
}  // namespace

const char* ReadSwitchValue(const char* p, char* destination, uint32_t capacity) {
  uint32_t n = 0;
  destination[0] = 0;
  while (*p == ' ') ++p;
  char end = ' ';
  if (*p == '"') {
    end = '"';
    ++p;
  }
  for (; *p && *p != end; ++p)
    if (n + 1 < capacity) destination[n++] = *p;  // the rest of an over-long value is dropped
  destination[n] = 0;
  if (end == '"' && *p == '"') ++p;
  return p;
}

void ParseCommandLine(const char* text) {
  if (!text) return;
  const char* p = text;
  while (*p == ' ') ++p;
  while (IsPrefix(*p)) {
    if (!p[1]) return;  // a lone prefix at the end
    char letter = UpperAscii(p[1]);
    p += 2;
    switch (letter) {
      case 'B':
        state.continuePart = 0;
        if (IsDigit(*p)) {
          state.continuePart = *p - '0';
          if (IsDigit(p[1])) {
            ++p;
            state.continuePart = state.continuePart * 10 + (*p - '0');
          }
        }
        break;
      case 'D':
        if (UpperAscii(p[0]) == 'E' && UpperAscii(p[1]) == 'L') {
          state.deleteSelf = true;
        } else if (const char* after = NamedValue(p, "IR", state.folderSwitch)) {
          p = after;
        }
        break;
      case 'F':
        state.forceRegister = true;
        break;
      case 'L': {
        const char* after = NamedValue(p, "OG", state.logPath);
        if (!after) after = NamedValue(p, "", state.logPath);
        if (after) p = after;
        break;
      }
      case 'N':
        state.launchAtEnd = false;
        break;
      case 'Q':
        state.neverAsk = true;
        break;
      case 'R':
        if (*p == 0 || *p == ' ') state.acceptDataErrors = true;
        break;
      case 'S':
        p = ReadSwitchValue(p, state.archivePath, kPathCapacity);
        break;
      case 'V':
        state.showWizard = true;
        break;
      default:
        break;
    }
    while (*p && *p != ' ' && !IsPrefix(*p)) ++p;
    while (*p == ' ') ++p;
  }
}

}  // namespace kestrin
