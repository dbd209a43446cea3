// The platform contract against the Win32 layer, as a console program run under Wine. The first
// argument is the work folder (default C:\contract). Delayed moves are looked for where Windows NT
// records them: the PendingFileRenameOperations value, pairs of "\??\source" and target ("" for a
// deletion, a leading "!" when an existing target is replaced).
#include <stdio.h>
#include <string.h>

#include "platform/platform.h"
#include "tests/contract/platform_contract.h"

namespace {

void Print(const char* line) {
  fputs(line, stdout);
  fputs("\n", stdout);
  fflush(stdout);
}

char pending[65536];

bool SameNtPath(const char* recorded, const char* path) {
  if (strncmp(recorded, "\\??\\", 4) != 0) return false;
  return _stricmp(recorded + 4, path) == 0;
}

bool Recorded(const char* source, const char* target, bool replaceExisting) {
  kestrin::RegKey key = 0;
  if (kestrin::RegOpen(kestrin::kHKeyLocalMachine, "System\\CurrentControlSet\\Control\\Session Manager",
                       kestrin::kKeyRead, &key) != 0)
    return false;
  uint32_t type = 0, size = sizeof pending - 2;
  int r = kestrin::RegQuery(key, "PendingFileRenameOperations", &type, pending, &size);
  kestrin::RegClose(key);
  if (r != 0 || type != kestrin::kRegMultiSz) return false;
  pending[size] = pending[size + 1] = 0;
  const char* end = pending + size;
  for (const char* s = pending; s < end && *s;) {
    const char* t = s + strlen(s) + 1;
    if (t >= end) break;
    bool matches = SameNtPath(s, source);
    if (matches && !target) matches = t[0] == 0 && !replaceExisting;
    if (matches && target) matches = (t[0] == '!') == replaceExisting && SameNtPath(t + (t[0] == '!'), target);
    if (matches) return true;
    s = t + strlen(t) + 1;
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  const char* folder = argc > 1 ? argv[1] : "C:\\contract";
  int failed = kestrin::contract::RunAll(folder, {"win32 under wine", Print, Recorded});
  return failed == 0 ? 0 : 1;
}
