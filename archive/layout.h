// Record tags and field offsets of the setup archive. Records stay in memory exactly as decompressed;
// these are the only places that know where a field lies.
#pragma once
#include <stdint.h>

#include "archive/bytes.h"
#include "archive/log_layout.h"

namespace kestrin {

constexpr uint32_t kMarkerSearchStart = 1012;    // first byte read by the marker search
constexpr uint32_t kMarkerFirstPosition = 1020;  // lowest offset at which a marker is accepted
constexpr uint32_t kMarkerSearchSpan = 198988;   // bytes read: the search ends at offset 200,000
constexpr uint32_t kMarkerSize = 6;
constexpr int kMaxParts = 16;
constexpr uint32_t kPathCapacity = 260;

enum RecordTag : uint16_t {
  kTagSetupSettings = 0x1435,
  kTagBitmapSet = 0x1436,
  kTagBackgroundImage = 0x1437,
  kTagBackgroundTitle = 0x1438,
  kTagItemList = 0x143A,
  kTagPreviewRecord = 0x143B,
  kTagTitleStyle = 0x143D,
  kTagPartRecord = 0x143E,
  kTagUninstallerImage = 0x143F,
  kTagScreenVariantTable = 0x1444,
  kTagRegistryList = 0x1445,
  kTagRunOptions = 0x1447,  // u32 option bits; a reader that does not know the tag passes it over
  kTagPayloadArea = 0x7F7F,
};
// Bits of the run-options record. Without the record every bit is clear and a run behaves as before.
namespace runopt {
constexpr uint32_t kRollbackOnFailure = 0x1;  // a failed or cancelled run undoes what it changed
}
constexpr uint16_t kRecordCompressed = 0x0001;
enum CompressionMethod : uint8_t { kMethodZlib = 1, kMethodBzip2 = 2 };

// The most bytes a stream of streamBytes bytes can unpack to, so a record's declared size can be refused
// before it is allocated. Deflate codes a 258-byte match in 2 bits at best: 1032 bytes per byte. bzip2
// unpacks at most 46,620,000 bytes per block (a block holds 899,981 bytes after the first run-length
// stage, whose decoder makes a run of up to 4 + 255 = 259 equal bytes of 5), and a block takes at least
// 173 bits (105 of header, CRC and origin, 32 of symbol map, 18 of group and selector counts, one
// selector, two coding tables of three symbols, one end symbol), behind the stream's 32-bit header and
// before its 80-bit end.
inline uint64_t MaxUnpackedSize(uint8_t method, uint32_t streamBytes) {
  if (method == kMethodZlib) return uint64_t{streamBytes} * 1032;
  if (method == kMethodBzip2) {
    uint64_t bits = uint64_t{streamBytes} * 8;
    return bits < 112 ? 0 : (bits - 112) / 173 * 46620000ull;
  }
  return 0;
}

constexpr uint32_t kRecordHeaderSize = 8;
// Record header fields; a compressed record's payload starts with unpackedSize and the method byte.
namespace record {
constexpr uint32_t kTag = 0, kFlags = 2, kPayloadLength = 4;
constexpr uint32_t kUnpackedSize = 0, kMethod = 4, kStream = 5;
}  // namespace record
struct RecordHeader {
  uint16_t tag;
  uint16_t recordFlags;
  uint32_t payloadLength;
};
inline RecordHeader ParseRecordHeader(const uint8_t* p) {
  return {le16(p + record::kTag), le16(p + record::kFlags), le32(p + record::kPayloadLength)};
}

// SetupSettings envelope.
namespace settings {
constexpr uint32_t kWindowFlags = 0, kBackgroundColor = 4, kGradientEndColor = 8, kWizardWidth = 12, kWizardHeight = 16,
                   kFrameFlags = 20, kWizardFont = 24, kButtonBarColor = 84, kButtonBarHeight = 88, kButtonCount = 92,
                   kButtonTemplatesOffset = 96, kReserved = 100, kPageTemplates = 126, kTemplateData = 166;
constexpr uint32_t kLogFontSize = 60, kReservedSize = 26, kPageKinds = 10;
constexpr uint32_t kWizardCharSet = kWizardFont + 23;  // lfCharSet: the archive's code page
constexpr uint32_t kSilentInstall = 0x4000, kRestartPromptWhenSilent = 0x8000;
constexpr uint32_t kThemedControls = 0x2;
inline uint32_t windowFlags(const uint8_t* r) { return le32(r + kWindowFlags); }
inline uint32_t frameFlags(const uint8_t* r) { return le32(r + kFrameFlags); }
inline uint32_t pageTemplateOffset(const uint8_t* r, uint32_t kind) { return le32(r + kPageTemplates + 4 * kind); }
}  // namespace settings

// PartRecord.
namespace part {
constexpr uint32_t kPartFlags = 0, kWizardOptions = 2, kDisplayName = 6, kPartName = 14, kFolderRegRoot = 18,
                   kFolderRegKey = 22, kFolderRegValue = 26, kDefaultFolder = 30, kFolderIniFile = 38,
                   kFolderIniSection = 42, kFolderIniKey = 46, kPageSequence = 50, kStringGroups = 62, kReserved = 102,
                   kTexts = 110;
constexpr uint32_t kPageSequenceSize = 12, kGroupCount = 10;
// The text offsets that loading turns into addresses, in this order.
constexpr uint32_t kTextFields[8] = {kDisplayName,   kPartName,      kFolderRegKey,     kFolderRegValue,
                                     kDefaultFolder, kFolderIniFile, kFolderIniSection, kFolderIniKey};
enum PartFlag : uint16_t {
  kAssumeNewFiles = 0x01,
  kFolderEditable = 0x02,
  kSaveFolderToRegistry = 0x04,
  kSaveFolderToIni = 0x08,
  kReuseUninstaller = 0x10,
  kAddRemoveEntry = 0x20,
  kFinishActionButton = 0x40,
  kFinishOptionBox = 0x80,
};
enum WizardOption : uint32_t {
  kInstallBeforeEndPage = 0x20,
  kSkipEndPage = 0x40,
  kPageTitleInCaption = 0x20000000,
};
inline uint16_t partFlags(const uint8_t* r) { return le16(r + kPartFlags); }
inline uint32_t wizardOptions(const uint8_t* r) { return le32(r + kWizardOptions); }
inline uint32_t folderRegRoot(const uint8_t* r) { return le32(r + kFolderRegRoot); }
inline const uint8_t* pageSequence(const uint8_t* r) { return r + kPageSequence; }
}  // namespace part

// ItemRecord.
namespace item {
constexpr uint32_t kRecordSize = 0, kItemStatus = 2, kIconIndex = 4, kPayloadOffset = 6, kPayloadLength = 10,
                   kPendingTempName = 14, kFileSize = 18, kFileChecksum = 22, kItemFlags = 26, kItemFlags2 = 30,
                   kTargetFolder = 34, kFixedSize = 38;
constexpr uint32_t kVersionBlockSize = 20, kFileTimesSize = 24;
// Inside the version block.
constexpr uint32_t kFileVersionMS = 0, kFileVersionLS = 4, kLanguageId = 16;

enum ItemStatus : uint16_t {
  kUninstallerItem = 0x0002,  // input bit in the archive
  kStatusUpdated = 23,
  kStatusInstalled = 25,
  kStatusFailed = 27,
  kStatusAtRestart = 500,
  kStatusUnchanged = 501,
  kStatusDeferred = 502,
};
enum ItemFlag : uint32_t {
  kCheckExisting = 0x1,
  kVersionCheck = 0x2,
  kLanguageCheck = 0x4,
  kHasFileTimes = 0x8,
  kKeepExisting = 0x40,
  kNotLogged = 0x80,
  kSourceItem = 0x100,
  kFolderItem = 0x200,
  kSharedFile = 0x400,
  kScreenSaver = 0x800,
  kSelfRegister = 0x1000,
  kOsMask = 0x000FE000,
  kLaunchPhase = 0x07000000,
  kLaunchDocument = 0x08000000,
  kLaunchWait = 0x10000000,
  kLaunchAfterRestart = 0x80000000,
};
enum ItemFlag2 : uint32_t {
  kStartMenuShowCmd = 0x3,
  kDesktopShowCmd = 0xC,
  kMakeReadOnly = 0x1000,
  kRegisterByRegedit = 0x2000,
  kRegisterTypeLib = 0x4000,
};
enum TargetFolder : uint32_t {
  kFolderInstall = 0,
  kFolderWindows = 1,
  kFolderSharedSystem = 2,
  kFolderFonts = 3,
  kFolderDesktop = 5,
  kFolderMacro = 8,
  kFolderDocuments = 9,
  kFolderAppData = 10,
};

inline uint16_t recordSize(const uint8_t* r) { return le16(r + kRecordSize); }
inline uint16_t itemStatus(const uint8_t* r) { return le16(r + kItemStatus); }
inline uint16_t iconIndex(const uint8_t* r) { return le16(r + kIconIndex); }
inline uint32_t payloadOffset(const uint8_t* r) { return le32(r + kPayloadOffset); }
inline uint32_t payloadLength(const uint8_t* r) { return le32(r + kPayloadLength); }
inline uint32_t fileSize(const uint8_t* r) { return le32(r + kFileSize); }
inline uint32_t fileChecksum(const uint8_t* r) { return le32(r + kFileChecksum); }
inline uint32_t itemFlags(const uint8_t* r) { return le32(r + kItemFlags); }
inline uint32_t itemFlags2(const uint8_t* r) { return le32(r + kItemFlags2); }
inline uint32_t targetFolder(const uint8_t* r) { return le32(r + kTargetFolder); }
inline bool hasVersionBlock(uint32_t flags) { return (flags & (kVersionCheck | kLanguageCheck)) != 0; }
inline bool hasFileTimes(uint32_t flags) { return (flags & kHasFileTimes) != 0; }
// Version block at 38 when present; file times at 38 or 58; strings behind both.
inline const uint8_t* versionBlock(const uint8_t* r) {
  return hasVersionBlock(itemFlags(r)) ? r + kFixedSize : nullptr;
}
inline const uint8_t* fileTimes(const uint8_t* r) {
  uint32_t f = itemFlags(r);
  if (!hasFileTimes(f)) return nullptr;
  return r + kFixedSize + (hasVersionBlock(f) ? kVersionBlockSize : 0);
}
inline uint32_t stringBase(uint32_t flags) {
  return kFixedSize + (hasVersionBlock(flags) ? kVersionBlockSize : 0) + (hasFileTimes(flags) ? kFileTimesSize : 0);
}
inline uint32_t stringCount(uint32_t target) { return target == kFolderMacro ? 10 : 9; }
}  // namespace item

// The key under which every product has its Add/Remove Programs entry (HKLM or HKCU).
inline constexpr char kUninstallKey[] = "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\";

}  // namespace kestrin
