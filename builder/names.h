// The names the inspectors (info, list, verify, extract) give to archive values: record tags, methods,
// page kinds, target folders, flag bits, registry roots. One table each, so every command says the same.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

namespace kestrin::builder {

// A name from an archive as text for a terminal: control characters (C0, DEL, and the C1 controls that
// undefined code-page bytes turn into) written as \xNN or \u00NN, so no name can send terminal escapes.
std::string Printable(const std::string& utf8);

// "1 part", "2 parts": a count with its noun in the number it needs ("file" -> "files").
std::string Count(uint64_t n, const std::string& noun);

// "0x0000ABCD" (digits hexadecimal digits).
std::string Hex(uint32_t v, int digits = 8);

const char* TagName(uint16_t tag);
// "zlib", "bzip2", "unknown" for another byte; "unreadable" for a negative value (the byte could not be read).
const char* MethodName(int method);
std::string PageKindName(uint32_t kind);
// Short name of an item's targetFolder: install, windows, system, fonts, desktop, macro, documents, appdata
// (install for a value the format does not define).
const char* TargetFolderKind(uint32_t targetFolder);
bool IsKnownTargetFolder(uint32_t targetFolder);
const char* ShowCmdName(uint32_t v);
const char* FolderRootName(uint32_t root);
std::string RegistryRootName(uint32_t root);

struct FlagName {
  uint32_t bit;
  const char* name;
};
extern const FlagName kPartFlagNames[8];
extern const FlagName kWizardOptionNames[3];
extern const FlagName kItemFlagNames[14];
extern const FlagName kOsNames[7];
extern const FlagName kItemFlag2Names[3];
extern const FlagName kStatusBitNames[1];

// Names of the set bits found in the table; the bits it does not name are left in rest.
std::vector<std::string> FlagNames(uint32_t value, const FlagName* table, size_t count, uint32_t* rest);
template <size_t N>
std::vector<std::string> FlagNames(uint32_t value, const FlagName (&table)[N], uint32_t* rest) {
  return FlagNames(value, table, N, rest);
}

// The roles of an item's strings 0 to 8: for people and for JSON keys.
extern const char* const kItemStringRoles[9][2];

}  // namespace kestrin::builder
