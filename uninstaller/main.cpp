// The uninstaller's entry point (platform/win32/entry.cpp calls it); the run itself is platform-neutral.
#include "uninstaller/remove.h"

#if defined(__i386__)
#define KESTRIN_WINAPI __attribute__((stdcall))
#else
#define KESTRIN_WINAPI
#endif

extern "C" int KESTRIN_WINAPI WinMain(void* instance, void* previousInstance, char* commandLine, int showCommand);

extern "C" int KESTRIN_WINAPI WinMain(void*, void*, char* commandLine, int) {
  return kestrin::uninstall::RunUninstaller(commandLine);
}
