/*
 * Finds the archive inside a file by its marker, walks its tagged records once and keeps their
 * contents in the shared state. LoadArchive hands each header to Loader::Handle, which reads most
 * payloads through ReadRecord; compressed ones go on to DecompressRecord and one of two stream
 * decoders. The decoders fetch their input through ReadSource, which moves on to the next volume
 * when the file is the payload source. Part lists belong to the part record read last, so the
 * order of records matters. FreeArchive also cleans up after a load that stopped half-way.
 */
#include "archive/archive.h"

#include <string.h>

#include <bzlib.h>
#include <zlib.h>

#include "archive/add_remove.h"
#include "archive/items.h"
#include "archive/records.h"

#if defined(_WIN32) && !defined(KESTRIN_WINDOWS_BUILDER)
// The stubs' decoder is built without stdio; it reports internal faults here, and they need no action.
extern "C" void bz_internal_error(int);
extern "C" void bz_internal_error(int) {}
// inflateInit_ compares the structure size passed to it with the library's own and refuses a
// mismatch, so a different layout must stop the build here.
static_assert(sizeof(z_stream) == 56, "the 32-bit zlib stream structure");
#endif

namespace kestrin {

// Both hooks are optional: without openNextVolume a read past the end of a volume fails, and
// without pumpMessages a long read handles no window messages.
ReaderHooks readerHooks;

namespace {

constexpr uint32_t kChunk = 8192;
// Bytes requested through ReadSource between two calls of the pumpMessages hook.
constexpr uint32_t kPumpInterval = 4096;
// Internal codes of the decoders, beside the libraries' own.
constexpr int kCodeReadFailed = -10;

// Gives 0 for success, 2 for no memory, 3 for a failed read and 1 for the rest, such as damaged
// data. kCodeReadFailed lies outside the code ranges of both libraries, so it cannot be mistaken
// for one of theirs.
int MapInflateCode(int code) {
  if (code == Z_STREAM_END || code == Z_OK) return 0;
  if (code == Z_MEM_ERROR) return 2;
  if (code == kCodeReadFailed) return 3;
  return 1;
}

// remaining counts the stored bytes not yet fetched, without the method byte. Output space is set
// once to unpackedSize and never extended, so a stream that unpacks to more ends in an error
// instead of writing past block.
int InflateRecord(uint8_t* block, File& file, uint32_t unpackedSize, uint32_t remaining) {
  uint8_t* input = static_cast<uint8_t*>(Allocate(kChunk));
  if (!input) return MapInflateCode(Z_MEM_ERROR);
  z_stream zs;
  memset(&zs, 0, sizeof zs);
  zs.next_out = block;
  zs.avail_out = unpackedSize;
  // zlib compares only the first character of this text with its own version, so any 1.x library
  // accepts it.
  int code = inflateInit_(&zs, "1.1.3", static_cast<int>(sizeof(z_stream)));
  if (code != Z_OK) {
    // The low byte keeps the library's code: Z_MEM_ERROR, -4, gives 0x30FC. 0x30 above it means
    // the set-up failed, 0x31 the decoding itself.
    state.decompressDetail = 0x3000 | (code & 0xFF);
    Release(input);
    return MapInflateCode(code);
  }
  for (;;) {
    if (zs.avail_in == 0) {
      uint32_t chunk = remaining < kChunk ? remaining : kChunk;
      remaining -= chunk;
      if (chunk == 0) break;
      if (ReadSource(file, input, chunk) != 0) {
        code = kCodeReadFailed;
        goto end;
      }
      zs.next_in = input;
      zs.avail_in = chunk;
    }
    code = inflate(&zs, Z_NO_FLUSH);
    if (code == Z_OK) continue;
    // The Z_FINISH call below runs after a normal end too; zlib then returns Z_STREAM_END again,
    // so both ways out of the loop share one check.
    if (code == Z_STREAM_END) break;
    state.decompressDetail = 0x3100 | (code & 0xFF);
    goto end;
  }
  // Input that runs out before the end of the stream fails here with Z_BUF_ERROR.
  do code = inflate(&zs, Z_FINISH);
  while (code == Z_OK);
  if (code != Z_STREAM_END) state.decompressDetail = 0x3100 | (code & 0xFF);
end:
  if (code == Z_STREAM_END) {
    // A stream shorter than its declared size leaves no uninitialised bytes behind.
    memset(zs.next_out, 0, zs.avail_out);
    state.decompressDetail = 0;
  }
  inflateEnd(&zs);
  Release(input);
  return MapInflateCode(code);
}

// BZ_OK is 0, below the success range, and would give 1. BunzipRecord never passes it: it comes
// here with an error or with BZ_STREAM_END.
int MapBzipCode(int code) {
  if (code >= BZ_RUN_OK && code <= BZ_STREAM_END) return 0;
  if (code == BZ_MEM_ERROR) return 2;
  if (code == kCodeReadFailed) return 3;
  return 1;
}

// Works as InflateRecord does, but bzip2 has no finishing call for decompression, so the loop
// itself must notice a stream that can get no further.
int BunzipRecord(uint8_t* block, File& file, uint32_t unpackedSize, uint32_t remaining) {
  uint8_t* input = static_cast<uint8_t*>(Allocate(kChunk));
  if (!input) return MapBzipCode(BZ_MEM_ERROR);
  bz_stream bs;
  memset(&bs, 0, sizeof bs);
  bs.next_out = reinterpret_cast<char*>(block);
  bs.avail_out = unpackedSize;
  int code = BZ2_bzDecompressInit(&bs, 0, 0);
  if (code != BZ_OK) {
    state.decompressDetail = 0x4000 | (code & 0xFF);
    Release(input);
    return MapBzipCode(code);
  }
  for (;;) {
    if (bs.avail_in == 0) {
      uint32_t chunk = remaining < kChunk ? remaining : kChunk;
      remaining -= chunk;
      // With no input left the decoder is still called, because it can hold unpacked data that it
      // has not delivered yet.
      if (chunk > 0 && ReadSource(file, input, chunk) != 0) {
        code = kCodeReadFailed;
        break;
      }
      bs.next_in = reinterpret_cast<char*>(input);
      bs.avail_in = chunk;
    }
    unsigned int outBefore = bs.avail_out;
    code = BZ2_bzDecompress(&bs);
    if (code == BZ_OK) {
      bool inputUsedUp = bs.avail_in == 0 && remaining == 0;
      // A call that wrote something gets another turn, even if it filled the block: with 10 bytes
      // of space left and 10 written, outBefore is 10 and avail_out 0, so the next call can still
      // reach the end of the stream.
      if ((inputUsedUp || bs.avail_out == 0) && bs.avail_out == outBefore) {
        // No progress is possible: the stream ended early or does not fit its declared size.
        code = BZ_UNEXPECTED_EOF;
        state.decompressDetail = 0x4100 | (code & 0xFF);
        break;
      }
      continue;
    }
    if (code != BZ_STREAM_END) state.decompressDetail = 0x4100 | (code & 0xFF);
    break;
  }
  if (code == BZ_STREAM_END) {
    memset(bs.next_out, 0, bs.avail_out);
    state.decompressDetail = 0;
  }
  BZ2_bzDecompressEnd(&bs);
  Release(input);
  return MapBzipCode(code);
}

// Index of the chosen variant among count (width, height) pairs, or -1.
int ChooseScreenVariant(const uint8_t* pairs, uint32_t count, int32_t W, int32_t H) {
  // An exact match wins at once and the first pair is taken whatever its size. After that a larger
  // pair replaces one that is below the screen in both directions, and a smaller one replaces the
  // best only while it is not itself below the screen. For 1024x768 and the pairs 640x480,
  // 800x600, 1280x1024, 1600x1200 the choice moves through 0 and 1 to 2 and stays there.
  int chosen = -1;
  int32_t bestW = 0, bestH = 0;
  for (uint32_t i = 0; i < count; ++i) {
    int32_t w = lei32(pairs + 8 * i), h = lei32(pairs + 8 * i + 4);
    if (w == W && h == H) return static_cast<int>(i);
    bool take;
    if (chosen == -1)
      take = true;
    else if (w < W && h < H)
      take = w > bestW && h > bestH;
    else
      take = (w < bestW && h < bestH) || (bestW < W && bestH < H);
    if (take) {
      chosen = static_cast<int>(i);
      bestW = w;
      bestH = h;
    }
  }
  return chosen;
}

// The state of one pass over the records. It reads state.continuePart when it is created, so the
// command line must have been parsed by then.
struct Loader {
  File file;
  // Slot of the newest part record. While it is -1, a list that needs a part ends the load.
  int partIndex = -1;
  // Background images still to pass over: 2 skips two and keeps the third. After that, and without
  // a chosen variant, it is -1 and images are skipped.
  int variantCountdown = -1;
  // Decides between kLoadOk and kLoadIncomplete; set by a preview record or by a payload area of
  // the expected extent.
  bool complete = false;
  bool continuation = state.continuePart != 0;

  // Reads a record into an archive-scope slot; a later record of the same tag replaces the earlier.
  int ReadInto(const RecordHeader& h, uint8_t** slot, uint32_t* size) {
    Release(*slot);
    return ReadRecord(file, h, slot, size);
  }

  bool PartSlotValid() const { return partIndex >= 0 && partIndex < kMaxParts; }

  // false: an error that ends the loop.
  bool Handle(const RecordHeader& h) {
    switch (h.tag) {
      case kTagSetupSettings: {
        if (ReadInto(h, &state.settings, &state.settingsSize) != kRecordOk) return false;
        if (!ResolveSettings(state.settings, state.settingsSize)) return false;
        uint32_t flags = settings::windowFlags(state.settings);
        if (flags & settings::kSilentInstall) {
          // showWizard outranks the archive's silent flag. The bit is cleared in the stored record
          // as well, so that later readers of the window flags agree with silentMode.
          if (state.showWizard)
            put32(state.settings + settings::kWindowFlags, flags & ~settings::kSilentInstall);
          else
            state.silentMode = true;
        }
        return true;
      }
      case kTagBitmapSet:
        return continuation || ReadInto(h, &state.bitmapSet, &state.bitmapSetSize) == kRecordOk;
      case kTagBackgroundImage:
        if (continuation) return true;
        if (variantCountdown != 0) {
          if (variantCountdown > 0) --variantCountdown;
          return true;
        }
        variantCountdown = -1;
        return ReadInto(h, &state.backgroundImage, &state.backgroundImageSize) == kRecordOk;
      case kTagBackgroundTitle:
        return ReadInto(h, &state.backgroundTitle, &state.backgroundTitleSize) == kRecordOk;
      case kTagItemList:
        if (!PartSlotValid()) return false;
        if (ReadInto(h, &state.itemLists[partIndex], &state.itemListSizes[partIndex]) != kRecordOk) return false;
        return ValidateItemList(state.itemLists[partIndex], state.itemListSizes[partIndex]);
      case kTagPreviewRecord: {
        state.previewMode = true;
        uint8_t b[4];
        if (ReadExact(file, b, 4) != 0) return false;
        state.previewPage = le16(b);
        // Checked against the number of parts only after the loop, since more part records may
        // follow.
        state.startPart = le16(b + 2);
        // A preview counts as complete without any payload.
        complete = true;
        return true;
      }
      case kTagTitleStyle:
        return ReadInto(h, &state.titleStyle, &state.titleStyleSize) == kRecordOk;
      case kTagPartRecord: {
        if (partIndex + 1 >= kMaxParts) return false;  // never store beyond the 16 slots
        ++partIndex;
        if (ReadRecord(file, h, &state.partRecords[partIndex], &state.partRecordSizes[partIndex]) != kRecordOk)
          return false;
        return ResolvePartRecord(partIndex);
      }
      case kTagUninstallerImage:
        return ReadInto(h, &state.uninstallerImage, &state.uninstallerImageSize) == kRecordOk;
      case kTagScreenVariantTable: {
        if (continuation) return true;
        uint8_t* table = nullptr;
        uint32_t size = 0;
        if (ReadRecord(file, h, &table, &size) != kRecordOk) return false;
        uint32_t count = size >= 4 ? le32(table) : 0;
        // The division avoids an overflow: a count of 0x20000001 times 8 would wrap to 8 and pass.
        // size >= 4 comes first because size - 4 would wrap too.
        bool ok = size >= 4 && count <= (size - 4) / 8;
        if (ok) variantCountdown = ChooseScreenVariant(table + 4, count, ScreenWidth(), ScreenHeight());
        Release(table);
        return ok;
      }
      case kTagRegistryList:
        if (!PartSlotValid()) return false;
        return ReadInto(h, &state.registryLists[partIndex], &state.registryListSizes[partIndex]) == kRecordOk;
      case kTagAddRemoveDetails:
        if (!PartSlotValid()) return false;
        if (ReadInto(h, &state.addRemoveDetails[partIndex], &state.addRemoveDetailsSizes[partIndex]) != kRecordOk)
          return false;
        return addremove::ValidAddRemoveDetails(state.addRemoveDetails[partIndex],
                                                state.addRemoveDetailsSizes[partIndex]);
      case kTagPayloadArea: {
        // The position of the u32 volume size; the payload data starts behind these four bytes.
        state.firstVolumeStart = FilePosition(file);
        state.payloadDataStart = state.firstVolumeStart + 4;
        uint8_t b[4];
        if (ReadExact(file, b, 4) != 0) return false;
        state.volumeSize = state.volumeRemaining = le32(b);
        state.volumeBase = 0;
        uint64_t size = FileSize(file);
        // A continuation runs from a copy that RegisterContinuation cut at payloadDataStart, so
        // its file must end exactly there. Otherwise the whole first volume must be present.
        if (continuation)
          complete = complete || size == state.payloadDataStart;
        else
          complete = complete || uint64_t{state.payloadDataStart} + state.volumeSize <= size;
        return true;
      }
      default:
        // An unknown tag is no error: LoadArchive seeks past its payload.
        return true;
    }
  }
};

}  // namespace

// Returns the offset just behind the marker, where the first record header starts, or 0 when there
// is none. The search buffer stays in the state for the next call until FreeArchive releases it.
uint32_t FindArchiveMarker(File file) {
  uint32_t size = FileSize(file);
  uint32_t span = size < kMarkerSearchSpan ? size : kMarkerSearchSpan;
  if (!state.markerBuffer) state.markerBuffer = static_cast<uint8_t*>(Allocate(kMarkerSearchSpan));
  if (!state.markerBuffer) return 0;
  SeekFromStart(file, kMarkerSearchStart);
  uint32_t got = ReadUpTo(file, state.markerBuffer, span);
  // The marker is compared as two numbers, so its six bytes never stand together in this program.
  const uint32_t first = kMarkerFirstPosition - kMarkerSearchStart;
  // i counts from the start of the buffer, so kMarkerSearchStart is added back for the file
  // offset. The bound keeps the whole marker within the bytes really read.
  for (uint32_t i = first; i + kMarkerSize <= got; ++i) {
    const uint8_t* p = state.markerBuffer + i;
    if (le32(p) == 0x54677777u && le16(p + 4) == 0x4829u) return kMarkerSearchStart + i + kMarkerSize;
  }
  return 0;
}

// The file must stand at the start of the payload. On success the caller owns the block; sizeOut
// receives the unpacked size even when the read fails. A compressed payload is a u32 unpacked
// size, a method byte and the stream.
int ReadRecord(File file, const RecordHeader& header, uint8_t** destination, uint32_t* sizeOut) {
  bool compressed = (header.recordFlags & kRecordCompressed) != 0;
  uint32_t size = header.payloadLength;
  int readFailed = 0;
  if (compressed) {
    uint8_t b[4] = {0, 0, 0, 0};
    readFailed = ReadExact(file, b, 4);
    size = le32(b);
  }
  if (sizeOut) *sizeOut = size;
  if (readFailed) return kRecordReadFailed;
  // A compressed record too short to hold its own size field cannot be followed.
  if (compressed && header.payloadLength < 4) return kRecordInvalidData;
  *destination = static_cast<uint8_t*>(Allocate(size));
  if (!*destination) return kRecordNoMemory;
  if (compressed) {
    // ReadSource may replace the handle it works on, so the decoder gets a copy.
    File f = file;
    if (DecompressRecord(*destination, f, size, header.payloadLength - 4) != 0) {
      Release(*destination);
      return kRecordInvalidData;
    }
  } else if (ReadExact(file, *destination, size) != 0) {
    Release(*destination);
    return kRecordReadFailed;
  }
  return kRecordOk;
}

int DecompressRecord(uint8_t* block, File& file, uint32_t unpackedSize, uint32_t storedLength) {
  uint8_t method = 0;
  if (ReadSource(file, &method, 1) != 0) return 1;
  // A stored length of 0 means unknown: the file size then serves as a generous limit, and the
  // stream's own end stops the decoder.
  uint32_t compressed = storedLength ? storedLength - 1 : FileSize(file);
  int result;
  // With only the method byte stored, the block is all zeros and the method is not looked at.
  if (compressed == 0) {
    memset(block, 0, unpackedSize);
    return 0;
  }
  if (method == kMethodZlib)
    result = InflateRecord(block, file, unpackedSize, compressed);
  else if (method == kMethodBzip2)
    result = BunzipRecord(block, file, unpackedSize, compressed);
  else
    return 1;
  return result;
}

// Returns 0 or 1. file is a reference so that the caller goes on with the new handle after a
// change of volume.
int ReadSource(File& file, void* buffer, uint32_t count) {
  const uint32_t requested = count;
  int result = 0;
  if (IsValidFile(file) && file == state.payloadSource) {
    uint8_t* p = static_cast<uint8_t*>(buffer);
    while (count > 0 && result == 0) {
      // Asked for 100 bytes with 30 left, the loop reads 30, opens the next volume and reads the
      // other 70 there.
      if (count <= state.volumeRemaining) {
        result = ReadExact(file, p, count);
        state.volumeRemaining -= count;
        count = 0;
      } else {
        uint32_t left = state.volumeRemaining;
        if (left && ReadExact(file, p, left) != 0) {
          result = 1;
          break;
        }
        p += left;
        count -= left;
        state.volumeRemaining = 0;
        // The hook must set volumeRemaining for the volume it opens; left at 0, the loop would ask
        // for yet another one.
        file = readerHooks.openNextVolume ? readerHooks.openNextVolume() : KESTRIN_INVALID_FILE;
        if (!IsValidFile(file)) result = 1;
      }
    }
  } else {
    result = IsValidFile(file) ? ReadExact(file, buffer, count) : 1;
  }
  // Counts requested bytes, including those of failed reads. A full 8192-byte chunk takes the
  // countdown from 4096 to -4096, so it pumps once and starts anew.
  state.pumpCountdown -= static_cast<int32_t>(requested);
  if (state.pumpCountdown <= 0) {
    state.pumpCountdown = kPumpInterval;
    if (readerHooks.pumpMessages) readerHooks.pumpMessages();
  }
  return result ? 1 : 0;
}

// After kLoadIncomplete the records are usable and a part is selected. After kLoadFailed, blocks
// already read stay in the state until FreeArchive.
LoadResult LoadArchive() {
  CopyText(state.volumePath, state.archivePath, kPathCapacity);
  File file = OpenFile(state.volumePath, kOpenRead);
  if (!IsValidFile(file)) return kLoadFailed;
  uint32_t start = FindArchiveMarker(file);
  if (start == 0) {
    CloseFile(file);
    return kLoadFailed;
  }
  SeekFromStart(file, start);
  state.startPart = 0;
  Loader loader;
  loader.file = file;
  bool error = false;
  for (;;) {
    uint8_t raw[kRecordHeaderSize];
    if (ReadExact(file, raw, kRecordHeaderSize) != 0) {
      error = true;
      break;
    }
    RecordHeader h = ParseRecordHeader(raw);
    // An empty record has nothing to seek past. The payload area is handled whatever its length
    // field says, because it ends the walk.
    if (h.payloadLength == 0 && h.tag != kTagPayloadArea) continue;
    // Taken before Handle moves the file position, so a record that was skipped or read only in
    // part does not upset the walk.
    uint64_t next = uint64_t{FilePosition(file)} + h.payloadLength;
    if (!loader.Handle(h)) {
      error = true;
      break;
    }
    if (h.tag == kTagPayloadArea) break;
    // Offsets are 32-bit: a record that reaches past 4 GiB cannot be followed.
    if (next > 0xFFFFFFFFu) {
      error = true;
      break;
    }
    SeekFromStart(file, static_cast<uint32_t>(next));
  }
  CloseFile(file);
  state.partCount = loader.partIndex + 1;
  // An archive needs a part, and its start part must be one of them.
  if (error || state.partCount == 0 || state.startPart >= state.partCount) return kLoadFailed;
  SelectPart(state.startPart);
  state.archiveLoaded = true;
  return loader.complete ? kLoadOk : kLoadIncomplete;
}

void FreeArchive() {
  Release(state.bitmapSet);
  Release(state.backgroundImage);
  Release(state.uninstallerImage);
  Release(state.titleStyle);
  Release(state.backgroundTitle);
  Release(state.markerBuffer);
  Release(state.settings);
  // Covers every slot, whatever partCount says.
  for (int i = 0; i < kMaxParts; ++i) {
    Release(state.itemLists[i]);
    Release(state.partRecords[i]);
    Release(state.registryLists[i]);
    Release(state.addRemoveDetails[i]);
  }
  // The current part is cleared along with the blocks; with currentItems null, a walk such as
  // PartNeedsContinuation's ends at once.
  state.currentPartRecord = nullptr;
  state.currentPartTexts = nullptr;
  state.currentItems = nullptr;
  state.currentItemCount = 0;
  state.archiveLoaded = false;
}

}  // namespace kestrin
