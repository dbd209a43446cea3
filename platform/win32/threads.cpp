// Helper threads as Win32 threads. Sleep, not SwitchToThread, which Windows 95 lacks.
#include <windows.h>

#include "platform/memory.h"
#include "platform/threads.h"

namespace kestrin {

namespace {

struct Start {
  ThreadMain main;
  void* argument;
};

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
  HANDLE h = ::CreateThread(nullptr, 64 * 1024, Trampoline, start, 0, &id);
  if (!h) {
    Release(start);
    return nullptr;
  }
  return reinterpret_cast<Thread>(h);
}

void JoinThread(Thread thread) {
  if (!thread) return;
  HANDLE h = reinterpret_cast<HANDLE>(thread);
  ::WaitForSingleObject(h, INFINITE);
  ::CloseHandle(h);
}

void YieldThread() { ::Sleep(0); }

}  // namespace kestrin
