// The host model of libraries: no system DLLs, and entry points called by name are recorded.

#include "platform/host/internal.h"

namespace kestrin {

using namespace host;

Library LoadSystemLibrary(const char*) { return nullptr; }

void* LibraryEntry(Library, const char*) { return nullptr; }

void UnloadLibrary(Library) {}

bool CallLibraryEntry(const char* path, const char* entry) {
  U().entriesCalled.push_back(std::string(path) + "|" + entry);
  return U().librariesWithEntries.count(host::HostPath(path)) != 0;
}

}  // namespace kestrin
