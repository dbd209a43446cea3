// Time to load a large archive: 16 parts of 1,000 items each, with the records compressed by zlib, by
// bzip2, or stored, so the share of the decoders shows against the walk and the validation.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "archive/archive.h"
#include "archive/layout.h"
#include "archive/records.h"
#include "archive/state.h"
#include "archive/writer.h"
#include "engine/messages.h"
#include "platform/host/host.h"

namespace {

using kestrin::writer::Bytes;
using kestrin::writer::Method;
namespace w = kestrin::writer;
namespace item = kestrin::item;

constexpr int kParts = 16;
constexpr int kItemsPerPart = 1000;

// The list has all 33 slots, although only five are filled: the position of a text is its number,
// so the unused slots stay as empty strings. MakePart stores the result as string group 7.
std::vector<std::string> Messages(int part) {
  std::vector<std::string> g(33);
  g[0] = "Example Suite " + std::to_string(part) + " Setup";
  g[13] = "Are you sure you want to cancel?";
  g[14] = "Install has not completed. Are you sure you want to exit?";
  g[15] = "The Install wizard did not complete the installation successfully.";
  g[31] = "This file contains invalid data.";
  return g;
}

w::Part MakePart(int n) {
  w::Part p;
  p.partFlags = kestrin::part::kFolderEditable | kestrin::part::kAddRemoveEntry;
  p.displayName = "Example Suite component " + std::to_string(n);
  p.partName = "Component" + std::to_string(n);
  // Only part 0 names a real folder. The other fifteen carry the #parent# macro in its place.
  p.defaultFolder = n == 0 ? "C:\\Program Files\\Example\\Suite" : "#parent#";
  p.folderRegRoot = 0x80000002;
  p.folderRegKey = "Software\\Example\\Suite";
  p.folderRegValue = "InstallDir";
  p.pageSequence = {0, 1, 2, 3, 4, 5, 6};
  p.stringGroups[0] = std::vector<std::string>{"Welcome", "This will install the Example Suite on your computer."};
  p.stringGroups[3] = std::vector<std::string>{"Destination Folder", "Setup will install the files in this folder."};
  p.stringGroups[7] = Messages(n);
  p.stringGroups[8] = std::vector<std::string>{"< &Back", "&Next >", "E&xit", "&Start", "OK", "&Cancel", "&Restart"};
  return p;
}

// Sub-folders, DLLs with a version block, data files with file times, a shortcut on every 25th item and a
// macro-folder item now and then: the mix of a large application.
std::vector<w::Item> MakeItems(int part) {
  static const char* const kFolders[] = {
      "bin\\",        "bin\\plugins\\",    "lib\\python\\site-packages\\example\\", "share\\locale\\de\\LC_MESSAGES\\",
      "share\\doc\\", "resources\\icons\\"};
  // Runs parallel to kFolders: kind picks the same position in both, so a new folder needs an
  // extension at the same place and the 6 in i % 6 raised. Item 8 of part 0 has kind 2 and becomes
  // lib\python\site-packages\example\part0_file8.py.
  static const char* const kExtensions[] = {".dll", ".dll", ".py", ".mo", ".html", ".png"};
  std::vector<w::Item> items;
  // Restarts at 0 for each part, so the payload ranges are contiguous within a part but not across
  // parts.
  uint32_t offset = 0;
  for (int i = 0; i < kItemsPerPart; ++i) {
    int kind = i % 6;
    w::Item it;
    it.itemFlags = item::kOsMask;
    // The product is taken before the remainder, so sizes run from 1000 to 37963 (i = 999). They
    // would wrap only from i = 1352, where 50024 % 50000 gives 24.
    it.fileSize = 1000 + static_cast<uint32_t>(i * 37 % 50000);
    it.payloadOffset = offset;
    // The + 1 keeps the length above zero for any file size. Item 0 has 1000 / 3 + 1 = 334 bytes,
    // so item 1 starts at offset 334 and, with 346 bytes of its own, item 2 at 680.
    it.payloadLength = it.fileSize / 3 + 1;
    offset += it.payloadLength;
    // Unsigned arithmetic wraps modulo 2^32, and the odd factor gives each item of a part a
    // different value. No file content stands behind it.
    it.fileChecksum = 0x9E3779B9u * static_cast<uint32_t>(i + 1);
    it.strings[0] =
        kFolders[kind] + std::string("part") + std::to_string(part) + "_file" + std::to_string(i) + kExtensions[kind];
    if (kind <= 1) {
      it.itemFlags |= item::kVersionCheck;
      if (kind == 1) it.itemFlags |= item::kSharedFile;
      it.fileVersionMS = 0x00020001;
      it.fileVersionLS = static_cast<uint32_t>(i);
      it.languageId = 0x0409;
    }
    // Kinds 2 to 4 are the .py, .mo and .html files. Kind 5, the .png files, gets neither a
    // version block nor file times.
    if (kind >= 2 && kind <= 4) {
      it.itemFlags |= item::kHasFileTimes;
      it.creationTime = it.accessTime = it.writeTime = 0x01D9A0B0C0D0E0F0ull + static_cast<uint64_t>(i);
    }
    if (i % 25 == 0) {
      it.strings[1] = "#Start Menu#\\Programs\\Example Suite";
      it.strings[2] = "Example tool " + std::to_string(i);
      it.strings[3] = "--profile \"#Application Data#\\Example\"";
      it.strings[4] = "resources\\icons\\tool.ico";
    }
    // Hits 50, 150 up to 950, ten items per part. These numbers are also multiples of 25, so each
    // of these items has a shortcut as well.
    if (i % 100 == 50) {
      it.targetFolder = item::kFolderMacro;
      it.strings[9] = "#Common Files#\\Example Shared";
    }
    items.push_back(it);
  }
  return items;
}

// Archive files written by this process, by record method; removed at the end of main.
std::map<Method, std::string>& Files() {
  static std::map<Method, std::string> files;
  return files;
}

// A stand-in for image data: neither random nor one repeated byte.
Bytes Image(size_t size) {
  Bytes b(size);
  // The cast keeps the low 8 bits: for i = 40, 280 ^ 1 = 281 is stored as 25. The shifted term
  // changes every 32 bytes, which varies the pattern of the first term.
  for (size_t i = 0; i < size; ++i) b[i] = static_cast<uint8_t>((i * 7) ^ (i >> 5));
  return b;
}

// The archive for one record method, written once. LoadArchive never reads the payload area, so the
// items point into one that is left out.
const std::string& ArchiveFile(Method method) {
  // The library may call a benchmark function several times while it settles the iteration count;
  // the lookup makes later calls reuse the file.
  auto found = Files().find(method);
  if (found != Files().end()) return found->second;
  w::ArchiveWriter a;
  Bytes stub(4096, 0);
  stub[0] = 'M';
  stub[1] = 'Z';
  a.SetStub(stub);
  w::Settings s;
  s.pageTemplates[0] = Image(400);
  s.pageTemplates[6] = Image(600);
  a.AddRecord(kestrin::kTagSetupSettings, w::BuildSetupSettings(s), method);
  a.AddRecord(kestrin::kTagBitmapSet, Image(60 * 1024), method);
  a.AddRecord(kestrin::kTagUninstallerImage, Image(40 * 1024), method);
  for (int p = 0; p < kParts; ++p) {
    a.AddRecord(kestrin::kTagPartRecord, w::BuildPartRecord(MakePart(p)), method);
    a.AddRecord(kestrin::kTagRegistryList, w::BuildRegistryList({{0x80000002, "Software\\Example\\Suite"}}), method);
    a.AddRecord(kestrin::kTagItemList, w::BuildItemList(MakeItems(p)), method);
  }
  Bytes data = a.Finish();
  // The process id keeps two runs at the same time apart, and the method number keeps the three
  // archives of one run apart.
  std::string name =
      "kestrin-bench-" + std::to_string(getpid()) + "-" + std::to_string(static_cast<int>(method)) + ".exe";
  std::string path = (std::filesystem::temp_directory_path() / name).string();
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
  if (!out) {
    std::fprintf(stderr, "cannot write %s\n", path.c_str());
    std::exit(1);
  }
  // The reference is to the string inside the map, not to the local path. Map elements do not move
  // when others are added, so it stays valid for the caller.
  return Files()[method] = path;
}

void BM_LoadArchive(benchmark::State& bm, Method method) {
  // Building and writing the archive happens here, before the loop, and so outside the measured
  // time.
  const std::string& path = ArchiveFile(method);
  uint64_t recordBytes = 0;
  for (auto _ : bm) {
    kestrin::ResetSetupState();
    kestrin::host::Reset();
    // The path is part of the setup state, so it is set again after the reset in each iteration.
    kestrin::CopyText(kestrin::state.archivePath, path.c_str(), kestrin::kPathCapacity);
    if (!kestrin::LoadSetupArchive()) {
      bm.SkipWithError("LoadArchive failed");
      break;
    }
    // Assigned, not added to, so the total stands for one load however many iterations run. The
    // sizes are taken from the state before FreeArchive.
    recordBytes = kestrin::state.settingsSize + kestrin::state.bitmapSetSize + kestrin::state.uninstallerImageSize;
    for (int p = 0; p < kestrin::state.partCount; ++p)
      recordBytes +=
          kestrin::state.partRecordSizes[p] + kestrin::state.itemListSizes[p] + kestrin::state.registryListSizes[p];
    benchmark::DoNotOptimize(kestrin::state.partCount);
    kestrin::FreeArchive();
  }
  bm.SetBytesProcessed(static_cast<int64_t>(bm.iterations() * recordBytes));
  bm.counters["file_KiB"] = static_cast<double>(std::filesystem::file_size(path)) / 1024;
  bm.counters["records_KiB"] = static_cast<double>(recordBytes) / 1024;
}

BENCHMARK_CAPTURE(BM_LoadArchive, zlib, Method::Zlib)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_LoadArchive, bzip2, Method::Bzip2)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_LoadArchive, stored, Method::Stored)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  // Archives are written only when a benchmark first asks for one, so this early return leaves no
  // files behind.
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  for (const auto& [method, path] : Files()) {
    // With an error code, remove reports failure without throwing, so one file that cannot be
    // deleted does not stop the loop from reaching the rest.
    std::error_code ec;
    std::filesystem::remove(path, ec);
  }
  return 0;
}
