/*
 * Defines the shared state and its reset to start values.
 */
#include "archive/state.h"

#include <string.h>

namespace kestrin {

SetupState state;

void ResetSetupState() {
  memset(&state, 0, sizeof state);
  state.launchAtEnd = true;
  // Makes the first SelectPart save no folder.
  state.currentPart = -1;
  state.previewPage = 0xFFFF;
  state.payloadSource = KESTRIN_INVALID_FILE;
  state.osClass = kOsWin95;
}

}  // namespace kestrin
