// Fonts installed into the system's font folder: the font table of the session and the registry's font
// list, whose value is named from the font's own naming table.
#pragma once

namespace kestrin {

// Adds the font at path to the font table, writes its "Fonts" value (when the font has a name) and
// tells every window.
void InstallFont(const char* path);
// Takes the font at path out of the font table and drops its "Fonts" value, before the file is replaced.
void RemoveInstalledFont(const char* path);

}  // namespace kestrin
