#include "engine/finish.h"

#include "archive/state.h"
#include "archive/text_ids.h"
#include "engine/engine.h"
#include "integration/launch.h"
#include "integration/product_entry.h"
#include "integration/rollback.h"
#include "integration/run_log.h"
#include "integration/shortcuts.h"
#include "integration/uninstall_log.h"
#include "platform/platform.h"

namespace kestrin {

FinishHooks finishHooks;

namespace {

constexpr uint16_t kNoPreviewPage = 0xFFFF;

}  // namespace

void FinishPart() {
  SettleWrites();
  if (state.installResult == kResultOk && state.runActive)
    ApplyDeferredItems();
  else
    RemoveDeferredTemps();
  // Closed here, not through CloseInstallSource: that would go over the deferred items a second time
  // and clear runActive, which stays set until the last step.
  if (IsValidFile(state.payloadSource)) CloseFile(state.payloadSource);
  state.payloadSource = KESTRIN_INVALID_FILE;
  // With rollback the moves for the next start wait until here; one the system refuses fails the run.
  const char* refused = nullptr;
  if (state.installResult == kResultOk && !CommitDelayedMoves(ReplaceAtRestart, &refused)) {
    state.installResult = kResultDenied;
    SetErrorName(refused);
  }
  if (state.installResult == kResultOk) {
    // The log writer makes the shortcuts and the Add/Remove Programs entry itself.
    if (state.uninstallerPath[0]) {
      WriteUninstallLog();
      LogLine("uninstall log written: ", state.uninstallerPath);
    } else {
      MakeShortcutsWithoutLog();
    }
    if (!state.previewMode) {
      SaveInstallFolder();
      RunLaunchPhase(kLaunchPhaseInstalled, kLaunchAllKinds, kLaunchNormalRun);
    }
    CommitRollback();  // what the run replaced goes for good
  } else {
    RollBackRun();
  }
  if (state.previewPage == kNoPreviewPage && finishHooks.jumpToPageKind) finishHooks.jumpToPageKind(kPageCompletion);
  state.runActive = false;
}

}  // namespace kestrin
