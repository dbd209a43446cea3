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

namespace kestrin {

bool UnregisterTypeLibrary(const char* path) {
  host::U().typeLibrariesRemoved.push_back(path);
  return host::U().typeLibrariesWork;
}

bool RegisterTypeLibrary(const char* path) {
  if (!host::U().typeLibrariesWork) return false;
  host::U().typeLibraries.push_back(path);
  return true;
}

}  // namespace kestrin
