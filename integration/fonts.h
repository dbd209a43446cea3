// Fonts installed into the system's font folder.
#pragma once

namespace kestrin {

// Adds the font at path to the system and writes its "Fonts" value.
void InstallFont(const char* path);
// Unloads the font at path and drops its "Fonts" value, before the file is replaced.
void RemoveInstalledFont(const char* path);

}  // namespace kestrin
