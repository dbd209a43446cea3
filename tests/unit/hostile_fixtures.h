// Hostile setup-file pieces, made with the archive writer: item names that try to leave their
// folders, payloads that inflate far beyond the size their item declares, and compressed records that
// declare far more than their stream can hold. Used by the host tests, the fuzz seeds and the Wine tests.
#pragma once
#include <stdint.h>

#include <string>
#include <vector>

#include "archive/writer.h"

namespace kestrin::test::hostile {

using writer::Bytes;

// An item name (string 0) that must never be installed, with the folder it is resolved against.
struct NameCase {
  const char* what;
  std::string name;
  uint32_t targetFolder;  // 0 install folder (whole name), 1 Windows folder (base name), ...
  uint32_t extraFlags;    // e.g. the folder-item flag
};
// "..", drive letters, rooted and UNC paths, device names, alternate streams, dot-only names.
std::vector<NameCase> EscapingNames();
// Names that look odd but stay inside their folder; they must still install.
std::vector<std::string> ContainedNames();

// A stored zlib payload (method byte and stream) that inflates to `size` zero bytes. Built from one
// repeated, fully flushed deflate block, so 4 GiB costs about 4 MB and no time to make.
Bytes ZerosPayload(uint64_t size);
// The content checksum of `size` zero bytes is 0; the 32-bit size such a payload reaches is size mod 2^32.

// The payload of a compressed record (u32 unpackedSize, u8 method, stream) whose stream holds
// `content` but whose header declares `declaredSize` unpacked bytes.
Bytes OversizedRecordPayload(uint32_t declaredSize, writer::Method method, const Bytes& content);

}  // namespace kestrin::test::hostile
