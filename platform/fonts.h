// Font resources of the session.
#pragma once

namespace kestrin {

// RemoveFontResourceA.
bool RemoveFontFile(const char* path);
// WM_FONTCHANGE to every top-level window, with a time limit for windows that do not answer.
void BroadcastFontChange();

}  // namespace kestrin
