// libFuzzer target: the extraction path. Arbitrary bytes as a stored payload (method byte and stream)
// with the size its item declares, decompressed the way an install step does it:
//   bytes 0-3  the declared fileSize (little-endian); the output may never pass it
//   byte 4     bits 0-3: a write budget of (n * 4 KiB) for the whole output, 0 unlimited (a full disk)
//              bits 4-5: the stored length given: exact, 0 (the stream decides), one byte short, one more
//   byte 5 on  the stored payload
// Checked on every input: the result is one of the extraction's, the file never holds more than declared,
// and (unless a write failed) exactly the bytes the size out counts, with the checksum out theirs.
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "archive/items.h"
#include "archive/layout.h"
#include "archive/state.h"
#include "engine/engine.h"
#include "platform/host/host.h"

using namespace kestrin;

namespace {

char sourcePath[kPathCapacity], outputPath[kPathCapacity];

void MakePaths() {
  if (sourcePath[0]) return;
  const char* dir = getenv("KESTRIN_FUZZ_TMPDIR");
  if (!dir || !*dir) dir = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
  int pid = static_cast<int>(getpid());
  if (snprintf(sourcePath, sizeof sourcePath, "%s/kestrin-extract-%d.in", dir, pid) >=
          static_cast<int>(kPathCapacity) ||
      snprintf(outputPath, sizeof outputPath, "%s/kestrin-extract-%d.out", dir, pid) >= static_cast<int>(kPathCapacity))
    abort();
  atexit([] {
    unlink(sourcePath);
    unlink(outputPath);
  });
}

bool WriteAll(const char* path, const uint8_t* data, size_t size) {
  int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  size_t done = 0;
  while (done < size) {
    ssize_t n = write(fd, data + done, size - done);
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  close(fd);
  return done == size;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 5) return 0;
  MakePaths();
  const uint32_t declared = le32(data);
  const uint8_t control = data[4];
  const uint8_t* stored = data + 5;
  const uint32_t storedSize = static_cast<uint32_t>(size - 5);
  ResetSetupState();
  host::Reset();
  host::Machine& m = host::machine();
  m.allocationLimit = uint64_t{64} << 20;
  if (control & 0x0F) m.writeBudget = int64_t{control & 0x0F} * 4096;
  if (!WriteAll(sourcePath, stored, storedSize)) abort();

  uint32_t length = storedSize;
  switch ((control >> 4) & 3) {
    case 1:
      length = 0;
      break;
    case 2:
      length = storedSize ? storedSize - 1 : 0;
      break;
    case 3:
      length = storedSize + 1;
      break;
    default:
      break;
  }
  File source = OpenFile(sourcePath, kOpenRead);
  File output = CreateNewFile(outputPath);
  if (!IsValidFile(source) || !IsValidFile(output)) abort();
  uint32_t written = 0xDEADBEEF, checksum = 0xDEADBEEF;
  int result = ExtractPayload(output, source, length, &written, &checksum, declared);
  CloseFile(source);
  CloseFile(output);
  if (result < 0 || result > kExtractTooLong) abort();
  if (written > declared) abort();
  if (result == kExtractTooLong && written != declared) abort();

  // The file holds exactly what the size out counts, and the checksum is theirs.
  FILE* f = fopen(outputPath, "rb");
  if (!f) abort();
  uint32_t sum = 0, count = 0;
  uint8_t buffer[65536];
  for (size_t n; (n = fread(buffer, 1, sizeof buffer, f)) > 0; count += static_cast<uint32_t>(n))
    sum = FileChecksum(buffer, n, sum);
  fclose(f);
  // Never more on disk than declared. A write that failed part-way (a full disk) may have left bytes
  // beyond those counted; otherwise the file is exactly what the outs describe.
  if (count > declared) abort();
  if (result == 4 ? count < written : (count != written || sum != checksum)) abort();
  return 0;
}
