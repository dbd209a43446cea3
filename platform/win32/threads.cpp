// Helper threads as Win32 threads. Sleep, not SwitchToThread, which Windows 95 lacks.
#include <windows.h>

#include "platform/memory.h"
#include "platform/threads.h"

namespace kestrin {

namespace {

// CreateThread passes a single pointer, so the function and its argument travel together in a heap
// block.
struct Start {
  ThreadMain main;
  void* argument;
};

// The new thread owns the block from here on. Both fields are copied out before it is released, so
// it is not held for as long as main runs.
DWORD WINAPI Trampoline(void* p) {
  Start* start = static_cast<Start*>(p);
  ThreadMain main = start->main;
  void* argument = start->argument;
  Release(start);
  return main(argument);
}

}  // namespace

Thread StartThread(ThreadMain main, void* argument) {
  Start* start = static_cast<Start*>(Allocate(sizeof(Start)));
  if (!start) return nullptr;
  start->main = main;
  start->argument = argument;
  DWORD id = 0;
  // Without a reservation flag, 64 KB is the stack committed at the start, not its limit. The id
  // is unused, but Windows 95 needs a place to store it.
  HANDLE h = ::CreateThread(nullptr, 64 * 1024, Trampoline, start, 0, &id);
  if (!h) {
    // No thread exists to release the block, so it is done here.
    Release(start);
    return nullptr;
  }
  return reinterpret_cast<Thread>(h);
}

// Waits without limit and then closes the handle, so a thread may be joined only once.
void JoinThread(Thread thread) {
  if (!thread) return;
  HANDLE h = reinterpret_cast<HANDLE>(thread);
  ::WaitForSingleObject(h, INFINITE);
  ::CloseHandle(h);
}

void YieldThread() { ::Sleep(0); }

// A semaphore counts, so a raise that comes before the wait is not lost: three raises let three
// waits through.
Signal CreateSignal() { return reinterpret_cast<Signal>(::CreateSemaphoreA(nullptr, 0, 0x7FFFFFFF, nullptr)); }

void RaiseSignal(Signal signal) {
  if (signal) ::ReleaseSemaphore(reinterpret_cast<HANDLE>(signal), 1, nullptr);
}

bool WaitForSignal(Signal signal, uint32_t milliseconds) {
  // The short sleep keeps a caller that polls in a loop from using up the processor when it has no
  // signal.
  if (!signal) {
    ::Sleep(1);
    return false;
  }
  return ::WaitForSingleObject(reinterpret_cast<HANDLE>(signal), milliseconds) == WAIT_OBJECT_0;
}

void CloseSignal(Signal signal) {
  if (signal) ::CloseHandle(reinterpret_cast<HANDLE>(signal));
}

}  // namespace kestrin
