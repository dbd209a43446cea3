// Helpers the host model's files share; not for tests (they use platform/host/host.h).
#pragma once
#include <ctype.h>
#include <string.h>

#include <string>

#include "platform/host/host.h"
#include "platform/host/uninstall.h"

namespace kestrin::host {

inline Machine& M() { return machine(); }
inline UninstallModel& U() { return uninstallModel(); }

// Copies s into out as a terminated string cut to capacity; returns the length copied.
inline uint32_t CopyOut(const std::string& s, char* out, uint32_t capacity) {
  if (capacity == 0) return 0;
  size_t n = s.size() < capacity - 1 ? s.size() : capacity - 1;
  memcpy(out, s.data(), n);
  out[n] = 0;
  return static_cast<uint32_t>(n);
}

// The drive letter of a path, upper case, or 0 when it has none.
inline char DriveOf(const char* path) {
  if (!path || !path[0] || path[1] != ':') return 0;
  return static_cast<char>(toupper(static_cast<unsigned char>(path[0])));
}

}  // namespace kestrin::host
