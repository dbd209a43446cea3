// Run control: start-up, command line and the run flow of the setup program.
#pragma once
#include <stdint.h>

#include "platform/platform.h"

namespace kestrin {

// Sets the switch values of SetupState from the command line.
void ParseCommandLine(const char* text);
// Reads the value of /S into destination; returns the position after the value.
const char* ReadSwitchValue(const char* position, char* destination, uint32_t capacity);
// The class bit and the isNT, isNT4 and isNT6 flags of SetupState, from the running system.
void ClassifyOperatingSystem();
uint32_t OsClassOf(bool versionKnown, const OsVersion& v, bool* isNT, bool* isNT4, bool* isNT6);
// Hash of the program's path: rotate left by one and add each byte.
uint32_t PathHash(const char* path);

}  // namespace kestrin
