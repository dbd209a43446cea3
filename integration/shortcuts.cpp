#include "integration/shortcuts.h"

namespace kestrin {

// Not built yet: the shell links of the items with a start-menu or desktop name, logged as made.
void MakeShortcuts(UninstallLog*) {}

// Not built yet: the same shell links for a part that installs no uninstaller.
void MakeShortcutsWithoutLog() {}

}  // namespace kestrin
