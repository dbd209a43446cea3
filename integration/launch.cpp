#include "integration/launch.h"

namespace kestrin {

// Not built yet: the walk over the part's launch items of the phase, starting or opening each.
void RunLaunchPhase(uint32_t, int, int) {}

// Not built yet: the program start with the item's arguments, working folder and wait rule.
bool RunProgram(const uint8_t*) { return false; }

// Not built yet: opening the document through its file association.
bool OpenDocument(const uint8_t*) { return false; }

// Not built yet: the system's installation of the screen saver at the item's target path.
void InstallScreenSaver(uint8_t*) {}

}  // namespace kestrin
