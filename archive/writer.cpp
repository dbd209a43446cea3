/*
 * Turns setup descriptions into the little-endian bytes of an archive. The Build functions work
 * alone: they fill a buffer from its start, leave zeros for offsets and sizes not yet known, and
 * patch them with the Set functions once the later bytes are placed. ArchiveWriter gathers
 * finished records in one buffer and payloads in blocks, with segments mapping positions of the
 * payload area to those blocks or to payloads kept elsewhere. Adding a payload returns the offset,
 * lengths and checksum that an item record stores, so payloads come before the records that refer
 * to them. Plan then lays out the files from the state at that moment, and Finish copies that plan
 * into complete buffers.
 */
#include "archive/writer.h"

#include <bzlib.h>
#include <libdeflate.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>

#include "archive/items.h"
#include "archive/layout.h"

namespace kestrin::writer {

namespace {

// Texts are stored with a closing NUL and no length, so a NUL inside one would end it early and
// shift the texts read after it.
void PutText(Bytes& b, const std::string& s) {
  if (s.find('\0') != std::string::npos) throw std::runtime_error("a text holds a NUL character");
  b.insert(b.end(), s.begin(), s.end());
  b.push_back(0);
}
// Narrows a size or offset to the format's 32-bit fields. Some callers ignore the result and use
// it only for the throw.
uint32_t Offset32(size_t v) {
  if (v > 0xFFFFFFFFu) throw std::runtime_error("record larger than 4 GiB");
  return static_cast<uint32_t>(v);
}
void Append(Bytes& out, const Bytes& b) { out.insert(out.end(), b.begin(), b.end()); }

// The room a compressor may need, left untouched (and so not resident) beyond the bytes it writes: a stream's
// bound is about the input's size, so a zero-filled vector of it would cost a second copy of a large file.
struct Scratch {
  // malloc(0) may return null, which would be taken for lack of memory, so at least one byte is
  // requested. Only the headroom is zeroed, because the compressor writes the rest.
  Scratch(size_t size, size_t headroom) : data(static_cast<uint8_t*>(std::malloc(size ? size : 1))) {
    if (!data) throw std::runtime_error("out of memory (compression buffer)");
    std::memset(data, 0, headroom);
  }
  ~Scratch() { std::free(data); }
  // The destructor frees data, so a copy would free the same buffer twice.
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;
  // The first n bytes, of which the caller fills any headroom.
  Bytes Take(size_t n) const {
    Bytes b(data, data + n);
    return b;
  }
  uint8_t* data;
};

// The 8-byte header of an archive record.
void PutRecordHeader(Bytes& b, uint16_t tag, uint16_t flags, uint32_t payloadLength) {
  // The record offsets count from the start of the record, not of the buffer, so its position is
  // kept before the buffer grows.
  size_t at = b.size();
  b.resize(at + kRecordHeaderSize);
  Set16(b, at + record::kTag, tag);
  Set16(b, at + record::kFlags, flags);
  Set32(b, at + record::kPayloadLength, payloadLength);
}

}  // namespace

// The low byte goes first: 0x1234 is appended as 34 12.
void Put16(Bytes& b, uint16_t v) {
  b.push_back(static_cast<uint8_t>(v));
  b.push_back(static_cast<uint8_t>(v >> 8));
}
void Put32(Bytes& b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
void Put64(Bytes& b, uint64_t v) {
  for (int i = 0; i < 8; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
// Overwrites bytes that must already exist. The position is not checked and the buffer does not
// grow.
void Set16(Bytes& b, size_t at, uint16_t v) {
  b[at] = static_cast<uint8_t>(v);
  b[at + 1] = static_cast<uint8_t>(v >> 8);
}
void Set32(Bytes& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

uint32_t Checksum(const uint8_t* data, size_t size, uint32_t seed) { return FileChecksum(data, size, seed); }

// libdeflate accepts null here, so a Compressor that never made a zlib stream needs no test.
Compressor::~Compressor() { libdeflate_free_compressor(zlib_); }

Bytes Compressor::Compress(Method method, const uint8_t* data, size_t size, int level, size_t headroom) {
  if (method == Method::Zlib) {
    // Levels outside the range are clamped, not refused: 0 becomes 1 and 20 becomes 12.
    int want = level < 1 ? 1 : level > 12 ? 12 : level;
    // A libdeflate compressor is bound to its level when allocated, so only a change of level
    // needs a new one. If allocation fails, zlib_ stays null and the next call tries again.
    if (!zlib_ || zlibLevel_ != want) {
      libdeflate_free_compressor(zlib_);
      zlib_ = libdeflate_alloc_compressor(want);
      zlibLevel_ = want;
      if (!zlib_) throw std::runtime_error("out of memory (zlib compressor)");
    }
    // The bound covers the worst case for this size, incompressible data included; libdeflate
    // returns 0 when its output does not fit.
    size_t bound = libdeflate_zlib_compress_bound(zlib_, size);
    Scratch out(headroom + bound, headroom);
    size_t n = libdeflate_zlib_compress(zlib_, data, size, out.data + headroom, bound);
    if (n == 0) throw std::runtime_error("zlib compression failed");
    return out.Take(headroom + n);
  }
  if (method == Method::Bzip2) {
    // Keeps the sum below within a signed 32-bit range. The largest accepted size, 2126008211,
    // gives 2126008211 + 21260082 + 600 = 2147268893, under 2147483647.
    if (size > 0x7FFFFFFFu - 0x7FFFFFFFu / 100 - 600) throw std::runtime_error("file too large for bzip2");
    // bzip2 asks for room of the input's size plus 1% plus 600 bytes.
    unsigned int cap = static_cast<unsigned int>(size + size / 100 + 600);
    Scratch out(headroom + cap, headroom);
    // The library refuses a null source even for no bytes, and an empty file comes with none.
    static const char kNoBytes = 0;
    const char* source = size ? reinterpret_cast<const char*>(data) : &kNoBytes;
    // cap goes in as the room available and comes back as the number of bytes written. The
    // library's source parameter is not const although it only reads it. The final zeros select no
    // diagnostics and the default work factor.
    int r = BZ2_bzBuffToBuffCompress(reinterpret_cast<char*>(out.data + headroom), &cap, const_cast<char*>(source),
                                     static_cast<unsigned int>(size),
                                     level < 1   ? 1
                                     : level > 9 ? 9
                                                 : level,
                                     0, 0);
    if (r == BZ_MEM_ERROR) throw std::runtime_error("out of memory (bzip2)");
    if (r != BZ_OK) throw std::runtime_error("bzip2 compression failed (" + std::to_string(r) + ")");
    return out.Take(headroom + cap);
  }
  // Stored data is copied behind the headroom unchanged, and the level plays no part.
  Bytes out(headroom);
  out.insert(out.end(), data, data + size);
  return out;
}

Bytes Compress(Method method, const uint8_t* data, size_t size, int level) {
  return Compressor().Compress(method, data, size, level);
}

// Five 4-byte numbers, eight single bytes and a 32-byte name field make 20 + 8 + 32 = 60 bytes.
void AppendLogFont(Bytes& b, const LogFont& f) {
  for (int32_t v : {f.height, f.width, f.escapement, f.orientation, f.weight}) Put32(b, static_cast<uint32_t>(v));
  for (uint8_t v :
       {f.italic, f.underline, f.strikeOut, f.charSet, f.outPrecision, f.clipPrecision, f.quality, f.pitchAndFamily})
    b.push_back(v);
  // At 31 characters one zero of the 32-byte field is left to end the name.
  if (f.faceName.size() > 31) throw std::runtime_error("font name longer than 31 characters: " + f.faceName);
  Bytes face(32, 0);
  std::memcpy(face.data(), f.faceName.data(), f.faceName.size());
  Append(b, face);
}

// The buffer starts empty, so its size at any moment is the offset from the start of the record.
// The fixed part takes 166 bytes, so the first template present begins at 166; if it is 50 bytes
// long, the next begins at 216.
Bytes BuildSetupSettings(const Settings& s) {
  Bytes b;
  Put32(b, s.windowFlags);
  Put32(b, s.backgroundColor);
  Put32(b, s.gradientEndColor);
  Put32(b, static_cast<uint32_t>(s.wizardWidth));
  Put32(b, static_cast<uint32_t>(s.wizardHeight));
  Put32(b, s.frameFlags);
  AppendLogFont(b, s.wizardFont);
  Put32(b, s.buttonBarColor);
  Put32(b, static_cast<uint32_t>(s.buttonBarHeight));
  Put32(b, static_cast<uint32_t>(s.buttonTemplates.size()));
  Put32(b, 0);  // buttonTemplatesOffset, set below
  b.insert(b.end(), s.reserved.begin(), s.reserved.end());
  for (int k = 0; k < 10; ++k) Put32(b, 0);  // pageTemplates, set below
  for (int k = 0; k < 10; ++k) {
    // A page kind without a template keeps the offset 0 written above.
    if (s.pageTemplates[k].empty()) continue;
    Set32(b, settings::kPageTemplates + 4 * k, Offset32(b.size()));
    Append(b, s.pageTemplates[k]);
  }
  if (!s.buttonTemplates.empty()) {
    // Only the first button template's offset is stored; the others follow it without gaps, in
    // list order.
    Set32(b, settings::kButtonTemplatesOffset, Offset32(b.size()));
    for (const Bytes& t : s.buttonTemplates) Append(b, t);
  }
  return b;
}

// The fixed part is zeroed first and the texts are appended behind it, so an offset of 0 marks an
// absent text or group. A text that is present but empty still gets an offset and its NUL.
Bytes BuildPartRecord(const Part& p) {
  if (p.pageSequence.size() > 11) throw std::runtime_error("more than 11 pages in a page sequence");
  Bytes b(part::kTexts, 0);
  b[0] = static_cast<uint8_t>(p.partFlags);
  b[1] = static_cast<uint8_t>(p.partFlags >> 8);
  Set32(b, part::kWizardOptions, p.wizardOptions);
  Set32(b, part::kFolderRegRoot, p.folderRegRoot);
  // Twelve slots for at most 11 pages leave at least one 0xFF as the end. The sequence 0, 2, 5 is
  // followed by nine of them.
  for (size_t i = 0; i < 12; ++i) b[part::kPageSequence + i] = i < p.pageSequence.size() ? p.pageSequence[i] : 0xFF;
  // The order here must match part::kTextFields, since the same index picks the text and the field
  // for its offset.
  const std::optional<std::string>* texts[8] = {&p.displayName,      &p.partName,      &p.folderRegKey,
                                                &p.folderRegValue,   &p.defaultFolder, &p.folderIniFile,
                                                &p.folderIniSection, &p.folderIniKey};
  for (int i = 0; i < 8; ++i) {
    if (!*texts[i]) continue;
    Set32(b, part::kTextFields[i], Offset32(b.size()));
    PutText(b, **texts[i]);
  }
  for (int g = 0; g < 10; ++g) {
    if (!p.stringGroups[g]) continue;
    const auto& group = *p.stringGroups[g];
    if (group.size() > 0xFFFF) throw std::runtime_error("string group with more than 65535 texts");
    Set32(b, part::kStringGroups + 4 * g, Offset32(b.size()));
    // A group that is present but empty is written as a count of 0, which differs from an absent
    // group with offset 0.
    Put16(b, static_cast<uint16_t>(group.size()));
    for (const std::string& s : group) PutText(b, s);
  }
  return b;
}

// The layout depends on the item's own flags, so fields after the fixed 38 bytes have no constant
// offset. Nine empty strings alone give 38 + 9 = 47 bytes; version data adds 20 and file times add
// 24.
Bytes BuildItemRecord(const Item& it) {
  Bytes b;
  Put16(b, 0);  // recordSize, set below
  Put16(b, it.inputStatus);
  Put16(b, it.iconIndex);
  Put32(b, it.payloadOffset);
  Put32(b, it.payloadLength);
  Put32(b, 0);  // pendingTempName: run-time only
  Put32(b, it.fileSize);
  Put32(b, it.fileChecksum);
  Put32(b, it.itemFlags);
  Put32(b, it.itemFlags2);
  Put32(b, it.targetFolder);
  // Either flag brings in the whole 20-byte block, so an item with only the language check still
  // carries the version fields.
  if (it.itemFlags & (item::kVersionCheck | item::kLanguageCheck)) {
    Put32(b, it.fileVersionMS);
    Put32(b, it.fileVersionLS);
    Put32(b, 0);
    Put32(b, 0);
    Put32(b, it.languageId);
  }
  if (it.itemFlags & item::kHasFileTimes) {
    Put64(b, it.creationTime);
    Put64(b, it.accessTime);
    Put64(b, it.writeTime);
  }
  // The tenth string is dropped without an error for other target folders, even when it is set.
  int strings = it.targetFolder == item::kFolderMacro ? 10 : 9;
  for (int i = 0; i < strings; ++i) PutText(b, it.strings[i]);
  if (b.size() > 0xFFFF) throw std::runtime_error("item record longer than 65535 bytes: " + it.strings[0]);
  // The stored size includes these two bytes themselves, and is known only after the last string.
  // The check above keeps it within 16 bits.
  b[0] = static_cast<uint8_t>(b.size());
  b[1] = static_cast<uint8_t>(b.size() >> 8);
  return b;
}

// The records follow the count without an index; the size at the start of each one leads to the
// next.
Bytes BuildItemList(const std::vector<Item>& items) {
  Bytes b;
  Put32(b, static_cast<uint32_t>(items.size()));
  for (const Item& it : items) Append(b, BuildItemRecord(it));
  return b;
}

// The length comes first and no NUL follows, so unlike PutText this can hold a text with NULs
// inside.
void AppendCountedString(Bytes& out, const std::string& s) {
  if (s.size() > 0xFFFF) throw std::runtime_error("text longer than 65535 bytes");
  Put16(out, static_cast<uint16_t>(s.size()));
  out.insert(out.end(), s.begin(), s.end());
}

Bytes LogRecord(uint16_t tag, const Bytes& payload, uint16_t flags) {
  Bytes b;  // the log's records carry the same 8-byte header as the archive's
  b.reserve(kRecordHeaderSize + payload.size());
  PutRecordHeader(b, tag, flags, Offset32(payload.size()));
  Append(b, payload);
  return b;
}

Bytes BuildUninstallTextsRecord(const std::vector<std::string>& texts) {
  Bytes p;
  Put16(p, ulog::kTextsVersion);
  Put16(p, static_cast<uint16_t>(texts.size()));
  for (const std::string& t : texts) AppendCountedString(p, t);
  return LogRecord(ulog::kUninstallTexts, p);
}

Bytes BuildUninstallerPayload(const std::vector<std::string>& texts) {
  Bytes b = BuildUninstallTextsRecord(texts);
  // The closing record has no payload, so it is a bare header with length 0.
  Append(b, LogRecord(ulog::kLogEnd, {}));
  return b;
}

// An entry has no fixed size: a 3-byte directory and a 5-byte name take 2 + 3 + 2 + 5 + 1 = 13
// bytes.
Bytes BuildInstalledFilesRecord(const std::vector<LogFileEntry>& entries) {
  Bytes p;
  Put32(p, static_cast<uint32_t>(entries.size()));
  for (const LogFileEntry& e : entries) {
    AppendCountedString(p, e.directory);
    AppendCountedString(p, e.name);
    p.push_back(e.marks);
  }
  return LogRecord(ulog::kInstalledFiles, p);
}

Bytes BuildShortcutsRecord(const std::vector<LogShortcutEntry>& entries) {
  Bytes p;
  Put32(p, static_cast<uint32_t>(entries.size()));
  for (const LogShortcutEntry& e : entries) {
    p.push_back(e.depth);
    AppendCountedString(p, e.folder);
    AppendCountedString(p, e.alternateFolder);
    AppendCountedString(p, e.linkName);
  }
  return LogRecord(ulog::kShortcuts, p);
}

// Gives two complete log records back to back, the options ahead of the keys.
Bytes BuildRegistryList(const std::vector<RegistryKey>& keys, std::array<uint32_t, 3> options) {
  Bytes opts;
  for (uint32_t v : options) Put32(opts, v);
  Bytes list;
  Put32(list, static_cast<uint32_t>(keys.size()));
  for (const RegistryKey& k : keys) {
    Put32(list, k.root);
    AppendCountedString(list, k.path);
  }
  Bytes b = LogRecord(ulog::kRegistryOptions, opts);
  Append(b, LogRecord(ulog::kRegistryKeys, list));
  return b;
}

Bytes BuildPreviewRecord(uint16_t previewPage, uint16_t startPart) {
  Bytes b;
  Put16(b, previewPage);
  Put16(b, startPart);
  return b;
}

// Texts are found by index, so an empty one in the middle keeps its place: "a", "", "b", "", "" is
// written with a count of 3.
Bytes BuildAddRemoveDetails(uint16_t detailFlags, const std::vector<std::string>& texts) {
  size_t count = texts.size();
  while (count > 0 && texts[count - 1].empty()) --count;
  if (count > 0xFFFF) throw std::runtime_error("too many Add/Remove texts");
  Bytes b;
  Put16(b, detailFlags);
  Put16(b, static_cast<uint16_t>(count));
  for (size_t i = 0; i < count; ++i) PutText(b, texts[i]);
  return b;
}

Bytes BuildScreenVariantTable(const std::vector<std::pair<int32_t, int32_t>>& sizes) {
  Bytes b;
  Put32(b, static_cast<uint32_t>(sizes.size()));
  for (auto [w, h] : sizes) {
    Put32(b, static_cast<uint32_t>(w));
    Put32(b, static_cast<uint32_t>(h));
  }
  return b;
}

// A stored record has flags 0 and the content directly as its payload, without the size and method
// fields that stand before a compressed stream.
void ArchiveWriter::AddRecord(uint16_t tag, const Bytes& content, Method method, int level) {
  if (method == Method::Stored) {
    AddRawRecord(tag, 0, content);
    return;
  }
  AddCompressedRecord(tag, Offset32(content.size()), method, Compress(method, content.data(), content.size(), level));
}

// The record's payload length covers the size and method fields as well as the stream.
void ArchiveWriter::AddCompressedRecord(uint16_t tag, uint32_t unpackedSize, Method method, const Bytes& stream) {
  Bytes payload(record::kStream);
  Set32(payload, record::kUnpackedSize, unpackedSize);
  payload[record::kMethod] = static_cast<uint8_t>(method);
  Append(payload, stream);
  AddRawRecord(tag, kRecordCompressed, payload);
}

void ArchiveWriter::AddRawRecord(uint16_t tag, uint16_t flags, const Bytes& payload) {
  AddRawRecord(tag, flags, Offset32(payload.size()), payload);
}

// The given length goes into the header without being compared with the payload's real size.
void ArchiveWriter::AddRawRecord(uint16_t tag, uint16_t flags, uint32_t payloadLength, const Bytes& payload) {
  PutRecordHeader(records_, tag, flags, payloadLength);
  Append(records_, payload);
}

// The size and checksum describe the content before compression, while the stored length counts
// the stream plus its method byte.
PayloadRef ArchiveWriter::AddPayload(const Bytes& content, Method method, int level) {
  if (method == Method::Stored) throw std::runtime_error("payloads are always compressed");
  Bytes stored{static_cast<uint8_t>(method)};
  Append(stored, Compress(method, content.data(), content.size(), level));
  return AddStoredPayload(stored, Offset32(content.size()), Checksum(content.data(), content.size()));
}

PayloadRef ArchiveWriter::AddStoredPayload(const Bytes& stored, uint32_t size, uint32_t checksum) {
  constexpr size_t kBlockSize = 8 << 20;
  PayloadRef ref{Offset32(areaSize_), Offset32(stored.size()), size, checksum};
  // Checks the end of the payload too, before anything is changed, so a throw leaves the area as
  // it was.
  Offset32(areaSize_ + stored.size());
  // Only the last block is considered. With 7 MiB of 8 in use, a 2 MiB payload opens a new block
  // and the remaining 1 MiB stays unused. A payload above 8 MiB gets a block of its own size.
  if (blocks_.empty() || blocks_.back().capacity() - blocks_.back().size() < stored.size()) {
    blocks_.emplace_back();
    blocks_.back().reserve(std::max(kBlockSize, stored.size()));
  }
  Bytes& block = blocks_.back();
  const size_t at = block.size();
  // The last segment can be extended only if it ends exactly where these bytes will go. After an
  // external payload or in a new block, a new segment is needed.
  const bool follows = !segments_.empty() && !segments_.back().external &&
                       segments_.back().block == blocks_.size() - 1 &&
                       segments_.back().blockFrom + segments_.back().length == at;
  // Starts with length 0 because the next line adds the payload's length in both cases.
  if (!follows) segments_.push_back({areaSize_, 0, blocks_.size() - 1, at, std::nullopt});
  segments_.back().length += stored.size();
  Append(block, stored);
  areaSize_ += stored.size();
  return ref;
}

PayloadRef ArchiveWriter::AddStoredPayload(Bytes&& stored, uint32_t size, uint32_t checksum) {
  constexpr size_t kOwnBlockFrom = 256 << 10;
  if (stored.size() < kOwnBlockFrom) return AddStoredPayload(static_cast<const Bytes&>(stored), size, checksum);
  // The sizes are read before the move, which leaves the source's contents unspecified.
  PayloadRef ref{Offset32(areaSize_), Offset32(stored.size()), size, checksum};
  Offset32(areaSize_ + stored.size());
  // A block of its own; what it has reserved beyond its bytes may take the next payloads.
  blocks_.push_back(std::move(stored));
  segments_.push_back({areaSize_, blocks_.back().size(), blocks_.size() - 1, 0, std::nullopt});
  areaSize_ += blocks_.back().size();
  return ref;
}

// Takes up room in the area without holding bytes. The block fields are 0 and unused, since Pieces
// looks at the id first.
PayloadRef ArchiveWriter::AddExternalPayload(uint64_t length, uint32_t size, uint32_t checksum, size_t id) {
  PayloadRef ref{Offset32(areaSize_), Offset32(length), size, checksum};
  Offset32(areaSize_ + length);
  segments_.push_back({areaSize_, length, 0, 0, id});
  areaSize_ += length;
  return ref;
}

// The range must start inside the area. With segments at 0 (100 bytes) and 100 (50 bytes), asking
// for 30 bytes from 90 gives 10 from the first and 20 from the second.
std::vector<ArchiveWriter::Piece> ArchiveWriter::Pieces(uint64_t from, uint64_t size) const {
  std::vector<Piece> pieces;
  // An empty area has no segments, and stepping back from the search result below would then leave
  // the list.
  if (size == 0) return pieces;
  // Finds the first segment that starts after the position; the one before it therefore contains
  // the position.
  auto it = std::upper_bound(segments_.begin(), segments_.end(), from,
                             [](uint64_t at, const Segment& s) { return at < s.areaFrom; });
  for (--it; size > 0 && it != segments_.end(); ++it) {
    uint64_t skip = from - it->areaFrom;
    uint64_t n = std::min(size, it->length - skip);
    Piece piece;
    piece.size = n;
    if (it->external) {
      piece.external = it->external;
      piece.externalFrom = skip;
    } else {
      // Points into the writer's block without copying, so the writer must outlive the use of the
      // piece.
      piece.data = blocks_[it->block].data() + it->blockFrom + skip;
    }
    pieces.push_back(piece);
    from += n;
    size -= n;
  }
  return pieces;
}

uint32_t ArchiveWriter::MarkerOffset() const {
  return static_cast<uint32_t>(stub_.size() < kMarkerFirstPosition ? kMarkerFirstPosition : stub_.size());
}

// A default split asks for no volumes, so the setup file holds the whole payload area.
Bytes ArchiveWriter::Finish() const { return Finish(VolumeSplit{}).setup; }

std::vector<FilePlan> ArchiveWriter::Plan(const VolumeSplit& split) const {
  static const uint8_t marker[kMarkerSize] = {0x77, 0x77, 0x67, 0x54, 0x29, 0x48};
  uint32_t at = MarkerOffset();
  // Widened to 64 bits so that the sum cannot wrap before it is compared.
  if (uint64_t{at} + kMarkerSize > kMarkerSearchStart + kMarkerSearchSpan)
    throw std::runtime_error("the stub is too large: the archive marker must end below offset 200,000");
  // The reader takes the first marker it meets; one inside the stub would hide the archive.
  for (size_t i = kMarkerFirstPosition; i + kMarkerSize <= stub_.size(); ++i)
    if (std::memcmp(stub_.data() + i, marker, kMarkerSize) == 0)
      throw std::runtime_error("the stub contains the archive marker at offset " + std::to_string(i));
  std::vector<FilePlan> plan(1);
  // This reference points into plan, which may move its elements when volumes are added, so the
  // setup file's head must be complete before then.
  Bytes& out = plan[0].head;
  out = stub_;
  // Pads a short stub up to the marker's first position; a longer stub keeps its size.
  out.resize(at, 0);
  out.insert(out.end(), marker, marker + kMarkerSize);
  Append(out, records_);

  // Payload bytes per volume, volume 0 first.
  const uint64_t total = areaSize_;
  std::vector<uint64_t> sizes;
  if (!split.payloadSizes.empty()) {
    uint64_t sum = 0;
    for (uint32_t n : split.payloadSizes) {
      sum += n;
      if (sum > total) throw std::runtime_error("the volume sizes add up to more than the payload area");
      sizes.push_back(n);
    }
    // Bytes not covered by the list form a last volume: for an area of 1000, sizes 300 and 400
    // give 300, 400 and 300.
    if (sum < total) sizes.push_back(total - sum);
  } else if (split.maxFileSize != 0) {
    // What precedes the payload bytes in the setup file: all written so far, the payload-area
    // header and the 4-byte volumeSize.
    const uint64_t head = out.size() + kRecordHeaderSize + 4;
    if (split.maxFileSize <= head)
      throw std::runtime_error("the volume size " + std::to_string(split.maxFileSize) +
                               " leaves no room for payload bytes in the setup file (" + std::to_string(head) +
                               " bytes before them)");
    uint64_t left = total;
    uint64_t room = split.maxFileSize - head;
    // Runs at least once, so an empty area still yields a volume 0 of size 0. With 1000 bytes
    // before the payload, a limit of 1500 and an area of 5000, the volumes hold 500, 1496, 1496,
    // 1496 and 12 bytes.
    do {
      uint64_t n = left < room ? left : room;
      sizes.push_back(n);
      left -= n;
      // Later files carry only their 4-byte volumeSize before the payload. The limit is above head
      // here, so this room is positive and the loop ends.
      room = split.maxFileSize - 4;
    } while (left > 0);
  } else {
    sizes.push_back(total);
  }

  // The header's length counts volume 0's payload bytes only, not the volumeSize field that
  // follows.
  PutRecordHeader(out, kTagPayloadArea, 0, Offset32(sizes[0]));
  Put32(out, Offset32(sizes[0]));  // volumeSize
  plan[0].payloadFrom = 0;
  plan[0].payloadSize = sizes[0];
  // The ranges follow one another without gaps, so joining the volumes' payload bytes in order
  // restores the area.
  uint64_t from = sizes[0];
  for (size_t v = 1; v < sizes.size(); ++v) {
    FilePlan volume;
    Put32(volume.head, Offset32(sizes[v]));
    volume.payloadFrom = from;
    volume.payloadSize = sizes[v];
    from += sizes[v];
    plan.push_back(std::move(volume));
  }
  return plan;
}

SetupFiles ArchiveWriter::Finish(const VolumeSplit& split) const {
  std::vector<FilePlan> plan = Plan(split);
  auto whole = [&](const FilePlan& f) {
    Bytes b = f.head;
    for (const Piece& piece : Pieces(f.payloadFrom, f.payloadSize)) {
      // The writer has no bytes for such a payload; a caller that uses them must write the files
      // from Plan and Pieces.
      if (piece.external) throw std::runtime_error("the payload area holds payloads kept outside the writer");
      b.insert(b.end(), piece.data, piece.data + piece.size);
    }
    return b;
  };
  SetupFiles files;
  files.setup = whole(plan[0]);
  for (size_t v = 1; v < plan.size(); ++v) files.volumes.push_back(whole(plan[v]));
  return files;
}

std::string VolumeFileName(const std::string& setupPath, int number) {
  if (number < 1) throw std::runtime_error("volume number out of range: " + std::to_string(number));
  size_t name = setupPath.find_last_of("/\\");
  name = name == std::string::npos ? 0 : name + 1;
  size_t dot = setupPath.rfind('.');
  // A dot before the file name belongs to a folder: "dir.v2/setup" becomes "dir.v2/setup.D01", not
  // "dir.D01".
  std::string base = dot == std::string::npos || dot < name ? setupPath : setupPath.substr(0, dot);
  char extension[16];
  // Two digits are a minimum, so volume 100 ends in ".D100". The largest int needs 13 bytes with
  // its NUL, which fits.
  std::snprintf(extension, sizeof extension, ".D%02d", number);
  return base + extension;
}

}  // namespace kestrin::writer
