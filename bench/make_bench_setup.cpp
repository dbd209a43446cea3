// Writes the setup file of the peer comparison: every regular file below a folder becomes one item of
// a silent archive, with a zlib payload, installed under the same relative path (the install creates
// the sub-folders itself, so there are no folder items).
//
//   make_bench_setup STUB FOLDER OUTPUT [--target "C:\Program Files\Kestrin Bench"] [--level 9] [--wizard]
//                    [--rollback]
//
// With --wizard the archive also carries the default wizard theme and the pages progress and
// completion, with the completion page skipped after a successful run: started with /V the same file
// installs through the wizard's progress page and ends by itself, started plainly it installs silently.
// --rollback adds the run-options record that builder-made setup files carry: a failed run is undone.
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "archive/layout.h"
#include "archive/writer.h"
#include "builder/theme.h"

namespace {

namespace fs = std::filesystem;
namespace w = kestrin::writer;
using w::Bytes;

Bytes ReadFile(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  if (!f) throw std::runtime_error("cannot read " + p.string());
  return Bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

struct Entry {
  std::string name;  // relative path with backslashes
  fs::path path;
  Bytes stored;  // method byte and stream
  uint32_t size = 0, checksum = 0;
};

// Compresses every file on all cores; the payloads are then laid out in name order.
void CompressAll(std::vector<Entry>& entries, int level) {
  std::atomic<size_t> next{0};
  std::atomic<bool> failed{false};
  std::string error;
  auto work = [&] {
    for (size_t i; (i = next++) < entries.size() && !failed;) {
      try {
        Entry& e = entries[i];
        Bytes data = ReadFile(e.path);
        if (data.size() > 0xFFFFFFFFu) throw std::runtime_error("file larger than 4 GiB: " + e.name);
        e.size = static_cast<uint32_t>(data.size());
        e.checksum = w::Checksum(data.data(), data.size());
        e.stored = {static_cast<uint8_t>(w::Method::Zlib)};
        Bytes stream = w::Compress(w::Method::Zlib, data.data(), data.size(), level);
        e.stored.insert(e.stored.end(), stream.begin(), stream.end());
      } catch (const std::exception& ex) {
        if (!failed.exchange(true)) error = ex.what();
      }
    }
  };
  std::vector<std::thread> threads;
  unsigned n = std::max(1u, std::thread::hardware_concurrency());
  for (unsigned t = 0; t < n; ++t) threads.emplace_back(work);
  for (std::thread& t : threads) t.join();
  if (failed) throw std::runtime_error(error);
}

std::vector<std::string> Messages() {
  // Group 7: the title at 0, failure texts at their InstallResult numbers; 6 stays empty so that the
  // install folder is created without a question.
  std::vector<std::string> g(33);
  g[0] = "Kestrin Bench Setup";
  g[5] = "Invalid directory.";
  g[11] = "There is not enough space on the disk.";
  g[12] = "Out of memory!";
  g[15] = "The Install wizard did not complete the installation successfully.";
  g[16] = "Cannot open the following file:\n%s";
  g[17] = "Cannot create the following file:\n%s";
  g[18] = "File corrupt or unreadable:\n%s";
  g[19] = "Cannot write to the following file:\n%s";
  g[21] = "CRC error - cannot install the following file:\n%s";
  g[22] = "The access to the following file is denied:\n%s";
  g[31] = "This file contains invalid data.";
  return g;
}

int Run(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  std::string target = "C:\\Program Files\\Kestrin Bench";
  int level = 9;
  bool rollback = false;
  bool wizard = false;
  std::vector<std::string> positional;
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--target" && i + 1 < args.size())
      target = args[++i];
    else if (args[i] == "--level" && i + 1 < args.size())
      level = std::stoi(args[++i]);
    else if (args[i] == "--rollback")
      rollback = true;
    else if (args[i] == "--wizard")
      wizard = true;
    else
      positional.push_back(args[i]);
  }
  if (positional.size() != 3) {
    std::fprintf(stderr,
                 "usage: make_bench_setup STUB FOLDER OUTPUT [--target WINDOWS-FOLDER] [--level 1-12] [--wizard] "
                 "[--rollback]\n");
    return 2;
  }
  const fs::path root = positional[1];
  std::vector<Entry> entries;
  for (const fs::directory_entry& d : fs::recursive_directory_iterator(root)) {
    if (!d.is_regular_file()) continue;
    std::string name = fs::relative(d.path(), root).generic_string();
    std::replace(name.begin(), name.end(), '/', '\\');
    entries.push_back({name, d.path(), {}, 0, 0});
  }
  std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.name < b.name; });
  CompressAll(entries, level);

  w::ArchiveWriter aw;
  aw.SetStub(ReadFile(positional[0]));
  w::Settings settings;
  settings.windowFlags |= kestrin::settings::kSilentInstall;
  if (wizard) {
    kestrin::builder::Theme theme = kestrin::builder::BuildTheme({});
    settings.windowFlags |= 0x2 | 0x4;  // full screen with a gradient, as a product's setup shows it
    settings.pageTemplates = theme.pageTemplates;
    settings.buttonTemplates = theme.buttonTemplates;
    settings.buttonBarHeight = theme.buttonBarHeight;
    settings.buttonBarColor = theme.buttonBarColor;
    settings.frameFlags = theme.frameFlags;
    settings.wizardFont.faceName = "Tahoma";
  }
  aw.AddRecord(kestrin::kTagSetupSettings, w::BuildSetupSettings(settings));
  if (rollback)
    aw.AddRecord(kestrin::kTagRunOptions, Bytes{kestrin::runopt::kRollbackOnFailure, 0, 0, 0}, w::Method::Stored);
  w::Part part;
  // A fresh install: the space check counts every file whole instead of looking for old copies,
  // as the builder's default does.
  part.partFlags = kestrin::part::kAssumeNewFiles;
  part.displayName = "Kestrin Bench";
  part.partName = "Default";
  part.defaultFolder = target;
  part.pageSequence = {0, 2, 3, 4, 5, 6};
  if (wizard) {
    part.pageSequence = {5, 6};
    part.wizardOptions = kestrin::part::kSkipEndPage;
    part.stringGroups[5] =
        std::vector<std::string>{"Installing", "Please wait while Setup installs Kestrin Bench.", "File :"};
  }
  part.stringGroups[7] = Messages();
  part.stringGroups[8] = std::vector<std::string>{"< &Back", "&Next >", "E&xit", "&Start", "OK", "&Cancel", "&Restart"};
  aw.AddRecord(kestrin::kTagPartRecord, w::BuildPartRecord(part));
  std::vector<w::Item> items;
  uint64_t unpacked = 0;
  for (Entry& e : entries) {
    w::PayloadRef ref = aw.AddStoredPayload(e.stored, e.size, e.checksum);
    w::Item it;
    it.payloadOffset = ref.offset;
    it.payloadLength = ref.length;
    it.fileSize = e.size;
    it.fileChecksum = e.checksum;
    it.itemFlags = kestrin::item::kOsMask;  // installed on every Windows class
    it.targetFolder = kestrin::item::kFolderInstall;
    it.strings[0] = e.name;
    items.push_back(it);
    unpacked += e.size;
    Bytes().swap(e.stored);
  }
  aw.AddRecord(kestrin::kTagItemList, w::BuildItemList(items));
  Bytes file = aw.Finish();
  std::ofstream out(positional[2], std::ios::binary);
  out.write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
  if (!out) throw std::runtime_error("cannot write " + positional[2]);
  std::printf("%s: %zu files, %llu bytes unpacked, %zu bytes written\n", positional[2].c_str(), entries.size(),
              static_cast<unsigned long long>(unpacked), file.size());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return Run(argc, argv);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "make_bench_setup: %s\n", e.what());
    return 1;
  }
}
