// The host model of memory (with injected faults), the system version, the screen and the clock.
#include <cstdlib>

#include "platform/host/internal.h"

namespace kestrin {

using namespace host;

static void* RawAllocate(uint32_t size, bool zeroed) {
  if (size > host::machine().allocationLimit) return nullptr;
  size_t n = size ? size : 1;
  return zeroed ? calloc(1, n) : malloc(n);
}

// Counts requests, not attempts: an injected fault hits one request, and its retry when asked.
static void* AllocateWithRetry(uint32_t size, bool zeroed) {
  host::Machine& m = host::machine();
  ++m.allocations;
  bool inject = m.failAllocationAt != 0 && m.allocations == m.failAllocationAt;
  void* p = inject ? nullptr : RawAllocate(size, zeroed);
  if (p) return p;
  ++m.compactions;
  if (inject && m.failRetryToo) return nullptr;
  return RawAllocate(size, zeroed);
}

void* Allocate(uint32_t size) { return AllocateWithRetry(size, false); }

void* AllocateZeroed(uint32_t size) { return AllocateWithRetry(size, true); }

void FreeBlock(void* block) { free(block); }

// The simulated machine's ANSI code page is Latin-1: each byte is its own code point.
uint32_t AnsiToWide(const char* text, uint16_t* out, uint32_t capacity) {
  uint32_t n = 0;
  for (; text[n]; ++n) {
    if (n + 1 >= capacity) return 0;
    out[n] = static_cast<unsigned char>(text[n]);
  }
  return n;
}

int ScreenWidth() { return host::machine().screenWidth; }

int ScreenHeight() { return host::machine().screenHeight; }

bool QueryOsVersion(OsVersion* out) {
  if (host::machine().versionFails) return false;
  *out = host::machine().version;
  return true;
}

void LocalDate(int* year, int* month, int* day) {
  *year = M().year;
  *month = M().month;
  *day = M().day;
}

uint32_t TickCount() { return M().ticks += M().tickStep; }

}  // namespace kestrin
