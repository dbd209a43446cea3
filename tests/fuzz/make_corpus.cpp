// Seeds for load_archive_fuzzer: small writer-made setup files that reach every record kind, both
// decoders, stored records, the continuation copy and the incomplete-file path.
// Usage: make_corpus DIR
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "archive/layout.h"
#include "archive/writer.h"

using namespace kestrin;
using namespace kestrin::writer;

namespace {

// Run options of the fuzzer, read from byte 2 of the stub (see load_archive_fuzzer.cpp).
enum Control : uint8_t {
  kContinuation = 0x01,
  kShowWizard = 0x02,
  // Bits 2-3 form one index into the fuzzer's screen table, not two separate flags: 0x04 gives 1
  // (800x600), 0x08 gives 2 and 0x0C gives 3. Combining kScreen800 with kScreen1280 therefore
  // selects 1600x1200; leaving both out selects 1024x768.
  kScreen800 = 0x04,
  kScreen1280 = 0x08,
  kScreen1600 = 0x0C,
};
// The count shares its byte with the flags above and has only the top four bits, so n must stay
// within 0 to 15: 8 becomes 0x80, while 16 would be cut to 0 and no allocation would fail.
constexpr uint8_t FailAllocation(int n) { return static_cast<uint8_t>(n << 4); }

// A stand-in program image; 1,100 bytes keeps the marker near the lowest offset the reader accepts.
Bytes Stub(uint8_t control, size_t size = 1100) {
  // The size must be at least 3, because the signature and the control byte are stored
  // unconditionally. The filler starts at 64 and so leaves the control byte alone.
  Bytes b(size, 0);
  b[0] = 'M';
  b[1] = 'Z';
  b[2] = control;
  for (size_t i = 64; i < size; i += 7) b[i] = static_cast<uint8_t>(i);
  return b;
}

// Goes into string group 7. Entry 31 has to stay non-empty: the fuzzer expects exactly one message
// box for an incomplete file that is not silent, and none when this text is empty. The 33 slots
// cover indexes 0 to 32; those not set here are empty strings.
std::vector<std::string> Messages(const std::string& title) {
  std::vector<std::string> g(33);
  g[0] = title;
  g[13] = "Are you sure you want to cancel?";
  g[31] = "This file contains invalid data.";
  return g;
}

// The part number decides where the folder comes from: part 0 has a fixed path, part 1 adds a
// registry lookup, part 2 an INI file, and later parts have only "#parent#". A seed needs at least
// three parts to contain all of these forms.
Part MakePart(int n, bool macroFolder = false) {
  Part p;
  p.partFlags = part::kFolderEditable | part::kAddRemoveEntry;
  p.displayName = "Product " + std::to_string(n);
  p.partName = "Part" + std::to_string(n);
  p.defaultFolder = n == 0 ? "C:\\Program Files\\Product" : "#parent#";
  if (n == 1) {
    p.folderRegRoot = 0x80000002;
    p.folderRegKey = "Software\\Example\\Product";
    p.folderRegValue = "InstallDir";
  }
  if (n == 2) {
    p.folderIniFile = "#Windows#\\product.ini";
    p.folderIniSection = "Setup";
    p.folderIniKey = "Folder";
  }
  p.pageSequence = {0, 2, 3, 4, 5, 6};
  p.stringGroups[0] = std::vector<std::string>{"Welcome", "Welcome to the Product setup."};
  p.stringGroups[3] = std::vector<std::string>{"Destination", macroFolder ? "#Program Files#" : "Choose a folder"};
  p.stringGroups[7] = Messages("Product Setup");
  p.stringGroups[8] = std::vector<std::string>{"< &Back", "&Next >", "E&xit", "&Start", "OK", "&Cancel"};
  p.stringGroups[9] = std::vector<std::string>{};
  return p;
}

// Keeps the reference returned by AddPayload together with the file name until the item list is
// built. The reference belongs to the writer that returned it, so it must not be used in another
// archive.
struct PayloadFile {
  PayloadRef ref;
  std::string name;
};

// Items of every layout: plain, version block, file times, both, a macro folder with ten strings, a folder
// item and the uninstaller item.
std::vector<Item> MakeItems(const std::vector<PayloadFile>& payloads) {
  std::vector<Item> items;
  Item uninstaller;
  uninstaller.inputStatus = item::kUninstallerItem;
  uninstaller.itemFlags = item::kOsMask;
  uninstaller.strings[0] = "uninstall.exe";
  uninstaller.strings[1] = "#Start Menu#\\Programs\\Product";
  uninstaller.strings[2] = "Uninstall Product";
  items.push_back(uninstaller);
  // The payload index selects the layout, so four payloads are needed to get all four: index 0
  // takes the default branch with the extra strings, 1 the version fields, 2 the file times and 3
  // a language check with times. With the three fixed items that makes seven per part.
  for (size_t i = 0; i < payloads.size(); ++i) {
    Item it;
    it.payloadOffset = payloads[i].ref.offset;
    it.payloadLength = payloads[i].ref.length;
    it.fileSize = payloads[i].ref.size;
    it.fileChecksum = payloads[i].ref.checksum;
    it.itemFlags = item::kOsMask;
    it.strings[0] = payloads[i].name;
    switch (i % 4) {
      case 1:
        it.itemFlags |= item::kVersionCheck | item::kSharedFile;
        it.fileVersionMS = 0x00010002;
        it.fileVersionLS = 0x00030004;
        break;
      case 2:
        it.itemFlags |= item::kHasFileTimes;
        it.creationTime = it.accessTime = it.writeTime = 0x01C78970CEAAF000ull;
        break;
      case 3:
        it.itemFlags |= item::kLanguageCheck | item::kHasFileTimes;
        it.languageId = 0x0409;
        it.writeTime = 0x01D0000000000000ull;
        break;
      default:
        it.strings[1] = "#Start Menu#\\Programs\\Product";
        it.strings[2] = "Product";
        it.strings[3] = "/quiet";
        it.strings[4] = "product.ico";
        it.strings[5] = "Product";
        break;
    }
    items.push_back(it);
  }
  Item macro;
  macro.targetFolder = item::kFolderMacro;
  macro.itemFlags = item::kOsMask | item::kCheckExisting;
  macro.strings[0] = "readme.txt";
  // Index 9 is the tenth string, paired with the kFolderMacro value in targetFolder. Strings 1 to
  // 8 are not set, and the item refers to no payload.
  macro.strings[9] = "#Common Files#\\Example";
  items.push_back(macro);
  Item folder;
  folder.itemFlags = item::kOsMask | item::kFolderItem;
  folder.strings[0] = "logs\\";
  items.push_back(folder);
  return items;
}

// The seed lists in main use designated initializers, which must follow the declaration order
// here. Moving a field can stop them compiling; a new field needs a default that leaves existing
// seeds unchanged.
struct Options {
  uint8_t control = 0;
  size_t stubSize = 1100;
  int parts = 1;
  Method records = Method::Zlib;
  Method payloads = Method::Zlib;  // Stored: zlib and bzip2 in turn
  bool silent = false;
  bool items = true;
  bool registry = false;
  bool images = false;                                // BitmapSet, background title and style, uninstaller image
  std::vector<std::pair<int32_t, int32_t>> variants;  // ScreenVariantTable; empty: none
  bool secondVariantTable = false;
  int previewStartPart = -1;  // PreviewRecord; -1: none
  bool oddRecords = false;    // unknown tag, empty record, compressed record without a stream
  bool templates = false;     // page and button templates in the settings
};

// Repeatable bytes, so each run makes the same content. With seed 5, index 0 gives 5, index 1
// gives 36, and index 8 gives 253 ^ 1 = 252; results above 255 keep their low byte.
Bytes Pattern(size_t size, uint8_t seed) {
  Bytes b(size);
  for (size_t i = 0; i < size; ++i) b[i] = static_cast<uint8_t>((i * 31 + seed) ^ (i >> 3));
  return b;
}

// Returns the writer before Finish, because the continuation copies also need payloadSize() from
// it to know how much to cut off.
ArchiveWriter Build(const Options& o) {
  ArchiveWriter w;
  w.SetStub(Stub(o.control, o.stubSize));
  Settings s;
  if (o.silent) s.windowFlags |= settings::kSilentInstall;
  if (o.templates) {
    s.pageTemplates[0] = Pattern(24, 1);
    s.pageTemplates[6] = Pattern(40, 2);
    s.buttonTemplates = {Pattern(16, 3), Pattern(16, 4)};
  }
  w.AddRecord(kTagSetupSettings, BuildSetupSettings(s), o.records);
  if (o.images) {
    w.AddRecord(kTagBitmapSet, Pattern(300, 5), o.records);
    w.AddRecord(kTagBackgroundTitle, Bytes{'P', 'r', 'o', 'd', 'u', 'c', 't', 0}, o.records);
    w.AddRecord(kTagTitleStyle, Pattern(72, 6), o.records);
    w.AddRecord(kTagUninstallerImage, Pattern(200, 7), o.records);
  }
  if (!o.variants.empty()) {
    // Each table is followed by one image per entry, in the same order. Three variants give images
    // of 64, 72 and 80 bytes with different seeds, so the choices can be told apart; a second
    // table repeats the whole group.
    for (int table = 0; table < (o.secondVariantTable ? 2 : 1); ++table) {
      w.AddRecord(kTagScreenVariantTable, BuildScreenVariantTable(o.variants), o.records);
      for (size_t v = 0; v < o.variants.size(); ++v)
        w.AddRecord(kTagBackgroundImage, Pattern(64 + 8 * v, static_cast<uint8_t>(v)), o.records);
    }
  }
  if (o.oddRecords) {
    w.AddRawRecord(0x1500, 0, Bytes{1, 2, 3, 4});
    w.AddRawRecord(kTagBitmapSet, 0, Bytes{});
    w.AddRawRecord(kTagBackgroundTitle, kRecordCompressed, Bytes{8, 0, 0, 0, 1});
  }
  for (int p = 0; p < o.parts; ++p) {
    w.AddRecord(kTagPartRecord, BuildPartRecord(MakePart(p, p == 2)), o.records);
    if (o.registry)
      w.AddRecord(kTagRegistryList,
                  BuildRegistryList({{0x80000002, "Software\\Example\\Product"}, {0x80000001, "Software\\Example"}}),
                  o.records);
    std::vector<PayloadFile> files;
    // Payloads are added before the item list because each item stores its payload's offset,
    // length, size and checksum. For part 0 the names run file00.dat, bin\file01.dat, file02.dat,
    // bin\file03.dat, with sizes from 100 to 250 bytes.
    if (o.items) {
      for (int f = 0; f < 4; ++f) {
        std::string name =
            (f % 2 ? "bin\\" : "") + std::string("file") + std::to_string(p) + std::to_string(f) + ".dat";
        Bytes content = Pattern(100 + 50 * static_cast<size_t>(f), static_cast<uint8_t>(f + p));
        Method m = o.payloads == Method::Stored ? (f % 2 ? Method::Bzip2 : Method::Zlib) : o.payloads;
        files.push_back({w.AddPayload(content, m), name});
      }
    }
    // Written for every part: with items switched off, the record holds an empty list instead of
    // being left out.
    w.AddRecord(kTagItemList, BuildItemList(o.items ? MakeItems(files) : std::vector<Item>{}), o.records);
  }
  if (o.previewStartPart >= 0)
    w.AddRawRecord(kTagPreviewRecord, 0, BuildPreviewRecord(2, static_cast<uint16_t>(o.previewStartPart)));
  return w;
}

void Save(const std::filesystem::path& dir, const std::string& name, const Bytes& data) {
  std::ofstream f(dir / name, std::ios::binary);
  f.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
  // A failed open leaves the stream in a failed state, so this test covers it as well as a failed
  // write. Nothing in main catches the exception, so the program stops there.
  if (!f) throw std::runtime_error("cannot write " + (dir / name).string());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s DIR\n", argv[0]);
    return 2;
  }
  std::filesystem::path dir = argv[1];
  std::filesystem::create_directories(dir);
  const std::vector<std::pair<int32_t, int32_t>> variants = {{800, 600}, {1280, 1024}, {1024, 768}};
  struct Seed {
    std::string name;
    Options options;
  };
  std::vector<Seed> seeds;
  for (auto [method, tag] : {std::pair{Method::Zlib, "zlib"}, {Method::Bzip2, "bzip2"}, {Method::Stored, "stored"}}) {
    // The method given by the loop replaces any records value in the options passed in. The suffix
    // keeps the three rounds apart; a repeated name would overwrite the earlier seed file.
    auto add = [&, method = method, tag = std::string(tag)](const std::string& name, Options o) {
      o.records = method;
      seeds.push_back({name + "-" + tag, o});
    };
    add("minimal", {.items = false});
    add("silent", {.silent = true});
    add("silent-shown", {.control = kShowWizard, .silent = true});
    add("items", {.payloads = Method::Zlib});
    add("bzip2-payloads", {.payloads = Method::Bzip2});
    add("three-parts", {.parts = 3, .payloads = Method::Stored, .registry = true});
    add("images", {.images = true, .templates = true});
    add("variants", {.control = kScreen800, .variants = variants});
    add("preview", {.parts = 2, .previewStartPart = 1});
    add("odd-records", {.oddRecords = true});
  }
  seeds.push_back({"marker-at-1020", {.stubSize = 900}});
  seeds.push_back({"two-variant-tables", {.control = kScreen1280, .variants = variants, .secondVariantTable = true}});
  seeds.push_back({"variants-1600", {.control = kScreen1600, .variants = {{1280, 1024}, {1600, 1200}, {640, 480}}}});
  // A whole setup file run as a continuation: images and variants passed over, then the incomplete-file message.
  seeds.push_back({"continuation-full-file", {.control = kContinuation, .images = true, .variants = variants}});
  seeds.push_back({"sixteen-parts", {.parts = 16, .records = Method::Stored, .items = false}});
  seeds.push_back({"full", {.parts = 2, .registry = true, .images = true, .variants = variants, .templates = true}});
  for (int n : {1, 2, 3, 5, 8})
    seeds.push_back({"fail-allocation-" + std::to_string(n),
                     {.control = FailAllocation(n), .parts = 2, .payloads = Method::Bzip2, .registry = true}});

  int written = 0;
  for (const Seed& seed : seeds) {
    Bytes file = Build(seed.options).Finish();
    Save(dir, seed.name, file);
    ++written;
  }

  // The continuation copy ends right at the first payload byte; run as a continuation it is complete.
  for (auto [method, tag] : {std::pair{Method::Zlib, "zlib"}, {Method::Bzip2, "bzip2"}}) {
    Options o{.control = kContinuation, .parts = 2, .records = method, .registry = true};
    ArchiveWriter w = Build(o);
    // Finish comes first; cutting payloadSize() bytes from the end then leaves the records whole
    // and removes every payload byte.
    Bytes file = w.Finish();
    file.resize(file.size() - w.payloadSize());
    Save(dir, std::string("continuation-copy-") + tag, file);
    ++written;
  }
  // The incomplete file: cut inside the payload area, loudly and silently, and with a PreviewRecord.
  for (auto [o, tag] : {std::pair{Options{}, "incomplete"},
                        {Options{.silent = true}, "incomplete-silent"},
                        {Options{.parts = 2, .previewStartPart = 0}, "incomplete-preview"}}) {
    Bytes file = Build(o).Finish();
    // Twenty bytes fall inside the payload area only because these options keep items on. Without
    // payloads the cut would damage the records instead.
    file.resize(file.size() - 20);
    Save(dir, tag, file);
    ++written;
  }
  std::printf("%d seeds in %s\n", written, dir.c_str());
  return 0;
}
