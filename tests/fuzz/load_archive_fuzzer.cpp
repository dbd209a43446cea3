// libFuzzer target: arbitrary bytes as a setup file, loaded through the host layer and then read the way
// the rest of the program reads a loaded archive.
//
// The reader never looks at the first 1,012 bytes (the program image), so the run options come from byte 2
// of the input (the byte after "MZ" in the seeds) and the input stays a valid setup file as it is:
//   bit 0     continuation run (continuePart 1)
//   bit 1     /V: show the wizard even when the archive asks for a silent install
//   bits 2-3  screen 1024x768, 800x600, 1280x1024, 1600x1200 (picks the background variant)
//   bits 4-7  allocation request that fails together with its retry (0: none)
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "archive/archive.h"
#include "archive/items.h"
#include "archive/layout.h"
#include "archive/records.h"
#include "archive/state.h"
#include "engine/messages.h"
#include "platform/host/host.h"

using namespace kestrin;

namespace {

// Declared sizes up to 4 GiB would otherwise exhaust the fuzzer; past this they fail as out of memory.
constexpr uint64_t kAllocationLimit = uint64_t{64} << 20;
constexpr size_t kControlByte = 2;

// Everything read is folded in here, so no read can be optimised away.
volatile uint32_t sink;

// One file per process, reused for every input; a plain buffer so the exit handler never sees it destroyed.
// run.sh names a private folder that it removes, so files of crashed runs do not pile up on tmpfs.
char inputPath[kPathCapacity];

const char* InputPath() {
  if (!inputPath[0]) {
    const char* dir = getenv("KESTRIN_FUZZ_TMPDIR");
    if (!dir || !*dir) dir = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
    int n = snprintf(inputPath, sizeof inputPath, "%s/kestrin-fuzz-%d.exe", dir, static_cast<int>(getpid()));
    if (n < 0 || n >= static_cast<int>(sizeof inputPath)) abort();
    atexit([] { unlink(inputPath); });
  }
  return inputPath;
}

bool WriteInput(const uint8_t* data, size_t size) {
  int fd = open(InputPath(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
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

uint32_t Sum(const void* p, size_t n, uint32_t seed) { return FileChecksum(static_cast<const uint8_t*>(p), n, seed); }
uint32_t SumText(const char* s, uint32_t seed) { return s ? Sum(s, strlen(s), seed) : seed; }
uint32_t SumBlock(const uint8_t* block, uint32_t size, uint32_t seed) { return block ? Sum(block, size, seed) : seed; }

// What the wizard, the install engine and the inspector read from a loaded archive; every byte of a block
// counts as readable up to the size the reader stored for it.
uint32_t ReadLoadedArchive() {
  uint32_t sum = 0;
  sum = SumBlock(state.settings, state.settingsSize, sum);
  for (const uint8_t* t : state.pageTemplates)
    if (t) sum += *t;
  sum = SumBlock(state.bitmapSet, state.bitmapSetSize, sum);
  sum = SumBlock(state.backgroundImage, state.backgroundImageSize, sum);
  sum = SumBlock(state.backgroundTitle, state.backgroundTitleSize, sum);
  sum = SumBlock(state.titleStyle, state.titleStyleSize, sum);
  sum = SumBlock(state.uninstallerImage, state.uninstallerImageSize, sum);
  for (int p = 0; p < state.partCount; ++p) {
    SelectPart(p);
    sum = SumBlock(state.partRecords[p], state.partRecordSizes[p], sum);
    sum = SumBlock(state.registryLists[p], state.registryListSizes[p], sum);
    const PartTexts& t = *state.currentPartTexts;
    for (const char* s : {t.displayName, t.partName, t.folderRegKey, t.folderRegValue, t.defaultFolder, t.folderIniFile,
                          t.folderIniSection, t.folderIniKey})
      sum = SumText(s, sum);
    sum = SumText(state.currentFolder, sum);
    for (int g = 0; g <= 10; ++g)
      for (int i = 0; i <= 40; ++i) sum = SumText(LookupString(g, i), sum);
    const uint8_t* record = state.currentItems;
    for (uint32_t n = 0; n < state.currentItemCount; ++n) {
      uint32_t flags = item::itemFlags(record);
      sum += item::itemStatus(record) + item::payloadOffset(record) + item::payloadLength(record) +
             item::fileSize(record) + item::fileChecksum(record) + item::itemFlags2(record) + flags;
      if (const uint8_t* v = item::versionBlock(record)) sum = Sum(v, item::kVersionBlockSize, sum);
      if (const uint8_t* ft = item::fileTimes(record)) sum = Sum(ft, item::kFileTimesSize, sum);
      int strings = static_cast<int>(item::stringCount(item::targetFolder(record)));
      for (int s = 0; s < strings; ++s) sum = SumText(ItemString(record, s), sum);
      sum = Sum(record, item::recordSize(record), sum);
      record = NextItem(record);
    }
  }
  return sum;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  uint8_t control = size > kControlByte ? data[kControlByte] : 0;
  static const int kScreens[4][2] = {{1024, 768}, {800, 600}, {1280, 1024}, {1600, 1200}};

  ResetSetupState();
  host::Reset();
  host::Machine& m = host::machine();
  m.allocationLimit = kAllocationLimit;
  m.screenWidth = kScreens[(control >> 2) & 3][0];
  m.screenHeight = kScreens[(control >> 2) & 3][1];
  m.failAllocationAt = control >> 4;
  state.continuePart = control & 1;
  state.showWizard = (control & 2) != 0;
  if (!WriteInput(data, size)) abort();
  CopyText(state.archivePath, InputPath(), kPathCapacity);

  bool loaded = LoadSetupArchive();
  if (loaded) {
    // A true result promises a selected start part among 1 to 16 parts, and no message.
    if (state.partCount < 1 || state.partCount > kMaxParts || state.currentPart != state.startPart ||
        !m.messageBoxes.empty())
      abort();
  } else if (state.archiveLoaded) {
    // The incomplete file: the message (7, 31) is shown unless the run is silent or the text empty.
    bool expected = !state.silentMode && *LookupString(7, 31);
    if (m.messageBoxes.size() != (expected ? 1u : 0u)) abort();
  }
  // That false result still leaves every record loaded and validated; any other leaves nothing to read.
  if (state.archiveLoaded) {
    // Allocation faults are for the loading paths; reading the loaded records allocates nothing.
    m.failAllocationAt = 0;
    sink = ReadLoadedArchive();
  }
  FreeArchive();
  return 0;
}
