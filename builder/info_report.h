// kestrin info's pieces: the report the record walk fills, and its text and JSON forms.
#pragma once
#include <stdint.h>

#include <array>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "archive/records.h"
#include "builder/json.h"

namespace kestrin::builder::info_detail {

// ---- Formatting (info.cpp) -----------------------------------------------------------------------

__attribute__((format(printf, 1, 2))) std::string Format(const char* format, ...);
std::optional<std::string> OptionalText(const char* s);
// A text for a person: quoted, with line breaks and other control characters escaped.
std::string Quote(const std::string& s);
std::string Quote(const std::optional<std::string>& s);
// FILETIME (100 ns since 1601-01-01 UTC) as ISO-8601; the fraction appears only when it is not zero.
std::string FileTimeToIso(uint64_t ft);
std::string Join(const std::vector<std::string>& v, const char* separator = " ");
// "0x0022: folderEditable addRemoveEntry", with the unnamed bits last.
std::string FlagsText(uint32_t value, int digits, const std::vector<std::string>& names, uint32_t rest);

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

// ---- The walk (info_walk.cpp), the text (info_text.cpp) and the JSON (info_json.cpp) -----------------

struct ItemInfo;
std::string TargetFolderName(const ItemInfo& it);
// Fills the report; leaves report.error set on the first fault.
void Inspect(const std::string& path, Report& report);
void WriteText(std::ostream& out, const Report& r);
Json ReportJson(const Report& r);

}  // namespace kestrin::builder::info_detail
