// SetupState: the program-wide values, one instance for the whole run. Each group has one owner that
// sets it; everything else only reads.
#pragma once
#include <stdint.h>

#include "archive/layout.h"
#include "platform/platform.h"

namespace kestrin {

// Addresses of a PartRecord's texts, resolved once after loading. Kept beside the record rather than
// written into its 32-bit offset fields, so the same code runs on 64-bit hosts.
struct PartTexts {
  const char* displayName;
  const char* partName;
  const char* folderRegKey;
  const char* folderRegValue;
  const char* defaultFolder;
  const char* folderIniFile;
  const char* folderIniSection;
  const char* folderIniKey;
  const uint8_t* stringGroups[part::kGroupCount];
};

// Values of pageResult: what the wizard does after the current page.
enum PageResult : int32_t { kPageResultOpen = 0, kPageResultForward = 1, kPageResultEnd = 2, kPageResultBack = 1045 };

struct SetupState {
  // Start-up and command line.
  char archivePath[kPathCapacity];
  uint32_t moduleHash;
  int32_t screenWidth, screenHeight;
  uint32_t osClass;
  bool isNT, isNT4, isNT6;
  bool richEdit20;
  int continuePart;
  bool deleteSelf, forceRegister, launchAtEnd, acceptDataErrors, showWizard;
  bool neverAsk;                     // /Q: every question takes its unattended answer
  char folderSwitch[kPathCapacity];  // /DIR: the install folder of the run; empty for none
  char logPath[kPathCapacity];       // /LOG: the run log; empty for none
  bool silentMode, previewMode;
  int32_t restartState;
  bool installIncomplete;
  int32_t installResult;
  uint8_t* screenSaverItem;

  // Path buffers.
  char volumePath[kPathCapacity];
  char currentFolder[kPathCapacity];
  char targetPath[2 * kPathCapacity];
  char scratchPath[kPathCapacity];
  char failedPath[kPathCapacity];

  // Loaded records; each is one owned block.
  uint8_t* settings;
  uint32_t settingsSize;
  const uint8_t* pageTemplates[settings::kPageKinds];
  uint8_t* bitmapSet;
  uint32_t bitmapSetSize;
  uint8_t* backgroundImage;
  uint32_t backgroundImageSize;
  uint8_t* backgroundTitle;
  uint32_t backgroundTitleSize;
  uint8_t* titleStyle;
  uint32_t titleStyleSize;
  uint8_t* uninstallerImage;
  uint32_t uninstallerImageSize;
  uint8_t* partRecords[kMaxParts];
  uint32_t partRecordSizes[kMaxParts];
  PartTexts partTexts[kMaxParts];
  uint8_t* itemLists[kMaxParts];
  uint32_t itemListSizes[kMaxParts];
  uint8_t* registryLists[kMaxParts];
  uint32_t registryListSizes[kMaxParts];
  uint8_t* addRemoveDetails[kMaxParts];  // AddRemoveDetails (archive/add_remove.h); null when absent
  uint32_t addRemoveDetailsSizes[kMaxParts];
  char partFolders[kMaxParts][kPathCapacity];
  int partCount;
  uint16_t previewPage, startPart;
  uint32_t firstVolumeStart, payloadDataStart;
  uint32_t volumeSize, volumeRemaining, volumeBase;
  File payloadSource;
  int32_t pumpCountdown;
  uint8_t* markerBuffer;
  uint32_t decompressDetail;
  uint32_t runOptions;         // the run-options record's bits (0 without one)
  uint32_t loadedRecordBytes;  // unpacked sizes of the records read so far, against their cap
  bool escapingNames;          // an item name reaches outside its folder: the archive is invalid data
  bool archiveLoaded;

  // Current part (set only by SelectPart).
  int currentPart;
  const uint8_t* currentPartRecord;
  const PartTexts* currentPartTexts;
  uint8_t* currentItems;
  uint32_t currentItemCount;

  // Install run (owned by the install engine).
  uint8_t* itemCursor;
  int32_t itemIndex;
  bool runActive;
  bool folderChecked;
  int32_t pageResult;  // PageResult
  char tempPath[kPathCapacity];
  int volumeNumber;
  bool readOnlySeen;
  char uninstallerPath[kPathCapacity];
  char uninstallerFolder[kPathCapacity];

  // Windows that own message boxes, once they exist.
  Window wizardFrame;
  Window backgroundWindow;
};

extern SetupState state;

// Back to the values of a fresh start (tests and the inspector start every run from here).
void ResetSetupState();

// Operating-system class bits.
enum OsClass : uint32_t {
  kOsWin95 = 0x2000,
  kOsWin98 = 0x4000,
  kOsWinMe = 0x8000,
  kOsNT4 = 0x10000,
  kOsWin2000 = 0x20000,
  kOsWinXP = 0x40000,
  kOsVista = 0x80000,
};

}  // namespace kestrin
