/*
 * Makes the awkward inputs for tests of extraction limits: item names to be refused, odd names to
 * be accepted, and payloads whose real size is far from what is declared. The two name functions
 * return plain tables. The two payload functions assemble bytes by hand around a compressed
 * stream, because the sizes and checksums have to be chosen freely.
 */
#include "tests/unit/hostile_fixtures.h"

#include <zlib.h>

#include <stdexcept>

#include "archive/layout.h"

namespace kestrin::test::hostile {

std::vector<NameCase> EscapingNames() {
  const uint32_t folder = item::kFolderItem;
  return {
      {"parent of the install folder", "..\\escape.txt", item::kFolderInstall, 0},
      {"parent through a sub-folder", "sub\\..\\..\\escape.txt", item::kFolderInstall, 0},
      {"into system32 from far below", "..\\..\\..\\..\\..\\..\\windows\\system32\\escape.dll", item::kFolderInstall,
       0},
      {"forward slashes", "../escape.txt", item::kFolderInstall, 0},
      {"drive root", "C:\\escape.txt", item::kFolderInstall, 0},
      {"drive-relative", "C:escape.txt", item::kFolderInstall, 0},
      {"rooted", "\\escape.txt", item::kFolderInstall, 0},
      {"UNC share", "\\\\server\\share\\escape.txt", item::kFolderInstall, 0},
      {"device namespace", "\\\\?\\C:\\escape.txt", item::kFolderInstall, 0},
      {"device CON", "CON", item::kFolderInstall, 0},
      {"device NUL with extension", "nul.txt", item::kFolderInstall, 0},
      {"device COM1 in a sub-folder", "sub\\COM1.log", item::kFolderInstall, 0},
      {"device LPT9 with trailing space", "lpt9 .txt", item::kFolderInstall, 0},
      {"console device", "CONIN$", item::kFolderInstall, 0},
      {"alternate data stream", "readme.txt:hidden", item::kFolderInstall, 0},
      {"dots only", "...\\escape.txt", item::kFolderInstall, 0},
      {"folder item above the install folder", "..\\", item::kFolderInstall, folder},
      {"Windows folder, base name ..", "sub\\..", item::kFolderWindows, 0},
      {"Windows folder, device base name", "sub\\aux", item::kFolderWindows, 0},
      {"documents, parent", "..\\..\\escape.txt", item::kFolderDocuments, 0},
      {"application data, drive", "D:\\escape.txt", item::kFolderAppData, 0},
  };
}

// Near misses of the refused names: dots inside or in front of a longer name, words that merely
// begin like a device, and com10, one past the last reserved COM digit.
std::vector<std::string> ContainedNames() {
  return {"data\\deep\\file.txt", "name with spaces.txt", "a..b.txt",  "..hidden",
          "console.txt",          "nul_file.txt",         "com10.txt", "readme"};
}

Bytes ZerosPayload(uint64_t size) {
  constexpr uint32_t kChunk = 1u << 20;
  Bytes zeros(kChunk, 0);
  z_stream zs{};
  // Negative window bits select raw deflate without the zlib header and trailer; both are written
  // by hand below, since the checksum must cover the repeated blocks, not just what zs has seen.
  if (deflateInit2(&zs, 9, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY) != Z_OK) throw std::runtime_error("deflateInit2");
  // One chunk of zeros, fully flushed: it starts from an empty window and ends on a byte boundary,
  // so the same bytes decode to the same chunk wherever they stand.
  auto deflateChunk = [&zs](const uint8_t* in, uint32_t n, int flush) {
    Bytes out(n / 100 + 1024);
    zs.next_in = const_cast<uint8_t*>(in);
    zs.avail_in = n;
    Bytes result;
    // A full output buffer may mean that more is pending, so the loop runs until deflate leaves
    // room. If the output ended exactly at the buffer's end, the extra call can return
    // Z_BUF_ERROR, which is harmless here.
    do {
      zs.next_out = out.data();
      zs.avail_out = static_cast<uInt>(out.size());
      int r = deflate(&zs, flush);
      if (r != Z_OK && r != Z_STREAM_END && r != Z_BUF_ERROR) throw std::runtime_error("deflate");
      result.insert(result.end(), out.data(), out.data() + (out.size() - zs.avail_out));
    } while (zs.avail_out == 0);
    return result;
  };
  const Bytes block = deflateChunk(zeros.data(), kChunk, Z_FULL_FLUSH);
  const uint64_t whole = size / kChunk;
  // Z_FINISH writes the final block, so this call comes last. For a size that is a multiple of 1
  // MiB the tail holds no data and just closes the stream; for a size below 1 MiB, whole is 0 and
  // the tail is the entire content.
  const Bytes tail = deflateChunk(zeros.data(), static_cast<uint32_t>(size % kChunk), Z_FINISH);
  deflateEnd(&zs);

  Bytes b{static_cast<uint8_t>(writer::Method::Zlib), 0x78, 0xDA};
  b.reserve(3 + block.size() * whole + tail.size() + 4);
  for (uint64_t i = 0; i < whole; ++i) b.insert(b.end(), block.begin(), block.end());
  b.insert(b.end(), tail.begin(), tail.end());
  // Adler-32 of zeros: the low sum stays 1, the high sum is the count of bytes.
  const uint32_t adler = static_cast<uint32_t>((size % 65521) << 16) | 1u;
  // The zlib trailer is big-endian, unlike the little-endian size field in OversizedRecordPayload.
  for (int shift = 24; shift >= 0; shift -= 8) b.push_back(static_cast<uint8_t>(adler >> shift));
  return b;
}

// The declared size is written as given and not compared with content.size(), so a small stream
// can claim up to 4 GiB less one byte.
Bytes OversizedRecordPayload(uint32_t declaredSize, writer::Method method, const Bytes& content) {
  Bytes b;
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(declaredSize >> (8 * i)));
  b.push_back(static_cast<uint8_t>(method));
  Bytes stream = writer::Compress(method, content.data(), content.size());
  b.insert(b.end(), stream.begin(), stream.end());
  return b;
}

}  // namespace kestrin::test::hostile
