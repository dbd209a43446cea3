// The finishing step of a part: deferred items, the uninstall log, the remembered folder, the
// Add/Remove Programs entry, launch phase 1 and the move to the completion page.
#pragma once
#include <stdint.h>

namespace kestrin {

void FinishPart();
void WriteAddRemoveEntry();
void SaveInstallFolder();

// Seams filled by later stages: the uninstall log (it calls WriteAddRemoveEntry itself), shortcuts
// without a log, launch items, the wizard's page jump.
struct FinishHooks {
  void (*writeUninstallLog)();
  void (*makeShortcutsWithoutLog)();
  void (*runLaunchPhase)(uint32_t phase, int kindFilter, int normalRun);
  void (*jumpToPageKind)(int kind);
};
extern FinishHooks finishHooks;

}  // namespace kestrin
