// Libraries: system DLLs by full path, and calling an entry point of a library by name.
#include <windows.h>

// winuser.h maps MessageBox to MessageBoxA, which would rename our own function.
#undef MessageBox

#include "platform/win32/handles.h"

namespace kestrin {

using namespace win32;

Library LoadSystemLibrary(const char* name) {
  char path[MAX_PATH];
  UINT n = ::GetSystemDirectoryA(path, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) return nullptr;
  if (path[n - 1] != '\\') path[n++] = '\\';
  for (const char* s = name; *s; ++s) {
    if (n + 1 >= MAX_PATH) return nullptr;
    path[n++] = *s;
  }
  path[n] = 0;
  // The altered search path makes the library's own dependencies come from the system folder too,
  // not from the folder of the setup program.
  return reinterpret_cast<Library>(::LoadLibraryExA(path, nullptr, LOAD_WITH_ALTERED_SEARCH_PATH));
}

void* LibraryEntry(Library lib, const char* name) {
  if (!lib) return nullptr;
  return reinterpret_cast<void*>(::GetProcAddress(reinterpret_cast<HMODULE>(lib), name));
}

void UnloadLibrary(Library lib) {
  if (lib) ::FreeLibrary(reinterpret_cast<HMODULE>(lib));
}

bool CallLibraryEntry(const char* path, const char* entry) {
  typedef HRESULT(STDAPICALLTYPE * Entry)();
  UINT previous = ::SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
  HMODULE lib = ::LoadLibraryExA(path, nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  bool called = false;
  if (lib) {
    if (Entry call = reinterpret_cast<Entry>(reinterpret_cast<void*>(::GetProcAddress(lib, entry)))) {
      call();
      called = true;
    }
    ::FreeLibrary(lib);
  }
  ::SetErrorMode(previous);
  return called;
}

}  // namespace kestrin

#include <oleauto.h>

namespace kestrin {

namespace {

// LoadTypeLibEx of oleaut32.dll (loaded at run time) on path; with unregister, UnRegisterTypeLib of what
// it holds. True when the registration was made or taken away.
bool TypeLibrary(const char* path, bool unregister) {
  typedef HRESULT(WINAPI * LoadEx)(LPCOLESTR, REGKIND, ITypeLib**);
  typedef HRESULT(WINAPI * Unregister)(REFGUID, WORD, WORD, LCID, SYSKIND);
  Library oleaut = LoadSystemLibrary("oleaut32.dll");
  LoadEx load = reinterpret_cast<LoadEx>(LibraryEntry(oleaut, "LoadTypeLibEx"));
  Unregister remove = reinterpret_cast<Unregister>(LibraryEntry(oleaut, "UnRegisterTypeLib"));
  bool done = false;
  if (load && (remove || !unregister)) {
    // Each byte becomes the character of the same code.
    WCHAR wide[MAX_PATH + 1];
    uint32_t n = 0;
    for (; path[n] && n < MAX_PATH; ++n) wide[n] = static_cast<unsigned char>(path[n]);
    wide[n] = 0;
    ITypeLib* library = nullptr;
    if (SUCCEEDED(load(wide, unregister ? REGKIND_NONE : REGKIND_REGISTER, &library)) && library) {
      done = !unregister;
      TLIBATTR* attributes = nullptr;
      if (unregister && SUCCEEDED(library->GetLibAttr(&attributes)) && attributes) {
        done = SUCCEEDED(remove(attributes->guid, attributes->wMajorVerNum, attributes->wMinorVerNum, attributes->lcid,
                                attributes->syskind));
        library->ReleaseTLibAttr(attributes);
      }
      library->Release();
    }
  }
  UnloadLibrary(oleaut);
  return done;
}

}  // namespace

bool RegisterTypeLibrary(const char* path) { return TypeLibrary(path, false); }

bool UnregisterTypeLibrary(const char* path) { return TypeLibrary(path, true); }

}  // namespace kestrin
