/*
 * Turns the version query into one class value and three NT flags in the shared state, and reduces
 * a path to a number.
 */
#include "app/app.h"
#include "archive/items.h"
#include "archive/state.h"

namespace kestrin {

uint32_t OsClassOf(bool versionKnown, const OsVersion& v, bool* isNT, bool* isNT4, bool* isNT6) {
  *isNT = *isNT4 = *isNT6 = false;
  // An unknown version counts as the oldest class, with all three flags false.
  if (!versionKnown) return kOsWin95;
  if (v.platformId == 1) {
    if (v.major < 4 || (v.major == 4 && v.minor == 0)) return kOsWin95;
    // 4.10 gives kOsWin98 and 4.90 gives kOsWinMe.
    if (v.major == 4 && v.minor < 90) return kOsWin98;
    return kOsWinMe;
  }
  if (v.platformId == 2) {
    *isNT = true;
    if (v.major < 5) {
      *isNT4 = v.major == 4;
      return kOsNT4;
    }
    // 5.1 and 5.2 share kOsWinXP; 6.0 and 10.0 both end as kOsVista.
    if (v.major == 5) return v.minor == 0 ? kOsWin2000 : kOsWinXP;
    *isNT6 = true;
    return kOsVista;
  }
  return kOsWin95;
}

void ClassifyOperatingSystem() {
  OsVersion v{};
  bool known = QueryOsVersion(&v);
  state.osClass = OsClassOf(known, v, &state.isNT, &state.isNT4, &state.isNT6);
}

uint32_t PathHash(const char* path) {
  // The file checksum over the path's bytes: cheap, and enough to tell two paths apart.
  return FileChecksum(reinterpret_cast<const uint8_t*>(path), TextLength(path));
}

}  // namespace kestrin
