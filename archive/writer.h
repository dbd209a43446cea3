// The archive writer: builds every record of the setup archive and appends the archive to a stub.
// Used by the builder and by the tests to make their fixtures. Throws std::runtime_error on input
// that the format cannot hold.
#pragma once
#include <stdint.h>

#include <array>
#include <optional>
#include <string>
#include <utility>
#include <vector>

struct libdeflate_compressor;

namespace kestrin::writer {

using Bytes = std::vector<uint8_t>;
enum class Method : uint8_t { Stored = 0, Zlib = 1, Bzip2 = 2 };

// Little-endian fields appended to (Put) or written into (Set) a byte buffer.
void Put16(Bytes& b, uint16_t v);
void Put32(Bytes& b, uint32_t v);
void Put64(Bytes& b, uint64_t v);
void Set16(Bytes& b, size_t at, uint16_t v);
void Set32(Bytes& b, size_t at, uint32_t v);

// Makes bare zlib (RFC 1950) and bzip2 streams; level 1..12 for zlib, 1..9 (block size) for bzip2. It keeps
// its zlib state between calls, so one per thread serves many files. Throws std::runtime_error.
class Compressor {
 public:
  Compressor() = default;
  ~Compressor();
  Compressor(const Compressor&) = delete;
  Compressor& operator=(const Compressor&) = delete;
  // The stream behind `headroom` zero bytes that the caller fills (a method byte, a size field).
  Bytes Compress(Method method, const uint8_t* data, size_t size, int level, size_t headroom = 0);

 private:
  ::libdeflate_compressor* zlib_ = nullptr;
  int zlibLevel_ = 0;
};
// One stream with a compressor of its own.
Bytes Compress(Method method, const uint8_t* data, size_t size, int level = 9);

struct LogFont {
  int32_t height = -11, width = 0, escapement = 0, orientation = 0, weight = 400;
  uint8_t italic = 0, underline = 0, strikeOut = 0, charSet = 0, outPrecision = 0, clipPrecision = 0, quality = 0,
          pitchAndFamily = 0;
  std::string faceName = "Arial";
};

struct Settings {
  uint32_t windowFlags = 0;
  uint32_t backgroundColor = 0x00800000, gradientEndColor = 0;
  int32_t wizardWidth = 497, wizardHeight = 360;
  uint32_t frameFlags = 0;
  LogFont wizardFont;
  uint32_t buttonBarColor = 0xFFFFFFFF;
  int32_t buttonBarHeight = 0;
  std::vector<Bytes> buttonTemplates;   // laid out back to back; their number is buttonCount
  std::array<Bytes, 10> pageTemplates;  // empty: the page kind has no template
  std::array<uint8_t, 26> reserved{};
};
Bytes BuildSetupSettings(const Settings& s);
// The 60-byte LOGFONT of the records (face name at most 31 characters).
void AppendLogFont(Bytes& b, const LogFont& f);

struct Part {
  uint16_t partFlags = 0;
  uint32_t wizardOptions = 0;
  std::optional<std::string> displayName, partName, folderRegKey, folderRegValue, defaultFolder, folderIniFile,
      folderIniSection, folderIniKey;
  uint32_t folderRegRoot = 0;
  std::vector<uint8_t> pageSequence;  // at most 11 page kinds; the 0xFF end is added
  std::array<std::optional<std::vector<std::string>>, 10> stringGroups;
};
Bytes BuildPartRecord(const Part& p);

struct Item {
  uint16_t inputStatus = 0;  // 0x0002: the uninstaller item
  uint16_t iconIndex = 0;
  uint32_t payloadOffset = 0, payloadLength = 0, fileSize = 0, fileChecksum = 0;
  uint32_t itemFlags = 0, itemFlags2 = 0, targetFolder = 0;
  uint32_t fileVersionMS = 0, fileVersionLS = 0, languageId = 0;  // written when flags & 0x6
  uint64_t creationTime = 0, accessTime = 0, writeTime = 0;       // written when flags & 0x8
  std::array<std::string, 10> strings;                            // string 9 is written only for targetFolder 8
};
Bytes BuildItemRecord(const Item& item);
Bytes BuildItemList(const std::vector<Item>& items);

struct RegistryKey {
  uint32_t root;  // predefined handle value, 0x80000002 = HKEY_LOCAL_MACHINE
  std::string path;
};
// A RegistryList: the options record (three u32) and a RegistryKeysRecord, in uninstall-log form.
Bytes BuildRegistryList(const std::vector<RegistryKey>& keys, std::array<uint32_t, 3> options = {2, 0, 0});
Bytes BuildPreviewRecord(uint16_t previewPage, uint16_t startPart);
// AddRemoveDetails (archive/add_remove.h): the flags and the texts by index; trailing empty texts are left out.
Bytes BuildAddRemoveDetails(uint16_t detailFlags, const std::vector<std::string>& texts);
Bytes BuildScreenVariantTable(const std::vector<std::pair<int32_t, int32_t>>& sizes);
// An uninstall-log record: 8-byte header (tag, flags, length) and payload.
Bytes LogRecord(uint16_t tag, const Bytes& payload, uint16_t flags = 0);
void AppendCountedString(Bytes& out, const std::string& s);
// The uninstall log's records as the setup program and the builder write them (archive/log_layout.h).
Bytes BuildUninstallTextsRecord(const std::vector<std::string>& texts);
// What the uninstaller item's payload holds: the texts record and an open log end.
Bytes BuildUninstallerPayload(const std::vector<std::string>& texts);
struct LogFileEntry {
  std::string directory, name;
  uint8_t marks;
};
Bytes BuildInstalledFilesRecord(const std::vector<LogFileEntry>& entries);
struct LogShortcutEntry {
  uint8_t depth;
  std::string folder, alternateFolder, linkName;
};
Bytes BuildShortcutsRecord(const std::vector<LogShortcutEntry>& entries);

// How Finish splits the payload area into volumes: the setup file holds volume 0, the volume files
// (named by VolumeFileName) hold volumes 1, 2, ... A payload may run from one volume into the next.
struct VolumeSplit {
  // Payload bytes of volume 0, 1, ... in turn; the bytes left after the last one form one more volume.
  // Their sum must not exceed the payload area.
  std::vector<uint32_t> payloadSizes;
  // Or, when payloadSizes is empty: the largest size of every file, the setup file included (its stub,
  // records and headers count). 0: no split.
  uint64_t maxFileSize = 0;
};

struct SetupFiles {
  Bytes setup;                 // stub, archive and volume 0's payload bytes
  std::vector<Bytes> volumes;  // volumes 1, 2, ...: u32 volumeSize, then its payload bytes
};

// One file as Plan lays it out: its own bytes, then a range of the payload area.
struct FilePlan {
  Bytes head;  // stub, padding, marker, records and the payload-area record; or a volume's volumeSize
  uint64_t payloadFrom = 0, payloadSize = 0;
};

// The file of volume number (1, 2, ...) beside a setup file: "dir/setup.exe" -> "dir/setup.D01".
std::string VolumeFileName(const std::string& setupPath, int number);

struct PayloadRef {
  uint32_t offset;    // in the payload area
  uint32_t length;    // stored length with the method byte
  uint32_t size;      // decompressed size
  uint32_t checksum;  // of the decompressed bytes
};

class ArchiveWriter {
 public:
  void SetStub(Bytes stub) { stub_ = std::move(stub); }
  // A record compressed with the method (Stored: as it is).
  void AddRecord(uint16_t tag, const Bytes& content, Method method = Method::Zlib, int level = 9);
  // A compressed record from a stream already made of unpackedSize bytes.
  void AddCompressedRecord(uint16_t tag, uint32_t unpackedSize, Method method, const Bytes& stream);
  // A record exactly as given: header fields and payload bytes (for odd or broken records).
  void AddRawRecord(uint16_t tag, uint16_t flags, const Bytes& payload);
  void AddRawRecord(uint16_t tag, uint16_t flags, uint32_t payloadLength, const Bytes& payload);
  PayloadRef AddPayload(const Bytes& content, Method method = Method::Zlib, int level = 9);
  // A payload already in stored form: method byte and stream.
  PayloadRef AddStoredPayload(const Bytes& stored, uint32_t size, uint32_t checksum);
  // The same, keeping a large stream's own buffer rather than copying it.
  PayloadRef AddStoredPayload(Bytes&& stored, uint32_t size, uint32_t checksum);
  // A payload in stored form kept outside the writer (a large stream spilled to a file): the area counts its
  // length, and Pieces names it by the caller's id where its bytes go.
  PayloadRef AddExternalPayload(uint64_t length, uint32_t size, uint32_t checksum, size_t id);
  uint64_t payloadSize() const { return areaSize_; }
  // What a range of the payload area is made of, in order: bytes held here, or bytes of an external payload
  // (its id, and the offset in it).
  struct Piece {
    const uint8_t* data = nullptr;
    uint64_t size = 0;
    std::optional<size_t> external;
    uint64_t externalFrom = 0;
  };
  std::vector<Piece> Pieces(uint64_t from, uint64_t size) const;
  // Stub, padding, marker, records, the payload-area record, volumeSize and the payload bytes.
  Bytes Finish() const;
  // The same with the payload area split into volumes; the payload-area record's payloadLength and
  // volumeSize then count volume 0 only.
  SetupFiles Finish(const VolumeSplit& split) const;
  // The same files as heads and ranges of the payload area (see Pieces), the setup file first, so a large
  // payload area is written out without a copy. Finish throws when the area holds external payloads.
  std::vector<FilePlan> Plan(const VolumeSplit& split) const;
  // File offset of the marker in what Finish returns.
  uint32_t MarkerOffset() const;

 private:
  Bytes stub_;
  Bytes records_;
  // The bytes of the payloads held here, in blocks that never grow past what they reserved, so that
  // neither the bytes already added move nor a large area is copied to grow.
  std::vector<Bytes> blocks_;
  struct Segment {
    uint64_t areaFrom, length;
    size_t block;  // the bytes at blocks_[block] from blockFrom, or
    uint64_t blockFrom;
    std::optional<size_t> external;
  };
  std::vector<Segment> segments_;  // the payload area in order; payloads held here are merged
  uint64_t areaSize_ = 0;
};

// The file checksum of the reader (FileChecksum), for the builder.
uint32_t Checksum(const uint8_t* data, size_t size, uint32_t seed = 0);

}  // namespace kestrin::writer
