// Font resources of the session.
#pragma once

namespace kestrin {

// AddFontResourceA.
bool AddFontFile(const char* path);
// RemoveFontResourceA.
bool RemoveFontFile(const char* path);
// WM_FONTCHANGE to every top-level window, with a time limit for windows that do not answer.
void BroadcastFontChange();

}  // namespace kestrin
