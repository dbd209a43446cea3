// AddRemoveDetails: the values of a part's Add/Remove Programs entry beyond its name and uninstaller.
// A record of its own (tag 0x1446, in the records of its part, after the PartRecord), so that a reader
// that does not know the tag passes over it and an archive without it is read as before.
//
//   u16 detailFlags  bits below
//   u16 count        texts that follow, NUL-terminated, by index below; a later index may be missing
//   texts            an empty text: the value is not written
#pragma once
#include <stdint.h>

namespace kestrin {

constexpr uint16_t kTagAddRemoveDetails = 0x1446;

namespace addremove {
enum DetailFlag : uint16_t {
  kNoModify = 0x01,         // "NoModify" = 1
  kNoRepair = 0x02,         // "NoRepair" = 1
  kQuietUninstall = 0x04,   // "QuietUninstallString" = the uninstaller, quoted, with /S
  kEstimatedSize = 0x08,    // "EstimatedSize" = KB of the part's installed items
  kInstallLocation = 0x10,  // "InstallLocation" = the install folder
};
enum DetailText : uint32_t {
  kDisplayVersion = 0,
  kPublisher = 1,
  kDisplayIcon = 2,  // path macros allowed ("#InstallDir#\app.exe,0")
  kUrlInfoAbout = 3,
  kTextCount = 4,
};
constexpr uint32_t kHeaderSize = 4;

// True when the record holds its header and count NUL-terminated texts within size.
bool ValidAddRemoveDetails(const uint8_t* record, uint32_t size);
uint16_t DetailFlags(const uint8_t* record);
// The text at index of a valid record; the empty text when the record has fewer texts.
const char* DetailTextAt(const uint8_t* record, uint32_t index);
}  // namespace addremove

}  // namespace kestrin
