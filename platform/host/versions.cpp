// The host model of version information: what the machine says each file carries.

#include "platform/host/internal.h"

namespace kestrin {

using namespace host;

bool QueryFileVersion(const char* path, FileVersionInfo* out) {
  auto it = M().fileVersions.find(host::HostPath(path));
  if (it == M().fileVersions.end()) return false;
  *out = it->second;
  return true;
}

uint32_t FindSharedFileFolder(const char*, const char*, const char*, char* destFolder) {
  CopyOut(M().verFindFileFolder.empty() ? M().systemFolder : M().verFindFileFolder, destFolder, 260);
  return M().verFindFileFlags;
}

}  // namespace kestrin
