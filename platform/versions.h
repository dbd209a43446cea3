// Version information of files (version.dll), and where a shared file belongs.
#pragma once
#include <stdint.h>

namespace kestrin {

struct FileVersionInfo {
  bool hasFixedInfo;  // VerQueryValueA("\\") answered
  uint32_t fileVersionMS, fileVersionLS;
  bool hasTranslation;  // "\\VarFileInfo\\Translation" answered
  uint16_t language;    // its first language word
};
// GetFileVersionInfoSizeA/GetFileVersionInfoA/VerQueryValueA; false when the file has none or it
// cannot be read.
bool QueryFileVersion(const char* path, FileVersionInfo* out);
enum VerFindFlag : uint32_t { kVffCurNeDest = 0x1, kVffFileInUse = 0x2, kVffBufferTooSmall = 0x4 };
// VerFindFileA with VFFF_ISSHAREDFILE: the recommended folder for a shared file in destFolder (260).
uint32_t FindSharedFileFolder(const char* name, const char* windowsFolder, const char* appFolder, char* destFolder);

}  // namespace kestrin
