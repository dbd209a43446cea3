// Loading libraries and calling their entry points.
#pragma once

namespace kestrin {

typedef struct PlatformLibrary* Library;

// Loads a system DLL by its full path in the system folder, never through the search path,
// so a DLL planted beside the setup program is not picked up.
Library LoadSystemLibrary(const char* name);
void* LibraryEntry(Library lib, const char* name);
void UnloadLibrary(Library lib);
// Loads the library at its full path, its own dependencies searched from its folder
// (LOAD_WITH_ALTERED_SEARCH_PATH) with the error boxes of missing drives off, and calls the entry
// point (an HRESULT function without arguments, as DllRegisterServer) by name. False when the
// library or the entry is missing.
bool CallLibraryEntry(const char* path, const char* entry);
// LoadTypeLibEx(path, REGKIND_REGISTER) of oleaut32.dll, looked up at run time; the library released.
// False when the function is missing or the registration failed.
bool RegisterTypeLibrary(const char* path);
// The registration of the type library in the file at path taken away again (LoadTypeLibEx without
// registering, then UnRegisterTypeLib with its identity). False when it could not be read or removed.
bool UnregisterTypeLibrary(const char* path);

}  // namespace kestrin
