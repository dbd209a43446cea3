#include "builder/names.h"

#include <cstdio>

#include "archive/add_remove.h"
#include "archive/items.h"
#include "archive/layout.h"
#include "archive/state.h"

namespace kestrin::builder {

std::string Printable(const std::string& utf8) {
  std::string out;
  for (size_t i = 0; i < utf8.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(utf8[i]);
    char b[8];
    if (c < 0x20 || c == 0x7F) {
      std::snprintf(b, sizeof b, "\\x%02X", c);
      out += b;
    } else if (c == 0xC2 && i + 1 < utf8.size() && static_cast<unsigned char>(utf8[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(utf8[i + 1]) <= 0x9F) {
      std::snprintf(b, sizeof b, "\\u%04X", static_cast<unsigned char>(utf8[++i]));
      out += b;
    } else {
      out += utf8[i];
    }
  }
  return out;
}

std::string Count(uint64_t n, const std::string& noun) { return std::to_string(n) + " " + noun + (n == 1 ? "" : "s"); }

// digits is a minimum width, so a larger value is not cut: Hex(0x12345, 4) gives 0x12345. The
// buffer has room for 13 digits after the 0x; snprintf cuts a wider request short.
std::string Hex(uint32_t v, int digits) {
  char b[16];
  std::snprintf(b, sizeof b, "0x%0*X", digits, v);
  return b;
}

const char* TagName(uint16_t tag) {
  switch (tag) {
    case kTagSetupSettings:
      return "SetupSettings";
    case kTagBitmapSet:
      return "BitmapSet";
    case kTagBackgroundImage:
      return "BackgroundImage";
    case kTagBackgroundTitle:
      return "BackgroundTitle";
    case kTagItemList:
      return "ItemList";
    case kTagPreviewRecord:
      return "PreviewRecord";
    case kTagTitleStyle:
      return "TitleStyle";
    case kTagPartRecord:
      return "PartRecord";
    case kTagUninstallerImage:
      return "UninstallerImage";
    case kTagScreenVariantTable:
      return "ScreenVariantTable";
    case kTagRegistryList:
      return "RegistryList";
    case kTagAddRemoveDetails:
      return "AddRemoveDetails";
    case kTagRunOptions:
      return "RunOptions";
    case kTagPayloadArea:
      return "payload area";
    default:
      return "unknown";
  }
}

const char* MethodName(int method) {
  if (method == kMethodZlib) return "zlib";
  if (method == kMethodBzip2) return "bzip2";
  return method < 0 ? "unreadable" : "unknown";
}

std::string PageKindName(uint32_t kind) {
  // The position is the kind, so the order matters: 2 gives agreement, while 7 is past the end and
  // gives "kind 7". The bound below must grow with the list.
  static const char* names[] = {"welcome",      "information", "agreement", "directory",
                                "confirmation", "progress",    "completion"};
  return kind < 7 ? names[kind] : "kind " + std::to_string(kind);
}

// kFolderInstall falls to the default together with undefined values; IsKnownTargetFolder tells
// the two apart, so a new folder constant belongs in both switches.
const char* TargetFolderKind(uint32_t targetFolder) {
  switch (targetFolder) {
    case item::kFolderWindows:
      return "windows";
    case item::kFolderSharedSystem:
      return "system";
    case item::kFolderFonts:
      return "fonts";
    case item::kFolderDesktop:
      return "desktop";
    case item::kFolderMacro:
      return "macro";
    case item::kFolderDocuments:
      return "documents";
    case item::kFolderAppData:
      return "appdata";
    default:
      return "install";
  }
}

bool IsKnownTargetFolder(uint32_t targetFolder) {
  switch (targetFolder) {
    case item::kFolderInstall:
    case item::kFolderWindows:
    case item::kFolderSharedSystem:
    case item::kFolderFonts:
    case item::kFolderDesktop:
    case item::kFolderMacro:
    case item::kFolderDocuments:
    case item::kFolderAppData:
      return true;
    default:
      return false;
  }
}

// Names come out in table order. The array sizes are repeated in the header, and the FlagNames
// template takes its count from them, so a new flag means changing both.
const FlagName kPartFlagNames[8] = {
    {part::kAssumeNewFiles, "assumeNewFiles"},
    {part::kFolderEditable, "folderEditable"},
    {part::kSaveFolderToRegistry, "saveFolderToRegistry"},
    {part::kSaveFolderToIni, "saveFolderToIni"},
    {part::kReuseUninstaller, "reuseUninstaller"},
    {part::kAddRemoveEntry, "addRemoveEntry"},
    {part::kFinishActionButton, "finishActionButton"},
    {part::kFinishOptionBox, "finishOptionBox"},
};
const FlagName kWizardOptionNames[3] = {
    {part::kInstallBeforeEndPage, "installBeforeEndPage"},
    {part::kSkipEndPage, "skipEndPage"},
    {part::kPageTitleInCaption, "pageTitleInCaption"},
};
const FlagName kItemFlagNames[14] = {
    {item::kCheckExisting, "checkExisting"}, {item::kVersionCheck, "versionCheck"},
    {item::kLanguageCheck, "languageCheck"}, {item::kHasFileTimes, "hasFileTimes"},
    {item::kKeepExisting, "keepExisting"},   {item::kNotLogged, "notLogged"},
    {item::kSourceItem, "sourceItem"},       {item::kFolderItem, "folderItem"},
    {item::kSharedFile, "sharedFile"},       {item::kScreenSaver, "screenSaver"},
    {item::kSelfRegister, "selfRegister"},   {item::kLaunchDocument, "launchDocument"},
    {item::kLaunchWait, "launchWait"},       {item::kLaunchAfterRestart, "launchAfterRestart"},
};
const FlagName kOsNames[7] = {
    {kOsWin95, "win95"},     {kOsWin98, "win98"}, {kOsWinMe, "winme"}, {kOsNT4, "nt4"},
    {kOsWin2000, "win2000"}, {kOsWinXP, "winxp"}, {kOsVista, "vista"},
};
const FlagName kItemFlag2Names[3] = {
    {item::kMakeReadOnly, "makeReadOnly"},
    {item::kRegisterByRegedit, "registerByRegedit"},
    {item::kRegisterTypeLib, "registerTypeLib"},
};
const FlagName kStatusBitNames[1] = {{item::kUninstallerItem, "uninstallerItem"}};

// These are not the Win32 SW_ numbers, where 2 is minimized and 3 is maximized; 0 and values above
// 2 read as normal.
const char* ShowCmdName(uint32_t v) { return v == 1 ? "minimized" : v == 2 ? "maximized" : "normal"; }

const char* FolderRootName(uint32_t root) {
  switch (root) {
    case 0:
      return "HKEY_CLASSES_ROOT";
    case 1:
      return "HKEY_CURRENT_USER";
    case 2:
      return "HKEY_LOCAL_MACHINE";
    case 3:
      return "HKEY_USERS";
    case 4:
      return "HKEY_LOCAL_MACHINE, else HKEY_CURRENT_USER";
    default:
      return "HKEY_CURRENT_USER";  // what the reader makes of any other value
  }
}

// Takes the Win32 HKEY handle values, not the small indexes of FolderRootName. An unlisted root
// keeps its number: 0x80000005 comes back as that text.
std::string RegistryRootName(uint32_t root) {
  switch (root) {
    case 0x80000000u:
      return "HKCR";
    case 0x80000001u:
      return "HKCU";
    case 0x80000002u:
      return "HKLM";
    case 0x80000003u:
      return "HKU";
    default:
      return Hex(root);
  }
}

const char* const kItemStringRoles[9][2] = {
    {"target name", "targetName"},
    {"start-menu folder", "startMenuFolder"},
    {"start-menu name", "startMenuName"},
    {"start-menu arguments", "startMenuArguments"},
    {"start-menu icon", "startMenuIcon"},
    {"desktop name", "desktopName"},
    {"desktop arguments", "desktopArguments"},
    {"desktop icon", "desktopIcon"},
    {"launch arguments", "launchArguments"},
};

// value is a copy that loses each bit once it is named; the remainder is always written to rest,
// which must not be null. With table bits 1 and 4, value 0xD gives two names and rest 0x8.
std::vector<std::string> FlagNames(uint32_t value, const FlagName* table, size_t count, uint32_t* rest) {
  std::vector<std::string> names;
  for (size_t i = 0; i < count; ++i)
    if (value & table[i].bit) {
      names.push_back(table[i].name);
      value &= ~table[i].bit;
    }
  *rest = value;
  return names;
}

}  // namespace kestrin::builder
