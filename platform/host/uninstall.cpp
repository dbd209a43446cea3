/*
 * Carries out removal steps against the simulated machine and records the rest for a test to
 * inspect. Folder removal and file copying act on real host files through HostPath, and the
 * registry calls change the machine's key map. Fonts, library entries, program starts, waits and
 * the progress window only leave traces in one shared UninstallModel. A test sets that model's
 * refusals and queued answers before the code under test runs, reads the records afterwards, and
 * calls ResetUninstallModel to start afresh.
 */
#include "platform/host/uninstall.h"

#include <string.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "platform/host/host.h"
#include "platform/platform.h"

namespace kestrin {

namespace host {

// The one instance, built on first use. A reset assigns into it, so its address, which also serves
// as the progress window's handle, stays the same.
UninstallModel& uninstallModel() {
  static UninstallModel m;
  return m;
}

void ResetUninstallModel() { uninstallModel() = UninstallModel{}; }

}  // namespace host

namespace {

host::UninstallModel& U() { return host::uninstallModel(); }

// Null for a handle that is not a predefined root; RootedPath turns that into an empty path and
// the callers into a failure.
const char* RootName(RegKey root) {
  switch (root) {
    case kHKeyClassesRoot:
      return "HKCR";
    case kHKeyCurrentUser:
      return "HKCU";
    case kHKeyLocalMachine:
      return "HKLM";
    case kHKeyUsers:
      return "HKU";
    default:
      return nullptr;
  }
}

// The model's key path of subkey under a predefined root; empty for any other handle.
std::string RootedPath(RegKey root, const char* subkey) {
  const char* name = RootName(root);
  if (!name) return "";
  std::string sub = subkey ? subkey : "";
  return sub.empty() ? name : std::string(name) + "\\" + sub;
}

// Compares without regard to case and only at a key boundary, so removing "HKLM\App" spares
// "HKLM\App2".
bool IsBelowOrSame(const std::string& key, const std::string& base) {
  return key.size() >= base.size() && strncasecmp(key.c_str(), base.c_str(), base.size()) == 0 &&
         (key.size() == base.size() || key[base.size()] == '\\');
}

}  // namespace

bool RemoveFolder(const char* path) {
  // refusedFolders holds host paths without a trailing slash. Cutting the slashes lets "C:\App\"
  // and "C:\App" match the same entry.
  std::string p = host::HostPath(path);
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  if (U().refusedFolders.count(p)) return false;
  // rmdir takes only an empty folder, so one that still holds files stays and the call returns
  // false.
  return rmdir(p.c_str()) == 0;
}

int RegRemoveKeyTree(RegKey root, const char* subkey) {
  if (!subkey || !subkey[0]) return 87;  // ERROR_INVALID_PARAMETER: never a root
  const std::string path = RootedPath(root, subkey);
  if (path.empty()) return 6;
  auto& registry = host::machine().registry;
  auto it = registry.find(path);
  // Existence is checked before refusal, so an absent key under HKLM gives "not found" even while
  // machine writes are refused.
  if (it == registry.end()) return kErrorFileNotFound;
  if (host::machine().refuseMachineKeyWrites && strncasecmp(path.c_str(), "HKLM", 4) == 0) return kErrorAccessDenied;
  // Goes through all keys, since each is stored under its full path and erasing the parent alone
  // would leave its subkeys behind.
  for (auto k = registry.begin(); k != registry.end();) {
    if (IsBelowOrSame(k->first, path))
      k = registry.erase(k);
    else
      ++k;
  }
  return 0;
}

bool RegValueAt(RegKey root, const char* subkey, uint32_t index, char* name, uint32_t nameCapacity, uint32_t* type,
                uint8_t* data, uint32_t* size) {
  const std::string path = RootedPath(root, subkey);
  auto& registry = host::machine().registry;
  auto it = registry.find(path);
  // An index past the last value returns false, which is how a caller's loop ends.
  if (it == registry.end() || index >= it->second.values.size()) return false;
  auto v = it->second.values.begin();
  std::advance(v, index);
  if (v->first.size() + 1 > nameCapacity || v->second.data.size() > *size) return false;
  memcpy(name, v->first.c_str(), v->first.size() + 1);
  *type = v->second.type;
  *size = static_cast<uint32_t>(v->second.data.size());
  if (*size) memcpy(data, v->second.data.data(), *size);
  return true;
}

// Only the request is recorded; the file itself stays.
bool RemoveFontFile(const char* path) {
  U().fontsRemoved.push_back(path);
  return true;
}

void BroadcastFontChange() { ++U().fontBroadcasts; }

bool CallLibraryEntry(const char* path, const char* entry) {
  U().entriesCalled.push_back(std::string(path) + "|" + entry);
  // The call is recorded with the path as passed, but looked up by host path, so a call that fails
  // is in the record too.
  return U().librariesWithEntries.count(host::HostPath(path)) != 0;
}

bool CopyNewFile(const char* from, const char* to) {
  std::error_code ec;
  // With the option none an existing target makes the copy fail and keeps its contents. The error
  // code form reports that as false instead of throwing.
  return std::filesystem::copy_file(host::HostPath(from), host::HostPath(to), std::filesystem::copy_options::none, ec);
}

uintptr_t InheritableProcessHandle() { return 0x1F4; }

bool StartProgram(const char* program, const char* commandLine, const char* workingFolder) {
  if (U().refuseStart) return false;
  U().started.push_back({program, commandLine, workingFolder ? workingFolder : ""});
  return true;
}

bool WaitForProcessEnd(uintptr_t, uint32_t milliseconds) {
  U().waits.push_back(milliseconds);
  return true;
}

void PauseMilliseconds(uint32_t milliseconds) { U().paused += milliseconds; }

Window OpenProgressWindow(const char*) {
  ++U().windowsOpened;
  U().windowOpen = true;
  // The handle only has to be non-null, so that AskChoice can record that the question had an
  // owner.
  return reinterpret_cast<Window>(&U());
}

void ShowProgress(Window, const char* text, uint32_t done, uint32_t total) {
  // A text is added only when it differs from the last one: A, A, B, A is kept as A, B, A. The
  // counts below are overwritten on each call.
  if (U().progressTexts.empty() || U().progressTexts.back() != text) U().progressTexts.push_back(text);
  U().lastDone = done;
  U().lastTotal = total;
}

void CloseProgressWindow(Window) { U().windowOpen = false; }

int AskChoice(Window owner, const char* title, const char* text, const char* const captions[4], int defaultChoice,
              int cancelChoice) {
  host::Question q{title, text, {}, defaultChoice, cancelChoice, owner != nullptr};
  // A null caption becomes an empty string, so each caption keeps the position of its choice.
  for (int i = 0; i < 4; ++i) q.captions.push_back(captions[i] ? captions[i] : "");
  U().questions.push_back(q);
  // Queued answers are used up in order: with 2 and 0 queued, the first two questions return 2 and
  // 0, and later ones their default. cancelChoice is only recorded.
  if (U().choices.empty()) return defaultChoice;
  int a = U().choices.front();
  U().choices.pop_front();
  return a;
}

}  // namespace kestrin
