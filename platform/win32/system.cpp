// Memory, the system version, the screen and the clock as Win32 calls.
#include <windows.h>

// winuser.h maps MessageBox to MessageBoxA, which would rename our own function.
#undef MessageBox

#include "platform/win32/handles.h"

namespace kestrin {

using namespace win32;

namespace {

// HeapCompact joins neighbouring free blocks, which can make room for a request that has just
// failed. The second attempt is the last, so callers must still expect null.
void* AllocateWithRetry(uint32_t size, DWORD flags) {
  HANDLE heap = ::GetProcessHeap();
  void* p = ::HeapAlloc(heap, flags, size);
  if (p) return p;
  ::HeapCompact(heap, 0);
  return ::HeapAlloc(heap, flags, size);
}

}  // namespace

void* Allocate(uint32_t size) { return AllocateWithRetry(size, 0); }

void* AllocateZeroed(uint32_t size) { return AllocateWithRetry(size, HEAP_ZERO_MEMORY); }

// Takes only blocks from Allocate and AllocateZeroed, as they come from the same process heap.
// Null is accepted and ignored.
void FreeBlock(void* block) {
  if (block) ::HeapFree(::GetProcessHeap(), 0, block);
}

bool QueryOsVersion(OsVersion* out) {
  OSVERSIONINFOA v;
  ::ZeroMemory(&v, sizeof v);
  // Five 4-byte numbers and 128 characters of text make 148 bytes.
  static_assert(sizeof v == 148, "the 9x family accepts only the original structure size");
  v.dwOSVersionInfoSize = sizeof v;
  if (!::GetVersionExA(&v)) return false;
  out->platformId = v.dwPlatformId;
  out->major = v.dwMajorVersion;
  out->minor = v.dwMinorVersion;
  out->build = v.dwBuildNumber;
  return true;
}

// The count leaves out the terminator: "abc" converts to 4 units and returns 3. 0 means an empty
// text or a failure, such as a buffer too small. With capacity 0 nothing is written and the result
// is the length needed, without the terminator.
uint32_t AnsiToWide(const char* text, uint16_t* out, uint32_t capacity) {
  int n = ::MultiByteToWideChar(CP_ACP, 0, text, -1, reinterpret_cast<wchar_t*>(out), static_cast<int>(capacity));
  return n > 0 ? static_cast<uint32_t>(n - 1) : 0;
}

int ScreenWidth() { return ::GetSystemMetrics(SM_CXSCREEN); }

int ScreenHeight() { return ::GetSystemMetrics(SM_CYSCREEN); }

void LocalDate(int* year, int* month, int* day) {
  SYSTEMTIME now;
  ::GetLocalTime(&now);
  *year = now.wYear;
  *month = now.wMonth;
  *day = now.wDay;
}

// Wraps to 0 after about 49.7 days. A difference taken in uint32_t stays right across the wrap,
// while comparing two raw values does not.
uint32_t TickCount() { return ::GetTickCount(); }

}  // namespace kestrin
