// The host model of the shell's folders.

#include "platform/host/internal.h"

namespace kestrin {

using namespace host;

void OleStart() {}

void OleStop() {}

uint32_t WindowsFolder(char* out, uint32_t capacity) { return CopyOut(M().windowsFolder, out, capacity); }

uint32_t SystemFolder(char* out, uint32_t capacity) { return CopyOut(M().systemFolder, out, capacity); }

// No capacity is passed, so out must have room for 260 characters. An unknown csidl leaves it
// untouched.
bool SpecialFolder(int csidl, char* out) {
  auto it = M().specialFolders.find(csidl);
  if (it == M().specialFolders.end()) return false;
  CopyOut(it->second, out, 260);
  return true;
}

}  // namespace kestrin

// ---- Shell links and opening documents ---------------------------------------------------------
#include <filesystem>
#include <fstream>

#include "platform/host/shell_link.h"

namespace kestrin {

int SaveShellLink(const char* target, const char* workingFolder, const char* arguments, const char* iconFile,
                  int iconIndex, int showCommand, const char* linkPath, char* storedPath) {
  // Emptied first, so a failing call leaves no path. It also stays empty on success unless
  // reportStoredLink is set.
  storedPath[0] = 0;
  host::UninstallModel& u = host::U();
  if (u.refuseShellLinks) return static_cast<int>(0x80004005u);  // E_FAIL
  host::ShellLinkFields f;
  f.target = target;
  f.workingFolder = workingFolder;
  f.arguments = arguments;
  f.iconFile = iconFile;
  f.iconIndex = iconIndex;
  f.showCommand = static_cast<uint32_t>(showCommand);
  std::error_code ec;
  const std::string hostTarget = host::HostPath(target);
  // A missing target is not an error: its attributes and size simply stay 0 in the link.
  if (std::filesystem::is_regular_file(hostTarget, ec)) {
    f.targetAttributes = 0x20;  // FILE_ATTRIBUTE_ARCHIVE
    // The link's size field has 32 bits, so a target of 4 GiB plus 5 bytes is recorded as 5.
    f.targetSize = static_cast<uint32_t>(std::filesystem::file_size(hostTarget, ec));
  }
  const std::vector<uint8_t> bytes = host::ShellLinkBytes(f);
  // A set storedLinkPath redirects the file, as if the shell had saved it elsewhere. The path
  // reported back is this one, before it is mapped to the host.
  const std::string stored = u.storedLinkPath.empty() ? linkPath : u.storedLinkPath;
  std::ofstream out(host::HostPath(stored.c_str()), std::ios::binary | std::ios::trunc);
  if (!out) return static_cast<int>(0x80070003u);  // the folder does not exist
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!out) return static_cast<int>(0x80070070u);  // disk full
  if (u.reportStoredLink) host::CopyOut(stored, storedPath, 260);
  return 0;
}

// Only paths listed in shellOpens, spelled exactly as passed, open; others fail and are not
// recorded.
bool ShellOpen(const char* path) {
  if (!host::U().shellOpens.count(path)) return false;
  host::U().shellOpened.push_back(path);
  return true;
}

}  // namespace kestrin
