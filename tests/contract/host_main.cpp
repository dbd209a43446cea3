// The platform contract against the host model: drive C: in a fresh temporary folder.
#include <stdio.h>
#include <stdlib.h>
#include <strings.h>

#include <filesystem>
#include <string>

#include "platform/host/host.h"
#include "tests/contract/platform_contract.h"

namespace {

void Print(const char* line) { printf("%s\n", line); }

// Paths are compared without regard to case. A null target, meaning deletion, matches a record
// with an empty target, and the replace flag must agree as well.
bool Recorded(const char* source, const char* target, bool replaceExisting) {
  for (const kestrin::host::DelayedMove& m : kestrin::host::machine().delayedMoves) {
    if (strcasecmp(m.source.c_str(), source) != 0) continue;
    if (strcasecmp(m.target.c_str(), target ? target : "") != 0) continue;
    if (((m.flags & kestrin::kMoveReplaceExisting) != 0) == replaceExisting) return true;
  }
  return false;
}

}  // namespace

int main() {
  // A writable array, because mkdtemp puts the chosen name in place of the X characters.
  char dir[] = "/tmp/kestrin-contract-XXXXXX";
  if (!mkdtemp(dir)) {
    perror("mkdtemp");
    return 2;
  }
  kestrin::host::Reset(dir);
  int failed = kestrin::contract::RunAll("C:\\contract", {"host model", Print, Recorded});
  // With an error code remove_all reports a failed cleanup here instead of throwing, so the checks
  // alone decide the exit code.
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  return failed == 0 ? 0 : 1;
}
