// Makes the example setup file from examples/hello/files with the archive writer: a silent setup with
// one part whose items are the example files. Stands in for the project-file builder.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>

#include "archive/layout.h"
#include "archive/writer.h"
#include "builder/stubs.h"

using namespace kestrin;

// Binary mode keeps the bytes as they are on disk, with no newline translation. A file that cannot
// be opened throws with its path, and an empty one gives an empty vector.
static writer::Bytes ReadAll(const std::filesystem::path& p) {
  std::ifstream f(p, std::ios::binary);
  if (!f) throw std::runtime_error(p.string() + ": cannot read");
  return writer::Bytes(std::istreambuf_iterator<char>(f), {});
}

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s FILES_DIR OUTPUT.exe\n", argv[0]);
    return 2;
  }
  // Anything thrown below ends as one error line and exit code 1, while a wrong argument count has
  // already returned 2.
  try {
    std::string stub = builder::FindStub("setup.exe");
    if (stub.empty()) throw std::runtime_error("setup.exe stub not found (run scripts/build)");
    writer::ArchiveWriter w;
    w.SetStub(ReadAll(stub));
    writer::Settings s;
    s.windowFlags = settings::kSilentInstall;
    w.AddRecord(kTagSetupSettings, writer::BuildSetupSettings(s));
    writer::Part p;
    p.partFlags = part::kFolderEditable;
    p.displayName = "Hello";
    p.partName = "Default";
    p.defaultFolder = "#Program Files#\\Kestrin Examples\\Hello";
    p.pageSequence = {0, 3, 4, 5, 6};
    // 33 entries make index 31 valid. The entries not set here stay empty strings.
    std::vector<std::string> messages(33);
    messages[0] = "Hello Setup";
    messages[31] = "This file contains invalid data.";
    p.stringGroups[7] = messages;
    w.AddRecord(kTagPartRecord, writer::BuildPartRecord(p));
    std::vector<writer::Item> items;
    for (const auto& entry : std::filesystem::directory_iterator(argv[1])) {
      if (!entry.is_regular_file()) continue;
      // The payload goes in before its item exists, because the item is filled from the offset,
      // length, size and checksum that come back.
      writer::PayloadRef ref = w.AddPayload(ReadAll(entry.path()));
      writer::Item it;
      it.itemFlags = item::kOsMask;
      it.payloadOffset = ref.offset;
      it.payloadLength = ref.length;
      it.fileSize = ref.size;
      it.fileChecksum = ref.checksum;
      // The loop does not descend into subfolders, so the bare file name is enough: readme.txt is
      // stored as docs\readme.txt.
      it.strings[0] = "docs\\" + entry.path().filename().string();
      items.push_back(it);
    }
    w.AddRecord(kTagItemList, writer::BuildItemList(items));
    writer::Bytes out = w.Finish();
    std::ofstream f(argv[2], std::ios::binary);
    f.write(reinterpret_cast<const char*>(out.data()), static_cast<std::streamsize>(out.size()));
    // A failed open shows up here too, since writing to an unopened stream sets its error state.
    if (!f) throw std::runtime_error(std::string(argv[2]) + ": cannot write");
    std::printf("wrote %s: %zu bytes, %zu items\n", argv[2], out.size(), items.size());
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "error: %s\n", e.what());
    return 1;
  }
}
