// kestrin info: walks the record stream of a setup file record by record (so a fault can be named by
// its offset), then loads the archive with the setup program's own reader and shows what it holds.
#include "builder/codepage.h"
#include "builder/info.h"

#include <array>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "archive/archive.h"
#include "archive/items.h"
#include "archive/layout.h"
#include "archive/records.h"
#include "archive/state.h"
#include "builder/commands.h"
#include "builder/json.h"
#include "engine/messages.h"
#include "platform/host/host.h"

namespace kestrin::builder {

namespace {

// ---- Formatting helpers ------------------------------------------------------------------------

__attribute__((format(printf, 1, 2))) std::string Format(const char* format, ...) {
  char buffer[512];
  va_list args;
  va_start(args, format);
  int n = std::vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  if (n < 0) return "";
  return std::string(buffer, static_cast<size_t>(n) < sizeof buffer ? static_cast<size_t>(n) : sizeof buffer - 1);
}

std::string Hex(uint32_t v, int digits = 8) { return Format("0x%0*X", digits, v); }

std::optional<std::string> OptionalText(const char* s) {
  if (!s) return std::nullopt;
  return AnsiToUtf8(s);
}

// A text for a person: quoted, with line breaks and other control characters escaped.
std::string Quote(const std::string& s) {
  std::string out = "\"";
  for (char ch : s) {
    unsigned char c = static_cast<unsigned char>(ch);
    if (c == '\n')
      out += "\\n";
    else if (c == '\r')
      out += "\\r";
    else if (c == '\t')
      out += "\\t";
    else if (c == '"')
      out += "\\\"";
    else if (c < 0x20 || c == 0x7F)
      out += Format("\\x%02X", c);
    else
      out += ch;
  }
  return out + "\"";
}
std::string Quote(const std::optional<std::string>& s) { return s ? Quote(*s) : "(none)"; }

// FILETIME (100 ns since 1601-01-01 UTC) as ISO-8601; the fraction appears only when it is not zero.
std::string FileTimeToIso(uint64_t ft) {
  int64_t seconds = static_cast<int64_t>(ft / 10000000) - 11644473600LL;
  uint32_t fraction = static_cast<uint32_t>(ft % 10000000);
  int64_t days = seconds / 86400, rest = seconds % 86400;
  if (rest < 0) {
    rest += 86400;
    --days;
  }
  // Civil date from days since 1970-01-01 (proleptic Gregorian calendar).
  int64_t z = days + 719468;
  int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  int64_t doe = z - era * 146097;
  int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  int64_t mp = (5 * doy + 2) / 153;
  int64_t day = doy - (153 * mp + 2) / 5 + 1;
  int64_t month = mp < 10 ? mp + 3 : mp - 9;
  int64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);
  std::string s =
      Format("%04lld-%02lld-%02lldT%02lld:%02lld:%02lld", static_cast<long long>(year), static_cast<long long>(month),
             static_cast<long long>(day), static_cast<long long>(rest / 3600), static_cast<long long>(rest / 60 % 60),
             static_cast<long long>(rest % 60));
  if (fraction) s += Format(".%07u", fraction);
  return s + "Z";
}

struct FlagName {
  uint32_t bit;
  const char* name;
};

// Names of the set bits found in the table; the bits it does not name are left in rest.
std::vector<std::string> FlagNames(uint32_t value, const FlagName* table, size_t count, uint32_t* rest) {
  std::vector<std::string> names;
  for (size_t i = 0; i < count; ++i)
    if (value & table[i].bit) {
      names.push_back(table[i].name);
      value &= ~table[i].bit;
    }
  *rest = value;
  return names;
}
template <size_t N>
std::vector<std::string> FlagNames(uint32_t value, const FlagName (&table)[N], uint32_t* rest) {
  return FlagNames(value, table, N, rest);
}

std::string Join(const std::vector<std::string>& v, const char* separator = " ") {
  std::string out;
  for (size_t i = 0; i < v.size(); ++i) out += (i ? separator : "") + v[i];
  return out;
}

// "0x0022: folderEditable addRemoveEntry", with the unnamed bits last.
std::string FlagsText(uint32_t value, int digits, const std::vector<std::string>& names, uint32_t rest) {
  std::string s = Hex(value, digits);
  std::vector<std::string> all = names;
  if (rest) all.push_back("other " + Hex(rest, digits));
  if (!all.empty()) s += ": " + Join(all);
  return s;
}

// ---- Names of archive values -------------------------------------------------------------------

const char* TagName(uint16_t tag) {
  switch (tag) {
    case kTagSetupSettings:
      return "SetupSettings";
    case kTagBitmapSet:
      return "BitmapSet";
    case kTagBackgroundImage:
      return "BackgroundImage";
    case kTagBackgroundTitle:
      return "BackgroundTitle";
    case kTagItemList:
      return "ItemList";
    case kTagPreviewRecord:
      return "PreviewRecord";
    case kTagTitleStyle:
      return "TitleStyle";
    case kTagPartRecord:
      return "PartRecord";
    case kTagUninstallerImage:
      return "UninstallerImage";
    case kTagScreenVariantTable:
      return "ScreenVariantTable";
    case kTagRegistryList:
      return "RegistryList";
    case kTagPayloadArea:
      return "payload area";
    default:
      return "unknown";
  }
}

std::string MethodName(int method) {
  if (method == kMethodZlib) return "zlib";
  if (method == kMethodBzip2) return "bzip2";
  return "unknown";
}

std::string PageKindName(uint32_t kind) {
  static const char* names[] = {"welcome",      "information", "agreement", "directory",
                                "confirmation", "progress",    "completion"};
  return kind < 7 ? names[kind] : Format("kind %u", kind);
}

const FlagName kPartFlagNames[] = {
    {part::kAssumeNewFiles, "assumeNewFiles"},
    {part::kFolderEditable, "folderEditable"},
    {part::kSaveFolderToRegistry, "saveFolderToRegistry"},
    {part::kSaveFolderToIni, "saveFolderToIni"},
    {part::kReuseUninstaller, "reuseUninstaller"},
    {part::kAddRemoveEntry, "addRemoveEntry"},
    {part::kFinishActionButton, "finishActionButton"},
    {part::kFinishOptionBox, "finishOptionBox"},
};
const FlagName kWizardOptionNames[] = {
    {part::kInstallBeforeEndPage, "installBeforeEndPage"},
    {part::kSkipEndPage, "skipEndPage"},
    {part::kPageTitleInCaption, "pageTitleInCaption"},
};
const FlagName kItemFlagNames[] = {
    {item::kCheckExisting, "checkExisting"}, {item::kVersionCheck, "versionCheck"},
    {item::kLanguageCheck, "languageCheck"}, {item::kHasFileTimes, "hasFileTimes"},
    {item::kKeepExisting, "keepExisting"},   {item::kNotLogged, "notLogged"},
    {item::kSourceItem, "sourceItem"},       {item::kFolderItem, "folderItem"},
    {item::kSharedFile, "sharedFile"},       {item::kScreenSaver, "screenSaver"},
    {item::kSelfRegister, "selfRegister"},   {item::kLaunchDocument, "launchDocument"},
    {item::kLaunchWait, "launchWait"},       {item::kLaunchAfterRestart, "launchAfterRestart"},
};
const FlagName kOsNames[] = {
    {kOsWin95, "win95"},     {kOsWin98, "win98"}, {kOsWinMe, "winme"}, {kOsNT4, "nt4"},
    {kOsWin2000, "win2000"}, {kOsWinXP, "winxp"}, {kOsVista, "vista"},
};
const FlagName kItemFlag2Names[] = {
    {item::kMakeReadOnly, "makeReadOnly"},
    {item::kRegisterByRegedit, "registerByRegedit"},
    {item::kRegisterTypeLib, "registerTypeLib"},
};
const FlagName kStatusBitNames[] = {{item::kUninstallerItem, "uninstallerItem"}};

const char* ShowCmdName(uint32_t v) { return v == 1 ? "minimized" : v == 2 ? "maximized" : "normal"; }

const char* FolderRootName(uint32_t root) {
  switch (root) {
    case 0:
      return "HKEY_CLASSES_ROOT";
    case 1:
      return "HKEY_CURRENT_USER";
    case 2:
      return "HKEY_LOCAL_MACHINE";
    case 3:
      return "HKEY_USERS";
    case 4:
      return "HKEY_LOCAL_MACHINE, else HKEY_CURRENT_USER";
    default:
      return "HKEY_CURRENT_USER";  // what the reader makes of any other value
  }
}

std::string RegistryRootName(uint32_t root) {
  switch (root) {
    case 0x80000000u:
      return "HKCR";
    case 0x80000001u:
      return "HKCU";
    case 0x80000002u:
      return "HKLM";
    case 0x80000003u:
      return "HKU";
    default:
      return Hex(root);
  }
}

const char* const kItemStringRoles[9][2] = {
    {"target name", "targetName"},
    {"start-menu folder", "startMenuFolder"},
    {"start-menu name", "startMenuName"},
    {"start-menu arguments", "startMenuArguments"},
    {"start-menu icon", "startMenuIcon"},
    {"desktop name", "desktopName"},
    {"desktop arguments", "desktopArguments"},
    {"desktop icon", "desktopIcon"},
    {"launch arguments", "launchArguments"},
};

// ---- What the report holds ---------------------------------------------------------------------

struct RecordInfo {
  enum class Status { Read, Empty, Direct, Failed, CutOff, End };
  uint32_t offset = 0;
  RecordHeader header{};
  Status status = Status::Read;
  bool compressed() const { return (header.recordFlags & kRecordCompressed) != 0; }
  std::optional<uint32_t> unpackedSize;
  int method = -1;  // the method byte of a compressed record, -1 when it could not be read
  int result = 0;   // ReadRecord's result
  uint32_t decompressDetail = 0;
};

struct SettingsInfo {
  uint32_t offset;
  uint32_t windowFlags, frameFlags;
  int32_t wizardWidth, wizardHeight;
  std::string fontFace;
  int32_t fontHeight, fontWeight;
  std::vector<uint32_t> templateKinds;
};

struct PreviewInfo {
  uint16_t previewPage, startPart;
};

struct PayloadInfo {
  uint32_t offset;          // the 0x7F7F header
  uint32_t dataOffset;      // the first payload byte, behind volumeSize
  uint32_t declaredLength;  // the header's payloadLength, not used by the reader
  uint32_t volumeSize;
  bool complete;
  uint64_t bytesAfter;  // when complete
  uint64_t bytesHeld;   // payload bytes the file holds
};

struct RegistryEntry {
  uint32_t offset;
  RecordHeader header;
  std::vector<uint32_t> options;
  std::vector<std::pair<uint32_t, std::string>> keys;
  bool decoded = false;
};

struct RegistryInfo {
  uint32_t size;
  std::vector<RegistryEntry> entries;
  std::string problem;
};

struct ItemInfo {
  uint32_t index, recordSize;
  uint16_t status, iconIndex;
  uint32_t payloadOffset, payloadLength, fileSize, checksum, flags, flags2, targetFolder;
  std::optional<std::array<uint32_t, 3>> version;  // MS, LS, languageId
  std::optional<std::array<uint64_t, 3>> times;    // creation, last access, last write
  std::vector<std::string> strings;                // 9, or 10 for targetFolder 8
};

struct PartInfo {
  int index;
  uint16_t flags;
  uint32_t wizardOptions, regRoot;
  std::optional<std::string> displayName, partName, regKey, regValue, defaultFolder, iniFile, iniSection, iniKey;
  std::string folder;
  std::vector<uint32_t> pages;
  std::vector<std::pair<int, std::vector<std::string>>> groups;
  std::optional<RegistryInfo> registry;
  bool hasItemList;
  std::vector<ItemInfo> items;
};

struct Report {
  std::string file;
  bool opened = false;
  uint64_t size = 0;
  std::optional<uint32_t> markerOffset;
  std::vector<RecordInfo> records;
  std::optional<SettingsInfo> settings;
  std::optional<PreviewInfo> preview;
  std::vector<std::vector<std::pair<int32_t, int32_t>>> screenTables;
  std::optional<PayloadInfo> payload;
  int startPart = 0;
  std::vector<PartInfo> parts;
  std::string error;  // empty when the file is whole and readable
};

// ---- Decoders over checked blocks ---------------------------------------------------------------

std::string DescribeItemListFault(const uint8_t* list, uint32_t size) {
  if (size < 4) return Format("it is %u bytes, too short for its itemCount", size);
  uint32_t count = le32(list), pos = 4;
  for (uint32_t i = 0; i < count; ++i) {
    if (size - pos < item::kFixedSize)
      return Format(
          "item %u at list offset %u: %u bytes are left, fewer than a record's fixed part of %u "
          "(itemCount %u)",
          i, pos, size - pos, item::kFixedSize, count);
    const uint8_t* r = list + pos;
    uint32_t recordSize = item::recordSize(r);
    if (recordSize > size - pos)
      return Format("item %u at list offset %u: its recordSize %u runs past the end of the list (%u bytes)", i, pos,
                    recordSize, size);
    uint32_t at = item::stringBase(item::itemFlags(r));
    for (uint32_t s = 0; s < item::stringCount(item::targetFolder(r)); ++s) {
      while (at < recordSize && r[at] != 0) ++at;
      if (at >= recordSize)
        return Format("item %u at list offset %u: string %u does not end inside its recordSize of %u", i, pos, s,
                      recordSize);
      ++at;
    }
    pos += recordSize;
  }
  if (pos != size) return Format("%u bytes follow the last of its %u items", size - pos, count);
  return "its records do not hold together";
}

std::string DescribePartFault(const uint8_t* r, uint32_t size) {
  static const char* fields[8] = {"displayName",   "partName",      "folderRegKey",     "folderRegValue",
                                  "defaultFolder", "folderIniFile", "folderIniSection", "folderIniKey"};
  if (size < part::kReserved)
    return Format("it is %u bytes, shorter than its fixed fields (%u bytes)", size, part::kReserved);
  for (int i = 0; i < 8; ++i) {
    uint32_t offset = le32(r + part::kTextFields[i]);
    if (offset && (offset >= size || !std::memchr(r + offset, 0, size - offset)))
      return Format("the text of %s (offset %u) does not end inside the record (%u bytes)", fields[i], offset, size);
  }
  for (uint32_t g = 0; g < part::kGroupCount; ++g) {
    uint32_t offset = le32(r + part::kStringGroups + 4 * g);
    if (!offset) continue;
    bool fits = offset <= size && size - offset >= 2;
    uint32_t at = offset + 2;
    for (uint32_t k = 0; fits && k < le16(r + offset); ++k) {
      while (at < size && r[at] != 0) ++at;
      fits = at < size;
      ++at;
    }
    if (!fits) return Format("string group %u (offset %u) does not end inside the record (%u bytes)", g, offset, size);
  }
  return "a text or string group lies outside the record";
}

RegistryInfo DecodeRegistryList(const uint8_t* list, uint32_t size) {
  RegistryInfo info{size, {}, {}};
  uint32_t pos = 0;
  while (pos < size) {
    if (size - pos < kRecordHeaderSize) {
      info.problem = Format("a record header at offset %u is cut off", pos);
      break;
    }
    RegistryEntry e{pos, ParseRecordHeader(list + pos), {}, {}, false};
    uint32_t length = e.header.payloadLength;
    if (length > size - pos - kRecordHeaderSize) {
      info.problem = Format("the record at offset %u runs past the end of the list", pos);
      break;
    }
    const uint8_t* p = list + pos + kRecordHeaderSize;
    if (e.header.recordFlags == 0 && e.header.tag == ulog::kRegistryOptions && length >= 12) {
      e.options = {le32(p), le32(p + 4), le32(p + 8)};
      e.decoded = true;
    } else if (e.header.recordFlags == 0 && e.header.tag == ulog::kRegistryKeys && length >= 4) {
      uint32_t count = le32(p), at = 4;
      e.decoded = true;
      for (uint32_t k = 0; k < count; ++k) {
        if (length - at < 6 || le16(p + at + 4) > length - at - 6) {
          info.problem = Format("key %u of the record at offset %u runs past the record", k, pos);
          break;
        }
        uint16_t n = le16(p + at + 4);
        e.keys.emplace_back(le32(p + at), AnsiToUtf8(reinterpret_cast<const char*>(p + at + 6), n));
        at += 6u + n;
      }
    }
    info.entries.push_back(std::move(e));
    if (!info.problem.empty()) break;
    pos += kRecordHeaderSize + length;
  }
  return info;
}

ItemInfo DecodeItem(const uint8_t* r, uint32_t index) {
  ItemInfo it{};
  it.index = index;
  it.recordSize = item::recordSize(r);
  it.status = item::itemStatus(r);
  it.iconIndex = item::iconIndex(r);
  it.payloadOffset = item::payloadOffset(r);
  it.payloadLength = item::payloadLength(r);
  it.fileSize = item::fileSize(r);
  it.checksum = item::fileChecksum(r);
  it.flags = item::itemFlags(r);
  it.flags2 = item::itemFlags2(r);
  it.targetFolder = item::targetFolder(r);
  if (const uint8_t* v = item::versionBlock(r))
    it.version = std::array<uint32_t, 3>{le32(v + item::kFileVersionMS), le32(v + item::kFileVersionLS),
                                         le32(v + item::kLanguageId)};
  if (const uint8_t* t = item::fileTimes(r)) {
    auto le64 = [](const uint8_t* p) { return uint64_t{le32(p)} | (uint64_t{le32(p + 4)} << 32); };
    it.times = std::array<uint64_t, 3>{le64(t), le64(t + 8), le64(t + 16)};
  }
  for (uint32_t s = 0; s < item::stringCount(it.targetFolder); ++s)
    it.strings.push_back(AnsiToUtf8(ItemString(r, static_cast<int>(s))));
  return it;
}

std::string TargetFolderName(const ItemInfo& it) {
  switch (it.targetFolder) {
    case item::kFolderInstall:
      return "install";
    case item::kFolderWindows:
      return "windows";
    case item::kFolderSharedSystem:
      return "shared-system";
    case item::kFolderFonts:
      return "fonts";
    case item::kFolderDesktop:
      return "desktop";
    case item::kFolderMacro:
      return "macro:" + it.strings[9];
    case item::kFolderDocuments:
      return "documents";
    case item::kFolderAppData:
      return "appdata";
    default:
      return "install(base name)";
  }
}

// ---- The walk over the record stream -----------------------------------------------------------

struct BlockDeleter {
  void operator()(uint8_t* p) const { FreeBlock(p); }
};
using Block = std::unique_ptr<uint8_t, BlockDeleter>;

std::string RecordLabel(const RecordInfo& r) {
  return Format("record %s (%s) at offset %u", Hex(r.header.tag, 4).c_str(), TagName(r.header.tag), r.offset);
}

// Reads every record as the reader would and applies the reader's own checks to each, stopping at the
// first fault. PartRecords go into the state slots that ResolvePartRecord checks; the caller frees them.
void WalkRecords(File file, uint32_t fileSize, Report& report) {
  uint32_t pos = *report.markerOffset + kMarkerSize;
  int parts = 0;
  for (;;) {
    SeekFromStart(file, pos);
    uint8_t raw[kRecordHeaderSize];
    uint32_t got = ReadUpTo(file, raw, kRecordHeaderSize);
    if (got < kRecordHeaderSize) {
      report.error = got == 0 ? Format(
                                    "the record stream is cut off at offset %u: the file ends before the record "
                                    "of tag 0x7F7F that ends the stream",
                                    pos)
                              : Format(
                                    "the record stream is cut off at offset %u: the file ends inside a record "
                                    "header (%u of 8 bytes)",
                                    pos, got);
      return;
    }
    RecordInfo r;
    r.offset = pos;
    r.header = ParseRecordHeader(raw);
    const RecordHeader& h = r.header;
    uint32_t body = pos + kRecordHeaderSize;
    if (h.payloadLength == 0 && h.tag != kTagPayloadArea) {
      r.status = RecordInfo::Status::Empty;
      report.records.push_back(r);
      pos = body;
      continue;
    }
    if (h.tag == kTagPayloadArea) {
      r.status = RecordInfo::Status::End;
      report.records.push_back(r);
      uint8_t b[4];
      if (ReadExact(file, b, 4) != 0) {
        report.error = Format(
            "the record stream is cut off at offset %u: the file ends inside the volumeSize of "
            "the payload area",
            body);
        return;
      }
      PayloadInfo p{};
      p.offset = pos;
      p.dataOffset = body + 4;
      p.declaredLength = h.payloadLength;
      p.volumeSize = le32(b);
      uint64_t end = uint64_t{p.dataOffset} + p.volumeSize;
      p.complete = end <= fileSize;
      p.bytesAfter = p.complete ? fileSize - end : 0;
      p.bytesHeld = p.complete ? p.volumeSize : fileSize - p.dataOffset;
      report.payload = p;
      return;
    }
    uint64_t next = uint64_t{body} + h.payloadLength;
    if (next > fileSize) {
      r.status = RecordInfo::Status::CutOff;
      report.records.push_back(r);
      report.error = Format(
          "the record stream is cut off at offset %u: %s needs %u bytes behind its header, the "
          "file has %u",
          pos, RecordLabel(r).c_str(), h.payloadLength, fileSize - body);
      return;
    }
    if (h.tag == kTagPreviewRecord) {
      // The reader takes its four bytes as they stand, whatever the record's flags say.
      r.status = RecordInfo::Status::Direct;
      report.records.push_back(r);
      uint8_t b[4];
      if (ReadExact(file, b, 4) != 0) {
        report.error = Format("the record stream is cut off at offset %u: the preview record needs 4 bytes", body);
        return;
      }
      report.preview = PreviewInfo{le16(b), le16(b + 2)};
      report.startPart = le16(b + 2);
      pos = static_cast<uint32_t>(next);
      continue;
    }
    if (r.compressed() && h.payloadLength >= 5) {
      uint8_t b[5];
      if (ReadExact(file, b, 5) == 0) {
        r.unpackedSize = le32(b);
        r.method = b[4];
      }
      SeekFromStart(file, body);
    }
    uint8_t* raw_block = nullptr;
    uint32_t size = 0;
    state.decompressDetail = 0;
    r.result = ReadRecord(file, h, &raw_block, &size);
    Block block(raw_block);
    if (r.compressed()) r.unpackedSize = size;
    if (r.result != kRecordOk) {
      r.status = RecordInfo::Status::Failed;
      r.decompressDetail = state.decompressDetail;
      report.records.push_back(r);
      std::string label = RecordLabel(r);
      if (r.result == kRecordInvalidData) {
        std::string method = r.method >= 0 && r.method != kMethodZlib && r.method != kMethodBzip2
                                 ? Format(", unknown compression method %d", r.method)
                                 : "";
        report.error = Format("%s does not decompress (ReadRecord result 31, decompressDetail %s%s)", label.c_str(),
                              Hex(r.decompressDetail, 4).c_str(), method.c_str());
      } else if (r.result == kRecordNoMemory) {
        report.error = Format("%s cannot be read: no memory for its unpacked size of %u bytes (ReadRecord result 5)",
                              label.c_str(), size);
      } else {
        report.error = Format("%s cannot be read (ReadRecord result %d, decompressDetail %s)", label.c_str(), r.result,
                              Hex(r.decompressDetail, 4).c_str());
      }
      return;
    }
    report.records.push_back(r);
    const std::string label = RecordLabel(r);
    switch (h.tag) {
      case kTagSetupSettings: {
        const uint8_t* s = block.get();
        if (!ResolveSettings(s, size)) {
          report.error = size < settings::kTemplateData
                             ? Format("%s is invalid: %u bytes, shorter than its fixed fields (%u bytes)",
                                      label.c_str(), size, settings::kTemplateData)
                             : Format("%s is invalid: a page template offset lies outside the record (%u bytes)",
                                      label.c_str(), size);
          return;
        }
        SettingsInfo si{};
        si.offset = pos;
        si.windowFlags = settings::windowFlags(s);
        si.frameFlags = settings::frameFlags(s);
        si.wizardWidth = lei32(s + settings::kWizardWidth);
        si.wizardHeight = lei32(s + settings::kWizardHeight);
        const uint8_t* font = s + settings::kWizardFont;
        si.fontHeight = lei32(font);
        si.fontWeight = lei32(font + 16);
        const char* face = reinterpret_cast<const char*>(font + 28);
        si.fontFace = AnsiToUtf8(face, strnlen(face, 32));
        for (uint32_t k = 0; k < settings::kPageKinds; ++k)
          if (settings::pageTemplateOffset(s, k)) si.templateKinds.push_back(k);
        report.settings = si;  // a later settings record replaces the earlier, as in the reader
        break;
      }
      case kTagItemList:
        if (parts == 0) {
          report.error = label + " comes before the first part record";
          return;
        }
        if (!ValidateItemList(block.get(), size)) {
          report.error = Format("%s (the item list of part %d) is invalid: %s", label.c_str(), parts - 1,
                                DescribeItemListFault(block.get(), size).c_str());
          return;
        }
        break;
      case kTagRegistryList:
        if (parts == 0) {
          report.error = label + " comes before the first part record";
          return;
        }
        break;
      case kTagPartRecord:
        if (parts == kMaxParts) {
          report.error =
              Format("%s is part record %d: an archive holds at most %d parts", label.c_str(), parts + 1, kMaxParts);
          return;
        }
        state.partRecords[parts] = block.release();
        state.partRecordSizes[parts] = size;
        if (!ResolvePartRecord(parts)) {
          report.error = Format("%s (part %d) is invalid: %s", label.c_str(), parts,
                                DescribePartFault(state.partRecords[parts], size).c_str());
          return;
        }
        ++parts;
        break;
      case kTagScreenVariantTable: {
        uint32_t count = size >= 4 ? le32(block.get()) : 0;
        if (size < 4 || count > (size - 4) / 8) {
          report.error = Format("%s is invalid: its count needs more than its %u bytes", label.c_str(), size);
          return;
        }
        std::vector<std::pair<int32_t, int32_t>> table;
        for (uint32_t i = 0; i < count; ++i)
          table.emplace_back(lei32(block.get() + 4 + 8 * i), lei32(block.get() + 8 + 8 * i));
        report.screenTables.push_back(std::move(table));
        break;
      }
      default:
        break;
    }
    pos = static_cast<uint32_t>(next);
  }
}

// ---- The parts, as the reader loaded them ------------------------------------------------------

PartInfo DescribePart(int i) {
  SelectPart(i);
  const uint8_t* r = state.partRecords[i];
  const PartTexts& t = state.partTexts[i];
  PartInfo p{};
  p.index = i;
  p.flags = part::partFlags(r);
  p.wizardOptions = part::wizardOptions(r);
  p.regRoot = part::folderRegRoot(r);
  p.displayName = OptionalText(t.displayName);
  p.partName = OptionalText(t.partName);
  p.regKey = OptionalText(t.folderRegKey);
  p.regValue = OptionalText(t.folderRegValue);
  p.defaultFolder = OptionalText(t.defaultFolder);
  p.iniFile = OptionalText(t.folderIniFile);
  p.iniSection = OptionalText(t.folderIniSection);
  p.iniKey = OptionalText(t.folderIniKey);
  p.folder = AnsiToUtf8(state.partFolders[i]);
  const uint8_t* seq = part::pageSequence(r);
  for (uint32_t k = 0; k < part::kPageSequenceSize && seq[k] != 0xFF; ++k) p.pages.push_back(seq[k]);
  for (int g = 0; g < static_cast<int>(part::kGroupCount); ++g) {
    const uint8_t* group = t.stringGroups[g];
    if (!group) continue;
    std::vector<std::string> texts;
    for (int k = 0; k < le16(group); ++k) texts.push_back(AnsiToUtf8(GroupString(group, k)));
    p.groups.emplace_back(g, std::move(texts));
  }
  if (state.registryLists[i]) p.registry = DecodeRegistryList(state.registryLists[i], state.registryListSizes[i]);
  p.hasItemList = state.itemLists[i] != nullptr;
  const uint8_t* rec = state.currentItems;
  for (uint32_t k = 0; k < state.currentItemCount; ++k, rec = NextItem(rec)) p.items.push_back(DecodeItem(rec, k));
  return p;
}

// ---- Text output -------------------------------------------------------------------------------

std::string RecordStatusText(const RecordInfo& r) {
  switch (r.status) {
    case RecordInfo::Status::Read:
      return "ok";
    case RecordInfo::Status::Empty:
      return "empty, passed over";
    case RecordInfo::Status::Direct:
      return "ok (4 bytes read as stored)";
    case RecordInfo::Status::End:
      return "ends the stream";
    case RecordInfo::Status::CutOff:
      return "CUT OFF";
    case RecordInfo::Status::Failed:
      return Format("FAILED: result %d, decompressDetail %s", r.result, Hex(r.decompressDetail, 4).c_str());
  }
  return "";
}

void WriteItemText(std::ostream& out, const ItemInfo& it) {
  out << "    [" << it.index << "] " << Quote(it.strings[0]) << "\n";
  out << "        recordSize " << it.recordSize;
  if (it.iconIndex) out << ", icon index " << it.iconIndex;
  out << "\n";
  uint32_t rest;
  std::vector<std::string> status = FlagNames(it.status, kStatusBitNames, &rest);
  out << "        status bits " << FlagsText(it.status, 4, status, rest) << "\n";
  uint32_t other;
  std::vector<std::string> names = FlagNames(it.flags & ~(item::kOsMask | item::kLaunchPhase), kItemFlagNames, &other);
  uint32_t osRest;
  std::vector<std::string> os = FlagNames(it.flags & item::kOsMask, kOsNames, &osRest);
  names.push_back(os.empty() ? "os none" : "os " + Join(os, ","));
  if (uint32_t phase = (it.flags & item::kLaunchPhase) >> 24) names.push_back(Format("launchPhase %u", phase));
  out << "        itemFlags " << FlagsText(it.flags, 8, names, other) << "\n";
  std::vector<std::string> names2 =
      FlagNames(it.flags2 & ~(item::kStartMenuShowCmd | item::kDesktopShowCmd), kItemFlag2Names, &other);
  if (uint32_t v = it.flags2 & item::kStartMenuShowCmd)
    names2.insert(names2.begin(), "startMenuShowCmd " + std::string(ShowCmdName(v)));
  if (uint32_t v = (it.flags2 & item::kDesktopShowCmd) >> 2)
    names2.insert(names2.begin() + (it.flags2 & item::kStartMenuShowCmd ? 1 : 0),
                  "desktopShowCmd " + std::string(ShowCmdName(v)));
  out << "        itemFlags2 " << FlagsText(it.flags2, 8, names2, other) << "\n";
  out << "        target folder " << TargetFolderName(it) << " (" << it.targetFolder << ")\n";
  out << "        payload offset " << it.payloadOffset << ", stored " << it.payloadLength << " bytes; file size "
      << it.fileSize << ", checksum " << Hex(it.checksum) << "\n";
  if (it.version) {
    const auto& v = *it.version;
    out << "        version " << Format("%u.%u.%u.%u", v[0] >> 16, v[0] & 0xFFFF, v[1] >> 16, v[1] & 0xFFFF)
        << ", language " << Hex(v[2], 4) << "\n";
  }
  if (it.times) {
    const auto& t = *it.times;
    out << "        created " << FileTimeToIso(t[0]) << ", accessed " << FileTimeToIso(t[1]) << ", written "
        << FileTimeToIso(t[2]) << "\n";
  }
  for (int s = 1; s <= 8; ++s)
    if (!it.strings[s].empty()) out << "        " << kItemStringRoles[s][0] << " " << Quote(it.strings[s]) << "\n";
}

void WritePartText(std::ostream& out, const PartInfo& p, bool isStart) {
  out << "\nPart " << p.index << (isStart ? " (start part)" : "") << "\n";
  uint32_t rest;
  std::vector<std::string> flags = FlagNames(p.flags, kPartFlagNames, &rest);
  out << "  partFlags " << FlagsText(p.flags, 4, flags, rest) << "\n";
  std::vector<std::string> options = FlagNames(p.wizardOptions, kWizardOptionNames, &rest);
  out << "  wizardOptions " << FlagsText(p.wizardOptions, 8, options, rest) << "\n";
  out << "  displayName " << Quote(p.displayName) << "\n";
  out << "  partName " << Quote(p.partName) << "\n";
  if (p.regKey)
    out << "  remembered folder (registry): " << FolderRootName(p.regRoot) << " (" << p.regRoot << "), key "
        << Quote(p.regKey) << ", value " << Quote(p.regValue) << "\n";
  if (p.iniFile || p.iniSection || p.iniKey)
    out << "  remembered folder (INI): file " << Quote(p.iniFile) << ", section " << Quote(p.iniSection) << ", key "
        << Quote(p.iniKey) << "\n";
  if (!p.regKey && !p.iniFile && !p.iniSection && !p.iniKey) out << "  remembered folder: none\n";
  out << "  defaultFolder " << Quote(p.defaultFolder) << "\n";
  out << "  folder " << Quote(p.folder) << "\n";
  std::vector<std::string> pages;
  for (uint32_t k : p.pages) pages.push_back(PageKindName(k));
  out << "  pages: " << (pages.empty() ? "(none)" : Join(pages)) << "\n";
  for (const auto& [g, texts] : p.groups) {
    out << "  string group " << g << " (" << texts.size() << (texts.size() == 1 ? " text)" : " texts)") << "\n";
    for (size_t k = 0; k < texts.size(); ++k) out << "    " << g << "." << k << "  " << Quote(texts[k]) << "\n";
  }
  if (p.registry) {
    out << "  registry list: " << p.registry->size << " bytes\n";
    for (const RegistryEntry& e : p.registry->entries) {
      out << "    " << Hex(e.header.tag, 4);
      if (e.header.tag == ulog::kRegistryOptions && e.decoded) {
        out << " options " << e.options[0] << " " << e.options[1] << " " << e.options[2] << "\n";
      } else if (e.header.tag == ulog::kRegistryKeys && e.decoded) {
        out << " keys (" << e.keys.size() << ")\n";
        for (const auto& [root, key] : e.keys) out << "      " << RegistryRootName(root) << "\\" << key << "\n";
      } else {
        out << " record, flags " << Hex(e.header.recordFlags, 4) << ", " << e.header.payloadLength << " bytes\n";
      }
    }
    if (!p.registry->problem.empty()) out << "    malformed: " << p.registry->problem << "\n";
  } else {
    out << "  registry list: none\n";
  }
  if (!p.hasItemList) {
    out << "  items: no item list\n";
    return;
  }
  out << "  items (" << p.items.size() << ")\n";
  for (const ItemInfo& it : p.items) WriteItemText(out, it);
}

void WriteText(std::ostream& out, const Report& r) {
  out << "File: " << r.file << "\n";
  if (!r.opened) return;
  out << "Size: " << r.size << " bytes\n";
  if (!r.markerOffset) return;
  out << "Archive marker: offset " << *r.markerOffset << " (records from " << *r.markerOffset + kMarkerSize << ")\n";
  out << "\nRecords\n";
  out << Format("  %10s  %-6s  %-18s  %-6s  %10s  %10s  %-7s  %s\n", "offset", "tag", "name", "flags", "stored",
                "unpacked", "method", "status");
  for (const RecordInfo& rec : r.records) {
    std::string unpacked = rec.unpackedSize ? std::to_string(*rec.unpackedSize) : "-";
    std::string method = rec.compressed() && rec.status != RecordInfo::Status::Direct &&
                                 rec.status != RecordInfo::Status::Empty && rec.method >= 0
                             ? MethodName(rec.method)
                             : "-";
    out << Format("  %10u  %-6s  %-18s  %-6s  %10u  %10s  %-7s  %s\n", rec.offset, Hex(rec.header.tag, 4).c_str(),
                  TagName(rec.header.tag), Hex(rec.header.recordFlags, 4).c_str(), rec.header.payloadLength,
                  unpacked.c_str(), method.c_str(), RecordStatusText(rec).c_str());
  }
  if (r.payload) {
    const PayloadInfo& p = *r.payload;
    out << "\nPayload area\n";
    out << "  header at " << p.offset << ", data from " << p.dataOffset << ", volumeSize " << p.volumeSize << "\n";
    if (p.complete)
      out << "  complete; " << p.bytesAfter << " bytes after it\n";
    else if (r.preview)
      out << "  the file holds " << p.bytesHeld << " of its " << p.volumeSize
          << " bytes; a preview archive needs no payload\n";
    else
      out << "  INCOMPLETE: the file holds " << p.bytesHeld << " of its " << p.volumeSize << " bytes\n";
  }
  if (r.settings) {
    const SettingsInfo& s = *r.settings;
    uint32_t rest;
    const FlagName windowNames[] = {{settings::kSilentInstall, "silentInstall"},
                                    {settings::kRestartPromptWhenSilent, "restartPromptWhenSilent"}};
    std::vector<std::string> window = FlagNames(s.windowFlags, windowNames, &rest);
    if (rest) window.push_back("background " + Hex(rest));
    out << "\nSettings (record at " << s.offset << ")\n";
    out << "  windowFlags " << FlagsText(s.windowFlags, 8, window, 0) << "\n";
    out << "  wizard " << s.wizardWidth << " x " << s.wizardHeight << "\n";
    out << "  font " << Quote(s.fontFace) << ", height " << s.fontHeight << ", weight " << s.fontWeight << "\n";
    const FlagName frameNames[] = {{settings::kThemedControls, "themedControls"}};
    std::vector<std::string> frame = FlagNames(s.frameFlags, frameNames, &rest);
    out << "  frameFlags " << FlagsText(s.frameFlags, 8, frame, rest) << "\n";
    std::vector<std::string> kinds;
    for (uint32_t k : s.templateKinds) kinds.push_back(PageKindName(k));
    out << "  page templates: " << (kinds.empty() ? "none" : Join(kinds)) << "\n";
  }
  if (r.preview)
    out << "\nPreview record: previewPage "
        << (r.preview->previewPage == 0xFFFF ? "0xFFFF (the page sequence)" : PageKindName(r.preview->previewPage))
        << ", startPart " << r.preview->startPart << "\n";
  for (size_t i = 0; i < r.screenTables.size(); ++i) {
    std::vector<std::string> sizes;
    for (auto [w, h] : r.screenTables[i]) sizes.push_back(Format("%dx%d", w, h));
    out << "\nScreen variant table " << i << ": " << (sizes.empty() ? "(empty)" : Join(sizes, ", ")) << "\n";
  }
  for (const PartInfo& p : r.parts) WritePartText(out, p, p.index == r.startPart);
}

// ---- JSON output -------------------------------------------------------------------------------

Json OptionalJson(const std::optional<std::string>& s) { return s ? Json(*s) : Json(); }

Json FlagsJson(uint32_t value, int digits, const std::vector<std::string>& names, uint32_t rest) {
  Json j = Json::Object();
  j.Set("value", Hex(value, digits)).Set("names", Json::ArrayOf(names));
  j.Set("other", Hex(rest, digits));
  return j;
}

Json ItemJson(const ItemInfo& it) {
  Json j = Json::Object();
  j.Set("index", it.index).Set("targetName", it.strings[0]).Set("recordSize", it.recordSize);
  uint32_t rest;
  std::vector<std::string> status = FlagNames(it.status, kStatusBitNames, &rest);
  j.Set("status", FlagsJson(it.status, 4, status, rest));
  j.Set("iconIndex", static_cast<uint32_t>(it.iconIndex));
  std::vector<std::string> names = FlagNames(it.flags & ~(item::kOsMask | item::kLaunchPhase), kItemFlagNames, &rest);
  Json flags = FlagsJson(it.flags, 8, names, rest);
  uint32_t osRest;
  flags.Set("os", Json::ArrayOf(FlagNames(it.flags & item::kOsMask, kOsNames, &osRest)));
  flags.Set("launchPhase", (it.flags & item::kLaunchPhase) >> 24);
  j.Set("itemFlags", std::move(flags));
  std::vector<std::string> names2 =
      FlagNames(it.flags2 & ~(item::kStartMenuShowCmd | item::kDesktopShowCmd), kItemFlag2Names, &rest);
  Json flags2 = FlagsJson(it.flags2, 8, names2, rest);
  flags2.Set("startMenuShowCmd", ShowCmdName(it.flags2 & item::kStartMenuShowCmd));
  flags2.Set("desktopShowCmd", ShowCmdName((it.flags2 & item::kDesktopShowCmd) >> 2));
  j.Set("itemFlags2", std::move(flags2));
  j.Set("targetFolder", Json::Object().Set("value", it.targetFolder).Set("name", TargetFolderName(it)));
  j.Set("payloadOffset", it.payloadOffset).Set("payloadLength", it.payloadLength).Set("fileSize", it.fileSize);
  j.Set("checksum", Hex(it.checksum));
  if (it.version) {
    const auto& v = *it.version;
    j.Set("version", Json::Object()
                         .Set("version", Format("%u.%u.%u.%u", v[0] >> 16, v[0] & 0xFFFF, v[1] >> 16, v[1] & 0xFFFF))
                         .Set("fileVersionMS", Hex(v[0]))
                         .Set("fileVersionLS", Hex(v[1]))
                         .Set("languageId", Hex(v[2], 4)));
  } else {
    j.Set("version", nullptr);
  }
  if (it.times) {
    const auto& t = *it.times;
    j.Set("fileTimes", Json::Object()
                           .Set("creation", FileTimeToIso(t[0]))
                           .Set("lastAccess", FileTimeToIso(t[1]))
                           .Set("lastWrite", FileTimeToIso(t[2])));
  } else {
    j.Set("fileTimes", nullptr);
  }
  Json strings = Json::Object();
  for (int s = 1; s <= 8; ++s)
    if (!it.strings[s].empty()) strings.Set(kItemStringRoles[s][1], it.strings[s]);
  j.Set("strings", std::move(strings));
  return j;
}

Json PartJson(const PartInfo& p) {
  Json j = Json::Object();
  j.Set("index", p.index);
  uint32_t rest;
  std::vector<std::string> flags = FlagNames(p.flags, kPartFlagNames, &rest);
  j.Set("partFlags", FlagsJson(p.flags, 4, flags, rest));
  std::vector<std::string> options = FlagNames(p.wizardOptions, kWizardOptionNames, &rest);
  j.Set("wizardOptions", FlagsJson(p.wizardOptions, 8, options, rest));
  j.Set("displayName", OptionalJson(p.displayName)).Set("partName", OptionalJson(p.partName));
  Json remembered = Json::Object();
  if (p.regKey)
    remembered.Set("registry", Json::Object()
                                   .Set("root", p.regRoot)
                                   .Set("rootName", FolderRootName(p.regRoot))
                                   .Set("key", *p.regKey)
                                   .Set("value", OptionalJson(p.regValue)));
  else
    remembered.Set("registry", nullptr);
  if (p.iniFile || p.iniSection || p.iniKey)
    remembered.Set("ini", Json::Object()
                              .Set("file", OptionalJson(p.iniFile))
                              .Set("section", OptionalJson(p.iniSection))
                              .Set("key", OptionalJson(p.iniKey)));
  else
    remembered.Set("ini", nullptr);
  j.Set("rememberedFolder", std::move(remembered));
  j.Set("defaultFolder", OptionalJson(p.defaultFolder)).Set("folder", p.folder);
  Json pages = Json::Array();
  for (uint32_t k : p.pages) pages.Push(PageKindName(k));
  j.Set("pageSequence", std::move(pages));
  Json groups = Json::Array();
  for (const auto& [g, texts] : p.groups)
    groups.Push(Json::Object().Set("group", g).Set("texts", Json::ArrayOf(texts)));
  j.Set("stringGroups", std::move(groups));
  if (p.registry) {
    Json records = Json::Array();
    for (const RegistryEntry& e : p.registry->entries) {
      Json rec = Json::Object();
      rec.Set("offset", e.offset).Set("tag", Hex(e.header.tag, 4)).Set("flags", Hex(e.header.recordFlags, 4));
      rec.Set("length", e.header.payloadLength);
      if (e.header.tag == ulog::kRegistryOptions && e.decoded) rec.Set("options", Json::ArrayOf(e.options));
      if (e.header.tag == ulog::kRegistryKeys && e.decoded) {
        Json keys = Json::Array();
        for (const auto& [root, key] : e.keys)
          keys.Push(Json::Object().Set("root", Hex(root)).Set("rootName", RegistryRootName(root)).Set("key", key));
        rec.Set("keys", std::move(keys));
      }
      records.Push(std::move(rec));
    }
    j.Set("registryList", Json::Object()
                              .Set("size", p.registry->size)
                              .Set("records", std::move(records))
                              .Set("problem", p.registry->problem.empty() ? Json() : Json(p.registry->problem)));
  } else {
    j.Set("registryList", nullptr);
  }
  j.Set("hasItemList", p.hasItemList);
  Json items = Json::Array();
  for (const ItemInfo& it : p.items) items.Push(ItemJson(it));
  j.Set("items", std::move(items));
  return j;
}

Json ReportJson(const Report& r) {
  Json j = Json::Object();
  j.Set("file", r.file).Set("size", r.opened ? Json(r.size) : Json());
  j.Set("markerOffset", r.markerOffset ? Json(*r.markerOffset) : Json());
  Json records = Json::Array();
  for (const RecordInfo& rec : r.records) {
    Json o = Json::Object();
    o.Set("offset", rec.offset).Set("tag", Hex(rec.header.tag, 4)).Set("name", TagName(rec.header.tag));
    o.Set("flags", Hex(rec.header.recordFlags, 4)).Set("storedSize", rec.header.payloadLength);
    o.Set("compressed", rec.compressed());
    if (rec.unpackedSize) o.Set("unpackedSize", *rec.unpackedSize);
    if (rec.compressed() && rec.method >= 0) o.Set("method", MethodName(rec.method)).Set("methodByte", rec.method);
    static const char* statuses[] = {"read", "empty", "read", "failed", "cutOff", "end"};
    o.Set("status", statuses[static_cast<int>(rec.status)]);
    if (rec.status == RecordInfo::Status::Failed)
      o.Set("result", rec.result).Set("decompressDetail", Hex(rec.decompressDetail, 4));
    records.Push(std::move(o));
  }
  j.Set("records", std::move(records));
  if (r.payload) {
    const PayloadInfo& p = *r.payload;
    j.Set("payloadArea", Json::Object()
                             .Set("offset", p.offset)
                             .Set("dataOffset", p.dataOffset)
                             .Set("volumeSize", p.volumeSize)
                             .Set("complete", p.complete)
                             .Set("bytesHeld", p.bytesHeld)
                             .Set("bytesAfter", p.bytesAfter));
  } else {
    j.Set("payloadArea", nullptr);
  }
  if (r.settings) {
    const SettingsInfo& s = *r.settings;
    Json kinds = Json::Array();
    for (uint32_t k : s.templateKinds) kinds.Push(PageKindName(k));
    j.Set(
        "settings",
        Json::Object()
            .Set("offset", s.offset)
            .Set("windowFlags", Hex(s.windowFlags))
            .Set("silentInstall", (s.windowFlags & settings::kSilentInstall) != 0)
            .Set("restartPromptWhenSilent", (s.windowFlags & settings::kRestartPromptWhenSilent) != 0)
            .Set("wizardWidth", s.wizardWidth)
            .Set("wizardHeight", s.wizardHeight)
            .Set("font", Json::Object().Set("face", s.fontFace).Set("height", s.fontHeight).Set("weight", s.fontWeight))
            .Set("frameFlags", Hex(s.frameFlags))
            .Set("themedControls", (s.frameFlags & settings::kThemedControls) != 0)
            .Set("pageTemplates", std::move(kinds)));
  } else {
    j.Set("settings", nullptr);
  }
  if (r.preview)
    j.Set("preview", Json::Object()
                         .Set("previewPage", static_cast<uint32_t>(r.preview->previewPage))
                         .Set("startPart", static_cast<uint32_t>(r.preview->startPart)));
  else
    j.Set("preview", nullptr);
  Json tables = Json::Array();
  for (const auto& table : r.screenTables) {
    Json t = Json::Array();
    for (auto [w, h] : table) t.Push(Json::Object().Set("width", w).Set("height", h));
    tables.Push(std::move(t));
  }
  j.Set("screenVariantTables", std::move(tables));
  j.Set("startPart", r.startPart);
  Json parts = Json::Array();
  for (const PartInfo& p : r.parts) parts.Push(PartJson(p));
  j.Set("parts", std::move(parts));
  j.Set("ok", r.error.empty());
  j.Set("error", r.error.empty() ? Json() : Json(r.error));
  return j;
}

// ---- The run -----------------------------------------------------------------------------------

// Fills the report; leaves report.error set on the first fault.
void Inspect(const std::string& path, Report& report) {
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::file_status st = fs::status(path, ec);
  if (ec || !fs::exists(st)) {
    report.error = "cannot open the file: no such file";
    return;
  }
  if (fs::is_directory(st)) {
    report.error = "cannot open the file: it is a directory";
    return;
  }
  if (fs::file_size(path, ec) > 0xFFFFFFFFu && !ec) {
    report.error = "the file is larger than 4 GiB, beyond the reach of the archive's 32-bit offsets";
    return;
  }
  // The host layer maps "X:..." to a drive; any other path it opens as it stands.
  std::string hostPath = path.size() >= 2 && path[1] == ':' ? "./" + path : path;
  if (hostPath.size() >= kPathCapacity) {
    report.error = Format("the path is longer than the reader's %u characters; give a shorter one", kPathCapacity - 1);
    return;
  }

  FreeArchive();
  ResetSetupState();
  host::Reset();
  errno = 0;
  File file = OpenFile(hostPath.c_str(), kOpenRead);
  if (!IsValidFile(file)) {
    report.error = std::string("cannot open the file: ") + (errno ? std::strerror(errno) : "unknown error");
    return;
  }
  uint32_t fileSize = FileSize(file);
  report.opened = true;
  report.size = fileSize;
  uint32_t afterMarker = FindArchiveMarker(file);
  if (afterMarker == 0) {
    CloseFile(file);
    FreeArchive();
    report.error = "not a setup file: no archive marker in the first 200,000 bytes";
    return;
  }
  report.markerOffset = afterMarker - kMarkerSize;
  WalkRecords(file, fileSize, report);
  int walkedParts = 0;
  while (walkedParts < kMaxParts && state.partRecords[walkedParts]) ++walkedParts;
  CloseFile(file);
  FreeArchive();
  ResetSetupState();
  if (!report.error.empty()) return;
  if (walkedParts == 0) {
    report.error = "the archive has no part record";
    return;
  }
  if (report.startPart >= walkedParts) {
    report.error =
        Format("the preview record's startPart %d is not a part: the archive has %d", report.startPart, walkedParts);
    return;
  }

  // The reader proper, on a fresh state as at the start of a run.
  host::Reset();
  CopyText(state.archivePath, hostPath.c_str(), kPathCapacity);
  bool loaded = LoadSetupArchive();
  // An incomplete archive still has its parts counted and its start part selected.
  if (state.archiveLoaded && state.partCount > 0) {
    for (int i = 0; i < state.partCount; ++i) report.parts.push_back(DescribePart(i));
    SelectPart(state.startPart);
  }
  bool complete = report.payload && report.payload->complete;
  if (!loaded && !state.archiveLoaded)
    report.error = "the reader rejected the archive although its records are whole";
  else if (!complete && !report.preview)
    report.error = Format("the payload area is incomplete: its volumeSize is %u bytes, the file holds %llu of them",
                          report.payload->volumeSize, static_cast<unsigned long long>(report.payload->bytesHeld));
  else if (!loaded)
    report.error = "the reader rejected the archive although its records are whole";
  FreeArchive();
  ResetSetupState();
}

}  // namespace

int RunInfo(const std::string& path, bool json, std::ostream& out, std::ostream& err) {
  Report report;
  report.file = path;
  Inspect(path, report);
  if (json) {
    ReportJson(report).Write(out);
    out << "\n";
  } else {
    WriteText(out, report);
  }
  out.flush();
  if (report.error.empty()) return 0;
  err << "kestrin info: " << path << ": " << report.error << "\n";
  return 1;
}

int RunInfo(const std::string& path, bool json) { return RunInfo(path, json, std::cout, std::cerr); }

}  // namespace kestrin::builder
