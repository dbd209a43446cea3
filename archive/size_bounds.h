// The cap on what one archive's records may take in memory together (each record's own bound by its
// stream is MaxUnpackedSize in archive/layout.h).
#pragma once
#include <stdint.h>

namespace kestrin {

// Far above any real archive (the largest records are background images of a few megabytes), far below
// what would exhaust a 32-bit process: a small file of records that each pass their own bound (bzip2
// may declare millions of bytes per stream byte) still cannot make a reader take gigabytes.
constexpr uint32_t kMaxLoadedRecordBytes = 128u << 20;

}  // namespace kestrin
