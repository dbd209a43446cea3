// The install-folder checks that come before the first item of a run.
#pragma once
#include <stdint.h>

namespace kestrin {

// Results of PrepareInstallFolder; they are the InstallResult values the run takes over.
enum FolderCheck : int32_t { kFolderReady = 0, kFolderDeclined = -1, kFolderInvalid = 5 };
FolderCheck PrepareInstallFolder();  // kFolderDeclined: the user would not have it created
// Results of CheckDiskSpace; it also sets readOnlySeen and marks existing fonts as not logged.
enum SpaceCheck : int { kSpaceEnough = 0, kSpaceShort = 1 };  // unknown free space counts as enough
SpaceCheck CheckDiskSpace();

struct SpaceFigures {
  uint32_t neededMB;
  uint32_t availableMB;
};
SpaceFigures ComputeSpaceFigures();

}  // namespace kestrin
