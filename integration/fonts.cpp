#include "integration/fonts.h"

namespace kestrin {

// Not built yet: adding the font resource, its "Fonts" value and the broadcast of the change.
void InstallFont(const char*) {}

// Not built yet: removing the font resource and its "Fonts" value.
void RemoveInstalledFont(const char*) {}

}  // namespace kestrin
