// The host model of font resources: removals and broadcasts are recorded.

#include "platform/host/internal.h"

namespace kestrin {

using namespace host;

bool RemoveFontFile(const char* path) {
  U().fontsRemoved.push_back(path);
  return true;
}

void BroadcastFontChange() { ++U().fontBroadcasts; }

}  // namespace kestrin

namespace kestrin {

bool AddFontFile(const char* path) {
  host::U().fontsAdded.push_back(path);
  return true;
}

}  // namespace kestrin
