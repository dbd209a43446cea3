// What a Wine prefix holds, taken before and after a run so a test can demand that a failed,
// cancelled or refused setup left the machine exactly as it was: every file and folder of the drives
// (kind, size, modification time, and the contents of small files) and the registry as `reg export`
// writes it (HKLM and HKCU, value by value).
#pragma once
#include <map>
#include <set>
#include <string>
#include <vector>

#include "tests/win32/wine_harness.h"

namespace kestrin::wine {

struct PrefixSnapshot {
  // "C:\\path" -> description of the entry ("dir", "file <size> <mtime> <hash>", "link <target>").
  std::map<std::string, std::string> files;
  // "HKLM\\key" -> its values, one "name=data" line each, in export order.
  std::map<std::string, std::vector<std::string>> keys;
  std::string error;  // empty when the snapshot is complete
};

// A drive to look at: its letter and the host folder it stands for.
struct Drive {
  char letter;
  std::string hostRoot;
};

// The session's drive C: and any further drives given. Registry exports are written outside the drives.
PrefixSnapshot TakeSnapshot(Session& session, const std::vector<Drive>& extraDrives = {});

// `reg export` of one root (HKLM, HKCU) as a set of lines: each key's "[KEY]" and each value as
// "[KEY] name=data", without the keys skip answers true for. The export is written into folder, a host
// folder outside the drives.
std::set<std::string> ExportedLines(Session& session, const std::string& folder, const char* root,
                                    bool (*skip)(const std::string& key));

// What changed from before to after, one readable line per difference; empty when nothing did.
// Entries that Wine itself changes on every program start are left out.
std::vector<std::string> Differences(const PrefixSnapshot& before, const PrefixSnapshot& after);

}  // namespace kestrin::wine
