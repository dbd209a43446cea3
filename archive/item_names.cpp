#include "archive/item_names.h"

#include "archive/bytes.h"
#include "archive/items.h"

namespace kestrin {

namespace {

// Characters no name may hold; ':' would name a drive or an alternate data stream, '/' is a separator too.
bool IsForbidden(uint8_t c) {
  if (c < 0x20) return true;
  for (const char* f = ":/*?\"<>|"; *f; ++f)
    if (c == static_cast<uint8_t>(*f)) return true;
  return false;
}

// "CON", "NUL.txt", "com1 .log": the part before the first dot, trailing spaces dropped, names a device
// in every folder. COM and LPT take a digit 1 to 9 or a superscript one, two or three.
bool IsDeviceName(const char* start, uint32_t n) {
  uint32_t base = 0;
  while (base < n && start[base] != '.') ++base;
  while (base > 0 && start[base - 1] == ' ') --base;
  char u[8];
  if (base < 3 || base > 7) return false;
  for (uint32_t i = 0; i < base; ++i) u[i] = UpperAscii(start[i]);
  u[base] = 0;
  auto is = [&u](const char* name) { return SameTextNoCase(u, name); };
  if (base == 3) return is("CON") || is("PRN") || is("AUX") || is("NUL");
  if (base == 4 && (u[0] == 'C' || u[0] == 'L')) {
    bool com = u[0] == 'C' && u[1] == 'O' && u[2] == 'M', lpt = u[0] == 'L' && u[1] == 'P' && u[2] == 'T';
    uint8_t d = static_cast<uint8_t>(u[3]);
    return (com || lpt) && ((d >= '1' && d <= '9') || d == 0xB9 || d == 0xB2 || d == 0xB3);
  }
  return is("CONIN$") || is("CONOUT$") || is("CLOCK$");
}

}  // namespace

bool IsContainedItemName(const char* name) {
  if (!*name) return true;
  if (*name == '\\') return false;  // rooted, network or device-namespace path
  const char* start = name;
  for (const char* p = name;; ++p) {
    if (*p && *p != '\\') {
      if (IsForbidden(static_cast<uint8_t>(*p))) return false;
      continue;
    }
    uint32_t n = static_cast<uint32_t>(p - start);
    if (n == 0) {
      if (*p) return false;  // a doubled backslash
      break;                 // a folder path ends with its backslash
    }
    // ".", "..", "..." or ". .": the system drops trailing dots and spaces, so each of them climbs or stays.
    bool dotsOnly = true;
    for (uint32_t i = 0; i < n; ++i)
      if (start[i] != '.' && start[i] != ' ') dotsOnly = false;
    if (dotsOnly || IsDeviceName(start, n)) return false;
    if (!*p) break;
    start = p + 1;
  }
  return true;
}

int32_t FirstEscapingItem(const uint8_t* list) {
  uint32_t count = le32(list);
  const uint8_t* r = list + 4;
  for (uint32_t i = 0; i < count; ++i, r = NextItem(r))
    if (!IsContainedItemName(ItemString(r, 0))) return static_cast<int32_t>(i);
  return -1;
}

}  // namespace kestrin
