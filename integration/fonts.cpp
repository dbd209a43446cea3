/*
 * Keeps the session's font table and the registry's font list in step, under a value named after
 * the font itself. Both entry points build that name from the font file first. Without a usable
 * name just the registry step is skipped: the font table call and the broadcast still happen.
 */
#include "integration/fonts.h"

#include "archive/bytes.h"
#include "archive/state.h"
#include "integration/font_name.h"
#include "platform/platform.h"

namespace kestrin {

namespace {

const char kFontsNT[] = "Software\\Microsoft\\Windows NT\\CurrentVersion\\Fonts";
const char kFonts9x[] = "Software\\Microsoft\\Windows\\CurrentVersion\\Fonts";
const char kTrueTypeSuffix[] = " (TrueType)";

// The value name for the font at path, or false when the font has no name (or the name no room).
bool FontValueName(const char* path, char* name) {
  ReadFontName(path, name);
  uint32_t n = TextLength(name);
  // The suffix takes 12 bytes with its terminator, so a name of 508 bytes still fits and one of
  // 509 is refused.
  if (n == 0 || n + sizeof kTrueTypeSuffix > kFontNameCapacity) return false;
  CopyText(name + n, kTrueTypeSuffix, sizeof kTrueTypeSuffix);
  return true;
}

}  // namespace

void InstallFont(const char* path) {
  char name[kFontNameCapacity];
  const bool named = FontValueName(path, name);
  AddFontFile(path);
  RegKey key;
  if (named && RegOpen(kHKeyLocalMachine, state.isNT ? kFontsNT : kFonts9x, kKeyAllAccess, &key) == 0) {
    const char* file = path;
    for (const char* p = path; *p; ++p)
      if (*p == '\\') file = p + 1;
    RegSet(key, name, kRegSz, file, TextLength(file));
    RegClose(key);
  }
  BroadcastFontChange();
}

void RemoveInstalledFont(const char* path) {
  char name[kFontNameCapacity];
  // Read from the file at path, so the old font must still be there.
  const bool named = FontValueName(path, name);
  RemoveFontFile(path);
  RegKey key;
  if (named && RegOpen(kHKeyLocalMachine, state.isNT ? kFontsNT : kFonts9x, kKeyAllAccess, &key) == 0) {
    RegRemoveValue(key, name);
    RegClose(key);
  }
  BroadcastFontChange();
}

}  // namespace kestrin
