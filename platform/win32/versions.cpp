// Version information through version.dll, loaded from the system folder when first needed: it is
// not a KnownDLL, so imported it would be looked for beside the program first.
#include <windows.h>

// winuser.h maps MessageBox to MessageBoxA, which would rename our own function.
#undef MessageBox

#include "platform/win32/handles.h"

namespace kestrin {

using namespace win32;

namespace {

struct VersionLibrary {
  decltype(&::GetFileVersionInfoSizeA) infoSize;
  decltype(&::GetFileVersionInfoA) info;
  decltype(&::VerQueryValueA) queryValue;
  decltype(&::VerFindFileA) findFile;
};

// The entry points of version.dll, loaded once; null when the library or an entry is missing.
const VersionLibrary* Version() {
  static VersionLibrary entries;
  static bool tried;
  if (!tried) {
    tried = true;
    Library lib = LoadSystemLibrary("version.dll");
    entries.infoSize = reinterpret_cast<decltype(entries.infoSize)>(LibraryEntry(lib, "GetFileVersionInfoSizeA"));
    entries.info = reinterpret_cast<decltype(entries.info)>(LibraryEntry(lib, "GetFileVersionInfoA"));
    entries.queryValue = reinterpret_cast<decltype(entries.queryValue)>(LibraryEntry(lib, "VerQueryValueA"));
    entries.findFile = reinterpret_cast<decltype(entries.findFile)>(LibraryEntry(lib, "VerFindFileA"));
  }
  bool complete = entries.infoSize && entries.info && entries.queryValue && entries.findFile;
  return complete ? &entries : nullptr;
}

}  // namespace

bool QueryFileVersion(const char* path, FileVersionInfo* out) {
  out->hasFixedInfo = out->hasTranslation = false;
  out->fileVersionMS = out->fileVersionLS = 0;
  out->language = 0;
  const VersionLibrary* v = Version();
  if (!v) return false;
  DWORD ignored;
  DWORD size = v->infoSize(path, &ignored);
  if (size == 0) return false;
  void* block = Allocate(size);
  if (!block) return false;
  bool read = v->info(path, 0, size, block) != 0;
  if (read) {
    void* value;
    UINT length;
    if (v->queryValue(block, "\\", &value, &length) && length >= sizeof(VS_FIXEDFILEINFO)) {
      const VS_FIXEDFILEINFO* fixed = static_cast<const VS_FIXEDFILEINFO*>(value);
      out->hasFixedInfo = true;
      out->fileVersionMS = fixed->dwFileVersionMS;
      out->fileVersionLS = fixed->dwFileVersionLS;
    }
    if (v->queryValue(block, "\\VarFileInfo\\Translation", &value, &length) && length >= 4) {
      out->hasTranslation = true;
      out->language = *static_cast<const WORD*>(value);
    }
  }
  FreeBlock(block);
  return read;
}

uint32_t FindSharedFileFolder(const char* name, const char* windowsFolder, const char* appFolder, char* destFolder) {
  const VersionLibrary* v = Version();
  if (!v) return 0;
  char current[MAX_PATH];
  UINT currentLength = MAX_PATH, destLength = MAX_PATH;
  // The headers declare the inputs as writable; the function only reads them.
  return v->findFile(VFFF_ISSHAREDFILE, const_cast<char*>(name), const_cast<char*>(windowsFolder),
                     const_cast<char*>(appFolder), current, &currentLength, destFolder, &destLength);
}

}  // namespace kestrin
