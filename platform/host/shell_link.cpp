#include "platform/host/shell_link.h"

namespace kestrin::host {

namespace {

enum LinkFlag : uint32_t {
  kHasLinkInfo = 0x2,
  kHasWorkingDir = 0x10,
  kHasArguments = 0x20,
  kHasIconLocation = 0x40,
};
constexpr uint32_t kHeaderSize = 0x4C, kLinkInfoHeaderSize = 0x1C, kVolumeIdSize = 0x11;
constexpr uint32_t kVolumeIdAndLocalBasePath = 0x1, kDriveFixed = 3;
const uint8_t kShellLinkClsid[16] = {0x01, 0x14, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00,
                                     0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46};

void Put16(std::vector<uint8_t>& b, uint32_t v) {
  b.push_back(static_cast<uint8_t>(v));
  b.push_back(static_cast<uint8_t>(v >> 8));
}
void Put32(std::vector<uint8_t>& b, uint32_t v) {
  Put16(b, v & 0xFFFF);
  Put16(b, v >> 16);
}
void PutText(std::vector<uint8_t>& b, const std::string& s) { b.insert(b.end(), s.begin(), s.end()); }
// A counted string of the string data: u16 character count, the ANSI characters, no terminator.
void PutCounted(std::vector<uint8_t>& b, const std::string& s) {
  Put16(b, static_cast<uint32_t>(s.size() > 0xFFFF ? 0xFFFF : s.size()));
  b.insert(b.end(), s.begin(), s.begin() + static_cast<long>(s.size() > 0xFFFF ? 0xFFFF : s.size()));
}

}  // namespace

std::vector<uint8_t> ShellLinkBytes(const ShellLinkFields& link) {
  const bool icon = link.iconIndex != 0 || !link.iconFile.empty();
  uint32_t flags = kHasLinkInfo;
  if (!link.workingFolder.empty()) flags |= kHasWorkingDir;
  if (!link.arguments.empty()) flags |= kHasArguments;
  if (icon) flags |= kHasIconLocation;

  std::vector<uint8_t> b;
  Put32(b, kHeaderSize);
  b.insert(b.end(), kShellLinkClsid, kShellLinkClsid + 16);
  Put32(b, flags);
  Put32(b, link.targetAttributes);
  for (int i = 0; i < 6; ++i) Put32(b, 0);  // creation, access and write times: unknown
  Put32(b, link.targetSize);
  Put32(b, static_cast<uint32_t>(link.iconIndex));
  Put32(b, link.showCommand);
  Put16(b, 0);  // no hot key
  Put16(b, 0);
  Put32(b, 0);
  Put32(b, 0);

  // Link information: a fixed volume without a label, the local base path, an empty suffix.
  const uint32_t localPathAt = kLinkInfoHeaderSize + kVolumeIdSize;
  const uint32_t suffixAt = localPathAt + static_cast<uint32_t>(link.target.size()) + 1;
  Put32(b, suffixAt + 1);
  Put32(b, kLinkInfoHeaderSize);
  Put32(b, kVolumeIdAndLocalBasePath);
  Put32(b, kLinkInfoHeaderSize);
  Put32(b, localPathAt);
  Put32(b, 0);  // no network location
  Put32(b, suffixAt);
  Put32(b, kVolumeIdSize);
  Put32(b, kDriveFixed);
  Put32(b, 0);     // serial number
  Put32(b, 0x10);  // the label follows the volume header
  b.push_back(0);
  PutText(b, link.target);
  b.push_back(0);
  b.push_back(0);

  if (flags & kHasWorkingDir) PutCounted(b, link.workingFolder);
  if (flags & kHasArguments) PutCounted(b, link.arguments);
  if (flags & kHasIconLocation) PutCounted(b, link.iconFile.empty() ? link.target : link.iconFile);
  Put32(b, 0);  // the terminal block of the extra data
  return b;
}

}  // namespace kestrin::host
