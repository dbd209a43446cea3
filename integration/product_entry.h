// The Add/Remove Programs entry and the remembered install folder of the current part.
#pragma once

namespace kestrin {

// Written by the uninstall log's writer between its shortcut records and the RegistryList.
void WriteAddRemoveEntry();
// The install folder under the part's registry value and INI entry, when the part asks for them.
void SaveInstallFolder();

}  // namespace kestrin
