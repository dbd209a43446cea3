// kestrin info: the walk over the record stream, then the parts as the reader loaded them.
#include "builder/info_report.h"

#include <array>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <filesystem>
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
#include "builder/codepage.h"
#include "builder/commands.h"
#include "builder/json.h"
#include "builder/names.h"
#include "engine/messages.h"
#include "platform/host/host.h"

namespace kestrin::builder::info_detail {

namespace {

// ---- Decoders over checked blocks ---------------------------------------------------------------

std::string DescribeItemListFault(const uint8_t* list, uint32_t size) {
  // The walk checks every length against the bytes that remain before it reads, because it runs on
  // lists ValidateItemList has refused. The first broken rule decides the message, and itemCount
  // itself needs four bytes.
  if (size < 4) return Format("it is %u bytes, too short for its itemCount", size);
  uint32_t count = le32(list), pos = 4;
  for (uint32_t i = 0; i < count; ++i) {
    // pos never passes size here, since a record is stepped over only after its recordSize was
    // found to fit, so size - pos cannot wrap below zero.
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
    // Where the texts start depends on the item's flags, and how many there are depends on its
    // target folder. Each must reach its zero byte before recordSize, or it would run into the
    // next record.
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
  // The records have to fill the list exactly. A list of 10 bytes whose itemCount is 0 leaves pos
  // at 4 and is reported with 6 bytes following.
  if (pos != size) return Format("%u bytes follow the last of its %u items", size - pos, count);
  // This is the fallback for a list that ValidateItemList refused although none of the checks
  // above found a reason.
  return "its records do not hold together";
}

// Names the reason after ResolvePartRecord has refused a record. It does its own bounds checks, so
// it can be given a record of any size, and it reports the first fault in field order: fixed part,
// the eight texts, then the string groups.
std::string DescribePartFault(const uint8_t* r, uint32_t size) {
  static const char* fields[8] = {"displayName",   "partName",      "folderRegKey",     "folderRegValue",
                                  "defaultFolder", "folderIniFile", "folderIniSection", "folderIniKey"};
  if (size < part::kReserved)
    return Format("it is %u bytes, shorter than its fixed fields (%u bytes)", size, part::kReserved);
  for (int i = 0; i < 8; ++i) {
    uint32_t offset = le32(r + part::kTextFields[i]);
    // An offset of 0 means the text is absent. Otherwise it must start inside the record and have
    // its zero byte there too: in a record of 120 bytes, offset 120 already fails, and offset 119
    // passes only if that last byte is zero.
    if (offset && (offset >= size || !std::memchr(r + offset, 0, size - offset)))
      return Format("the text of %s (offset %u) does not end inside the record (%u bytes)", fields[i], offset, size);
  }
  for (uint32_t g = 0; g < part::kGroupCount; ++g) {
    uint32_t offset = le32(r + part::kStringGroups + 4 * g);
    if (!offset) continue;
    // A group opens with a two-byte count. Testing offset <= size first keeps the subtraction from
    // wrapping, and fits guards the loop below, so the count is not read when it lies outside the
    // record.
    bool fits = offset <= size && size - offset >= 2;
    uint32_t at = offset + 2;
    for (uint32_t k = 0; fits && k < le16(r + offset); ++k) {
      while (at < size && r[at] != 0) ++at;
      // If the scan stopped at the end of the record, the string has no zero byte; fits turns
      // false and ends the loop over the group.
      fits = at < size;
      ++at;
    }
    if (!fits) return Format("string group %u (offset %u) does not end inside the record (%u bytes)", g, offset, size);
  }
  return "a text or string group lies outside the record";
}

// A list read from anywhere can hold millions of records (zeros read as one per 8 bytes); the report shows
// this many records and keys, so its size stays bounded.
constexpr size_t kMaxRegistryRecordsShown = 1000, kMaxRegistryKeysShown = 10000;

// Decodes as much of the list as holds together. On a fault or a limit it sets info.problem and
// returns the entries gathered so far, so a damaged list still shows its good start. An empty list
// gives no entries and no problem.
RegistryInfo DecodeRegistryList(const uint8_t* list, uint32_t size) {
  RegistryInfo info{size, {}, {}};
  uint32_t pos = 0;
  size_t keys = 0;
  while (pos < size) {
    // Both limits are tested before another record is read, so the message appears only when bytes
    // are left over. A list of exactly 1000 records that ends there is shown without a problem.
    if (info.entries.size() == kMaxRegistryRecordsShown || keys >= kMaxRegistryKeysShown) {
      info.problem = Format("more than %u records; the rest are left out", static_cast<unsigned>(info.entries.size()));
      break;
    }
    if (size - pos < kRecordHeaderSize) {
      info.problem = Format("a record header at offset %u is cut off", pos);
      break;
    }
    RegistryEntry e{pos, ParseRecordHeader(list + pos), {}, {}, false};
    uint32_t length = e.header.payloadLength;
    // The header was just found to fit, so the right side cannot wrap. Adding payloadLength to pos
    // instead could overflow 32 bits and let an oversized record through.
    if (length > size - pos - kRecordHeaderSize) {
      info.problem = Format("the record at offset %u runs past the end of the list", pos);
      break;
    }
    const uint8_t* p = list + pos + kRecordHeaderSize;
    // Only records with no flags and one of the two known tags are decoded. Any other record is
    // still listed with its header, and decoded stays false.
    if (e.header.recordFlags == 0 && e.header.tag == ulog::kRegistryOptions && length >= 12) {
      e.options = {le32(p), le32(p + 4), le32(p + 8)};
      e.decoded = true;
    } else if (e.header.recordFlags == 0 && e.header.tag == ulog::kRegistryKeys && length >= 4) {
      // Each key is a four-byte value, a two-byte text length and the text without a terminator.
      // With a payload of 13 bytes and a count of 1, at starts at 4, nine bytes are left, a text
      // length of 3 just fits, and at ends on 13.
      uint32_t count = le32(p), at = 4;
      e.decoded = true;
      for (uint32_t k = 0; k < count; ++k) {
        // The test for six bytes must come first: it makes the read of the text length valid and
        // keeps the second subtraction from wrapping.
        if (length - at < 6 || le16(p + at + 4) > length - at - 6) {
          info.problem = Format("key %u of the record at offset %u runs past the record", k, pos);
          break;
        }
        uint16_t n = le16(p + at + 4);
        // keys runs across the whole list, not per record, so many records with few keys each also
        // reach the limit.
        if (++keys > kMaxRegistryKeysShown) {
          info.problem =
              Format("more than %u keys; the rest are left out", static_cast<unsigned>(kMaxRegistryKeysShown));
          break;
        }
        e.keys.emplace_back(le32(p + at), AnsiToUtf8(reinterpret_cast<const char*>(p + at + 6), n));
        at += 6u + n;
      }
    }
    // The entry is stored before problem is looked at, so a record that broke off midway keeps the
    // keys read up to that point.
    info.entries.push_back(std::move(e));
    if (!info.problem.empty()) break;
    pos += kRecordHeaderSize + length;
  }
  return info;
}

// Copies one item record into values of its own, so the result outlives the archive memory. There
// is no size parameter and no bounds check, so the record must come from a list that has already
// been validated.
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
  // versionBlock and fileTimes return null for an item without that block; version and times then
  // stay unset, which differs from a block full of zeros.
  if (const uint8_t* v = item::versionBlock(r))
    it.version = std::array<uint32_t, 3>{le32(v + item::kFileVersionMS), le32(v + item::kFileVersionLS),
                                         le32(v + item::kLanguageId)};
  if (const uint8_t* t = item::fileTimes(r)) {
    // The low half comes first. Both halves are widened before the shift, so a low half of 1 and a
    // high half of 2 give 0x200000001.
    auto le64 = [](const uint8_t* p) { return uint64_t{le32(p)} | (uint64_t{le32(p + 4)} << 32); };
    it.times = std::array<uint64_t, 3>{le64(t), le64(t + 8), le64(t + 16)};
  }
  for (uint32_t s = 0; s < item::stringCount(it.targetFolder); ++s)
    it.strings.push_back(AnsiToUtf8(ItemString(r, static_cast<int>(s))));
  return it;
}

}  // namespace

std::string TargetFolderName(const ItemInfo& it) {
  // DecodeItem stores as many strings as stringCount gives for the target folder, and the folder
  // macro is string 9, so that string may be read only after this test on the folder.
  if (it.targetFolder == item::kFolderMacro) return "macro:" + it.strings[9];
  if (!IsKnownTargetFolder(it.targetFolder)) return "install(base name)";
  return TargetFolderKind(it.targetFolder);
}

namespace {

// ---- The walk over the record stream -----------------------------------------------------------

struct BlockDeleter {
  // Blocks handed out by ReadRecord go back through FreeBlock, not delete. Holding them in a Block
  // frees them on every early return of the walk.
  void operator()(uint8_t* p) const { FreeBlock(p); }
};
using Block = std::unique_ptr<uint8_t, BlockDeleter>;

std::string RecordLabel(const RecordInfo& r) {
  return Format("record %s (%s) at offset %u", Hex(r.header.tag, 4).c_str(), TagName(r.header.tag), r.offset);
}

// Reads every record as the reader would and applies the reader's own checks to each, stopping at the
// first fault. PartRecords go into the state slots that ResolvePartRecord checks; the caller frees them.
void WalkRecords(File file, uint32_t fileSize, Report& report) {
  // The caller must have set markerOffset. The first record header follows directly behind the
  // marker.
  uint32_t pos = *report.markerOffset + kMarkerSize;
  int parts = 0;
  for (;;) {
    // Every round seeks to an absolute offset, so it does not matter how far the previous record's
    // reads moved the file position.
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
    // A record without payload is only a header, so the next one starts right behind it. The
    // payload area is exempt because its tag ends the stream even when its payloadLength is 0.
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
      // The sum is taken in 64 bits because dataOffset plus volumeSize can pass 4 GiB. With
      // dataOffset 1000 and volumeSize 500, a file of 1600 bytes is complete with 100 bytes after
      // the area; a file of 1200 bytes is incomplete and holds 200.
      uint64_t end = uint64_t{p.dataOffset} + p.volumeSize;
      p.complete = end <= fileSize;
      p.bytesAfter = p.complete ? fileSize - end : 0;
      p.bytesHeld = p.complete ? p.volumeSize : fileSize - p.dataOffset;
      report.payload = p;
      return;
    }
    // Computed in 64 bits so that a huge payloadLength cannot wrap round to a small offset. Once
    // it is known to be within fileSize, the later casts of next back to 32 bits lose nothing.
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
      // The value is only stored here. Inspect compares it with the number of parts once the walk
      // has counted them.
      report.startPart = le16(b + 2);
      // The step uses the declared payloadLength, not the four bytes read, so a longer preview
      // payload is passed over.
      pos = static_cast<uint32_t>(next);
      continue;
    }
    // A compressed payload opens with its unpacked size in four bytes and its method in one. They
    // are read ahead so the report can show them even if ReadRecord fails; the seek below then
    // puts the file back at the start of the payload.
    if (r.compressed() && h.payloadLength >= 5) {
      uint8_t b[5];
      if (ReadExact(file, b, 5) == 0) {
        r.unpackedSize = le32(b);
        r.method = b[4];
      }
      SeekFromStart(file, body);
    }
    // This comes before ReadRecord so that a short stream declaring an enormous size is refused
    // without trying to unpack it. The five leading bytes do not count as stream: a payloadLength
    // of 105 is judged as 100 bytes.
    if (r.compressed() && r.unpackedSize && h.payloadLength > 5 &&
        (r.method == kMethodZlib || r.method == kMethodBzip2) &&
        *r.unpackedSize > MaxUnpackedSize(static_cast<uint8_t>(r.method), h.payloadLength - 5)) {
      r.status = RecordInfo::Status::Failed;
      r.result = kRecordInvalidData;
      report.records.push_back(r);
      report.error =
          Format("%s declares %u unpacked bytes, more than its %s stream of %u bytes can hold (%llu at most)",
                 RecordLabel(r).c_str(), *r.unpackedSize, MethodName(r.method), h.payloadLength - 5,
                 static_cast<unsigned long long>(MaxUnpackedSize(static_cast<uint8_t>(r.method), h.payloadLength - 5)));
      return;
    }
    uint8_t* raw_block = nullptr;
    uint32_t size = 0;
    // Cleared before each read so that a detail reported after a failure belongs to this record
    // and not to an earlier one.
    state.decompressDetail = 0;
    r.result = ReadRecord(file, h, &raw_block, &size);
    // Ownership is taken before the result is checked, so a block is freed on the failure path as
    // well.
    Block block(raw_block);
    if (r.compressed()) r.unpackedSize = size;
    if (r.result != kRecordOk) {
      r.status = RecordInfo::Status::Failed;
      r.decompressDetail = state.decompressDetail;
      report.records.push_back(r);
      std::string label = RecordLabel(r);
      if (r.result == kRecordInvalidData) {
        // The method is named only when its byte was really read and is neither of the two known
        // ones; for zlib and bzip2 the detail code has to explain the failure.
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
          // ResolveSettings gives just yes or no, so the size tells the two causes apart: too
          // short for the fixed fields, or a template offset outside the record.
          report.error = size < settings::kTemplateData
                             ? Format("%s is invalid: %u bytes, shorter than its fixed fields (%u bytes)",
                                      label.c_str(), size, settings::kTemplateData)
                             : Format("%s is invalid: a page template offset lies outside the record (%u bytes)",
                                      label.c_str(), size);
          return;
        }
        // This must come before the font name below is converted. Until a settings record is met,
        // the 1252 set by Inspect applies.
        SetTextCodePage(CodePageOfCharSet(s[settings::kWizardCharSet]));  // the texts' code page
        SettingsInfo si{};
        si.offset = pos;
        si.windowFlags = settings::windowFlags(s);
        si.frameFlags = settings::frameFlags(s);
        si.wizardWidth = lei32(s + settings::kWizardWidth);
        si.wizardHeight = lei32(s + settings::kWizardHeight);
        // The font is laid out like a Windows LOGFONTA: height at byte 0, weight at 16 and the
        // face name in 32 bytes from 28.
        const uint8_t* font = s + settings::kWizardFont;
        si.fontHeight = lei32(font);
        si.fontWeight = lei32(font + 16);
        const char* face = reinterpret_cast<const char*>(font + 28);
        // strnlen stops at 32, so a name that fills its field without a zero byte does not run on
        // into the bytes behind it.
        si.fontFace = AnsiToUtf8(face, strnlen(face, 32));
        for (uint32_t k = 0; k < settings::kPageKinds; ++k)
          if (settings::pageTemplateOffset(s, k)) si.templateKinds.push_back(k);
        report.settings = si;  // a later settings record replaces the earlier, as in the reader
        break;
      }
      case kTagItemList:
        // An item list belongs to the part record before it, so the stream must have brought a
        // part first. That is also why the message below names part parts - 1.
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
      // Only the position is checked here. The contents are decoded later by DescribePart, from
      // the list the reader has loaded.
      case kTagRegistryList:
        if (parts == 0) {
          report.error = label + " comes before the first part record";
          return;
        }
        break;
      case kTagPartRecord:
        // parts is also the next free slot in the state arrays, so this check keeps the writes
        // below inside them.
        if (parts == kMaxParts) {
          report.error =
              Format("%s is part record %d: an archive holds at most %d parts", label.c_str(), parts + 1, kMaxParts);
          return;
        }
        // ResolvePartRecord takes an index, not a pointer, so the block must be in its slot first.
        // release hands ownership to state, and the caller's FreeArchive frees it, after a fault
        // too.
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
        // Dividing the space avoids the overflow that 8 * count could have. A record of 20 bytes
        // has room for (20 - 4) / 8 = 2 pairs, so a count of 3 is refused.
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
      // A record with any other tag passes once it could be read; it appears in the report's
      // record list without further checks.
      default:
        break;
    }
    pos = static_cast<uint32_t>(next);
  }
}

// ---- The parts, as the reader loaded them ------------------------------------------------------

PartInfo DescribePart(int i) {
  // Must come first: currentItems and currentItemCount, used at the end, describe the selected
  // part.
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
  // The sequence ends at 0xFF or when its field is full, so a full field needs no end mark.
  for (uint32_t k = 0; k < part::kPageSequenceSize && seq[k] != 0xFF; ++k) p.pages.push_back(seq[k]);
  for (int g = 0; g < static_cast<int>(part::kGroupCount); ++g) {
    // Absent groups are skipped, and each stored group carries its number g, so gaps in the
    // numbering stay visible.
    const uint8_t* group = t.stringGroups[g];
    if (!group) continue;
    std::vector<std::string> texts;
    for (int k = 0; k < le16(group); ++k) texts.push_back(AnsiToUtf8(GroupString(group, k)));
    p.groups.emplace_back(g, std::move(texts));
  }
  if (state.registryLists[i]) p.registry = DecodeRegistryList(state.registryLists[i], state.registryListSizes[i]);
  // Kept apart from items so the report can tell a part with an empty item list from one with no
  // list.
  p.hasItemList = state.itemLists[i] != nullptr;
  const uint8_t* rec = state.currentItems;
  for (uint32_t k = 0; k < state.currentItemCount; ++k, rec = NextItem(rec)) p.items.push_back(DecodeItem(rec, k));
  return p;
}

}  // namespace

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
  // A pipe or a device would be waited on, or read for ever.
  if (!fs::is_regular_file(st)) {
    report.error = "cannot open the file: it is not a regular file";
    return;
  }
  // When file_size fails it returns the largest possible value, so the test of ec keeps a failed
  // query from being reported as a file that is too large. A file of exactly 4294967295 bytes is
  // still accepted.
  if (fs::file_size(path, ec) > 0xFFFFFFFFu && !ec) {
    report.error = "the file is larger than 4 GiB, beyond the reach of the archive's 32-bit offsets";
    return;
  }
  // The host layer maps "X:..." to a drive; any other path it opens as it stands.
#if defined(_WIN32)
  std::string hostPath = path;  // there the host layer opens real paths, drive letters included
#else
  // Prefixing "./" moves the colon away from the second place, so a file named "c:x" is opened as
  // "./c:x" and not taken for a drive.
  std::string hostPath = path.size() >= 2 && path[1] == ':' ? "./" + path : path;
#endif
  if (hostPath.size() >= kPathCapacity) {
    report.error = Format("the path is longer than the reader's %u characters; give a shorter one", kPathCapacity - 1);
    return;
  }

  // The reader works on global state, so leftovers of an earlier run have to go before the walk
  // fills the part slots.
  FreeArchive();
  ResetSetupState();
  host::Reset();
  SetTextCodePage(1252);
  // Cleared so that a value found after a failed open comes from this call and not from an earlier
  // one.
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
  // The parts are counted from the slots the walk filled, which has to happen before FreeArchive
  // and the reset clear them.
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
  // Parts count from 0, so with two parts a startPart of 2 is already out of range.
  if (report.startPart >= walkedParts) {
    report.error =
        Format("the preview record's startPart %d is not a part: the archive has %d", report.startPart, walkedParts);
    return;
  }

  // The reader proper, on a fresh state as at the start of a run.
  host::Reset();
  // LoadSetupArchive takes no argument; the path must be in state before the call.
  CopyText(state.archivePath, hostPath.c_str(), kPathCapacity);
  bool loaded = LoadSetupArchive();
  // An incomplete archive still has its parts counted and its start part selected.
  if (state.archiveLoaded && state.partCount > 0) {
    for (int i = 0; i < state.partCount; ++i) report.parts.push_back(DescribePart(i));
    // DescribePart selects each part in turn, so the start part has to be selected again
    // afterwards.
    SelectPart(state.startPart);
  }
  // WalkRecords returns without an error only after it has filled payload, so the message below
  // can read it. An incomplete area is a fault of its own only when there was no preview record.
  bool complete = report.payload && report.payload->complete;
  if (!loaded && !state.archiveLoaded)
    report.error = "the reader rejected the archive although its records are whole";
  else if (!complete && !report.preview)
    report.error = Format("the payload area is incomplete: its volumeSize is %u bytes, the file holds %llu of them",
                          report.payload->volumeSize, static_cast<unsigned long long>(report.payload->bytesHeld));
  else if (!loaded)
    report.error = "the reader rejected the archive although its records are whole";
  // The archive can go now because the report holds its own copies of the texts and numbers.
  FreeArchive();
  ResetSetupState();
}

}  // namespace kestrin::builder::info_detail
