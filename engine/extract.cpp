// Payload extraction: one stored payload streamed from the payload source into an open output file,
// with the size and checksum of what was written. Memory stays at the two buffers and the decoder state.
#include <string.h>

#include <bzlib.h>
#include <zlib.h>

#include "archive/archive.h"
#include "archive/items.h"
#include "engine/engine.h"

namespace kestrin {

namespace {

constexpr uint32_t kInputSize = 8192;
constexpr uint32_t kOutputSize = 32768;
// Internal codes beside the libraries' own.
constexpr int kCodeReadFailed = -10;
constexpr int kCodeWriteFailed = -11;
constexpr int kCodeTooLong = -12;

struct Sink {
  File output;
  uint8_t* memory;  // instead of the file when set: room for sizeLimit bytes
  uint32_t* sizeOut;
  uint32_t* checksumOut;
  uint32_t room;     // bytes the item still allows
  uint32_t* detail;  // where the decoder's last code goes (the run's state, or the caller's own)
  bool plainSource;  // read with ReadExact: a helper thread's own handle, no volumes, no message pump

  int Read(File& source, uint8_t* buffer, uint32_t count) const {
    return plainSource ? ReadExact(source, buffer, count) : ReadSource(source, buffer, count);
  }

  // 0, kCodeWriteFailed, or kCodeTooLong once the output passes the size the item declares: what fits
  // is written and decoding stops there. The size and checksum only count what reached the file.
  int Write(const uint8_t* bytes, uint32_t count) {
    if (count == 0) return 0;
    const bool tooLong = count > room;
    if (tooLong) count = room;
    if (memory) {
      memcpy(memory, bytes, count);
      memory += count;
    } else if (count && WriteExact(output, bytes, count) != 0) {
      return kCodeWriteFailed;
    }
    if (checksumOut) *checksumOut = FileChecksum(bytes, count, *checksumOut);
    if (sizeOut) *sizeOut += count;
    room -= count;
    return tooLong ? kCodeTooLong : 0;
  }
};

struct Buffers {
  uint8_t* input;
  uint8_t* output;
  bool Get() {
    input = static_cast<uint8_t*>(Allocate(kInputSize));
    output = input ? static_cast<uint8_t*>(Allocate(kOutputSize)) : nullptr;
    return output != nullptr;
  }
  void Free() {
    Release(input);
    Release(output);
  }
};

int MapInflateCode(int code) {
  if (code == Z_OK || code == Z_STREAM_END) return 0;
  if (code == Z_MEM_ERROR) return 2;
  if (code == kCodeReadFailed) return 3;
  if (code == kCodeWriteFailed) return 4;
  if (code == kCodeTooLong) return kExtractTooLong;
  return 1;
}

int InflateToFile(Sink& sink, File& source, uint32_t remaining) {
  Buffers b;
  if (!b.Get()) {
    b.Free();
    return MapInflateCode(Z_MEM_ERROR);
  }
  z_stream zs;
  memset(&zs, 0, sizeof zs);
  zs.next_out = b.output;
  zs.avail_out = kOutputSize;
  int code = inflateInit_(&zs, "1.1.3", static_cast<int>(sizeof(z_stream)));
  if (code != Z_OK) {
    *sink.detail = 0x1000 | (code & 0xFF);
    b.Free();
    return MapInflateCode(code);
  }
  bool finish = false;
  for (;;) {
    if (zs.avail_in == 0) {
      uint32_t chunk = remaining < kInputSize ? remaining : kInputSize;
      remaining -= chunk;
      if (chunk == 0) {
        finish = true;
        break;
      }
      if (sink.Read(source, b.input, chunk) != 0) {
        code = kCodeReadFailed;
        break;
      }
      zs.next_in = b.input;
      zs.avail_in = chunk;
    }
    code = inflate(&zs, Z_NO_FLUSH);
    if (code != Z_OK && code != Z_STREAM_END) *sink.detail = 0x1100 | (code & 0xFF);
    int written = sink.Write(b.output, kOutputSize - zs.avail_out);
    zs.next_out = b.output;
    zs.avail_out = kOutputSize;
    if (written != 0) {
      code = written;
      break;
    }
    if (code == Z_OK) continue;
    finish = code == Z_STREAM_END;
    break;
  }
  if (finish) {
    for (;;) {
      code = inflate(&zs, Z_FINISH);
      uint32_t produced = kOutputSize - zs.avail_out;
      // Z_FINISH answers Z_BUF_ERROR also when it merely filled the output buffer: go on then.
      bool full = code == Z_BUF_ERROR && zs.avail_out == 0;
      if (code != Z_STREAM_END && !full) *sink.detail = 0x1100 | (code & 0xFF);
      if (produced == 0) break;
      int written = sink.Write(b.output, produced);
      zs.next_out = b.output;
      zs.avail_out = kOutputSize;
      if (written != 0) {
        code = written;
        break;
      }
      if (code != Z_OK && !full) break;
    }
    // Only the end of the stream is success; input that runs out first ends with Z_BUF_ERROR.
    if (code == Z_OK) {
      code = Z_BUF_ERROR;
      *sink.detail = 0x1100 | (code & 0xFF);
    }
  }
  if (code == Z_STREAM_END) *sink.detail = 0;
  inflateEnd(&zs);
  b.Free();
  return MapInflateCode(code);
}

int MapBzipCode(int code) {
  if (code >= BZ_RUN_OK && code <= BZ_STREAM_END) return 0;
  if (code == BZ_MEM_ERROR) return 2;
  if (code == kCodeReadFailed) return 3;
  if (code == kCodeWriteFailed) return 4;
  if (code == kCodeTooLong) return kExtractTooLong;
  return 1;
}

int BunzipToFile(Sink& sink, File& source, uint32_t remaining) {
  Buffers b;
  if (!b.Get()) {
    b.Free();
    return MapBzipCode(BZ_MEM_ERROR);
  }
  bz_stream bs;
  memset(&bs, 0, sizeof bs);
  bs.next_out = reinterpret_cast<char*>(b.output);
  bs.avail_out = kOutputSize;
  int code = BZ2_bzDecompressInit(&bs, 0, 0);
  if (code != BZ_OK) {
    state.decompressDetail = 0x2000 | (code & 0xFF);
    b.Free();
    return MapBzipCode(code);
  }
  for (;;) {
    if (bs.avail_in == 0) {
      uint32_t chunk = remaining < kInputSize ? remaining : kInputSize;
      remaining -= chunk;
      if (chunk > 0 && ReadSource(source, b.input, chunk) != 0) {
        code = kCodeReadFailed;
        break;
      }
      bs.next_in = reinterpret_cast<char*>(b.input);
      bs.avail_in = chunk;
    }
    code = BZ2_bzDecompress(&bs);
    if (code != BZ_OK && code != BZ_STREAM_END) state.decompressDetail = 0x2100 | (code & 0xFF);
    uint32_t produced = kOutputSize - bs.avail_out;
    int written = sink.Write(b.output, produced);
    bs.next_out = reinterpret_cast<char*>(b.output);
    bs.avail_out = kOutputSize;
    if (written != 0) {
      code = written;
      break;
    }
    if (code != BZ_OK) break;
    if (bs.avail_in == 0 && remaining == 0 && produced == 0) {
      // The input is used up and the decoder cannot go on: the stream ended early.
      code = BZ_UNEXPECTED_EOF;
      state.decompressDetail = 0x2100 | (code & 0xFF);
      break;
    }
  }
  if (code == BZ_STREAM_END) state.decompressDetail = 0;
  BZ2_bzDecompressEnd(&bs);
  b.Free();
  return MapBzipCode(code);
}

// A payload stored without a length ends with its stream. Reads are exact, so the bound is what the
// source still holds behind its position (for the payload source: in the current volume), not the
// whole file size, which would always read past the end and fail.
uint32_t BytesLeft(File source) {
  if (source == state.payloadSource) return state.volumeRemaining;
  uint32_t size = FileSize(source), position = FilePosition(source);
  return position < size ? size - position : 0;
}

}  // namespace

namespace {

int Extract(Sink& sink, File& source, uint32_t payloadLength) {
  if (sink.sizeOut) *sink.sizeOut = 0;
  if (sink.checksumOut) *sink.checksumOut = 0;
  uint8_t method = 0;
  if (ReadSource(source, &method, 1) != 0) return 1;
  uint32_t remaining = payloadLength ? payloadLength - 1 : BytesLeft(source);
  if (remaining == 0) return 0;
  if (method == kMethodZlib) return InflateToFile(sink, source, remaining);
  if (method == kMethodBzip2) return BunzipToFile(sink, source, remaining);
  return 1;
}

}  // namespace

int ExtractPayload(File output, File& source, uint32_t payloadLength, uint32_t* sizeOut, uint32_t* checksumOut,
                   uint32_t sizeLimit) {
  Sink sink{output, nullptr, sizeOut, checksumOut, sizeLimit, &state.decompressDetail, false};
  return Extract(sink, source, payloadLength);
}

int ExtractPayloadToMemory(uint8_t* output, File& source, uint32_t payloadLength, uint32_t* sizeOut,
                           uint32_t* checksumOut, uint32_t sizeLimit) {
  Sink sink{KESTRIN_INVALID_FILE, output, sizeOut, checksumOut, sizeLimit, &state.decompressDetail, false};
  return Extract(sink, source, payloadLength);
}

int InflateStreamToMemory(uint8_t* output, File source, uint32_t streamLength, uint32_t* sizeOut, uint32_t* checksumOut,
                          uint32_t sizeLimit) {
  uint32_t detail = 0;
  *sizeOut = *checksumOut = 0;
  if (streamLength == 0) return 0;
  Sink sink{KESTRIN_INVALID_FILE, output, sizeOut, checksumOut, sizeLimit, &detail, true};
  return InflateToFile(sink, source, streamLength);
}

}  // namespace kestrin
