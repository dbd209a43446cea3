/*
 * Reads registry roots and key paths from project tables, and stops at the first missing root or
 * malformed path.
 */
#include "builder/project_parse.h"

namespace kestrin::builder::project_parse {

uint32_t RegistryRootHandle(const Table& t, const std::string& k) {
  std::optional<size_t> c = t.Choice(
      k, {"HKCR", "HKCU", "HKLM", "HKU", "HKEY_CLASSES_ROOT", "HKEY_CURRENT_USER", "HKEY_LOCAL_MACHINE", "HKEY_USERS"});
  if (!c) t.ctx().Fail(t.line(), t.Key(k) + " is missing (HKCR, HKCU, HKLM or HKU)");
  // The long names repeat the order of the short ones, so the remainder joins them: HKLM is 2,
  // HKEY_LOCAL_MACHINE is 6, and both give 0x80000002.
  return 0x80000000u + static_cast<uint32_t>(*c % 4);
}

std::string RegistryKeyPath(const Table& t, const std::string& k) {
  std::optional<std::string> s = t.Ansi(k);
  if (!s || s->empty()) t.ctx().Fail(t.line(), t.Key(k) + " is missing: the key path below the root");
  // A leading, trailing or doubled backslash would mean an empty key name within the path.
  if ((*s)[0] == '\\' || s->back() == '\\' || s->find("\\\\") != std::string::npos)
    t.ctx().Fail(t.LineOfKey(k), t.Key(k) + " '" + *s + "' is not a registry key path");
  return *s;
}

void ParseRegistryKeys(const Table& t, PartSpec& part) {
  for (const Table& rt : t.Tables("registry_keys")) {
    rt.Allow({"root", "path"});
    part.registryKeys.push_back({RegistryRootHandle(rt, "root"), RegistryKeyPath(rt, "path")});
  }
}

}  // namespace kestrin::builder::project_parse
