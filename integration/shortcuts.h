// The part's shortcuts: with an uninstaller they are logged in its ShortcutsRecord, without one they
// are only made.
#pragma once

#include "integration/uninstall_log.h"

namespace kestrin {

// Makes the part's shortcuts and writes their entries into log (null: without entries). The log
// writer has started the record by then when an item has a shortcut name, and completes it afterwards.
void MakeShortcuts(UninstallLog* log);
// The shortcuts of a part without an uninstaller.
void MakeShortcutsWithoutLog();

}  // namespace kestrin
