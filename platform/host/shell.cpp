// The host model of the shell's folders.

#include "platform/host/internal.h"

namespace kestrin {

using namespace host;

void OleStart() {}

void OleStop() {}

uint32_t WindowsFolder(char* out, uint32_t capacity) { return CopyOut(M().windowsFolder, out, capacity); }

uint32_t SystemFolder(char* out, uint32_t capacity) { return CopyOut(M().systemFolder, out, capacity); }

bool SpecialFolder(int csidl, char* out) {
  auto it = M().specialFolders.find(csidl);
  if (it == M().specialFolders.end()) return false;
  CopyOut(it->second, out, 260);
  return true;
}

}  // namespace kestrin
