// The finishing step of a part: deferred items, the uninstall log (or the shortcuts without one), the
// remembered folder, launch phase 1 and the move to the completion page.
#pragma once

namespace kestrin {

void FinishPart();

// The wizard's page jump: set by the pages, which sit above the engine; a silent run leaves it unset.
struct FinishHooks {
  void (*jumpToPageKind)(int kind);
};
extern FinishHooks finishHooks;

}  // namespace kestrin
