// kestrin build: the setup file read back with the setup program's own loader, byte-identical output for
// any thread count, shared payloads, volume files, and failed builds that leave nothing behind.
#include <bzlib.h>
#include <gtest/gtest.h>
#include <libdeflate.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <csignal>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "archive/add_remove.h"
#include "archive/archive.h"
#include "archive/items.h"
#include "archive/layout.h"
#include "archive/records.h"
#include "archive/state.h"
#include "builder/build.h"
#include "builder/images.h"
#include "builder/sign.h"
#include "builder/verify.h"
#include "tests/unit/builder_fixtures.h"
#include "tests/unit/fixtures.h"

namespace kestrin {
namespace {

namespace fs = std::filesystem;
using builder::BuildOptions;
using test::B;
using test::Bytes;
using test::Noise;
using test::ReadFile;
using test::TempDir;

// Names only, without their folder, and in sorted order because they go into a set, so two
// listings compare directly whatever order the system returns them in. The listing does not
// descend into subfolders, and it throws when the folder is missing, so a caller must know that
// the folder exists.
std::set<std::string> FilesIn(const std::string& dir) {
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.insert(e.path().filename().string());
  return names;
}

using Workspace = test::BuildWorkspace;

// The stored payload at an offset of the payload area (all volumes as one range), decompressed.
Bytes Unpack(const Bytes& area, uint32_t offset, uint32_t length, uint32_t size) {
  // The sum is taken in 64 bits because offset and length are 32-bit values that could wrap to a
  // small number. The check is repeated as a plain condition below, since an EXPECT reports and
  // carries on. A length of 0 leaves no method byte to look at, so it returns empty as well.
  EXPECT_LE(uint64_t{offset} + length, area.size());
  if (uint64_t{offset} + length > area.size() || length < 1) return {};
  const uint8_t* stored = area.data() + offset;
  Bytes out(size + 1);  // one byte more: a stream that runs long shows, and an empty one has a buffer
  if (stored[0] == kMethodZlib) {
    size_t got = 0;
    libdeflate_decompressor* d = libdeflate_alloc_decompressor();
    // The first stored byte names the method and is not part of the stream, hence stored + 1 and
    // length - 1. The spare byte of output lets a stream that is one byte too long finish, so that
    // the size comparison reports it.
    libdeflate_result r = libdeflate_zlib_decompress(d, stored + 1, length - 1, out.data(), out.size(), &got);
    libdeflate_free_decompressor(d);
    EXPECT_EQ(r, LIBDEFLATE_SUCCESS);
    EXPECT_EQ(got, size);
  } else {
    EXPECT_EQ(stored[0], kMethodBzip2);
    // bzip2 uses this variable both ways: on entry it is the room in the output, afterwards the
    // number of bytes written. It therefore starts at size + 1, not 0.
    unsigned int got = size + 1;
    int r = BZ2_bzBuffToBuffDecompress(reinterpret_cast<char*>(out.data()), &got,
                                       const_cast<char*>(reinterpret_cast<const char*>(stored + 1)), length - 1, 0, 0);
    EXPECT_EQ(r, BZ_OK);
    EXPECT_EQ(got, size);
  }
  // Drops the spare byte. After a failed decompression the result still has the expected length,
  // so the caller's comparison with the real content can go ahead and fail on its own.
  out.resize(size);
  return out;
}

// The payload area of a loaded setup file: volume 0 from the file itself, then the volume files.
Bytes PayloadArea(const std::string& setupPath, size_t volumes = 0) {
  // The start and length of volume 0 come from the global state, so the same setup file must be
  // loaded at this point and not yet freed. Callers read the area before FreeArchive for that
  // reason.
  Bytes file = ReadFile(setupPath);
  Bytes area(file.begin() + state.payloadDataStart, file.begin() + state.payloadDataStart + state.volumeSize);
  // Volume files are numbered from 1. The first 4 bytes of each hold that volume's own size and
  // are skipped, so offsets run on from one volume to the next as if the area had never been cut.
  for (size_t v = 1; v <= volumes; ++v) {
    Bytes vol = ReadFile(writer::VolumeFileName(setupPath, static_cast<int>(v)));
    area.insert(area.end(), vol.begin() + 4, vol.end());
  }
  return area;
}

// A part's item list is a 32-bit count followed by records of varying size, so the second record
// can be reached only through the first. The pointers returned lead into the loaded archive: they
// are good until FreeArchive, and whatever is needed later must be copied first.
std::vector<const uint8_t*> Items(int part) {
  std::vector<const uint8_t*> out;
  const uint8_t* r = state.itemLists[part] + 4;
  for (uint32_t i = 0; i < le32(state.itemLists[part]); ++i, r = NextItem(r)) out.push_back(r);
  return out;
}

// Makes a std::string so that EXPECT_EQ compares the characters and not two pointers, and so that
// the text outlives the archive it came from.
std::string Str(const uint8_t* record, int index) { return ItemString(record, index); }

// Counted strings of an uninstall-log record payload.
std::vector<std::string> CountedStrings(const uint8_t* p, size_t n, uint32_t count) {
  // Each string is a 16-bit little-endian length and then that many bytes, with no terminator. A
  // string of 3 characters takes 5 bytes, and the next length follows at once. The caller must
  // know the count, as nothing in the data marks the last string.
  std::vector<std::string> out;
  for (uint32_t i = 0; i < count; ++i) {
    uint16_t len = le16(p);
    out.emplace_back(reinterpret_cast<const char*>(p + 2), len);
    p += 2 + len;
  }
  (void)n;
  return out;
}

// ---- The layout read back ---------------------------------------------------------------------------------

const char* const kFullProject = R"([setup]
name = "Varnoxa"
version = "3.1"
publisher = "Example Software"
url = "https://example.com/varnoxa"
icon = "bin/varnoxa.exe,0"
silent = false
restart_prompt_when_silent = true

[background]
mode = "fullscreen"
color = "#0000FF"
gradient_end = "#000000"
title = "Varnoxa ${version}"
[[background.images]]
file = "bg800.bmp"
screen = "800x600"
[[background.images]]
file = "bg1024.bmp"
screen = "1024x768"

[wizard]
license_text = "Terms: use it well."
[wizard.texts]
"7.0" = "Varnoxa Setup"

[[part]]
folder = '#Program Files#\Example\Varnoxa'
remember_folder = { root = "HKLM", key = 'Software\Example\Varnoxa', value = "InstallDir" }
uninstaller_shortcut = "Uninstall Varnoxa"
[[part.folders]]
path = "logs"
[[part.files]]
source = "bin/app.exe"
shortcut = { name = "Varnoxa", icon_index = 1 }
version_check = true
language_check = true
[[part.files]]
source = "data/**"
target = "data"
compression = "bzip2"
[[part.files]]
source = "lib/shared.dll"
target_folder = '#CommonFiles#\Example'
shared = true
self_register = "library"
os = ["2000", "xp", "vista"]
[[part.registry_keys]]
root = "HKCU"
path = 'Software\Example\Varnoxa'

[[part]]
name = "Extras"
display_name = "Varnoxa Extras"
uninstaller = false
[[part.files]]
source = "data/readme.txt"
)";

// The inputs that kFullProject names, with values chosen to be recognised later: the program
// carries version numbers and a language for its version block, and the two backgrounds differ in
// width (80 and 102) so that the loaded variant can be told from the other. The app bytes are a
// member, ready before the constructor body writes them out and kept for comparison with the
// unpacked payload.
struct FullWorkspace : Workspace {
  Bytes app = test::MakePe(0x00030001, 0x00000007, 0x0409, false);
  FullWorkspace() {
    File("bin/app.exe", app);
    File("data/readme.txt", "Read me first.\n");
    File("data/sub/table.csv", std::string(3000, 'a') + "b,c\n");
    File("lib/shared.dll", Noise(5000, 7));
    File("bg800.bmp", test::SmallBmp(80, 60));
    File("bg1024.bmp", test::SmallBmp(102, 76));
  }
};

// Builds one project that uses most kinds of setting, loads it through the setup program's loader
// and compares the state field by field. The sections depend on the load near the top and on part
// 0 staying selected until SelectPart(1). The item pointers of part 0 are used again for part 1,
// so the archive is freed only at the end.
TEST(BuildLayout, EveryFieldOfTheProjectReadsBackWithTheSetupLoader) {
  FullWorkspace w;
  BuildOptions o = w.Options(kFullProject);
  builder::BuildSummary s = w.Build(o);
  // Five file entries: app.exe, readme.txt, table.csv and shared.dll in part 0, and readme.txt
  // again in part 1. The folder item and the uninstaller are not counted. The payload count is
  // also five by a different sum: four distinct contents and the uninstaller texts.
  EXPECT_EQ(s.files, 5u);
  EXPECT_EQ(s.payloads, 5u);  // readme.txt twice, stored once; plus the uninstaller texts
  ASSERT_TRUE(test::LoadFrom(o.output));
  Bytes file = ReadFile(o.output);
  // The setup program must stand unchanged at the front of the output, with the archive data
  // behind it. The three-iterator form of std::equal relies on the file being at least as long as
  // the stub.
  EXPECT_TRUE(std::equal(w.setupStub.begin(), w.setupStub.end(), file.begin()));

  // Settings: flags, colours, font, the theme's templates and button bar.
  const uint8_t* st = state.settings;
  EXPECT_EQ(le32(st + settings::kWindowFlags), settings::kRestartPromptWhenSilent | 0x2u | 0x4u);
  // The project writes the colour as red, green, blue, so "#0000FF" is pure blue. The stored
  // number is a Windows colour value with red in the lowest byte, which puts blue at 0x00FF0000.
  EXPECT_EQ(le32(st + settings::kBackgroundColor), 0x00FF0000u);
  EXPECT_EQ(lei32(st + settings::kWizardWidth), 497);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(st + settings::kWizardFont + 28)), "Tahoma");
  EXPECT_EQ(le32(st + settings::kFrameFlags), 0x3u);
  EXPECT_EQ(lei32(st + settings::kButtonBarHeight), 46);
  ASSERT_EQ(le32(st + settings::kButtonCount), 3u);
  // The offset counts from the start of the settings block. Button records lie 32 bytes apart with
  // the identifier 2 bytes in, so the second is read at 32 + 2 and the third at 64 + 2.
  const uint8_t* buttons = st + le32(st + settings::kButtonTemplatesOffset);
  EXPECT_EQ(le16(buttons + 2), 1045);
  EXPECT_EQ(le16(buttons + 32 + 2), 1);
  EXPECT_EQ(le32(buttons + 32 + 4) & 0xF, 1u);  // Next is the default button
  EXPECT_EQ(le16(buttons + 64 + 2), 2);
  // Ten template slots are loaded but the theme fills just the first seven; slots 7 to 9 must be
  // null.
  for (int k = 0; k < 10; ++k) EXPECT_EQ(state.pageTemplates[k] != nullptr, k < 7) << k;

  // Every page: exterior pages (0, 6) with the side image, inner pages with the header and its image;
  // the controls of each page lie inside its area and carry the ids the pages look for.
  const std::vector<std::vector<uint16_t>> ids = {{1000, 1001, 1002, 1003},
                                                  {1000, 1002, 1003},
                                                  {1000, 1001, 1002, 1003},
                                                  {1000, 1004, 1005, 1001, 1002, 1003, 1017, 1016, 1018, 1019},
                                                  {1000, 1001, 1002, 1003},
                                                  {1000, 1008, 1009, 1010},
                                                  {1000, 1001, 1014, 1015, 1002, 1003}};
  // Checks the geometry of each page template. A page has either a side image or a header, not
  // both, and the room left for its controls follows from that choice.
  for (int k = 0; k < 7; ++k) {
    const uint8_t* t = state.pageTemplates[k];
    bool exterior = k == 0 || k == 6;
    int32_t side = lei32(t + 16), header = lei32(t + 28);
    EXPECT_EQ(side, exterior ? 164 : 0) << k;
    EXPECT_EQ(le32(t + 24), exterior ? 1u : 0u) << k;
    EXPECT_EQ(header, exterior ? 0 : 59) << k;
    EXPECT_EQ(le32(t + 40), exterior ? 0u : 2u) << k;
    uint16_t count = le16(t + 44), headerCount = le16(t + 46);
    // Stops the test on a mismatch, because the loop below uses the count from the file to index
    // the expected identifiers.
    ASSERT_EQ(count, ids[static_cast<size_t>(k)].size()) << k;
    EXPECT_EQ(headerCount, exterior ? 0 : 2) << k;
    // The window is 497 by 360 with a 46-high button bar. An exterior page leaves 497 - 164 = 333
    // by 360 - 46 = 314 for its controls, an inner page 497 by 314 - 59 = 255. Control rectangles
    // are measured from the corner of this area, not of the window.
    int32_t width = 497 - side, height = 360 - 46 - header;
    for (uint16_t c = 0; c < count; ++c) {
      // The control table is found by an offset from the template's own start and holds 32-byte
      // records. Bytes 16 to 31 are left, top, right and bottom, so left below right and top below
      // bottom prove a rectangle that is not empty.
      const uint8_t* ct = t + le32(t + 48) + 32 * c;
      EXPECT_EQ(le16(ct + 2), ids[static_cast<size_t>(k)][c]) << k;
      EXPECT_GE(lei32(ct + 16), 0);
      EXPECT_LT(lei32(ct + 16), lei32(ct + 24));
      EXPECT_LT(lei32(ct + 20), lei32(ct + 28));
      EXPECT_LE(lei32(ct + 24), width) << k << " " << le16(ct + 2);
      EXPECT_LE(lei32(ct + 28), height) << k << " " << le16(ct + 2);
    }
    for (uint16_t c = 0; c < headerCount; ++c) {
      // Header controls sit in a second table with an offset of its own at 52. Their identifiers
      // are 1046 and 1047, and their right edge may reach 497 - 55 = 442 at most.
      const uint8_t* ct = t + le32(t + 52) + 32 * c;
      EXPECT_EQ(le16(ct + 2), 1046 + c);
      EXPECT_EQ(le16(ct), 15);              // rich text, so the title's mark-up shows
      EXPECT_LE(lei32(ct + 24), 497 - 55);  // left of the header image
    }
  }
  // The agreement and information boxes read like input; labels do not.
  const uint8_t* agreementBox = state.pageTemplates[2] + le32(state.pageTemplates[2] + 48) + 32;
  EXPECT_EQ(le32(agreementBox + 12), 1u);
  EXPECT_EQ(le32(state.pageTemplates[2] + le32(state.pageTemplates[2] + 48) + 12), 0u);

  // Images: the generated side and header images.
  ASSERT_NE(state.bitmapSet, nullptr);
  // The set begins with a count and then one offset per image, counted from the start of the set.
  // Two images make a table of 4 + 2 * 4 = 12 bytes, which is where the first image starts.
  EXPECT_EQ(le32(state.bitmapSet), 2u);
  const uint8_t* sideImg = state.bitmapSet + le32(state.bitmapSet + 4);
  const uint8_t* headerImg = state.bitmapSet + le32(state.bitmapSet + 8);
  EXPECT_EQ(le32(sideImg), 40u);
  EXPECT_EQ(lei32(sideImg + 4), 164);
  EXPECT_EQ(lei32(sideImg + 8), 314);
  EXPECT_EQ(lei32(headerImg + 4), 55);
  // The second image must follow the first without a gap: the 12-byte table, a 40-byte header, a
  // palette of 256 colours at 4 bytes and the pixel bytes that the header states. With 164 * 314 =
  // 51,496 pixel bytes that gives 52,572.
  EXPECT_EQ(le32(state.bitmapSet + 8), 12 + le32(sideImg + 20) + 40 + 256 * 4);
  // The background variant for the host's 1024x768 screen, the title and its style.
  ASSERT_NE(state.backgroundImage, nullptr);
  // Backgrounds are kept as whole BMP files, unlike the images of the set, so a 14-byte file
  // header comes before the info header and the width is at 14 + 4. A width of 102 identifies
  // bg1024.bmp.
  EXPECT_EQ(state.backgroundImage[0], 'B');
  EXPECT_EQ(lei32(state.backgroundImage + 14 + 4), 102);
  ASSERT_NE(state.backgroundTitle, nullptr);
  EXPECT_STREQ(reinterpret_cast<const char*>(state.backgroundTitle), "Varnoxa 3.1");
  EXPECT_EQ(state.titleStyleSize, 72u);
  ASSERT_NE(state.uninstallerImage, nullptr);
  EXPECT_EQ(Bytes(state.uninstallerImage, state.uninstallerImage + state.uninstallerImageSize), w.uninstallerStub);

  // Part 0: flags, texts, remembered folder, registry list.
  ASSERT_EQ(state.partCount, 2);
  // The folder flag comes from remember_folder and the Add/Remove flag from having an uninstaller.
  // Part 1 has neither setting, and further down its flags are expected to be kFolderEditable
  // alone.
  EXPECT_EQ(part::partFlags(state.partRecords[0]),
            part::kFolderEditable | part::kSaveFolderToRegistry | part::kAddRemoveEntry);
  EXPECT_STREQ(state.partTexts[0].displayName, "Varnoxa");
  EXPECT_STREQ(state.partTexts[0].folderRegKey, "Software\\Example\\Varnoxa");
  // The root is stored here as the small number 2, while the registry list below holds the full
  // Windows handle value 0x80000002 for the same HKLM. The two forms must not be mixed up.
  EXPECT_EQ(part::folderRegRoot(state.partRecords[0]), 2u);
  // The project's "#Program Files#" is already replaced in the loaded state, so this is the folder
  // as the host model resolves it and not the text stored in the archive.
  EXPECT_STREQ(state.partFolders[0], "C:\\Program Files\\Example\\Varnoxa");
  const uint8_t* seq = part::pageSequence(state.partRecords[0]);
  // Page kinds in the order shown, closed by 0xFF. Kind 1 is left out of this project's sequence
  // although its template is present, so templates and sequence have to be checked separately.
  EXPECT_EQ(std::vector<uint8_t>(seq, seq + 7), (std::vector<uint8_t>{0, 2, 3, 4, 5, 6, 0xFF}));
  EXPECT_STREQ(LookupString(7, 0), "Varnoxa Setup");
  EXPECT_STREQ(LookupString(2, 3), "Terms: use it well.");
  EXPECT_STREQ(LookupString(8, 3), "&Start");
  EXPECT_STREQ(LookupString(9, 0), "");

  const uint8_t* reg = state.registryLists[0];
  ASSERT_NE(reg, nullptr);
  // One record wraps another. The outer one has an 8-byte header and 12 bytes of its own data,
  // then the key record starts with its tag, its payload length at 4 and its count at 8. The
  // entries follow from 12, each a 32-bit root and a counted string.
  EXPECT_EQ(le16(reg), ulog::kRegistryOptions);
  EXPECT_EQ(le32(reg + 8), 2u);
  const uint8_t* keys = reg + 8 + 12;
  EXPECT_EQ(le16(keys), ulog::kRegistryKeys);
  ASSERT_EQ(le32(keys + 8), 2u);
  EXPECT_EQ(le32(keys + 12), 0x80000002u);
  std::vector<std::string> k1 = CountedStrings(keys + 16, 0, 1);
  // The project lists one key, yet two are recorded: the Add/Remove entry's key comes first, added
  // because the part has an uninstaller.
  EXPECT_EQ(k1[0], "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Varnoxa");
  // Entries are packed without padding, so the second starts right behind the text of the first:
  // 12 + 4 for the root, 2 for the length, then the characters themselves.
  const uint8_t* second = keys + 16 + 2 + k1[0].size();
  EXPECT_EQ(le32(second), 0x80000001u);
  EXPECT_EQ(CountedStrings(second + 4, 0, 1)[0], "Software\\Example\\Varnoxa");
  // The whole list is accounted for: outer header 8, its own data 12, inner header 8 and the inner
  // payload. Stray bytes at the end would make this fail.
  EXPECT_EQ(state.registryListSizes[0], 8u + 12 + 8 + le32(keys + 4));

  // Items: uninstaller, folder, then the files in order.
  Bytes area = PayloadArea(o.output);
  std::vector<const uint8_t*> items = Items(0);
  ASSERT_EQ(items.size(), 6u);
  const uint8_t* u = items[0];
  EXPECT_EQ(item::itemStatus(u), item::kUninstallerItem);
  EXPECT_EQ(item::payloadOffset(u), 0u);
  EXPECT_EQ(item::fileChecksum(u), 0u);
  EXPECT_EQ(Str(u, 0), "uninstall.exe");
  EXPECT_EQ(Str(u, 1), "Varnoxa");
  EXPECT_EQ(Str(u, 2), "Uninstall Varnoxa.lnk");
  // The uninstaller's payload is the start of an uninstall log and not the uninstaller program,
  // which is held apart in state.uninstallerImage. Its item carries checksum 0, so the content is
  // checked here by reading the log itself.
  Bytes log = Unpack(area, item::payloadOffset(u), item::payloadLength(u), item::fileSize(u));
  ASSERT_GE(log.size(), 16u);
  EXPECT_EQ(le16(log.data()), ulog::kUninstallTexts);
  // The stored length covers the payload alone. The 16 bytes taken off are this record's 8-byte
  // header and the 8-byte record that ends the log.
  EXPECT_EQ(le32(log.data() + 4), log.size() - 16);
  EXPECT_EQ(le16(log.data() + 8), 1);
  EXPECT_EQ(le16(log.data() + 10), 15);
  std::vector<std::string> texts = CountedStrings(log.data() + 12, log.size(), 15);
  EXPECT_EQ(texts[0], "Varnoxa Uninstall");
  EXPECT_EQ(texts[14], "Removing registry entries...");
  EXPECT_EQ(Bytes(log.end() - 8, log.end()), (Bytes{0x7F, 0x7F, 0, 0, 0, 0, 0, 0}));  // open log end

  EXPECT_EQ(item::itemFlags(items[1]), item::kFolderItem | item::kOsMask);
  EXPECT_EQ(Str(items[1], 0), "logs\\");

  const uint8_t* app = items[2];
  EXPECT_EQ(Str(app, 0), "app.exe");
  EXPECT_EQ(Str(app, 2), "Varnoxa.lnk");
  EXPECT_EQ(item::iconIndex(app), 1);
  // An entry without an "os" list gets the full system mask, meaning no restriction. Comparing the
  // complete flag word also shows that no flag was set that the project did not ask for.
  EXPECT_EQ(item::itemFlags(app), item::kOsMask | item::kHasFileTimes | item::kVersionCheck | item::kLanguageCheck);
  const uint8_t* vb = item::versionBlock(app);
  ASSERT_NE(vb, nullptr);
  EXPECT_EQ(le32(vb + item::kFileVersionMS), 0x00030001u);  // read from the program's own resource
  EXPECT_EQ(le32(vb + item::kFileVersionLS), 0x00000007u);
  EXPECT_EQ(le32(vb + item::kLanguageId), 0x0409u);
  struct stat sb {};
  ASSERT_EQ(stat((w.dir.path + "/bin/app.exe").c_str(), &sb), 0);
  const uint8_t* times = item::fileTimes(app);
  ASSERT_EQ(times, app + 58);
  // The write time is the last of three 8-byte Windows file times, each stored as two 32-bit
  // halves with the low half first. The halves are joined before comparing with the source file's
  // own time.
  uint64_t write = uint64_t{le32(times + 16)} | uint64_t{le32(times + 20)} << 32;
  EXPECT_EQ(write, builder::FileTimeFromUnixNanoseconds(int64_t{sb.st_mtim.tv_sec} * 1000000000 + sb.st_mtim.tv_nsec));
  EXPECT_EQ(Unpack(area, item::payloadOffset(app), item::payloadLength(app), item::fileSize(app)), w.app);
  EXPECT_EQ(item::fileChecksum(app), writer::Checksum(w.app.data(), w.app.size()));

  EXPECT_EQ(Str(items[3], 0), "data\\readme.txt");
  EXPECT_EQ(Str(items[4], 0), "data\\sub\\table.csv");
  // The first byte at a payload's offset names its method, which shows that the compression
  // setting of this one entry was followed.
  EXPECT_EQ(area[item::payloadOffset(items[4])], kMethodBzip2);
  EXPECT_EQ(Unpack(area, item::payloadOffset(items[4]), item::payloadLength(items[4]), item::fileSize(items[4])),
            ReadFile(w.dir.path + "/data/sub/table.csv"));
  const uint8_t* lib = items[5];
  // A target_folder that starts with a macro is stored as text in string 9, and the item's folder
  // field just says that such a text exists. The other files are placed relative to the part's
  // folder through string 0.
  EXPECT_EQ(item::targetFolder(lib), item::kFolderMacro);
  EXPECT_EQ(Str(lib, 9), "#CommonFiles#\\Example");
  EXPECT_EQ(item::itemFlags(lib) & item::kOsMask, uint32_t{kOsWin2000} | kOsWinXP | kOsVista);
  EXPECT_EQ(item::itemFlags(lib) & ~item::kOsMask, item::kHasFileTimes | item::kSharedFile | item::kSelfRegister);
  // Payloads follow one another in item order.
  for (size_t i = 1; i < items.size() - 1; ++i) {
    if (!(item::itemFlags(items[i]) & item::kFolderItem) && !(item::itemFlags(items[i + 1]) & item::kFolderItem)) {
      EXPECT_EQ(item::payloadOffset(items[i]) + item::payloadLength(items[i]), item::payloadOffset(items[i + 1])) << i;
    }
  }

  // The entry's values beyond its name, for setup programs that know the record.
  const uint8_t* details = state.addRemoveDetails[0];
  ASSERT_NE(details, nullptr);
  EXPECT_EQ(addremove::DetailFlags(details), addremove::kNoModify | addremove::kNoRepair | addremove::kQuietUninstall |
                                                 addremove::kEstimatedSize | addremove::kInstallLocation);
  EXPECT_STREQ(addremove::DetailTextAt(details, addremove::kDisplayVersion), "3.1");
  EXPECT_STREQ(addremove::DetailTextAt(details, addremove::kPublisher), "Example Software");
  // The icon path in the project is relative to the install folder, so it is stored behind the
  // "#InstallDir#" macro with its index ",0" kept at the end. The workspace creates no
  // bin/varnoxa.exe, so just the text can be checked.
  EXPECT_STREQ(addremove::DetailTextAt(details, addremove::kDisplayIcon), "#InstallDir#\\bin\\varnoxa.exe,0");
  EXPECT_STREQ(addremove::DetailTextAt(details, addremove::kUrlInfoAbout), "https://example.com/varnoxa");

  // Part 1: no uninstaller, so no Add/Remove entry and no registry list; its file shares part 0's payload.
  EXPECT_EQ(part::partFlags(state.partRecords[1]), part::kFolderEditable);
  EXPECT_EQ(state.registryLists[1], nullptr);
  EXPECT_EQ(state.addRemoveDetails[1], nullptr);
  // LookupString and the other current values follow the selected part, so the selection has to
  // change before the texts of part 1 are read. The welcome text then shows that part's display
  // name.
  SelectPart(1);
  EXPECT_STREQ(LookupString(7, 0), "Varnoxa Setup");
  EXPECT_STREQ(LookupString(0, 2), "<b><fontsize=12>Welcome to the Varnoxa Extras Setup Wizard</font></b>");
  std::vector<const uint8_t*> extras = Items(1);
  ASSERT_EQ(extras.size(), 1u);
  EXPECT_EQ(item::payloadOffset(extras[0]), item::payloadOffset(items[3]));
  EXPECT_EQ(item::payloadLength(extras[0]), item::payloadLength(items[3]));
  // The area ends with the last payload of part 0, so part 1 added no bytes of its own.
  EXPECT_EQ(item::payloadOffset(items[5]) + item::payloadLength(items[5]), area.size());
  FreeArchive();
}

TEST(BuildLayout, ExamplesBuildAndLoad) {
  // Three steps up from this source file: tests/unit, tests, then the project root. Moving this
  // test to another depth breaks the path to the examples.
  const fs::path root = fs::path(__FILE__).parent_path().parent_path().parent_path();
  for (const char* example : {"hello", "full"}) {
    TempDir out;
    Workspace w;
    // The workspace supplies the stubs and default options. The project and output are then
    // replaced, so the example is built in place while its setup file lands in a temporary folder.
    BuildOptions o = w.Options("");
    o.project = (root / "examples" / example / "setup.toml").string();
    o.output = out.path + "/setup.exe";
    std::string warnings;
    builder::BuildSummary s = w.Build(o, &warnings);
    EXPECT_EQ(warnings, "") << example;
    ASSERT_TRUE(test::LoadFrom(o.output)) << example;
    EXPECT_GE(state.partCount, 1) << example;
    EXPECT_GT(s.files, 0u);
    // Every file item decompresses to its size and checksum.
    Bytes area = PayloadArea(o.output, s.volumes.size());
    for (int part = 0; part < state.partCount; ++part)
      for (const uint8_t* it : Items(part)) {
        if (item::itemFlags(it) & (item::kFolderItem | item::kSourceItem)) continue;
        Bytes data = Unpack(area, item::payloadOffset(it), item::payloadLength(it), item::fileSize(it));
        // The uninstaller item is unpacked like the rest, which tests its size, but its recorded
        // checksum is 0 and so cannot be compared.
        if (!(item::itemStatus(it) & item::kUninstallerItem)) {
          EXPECT_EQ(writer::Checksum(data.data(), data.size()), item::fileChecksum(it)) << example << " " << Str(it, 0);
        }
      }
    FreeArchive();
  }
}

// A product must not lose its uninstaller because uninst.exe was not found: that is an error naming the part,
// and a project that wants none says so.
TEST(BuildFailure, AMissingUninstallerStubFailsUnlessThePartsWantNone) {
  FullWorkspace w;
  BuildOptions o = w.Options(kFullProject);
  o.uninstallerStub = "";
  try {
    w.Build(o);
    FAIL() << "built without the uninstaller the project asks for";
  } catch (const builder::ProjectError& e) {
    std::string m = e.what();
    // The number is the line of the first [[part]] counted from the top of kFullProject. A line
    // added above it in that text changes the number expected here.
    EXPECT_NE(m.find(o.project + ":27: "), std::string::npos) << m;  // the first [[part]]
    EXPECT_NE(m.find("uninst.exe was not found"), std::string::npos) << m;
    EXPECT_NE(m.find("uninstaller = false"), std::string::npos) << m;
  }
  EXPECT_FALSE(fs::exists(o.output));

  std::string none = kFullProject;
  // Swaps the shortcut line of part 0 for the setting that declines the uninstaller. Part 1
  // already declines it, so afterwards no part needs the stub. If the text to replace is not
  // found, replace throws and the test fails.
  none.replace(none.find("uninstaller_shortcut = \"Uninstall Varnoxa\"\n"),
               std::string("uninstaller_shortcut = \"Uninstall Varnoxa\"\n").size(), "uninstaller = false\n");
  o = w.Options(none);
  o.uninstallerStub = "";
  w.Build(o);
  ASSERT_TRUE(test::LoadFrom(o.output));
  EXPECT_EQ(state.uninstallerImage, nullptr);
  EXPECT_EQ(part::partFlags(state.partRecords[0]) & part::kAddRemoveEntry, 0);
  // A status of 0 on every item shows that the uninstaller item is gone as well, not just its
  // image and the Add/Remove flag.
  for (const uint8_t* it : Items(0)) EXPECT_EQ(item::itemStatus(it), 0);
  FreeArchive();
}

// ---- Output properties ------------------------------------------------------------------------------------

TEST(BuildOutput, OneThreadAndEightThreadsWriteTheSameBytes) {
  Workspace w;
  // Forty texts of 200 to 1,400 lines and forty blocks of noise give the tasks unequal running
  // times, so with eight threads they are likely to finish out of order. An output written in
  // finishing order would then differ.
  for (int i = 0; i < 40; ++i) {
    std::string text;
    for (int k = 0; k < 200 * (i % 7 + 1); ++k)
      text += "line " + std::to_string(k * i) + " of file " + std::to_string(i) + "\n";
    w.File("files/t" + std::to_string(i) + ".txt", text);
    w.File("files/bin/n" + std::to_string(i) + ".bin",
           Noise(static_cast<size_t>(1000 + 97 * i), static_cast<uint32_t>(i)));
  }
  // A duplicate brings payload sharing into the comparison: which file counts as the original must
  // not depend on timing either.
  w.File("files/copy.txt", ReadFile(w.dir.path + "/files/t3.txt"));
  std::string toml = "[setup]\nname = \"Same\"\nversion = \"1\"\n[[part]]\n[[part.files]]\nsource = \"files/**\"\n";
  BuildOptions one = w.Options(toml, "one/setup.exe");
  one.threads = 1;
  BuildOptions eight = w.Options(toml, "eight/setup.exe");
  eight.threads = 8;
  w.Build(one);
  w.Build(eight);
  Bytes a = ReadFile(one.output), b = ReadFile(eight.output);
  // Guards against a vacuous pass, in which two equal but nearly empty outputs would compare as
  // the same.
  ASSERT_GT(a.size(), 100000u);
  // Compares inside EXPECT_TRUE and not with EXPECT_EQ, so a mismatch prints the message and not
  // the contents of two large files.
  EXPECT_TRUE(a == b) << "the output depends on the number of threads";
}

// Builder-made setup files undo a failed install unless the project says otherwise.
TEST(BuildOutput, RollbackIsOnUnlessTheProjectTurnsItOff) {
  // The empty setting stands for a project that says nothing, which must behave like "rollback =
  // true". The text is placed before [[part]] so that it belongs to [setup].
  for (const char* setting : {"", "rollback = true\n", "rollback = false\n"}) {
    SCOPED_TRACE(setting);
    Workspace w;
    w.File("a/one.txt", B("one"));
    BuildOptions o = w.Options(std::string("[setup]\nname = \"Roll\"\nversion = \"1\"\n") + setting +
                               "[[part]]\nuninstaller = false\n[[part.files]]\nsource = \"a/one.txt\"\n");
    w.Build(o);
    ASSERT_TRUE(test::LoadFrom(o.output));
    const bool off = std::string(setting) == "rollback = false\n";
    EXPECT_EQ(state.runOptions, off ? 0u : runopt::kRollbackOnFailure);
    FreeArchive();
  }
}

TEST(BuildOutput, IdenticalFilesShareOnePayload) {
  Workspace w;
  Bytes content = Noise(20000, 3);
  w.File("a/one.bin", content);
  w.File("b/two.bin", content);
  Bytes almost = content;
  almost.back() ^= 1;  // same size, same start: must not be merged
  w.File("c/three.bin", almost);
  BuildOptions o = w.Options(
      "[setup]\nname = \"Dup\"\nversion = \"1\"\n[[part]]\nuninstaller = false\n"
      "[[part.files]]\nsource = \"a/one.bin\"\n[[part.files]]\nsource = \"b/two.bin\"\ntarget = \"b\"\n"
      "[[part.files]]\nsource = \"c/three.bin\"\ntarget = \"c\"\n");
  builder::BuildSummary s = w.Build(o);
  EXPECT_EQ(s.files, 3u);
  EXPECT_EQ(s.payloads, 2u);
  ASSERT_TRUE(test::LoadFrom(o.output));
  std::vector<const uint8_t*> items = Items(0);
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(item::payloadOffset(items[0]), item::payloadOffset(items[1]));
  EXPECT_EQ(item::payloadLength(items[0]), item::payloadLength(items[1]));
  EXPECT_NE(item::payloadOffset(items[2]), item::payloadOffset(items[0]));
  Bytes area = PayloadArea(o.output);
  // With no uninstaller there are no log texts in the area, so its size must be exactly the two
  // distinct payloads. A duplicate stored but not referenced would show up here.
  EXPECT_EQ(area.size(), item::payloadLength(items[0]) + item::payloadLength(items[2]));
  EXPECT_EQ(Unpack(area, item::payloadOffset(items[2]), item::payloadLength(items[2]), item::fileSize(items[2])),
            almost);
  FreeArchive();
}

// An empty file installs as an empty file whatever the method: bzip2 is handed no bytes at all.
TEST(BuildOutput, EmptyFilesBuildWithEveryMethod) {
  for (const char* method : {"zlib", "bzip2", "auto"}) {
    Workspace w;
    w.File("f/empty.txt", "");
    BuildOptions o = w.Options(std::string("[setup]\nname = \"Empty\"\nversion = \"1\"\ncompression = \"") + method +
                               "\"\n[[part]]\nuninstaller = false\n[[part.files]]\nsource = \"f/empty.txt\"\n");
    ASSERT_NO_THROW(w.Build(o)) << method;
    ASSERT_TRUE(test::LoadFrom(o.output)) << method;
    std::vector<const uint8_t*> items = Items(0);
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(item::fileSize(items[0]), 0u);
    Bytes area = PayloadArea(o.output);
    // Unpack gives the stream one byte of room while expecting none, so a stream that produces
    // even a single byte is reported.
    EXPECT_EQ(Unpack(area, item::payloadOffset(items[0]), item::payloadLength(items[0]), 0), Bytes{}) << method;
    FreeArchive();
  }
}

// Among many files of one size, each duplicate finds its original by fingerprint, whichever came first.
TEST(BuildOutput, DuplicatesAmongManyFilesOfOneSizeShareTheirPayload) {
  Workspace w;
  // The seed repeats after ten files, which makes ten contents used four times each, all 64 bytes
  // long so that size cannot tell them apart. Numbering from 100 keeps the names at three digits,
  // so name order is also number order.
  for (int i = 0; i < 40; ++i)
    w.File("f/" + std::to_string(100 + i) + ".bin", Noise(64, static_cast<uint32_t>(i % 10)));
  BuildOptions o = w.Options(
      "[setup]\nname = \"Dup\"\nversion = \"1\"\n[[part]]\nuninstaller = false\n[[part.files]]\nsource = \"f/*\"\n");
  builder::BuildSummary s = w.Build(o);
  EXPECT_EQ(s.files, 40u);
  EXPECT_EQ(s.payloads, 10u);
  ASSERT_TRUE(test::LoadFrom(o.output));
  std::vector<const uint8_t*> items = Items(0);
  ASSERT_EQ(items.size(), 40u);
  // Relies on the items being in name order. File 27, for example, has the content of file 7 and
  // must point at the same offset.
  for (int i = 10; i < 40; ++i)
    EXPECT_EQ(item::payloadOffset(items[static_cast<size_t>(i)]),
              item::payloadOffset(items[static_cast<size_t>(i % 10)]));
  FreeArchive();
}

TEST(BuildOutput, AutoKeepsTheSmallerMethodPerFile) {
  Workspace w;
  std::string words;
  for (int i = 0; i < 4000; ++i) words += "word" + std::to_string(i * 7919 % 1000) + (i % 13 ? " " : "\n");
  Bytes runs;
  // Sixty-four runs of 97 to 101 equal bytes, a very different material from the words and the
  // noise. The final check needs the samples to split between the two methods.
  for (int i = 0; i < 64; ++i) runs.insert(runs.end(), static_cast<size_t>(97 + i % 5), static_cast<uint8_t>(i));
  w.File("f/words.txt", words);
  w.File("f/runs.bin", runs);
  w.File("f/noise.bin", Noise(3000, 9));
  BuildOptions o = w.Options(
      "[setup]\nname = \"Auto\"\nversion = \"1\"\n[[part]]\nuninstaller = false\n"
      "[[part.files]]\nsource = \"f/*\"\n");
  w.Build(o);
  ASSERT_TRUE(test::LoadFrom(o.output));
  Bytes area = PayloadArea(o.output);
  builder::Compressor c;
  std::set<uint8_t> methods;
  for (const uint8_t* it : Items(0)) {
    Bytes src = ReadFile(w.dir.path + "/f/" + Str(it, 0));
    // The expected sizes come from the builder's own compressor with the same settings, so the
    // test checks the choice between methods and not any fixed size. On a tie zlib is kept,
    // because bzip2 must be strictly smaller to win.
    size_t zlib =
        c.Stored(writer::Method::Zlib, src.data(), src.size(), builder::Level::Max, builder::Compression::Auto).size();
    size_t bzip2 =
        c.Stored(writer::Method::Bzip2, src.data(), src.size(), builder::Level::Max, builder::Compression::Auto).size();
    EXPECT_EQ(item::payloadLength(it), std::min(zlib, bzip2)) << Str(it, 0);
    EXPECT_EQ(area[item::payloadOffset(it)], bzip2 < zlib ? kMethodBzip2 : kMethodZlib) << Str(it, 0);
    methods.insert(area[item::payloadOffset(it)]);
  }
  EXPECT_EQ(methods.size(), 2u) << "the sample files should favour different methods";
  FreeArchive();
}

TEST(BuildOutput, VolumesSplitThePayloadAreaAtTheGivenSize) {
  Workspace w;
  for (int i = 0; i < 6; ++i) w.File("f/n" + std::to_string(i) + ".bin", Noise(50000, static_cast<uint32_t>(i)));
  std::string parts = "[[part]]\nuninstaller = false\n[[part.files]]\nsource = \"f/*\"\n";
  // The same files built without volumes give the reference area. It is copied out before
  // FreeArchive, as the load of the split setup replaces the state that PayloadArea reads.
  BuildOptions whole = w.Options("[setup]\nname = \"Vol\"\nversion = \"1\"\n" + parts, "whole/setup.exe");
  w.Build(whole);
  BuildOptions split =
      w.Options("[setup]\nname = \"Vol\"\nversion = \"1\"\nvolume_size = \"64KB\"\n" + parts, "split/setup.exe");
  builder::BuildSummary s = w.Build(split);
  ASSERT_TRUE(test::LoadFrom(whole.output));
  Bytes wholeArea = PayloadArea(whole.output);
  FreeArchive();

  // 300,000 payload bytes: what the setup file leaves over, then full volumes of 65,536 bytes and the rest.
  ASSERT_GE(s.volumes.size(), 4u);
  std::set<std::string> names{"setup.exe"};
  for (size_t v = 0; v < s.volumes.size(); ++v) {
    EXPECT_EQ(s.volumes[v], writer::VolumeFileName(split.output, static_cast<int>(v + 1)));
    names.insert(fs::path(s.volumes[v]).filename().string());
    Bytes vol = ReadFile(s.volumes[v]);
    if (v + 1 < s.volumes.size()) {
      EXPECT_EQ(vol.size(), 65536u) << v;
    }
    EXPECT_LE(vol.size(), 65536u);
    EXPECT_EQ(le32(vol.data()), vol.size() - 4);  // its own volumeSize
  }
  // The folder must hold the setup file and the reported volumes and nothing more, so a temporary
  // file left behind fails here.
  EXPECT_EQ(FilesIn(w.dir.path + "/split"), names);
  EXPECT_EQ(names.count("setup.D01"), 1u);
  EXPECT_EQ(ReadFile(split.output).size(), 65536u);  // volume 0 fills the setup file to the size
  ASSERT_TRUE(test::LoadFrom(split.output));
  Bytes splitArea = PayloadArea(split.output, s.volumes.size());
  EXPECT_EQ(splitArea.size(), wholeArea.size());
  EXPECT_TRUE(splitArea == wholeArea);
  // Offsets count over all volumes as one range: an item in a later volume reads back whole.
  std::vector<const uint8_t*> items = Items(0);
  const uint8_t* last = items.back();
  // state.volumeSize is the share held by the setup file, so a larger offset means that this
  // payload starts in a volume file.
  EXPECT_GT(item::payloadOffset(last), state.volumeSize);
  EXPECT_EQ(Unpack(splitArea, item::payloadOffset(last), item::payloadLength(last), item::fileSize(last)),
            Noise(50000, 5));
  FreeArchive();
}

// Files from the stream threshold on are never held whole: bzip2 compresses them a block at a time, zlib in
// pieces that each task reads for itself, both into temporary files. Every method gives back the file's
// bytes and checksum, whole and split into volumes; bzip2 makes exactly the bytes of the whole-file
// compressor, and files below the threshold keep theirs; the thread count changes nothing.
TEST(BuildOutput, LargeFilesAreStreamedToTheSameContents) {
  Workspace w;
  std::string text;
  // A little over 2 MiB of text and then 1.5 MiB of noise, well past the 1 MiB threshold set
  // below, while small.txt stays under it. One build thus takes both routes.
  for (uint64_t k = 0; text.size() < (2u << 20); ++k) text += "row " + std::to_string(k * 7919 % 100003) + "\n";
  Bytes large(text.begin(), text.end());
  Bytes noise = Noise(3u << 19, 11);
  large.insert(large.end(), noise.begin(), noise.end());  // a block boundary inside random bytes too
  w.File("f/large.bin", large);
  w.File("f/small.txt", "a small file stays as it was\n");
  for (const char* method : {"zlib", "bzip2", "auto"}) {
    for (const char* volumes : {"", "volume_size = \"1MB\"\n"}) {
      SCOPED_TRACE(std::string(method) + " " + volumes);
      std::string toml = std::string("[setup]\nname = \"Big\"\nversion = \"1\"\ncompression = \"") + method + "\"\n" +
                         volumes + "[[part]]\nuninstaller = false\n[[part.files]]\nsource = \"f/*\"\n";
      BuildOptions whole = w.Options(toml, std::string("whole-") + method + "/setup.exe");
      BuildOptions one = w.Options(toml, std::string("one-") + method + "/setup.exe");
      BuildOptions eight = w.Options(toml, std::string("eight-") + method + "/setup.exe");
      // The whole build keeps the default threshold and serves as the reference. The other two
      // differ from each other just in their thread count.
      one.streamThreshold = eight.streamThreshold = 1u << 20;
      one.threads = 1;
      eight.threads = 8;
      w.Build(whole);
      builder::BuildSummary s = w.Build(one);
      w.Build(eight);
      EXPECT_TRUE(ReadFile(one.output) == ReadFile(eight.output)) << "the output depends on the number of threads";
      for (size_t v = 1; v <= s.volumes.size(); ++v)
        EXPECT_TRUE(ReadFile(writer::VolumeFileName(one.output, static_cast<int>(v))) ==
                    ReadFile(writer::VolumeFileName(eight.output, static_cast<int>(v))));
      if (*volumes) {
        EXPECT_GE(s.volumes.size(), 1u);  // the large payload runs from the setup file into a volume file
      }
      std::ostringstream report, faults;
      EXPECT_EQ(builder::RunVerify(one.output, false, report, faults), 0) << faults.str();

      ASSERT_TRUE(test::LoadFrom(whole.output));
      // The volume count comes from the streamed build and is used for the reference too, so both
      // are expected to split into the same number of files.
      Bytes wholeArea = PayloadArea(whole.output, s.volumes.size());
      std::vector<std::pair<uint32_t, uint32_t>> wholeRanges;  // offset and length of each payload
      // Offsets and lengths are copied as numbers because the item pointers end with FreeArchive,
      // and the next load needs the state.
      for (const uint8_t* it : Items(0)) wholeRanges.emplace_back(item::payloadOffset(it), item::payloadLength(it));
      FreeArchive();
      ASSERT_TRUE(test::LoadFrom(one.output));
      Bytes area = PayloadArea(one.output, s.volumes.size());
      std::vector<const uint8_t*> items = Items(0);
      ASSERT_EQ(items.size(), 2u);
      for (size_t i = 0; i < items.size(); ++i) {
        const uint8_t* it = items[i];
        Bytes source = ReadFile(w.dir.path + "/f/" + Str(it, 0));
        EXPECT_EQ(item::fileSize(it), source.size());
        EXPECT_EQ(item::fileChecksum(it), writer::Checksum(source.data(), source.size()));
        Bytes stored(area.begin() + item::payloadOffset(it),
                     area.begin() + item::payloadOffset(it) + item::payloadLength(it));
        ASSERT_EQ(wholeRanges.size(), items.size());
        Bytes wholeStored(wholeArea.begin() + wholeRanges[i].first,
                          wholeArea.begin() + wholeRanges[i].first + wholeRanges[i].second);
        EXPECT_TRUE(Unpack(area, item::payloadOffset(it), item::payloadLength(it), item::fileSize(it)) == source)
            << Str(it, 0);
        // Byte equality is required for the small file and for bzip2. A streamed zlib payload may
        // be cut into pieces and so hold different bytes for the same content; for it the unpacked
        // comparison above is the test.
        if (source.size() < (1u << 20) || stored[0] == kMethodBzip2) {
          EXPECT_TRUE(stored == wholeStored) << Str(it, 0) << ": other bytes than the whole-file compressor's";
        }
      }
      FreeArchive();
    }
  }
}

// A file of two pieces' size and more gets its zlib stream made in pieces side by side: the same bytes for
// any thread count, one stream that the setup program's inflate reads back (verify), other bytes than the
// whole-file stream only for the files that were cut.
TEST(BuildOutput, LargeFilesAreCompressedInPiecesToTheSameContents) {
  Workspace w;
  std::string text;
  for (uint64_t k = 0; text.size() < 300000; ++k) text += "entry " + std::to_string(k * 7919 % 100003) + "\n";
  w.File("f/text.txt", text);
  // Noise that bzip2 cannot shrink either, so that "auto" keeps a zlib stream made in pieces too.
  std::mt19937 random(5);
  Bytes noise(200000);
  for (uint8_t& b : noise) b = static_cast<uint8_t>(random() >> 24);
  w.File("f/noise.bin", noise);
  w.File("f/small.txt", std::string(5000, 'x') + "small files stay whole\n");
  for (const char* method : {"zlib", "auto"}) {
    SCOPED_TRACE(method);
    std::string toml = std::string("[setup]\nname = \"Pieces\"\nversion = \"1\"\ncompression = \"") + method +
                       "\"\n[[part]]\nuninstaller = false\n[[part.files]]\nsource = \"f/*\"\n";
    BuildOptions whole = w.Options(toml, std::string("whole-") + method + "/setup.exe");
    BuildOptions one = w.Options(toml, std::string("one-") + method + "/setup.exe");
    BuildOptions eight = w.Options(toml, std::string("eight-") + method + "/setup.exe");
    // A piece size of 0 turns the cutting off and gives the reference streams. With 32,768 the
    // limit is 65,536 bytes, so the text (300,000 or more) and the noise (200,000) are cut and
    // small.txt is not.
    whole.pieceSize = 0;
    one.pieceSize = eight.pieceSize = 32768;
    one.threads = 1;
    eight.threads = 8;
    w.Build(whole);
    w.Build(one);
    w.Build(eight);
    EXPECT_TRUE(ReadFile(one.output) == ReadFile(eight.output)) << "the output depends on the number of threads";
    std::ostringstream report, faults;
    EXPECT_EQ(builder::RunVerify(one.output, false, report, faults), 0) << faults.str();

    // Keyed by file name and holding copies, because the reference archive is freed before the cut
    // one is loaded.
    std::map<std::string, Bytes> wholeStored;
    ASSERT_TRUE(test::LoadFrom(whole.output));
    Bytes wholeArea = PayloadArea(whole.output);
    for (const uint8_t* it : Items(0))
      wholeStored[Str(it, 0)] = Bytes(wholeArea.begin() + item::payloadOffset(it),
                                      wholeArea.begin() + item::payloadOffset(it) + item::payloadLength(it));
    FreeArchive();
    ASSERT_TRUE(test::LoadFrom(one.output));
    Bytes area = PayloadArea(one.output);
    size_t cut = 0;
    for (const uint8_t* it : Items(0)) {
      const std::string name = Str(it, 0);
      Bytes source = ReadFile(w.dir.path + "/f/" + name);
      Bytes stored(area.begin() + item::payloadOffset(it),
                   area.begin() + item::payloadOffset(it) + item::payloadLength(it));
      EXPECT_TRUE(Unpack(area, item::payloadOffset(it), item::payloadLength(it), item::fileSize(it)) == source) << name;
      EXPECT_EQ(item::fileChecksum(it), writer::Checksum(source.data(), source.size())) << name;
      // Three outcomes: a file under two pieces keeps its reference bytes, a larger zlib stream
      // must differ from them, and a larger file for which "auto" chose bzip2 is not compared at
      // all.
      if (source.size() < 2 * 32768) {
        EXPECT_TRUE(stored == wholeStored[name]) << name;
      } else if (stored[0] == kMethodZlib) {
        EXPECT_FALSE(stored == wholeStored[name]) << name << " was not cut";
        ++cut;
      }
    }
    // Without this the loop could pass with no cut stream seen, for instance if "auto" had chosen
    // bzip2 for both large files.
    EXPECT_GE(cut, 1u);
    FreeArchive();
  }
}

// More streamed files than keep temporary files of their own: the later ones share one, and every payload
// still reads back as its file, across volumes too.
TEST(BuildOutput, ManyStreamedFilesReadBackEach) {
  Workspace w;
  for (int i = 0; i < 90; ++i)
    w.File("f/n" + std::to_string(100 + i) + ".bin",
           Noise(static_cast<size_t>(2000 + 37 * i), static_cast<uint32_t>(i)));
  BuildOptions o = w.Options(
      "[setup]\nname = \"Many\"\nversion = \"1\"\ncompression = \"zlib\"\nvolume_size = \"40KB\"\n[[part]]\n"
      "uninstaller = false\n[[part.files]]\nsource = \"f/*\"\n");
  // The smallest file has 2,000 bytes, so a threshold of 1,024 sends all ninety through temporary
  // files. Together they are 328,185 bytes of noise, enough for several 40 KB volumes.
  o.streamThreshold = 1024;
  builder::BuildSummary s = w.Build(o);
  ASSERT_GE(s.volumes.size(), 2u);
  std::ostringstream report, faults;
  EXPECT_EQ(builder::RunVerify(o.output, false, report, faults), 0) << faults.str();
  ASSERT_TRUE(test::LoadFrom(o.output));
  Bytes area = PayloadArea(o.output, s.volumes.size());
  std::vector<const uint8_t*> items = Items(0);
  ASSERT_EQ(items.size(), 90u);
  for (const uint8_t* it : items)
    EXPECT_TRUE(Unpack(area, item::payloadOffset(it), item::payloadLength(it), item::fileSize(it)) ==
                ReadFile(w.dir.path + "/f/" + Str(it, 0)))
        << Str(it, 0);
  FreeArchive();
}

// ---- Failures ---------------------------------------------------------------------------------------------

TEST(BuildFailure, AFailedBuildLeavesNothingAndKeepsAnEarlierSetupFile) {
  Workspace w;
  for (int i = 0; i < 4; ++i) w.File("f/n" + std::to_string(i) + ".bin", Noise(30000, static_cast<uint32_t>(i)));
  std::string head = "[setup]\nname = \"Fail\"\nversion = \"1\"\nvolume_size = \"40KB\"\n";
  std::string files = "[[part]]\n[[part.files]]\nsource = \"f/*\"\n";

  // A payload area too large for the (faked) 32-bit limit: stopped while writing, nothing written.
  BuildOptions o = w.Options(head + files);
  // The four files do not compress, so two of them take about 60,000 bytes and the third passes
  // 70,000. That is why the message names n2.bin, and the line given is the one with its source
  // pattern.
  o.payloadLimit = 70000;
  try {
    w.Build(o);
    // ADD_FAILURE records the failure without leaving the test, so the check that no folder was
    // created still runs.
    ADD_FAILURE() << "the build should fail";
  } catch (const builder::ProjectError& e) {
    EXPECT_EQ(std::string(e.what()), o.project + ":7: the compressed payload area grows past 70000 bytes at '" +
                                         w.dir.path +
                                         "/f/n2.bin': payload offsets must fit in 32 bits (a setup holds "
                                         "less than 4 GiB of compressed files)");
  }
  EXPECT_FALSE(fs::exists(w.dir.path + "/out")) << "nothing, not even the folder, before the payload is complete";

  // A good build, then a failing one over it: the earlier files stay exactly as they were.
  o.payloadLimit = 0xFFFFFFFFu;
  builder::BuildSummary good = w.Build(o);
  ASSERT_GE(good.volumes.size(), 2u);
  std::set<std::string> before = FilesIn(w.dir.path + "/out");
  Bytes setupBefore = ReadFile(o.output);
  BuildOptions bad = w.Options(head + files + "[[part.files]]\nsource = \"f/missing.bin\"\n", "out/setup.exe");
  std::ostringstream out, err;
  EXPECT_EQ(builder::RunBuild(bad, out, err), 1);
  EXPECT_EQ(err.str(), bad.project + ":9: part.files.source 'f/missing.bin': no such file\n");
  EXPECT_EQ(out.str(), "");
  EXPECT_EQ(FilesIn(w.dir.path + "/out"), before);
  EXPECT_EQ(ReadFile(o.output), setupBefore);

  // A failure after the output folder exists (an unreadable stub) leaves no temporary file either.
  BuildOptions noStub = w.Options(head + files, "out/other.exe");
  // Uses a different output name in the same folder, so the listing would show a partial other.exe
  // as well as a temporary file.
  noStub.setupStub = w.dir.path + "/stubs/none.exe";
  EXPECT_EQ(builder::RunBuild(noStub, out, err), 1);
  EXPECT_EQ(FilesIn(w.dir.path + "/out"), before);
}

// A source that changes between the project's reading and its own (here through the signing command, which
// runs on the uninstaller before the payloads are read) stops the build with the file named: a shrunk file
// would ship short, a grown one cut off, and both would verify as good.
TEST(BuildFailure, ASourceThatChangesDuringTheBuildStopsIt) {
  // One way for the builder to read a source. A streamFrom of 64 MiB keeps the 5,000-byte file in
  // memory and 0 streams it; a pieceSize of 0 leaves it in one piece and 1,024 cuts it. The four
  // combinations must each notice the change by themselves.
  struct Reading {
    const char* name;
    uint64_t streamFrom, pieceSize;
    const char* compression;  // zlib alone: no bzip2 reading of the whole file beside the pieces
  };
  // Shorter, longer, and the same size with another time. The last one leaves size and content as
  // they were, so just the file time can give it away.
  for (const char* change : {"truncate -s 100", "printf more >>", "touch -d 2001-01-01"})
    for (const Reading& r :
         {Reading{"whole", uint64_t{64} << 20, 0, "auto"}, Reading{"streamed", 0, 0, "auto"},
          Reading{"in pieces", uint64_t{64} << 20, 1024, "auto"}, Reading{"streamed in pieces", 0, 1024, "zlib"}}) {
      SCOPED_TRACE(r.name);
      Workspace w;
      std::string source = w.File("f/data.bin", Noise(5000, 4));
      BuildOptions o = w.Options("[setup]\nname = \"Moving\"\nversion = \"1\"\ncompression = \"" +
                                 std::string(r.compression) + "\"\n[[part]]\n[[part.files]]\nsource = \"f/*\"\n");
      // "true {file}" accepts the file to sign without touching it, and the part behind && changes
      // the source. The command as a whole succeeds, so the build goes on to read the payloads
      // instead of stopping at a signing error.
      o.sign = "true {file} && " + std::string(change) + " " + builder::ShellQuote(source);
      o.streamThreshold = r.streamFrom;
      o.pieceSize = r.pieceSize;
      try {
        w.Build(o);
        ADD_FAILURE() << change << ": the build succeeded";
      } catch (const builder::ProjectError& e) {
        std::string m = e.what();
        EXPECT_NE(m.find(":7: '" + source + "' changed while the build read it"), std::string::npos)
            << change << ": " << m;
      }
      EXPECT_FALSE(fs::exists(o.output)) << change;
    }
}

TEST(BuildFailure, VolumeSizeTooSmallForTheSetupFileIsNamedWithItsLine) {
  Workspace w;
  w.File("f/a.txt", "a");
  BuildOptions o = w.Options(
      "[setup]\nname = \"V\"\nversion = \"1\"\nvolume_size = \"4KB\"\n[[part]]\n[[part.files]]\n"
      "source = \"f/a.txt\"\n");
  std::ostringstream out, err;
  EXPECT_EQ(builder::RunBuild(o, out, err), 1);
  // rfind with position 0 looks for the text at the very start, so this is a prefix check: the
  // message must begin with the project path and line and may go on after the words given.
  EXPECT_EQ(err.str().rfind(o.project + ":4: setup.volume_size: the volume size 4096 leaves no room", 0), 0u)
      << err.str();
  EXPECT_FALSE(fs::exists(w.dir.path + "/out/setup.exe"));
}

TEST(BuildFailure, ErrorsFoundByTheBuildNameTheProjectLine) {
  Workspace w;
  w.File("bin/plain.exe", "MZ no resources here");
  struct Case {
    std::string files, error;
  } cases[] = {
      {"source = \"bin/plain.exe\"\nversion_check = true\n",
       ":6: '" + w.dir.path + "/bin/plain.exe' has no version resource to check against"},
      {"source = \"out/setup.exe\"\n", ":6: '" + w.dir.path + "/out/setup.exe' is the output of this build"},
  };
  // The earlier build serves twice: in the second case it is the source file that turns out to be
  // the output, and in both its content must survive the failure.
  w.File("out/setup.exe", "an earlier build");
  for (const Case& c : cases) {
    BuildOptions o = w.Options("[setup]\nname = \"E\"\nversion = \"1\"\n[[part]]\n[[part.files]]\n" + c.files);
    std::ostringstream out, err;
    EXPECT_EQ(builder::RunBuild(o, out, err), 1);
    EXPECT_EQ(err.str().rfind(o.project + c.error, 0), 0u) << err.str();
    EXPECT_EQ(ReadFile(w.dir.path + "/out/setup.exe"), B("an earlier build"));
  }
}

// -o never lands on one of the build's inputs nor on anything but a regular file or a new name: each of
// these was overwritten (or, for a device, replaced) with the setup program.
TEST(BuildFailure, TheOutputMayBeNoInputAndNoSpecialFile) {
  Workspace w;
  w.File("f/a.txt", "a");
  w.File("license.txt", "Terms.");
  w.File("side.bmp", test::SmallBmp(10, 10));
  w.File("folder/x", "x");
  // A pipe stands for the special files and a link to a folder for a name that hides what it leads
  // to. Both exist before the builds, so the builder has to look at what the output name refers
  // to.
  ASSERT_EQ(::mkfifo((w.dir.path + "/pipe").c_str(), 0600), 0);
  fs::create_directory_symlink(w.dir.path + "/folder", w.dir.path + "/link");
  std::string toml =
      "[setup]\nname = \"E\"\nversion = \"1\"\n[wizard]\nlicense = \"license.txt\"\nside_image = \"side.bmp\"\n"
      "[[part]]\npages = [\"welcome\", \"agreement\", \"progress\"]\n[[part.files]]\nsource = \"f/*\"\n";
  struct Case {
    std::string output, error;
  } cases[] = {
      {"setup.toml", "is the project file"},
      {"license.txt", "is an input of this build"},
      {"side.bmp", "is an input of this build"},
      {"stubs/setup.exe", "is the setup program stub"},
      {"stubs/uninst.exe", "is the uninstaller stub"},
      {"pipe", "is not a regular file"},
      {"link", "is a folder"},
  };
  for (const Case& c : cases) {
    BuildOptions o = w.Options(toml);
    o.output = w.dir.path + "/" + c.output;
    // Just regular files are read for the comparison: opening the pipe for reading would block
    // until a writer came, and the test would hang.
    Bytes before = fs::is_regular_file(o.output) ? ReadFile(o.output) : Bytes{};
    std::ostringstream out, err;
    EXPECT_EQ(builder::RunBuild(o, out, err), 1) << c.output;
    EXPECT_NE(err.str().find("the output '" + o.output + "' " + c.error), std::string::npos)
        << c.output << ": " << err.str();
    if (fs::is_regular_file(o.output)) {
      EXPECT_EQ(ReadFile(o.output), before) << c.output;
    }
  }
  // The pipe has no content to compare, so it is enough that it is still a pipe and was not
  // replaced by a file of that name.
  EXPECT_TRUE(fs::is_fifo(w.dir.path + "/pipe"));
}

// A write that the system refuses (here a file-size limit standing in for a full disk) is reported with the
// system's reason, and leaves nothing behind.
TEST(BuildFailure, AFailedWriteGivesTheSystemsReason) {
  Workspace w;
  w.File("f/big.bin", Noise(200000, 8));
  BuildOptions o =
      w.Options("[setup]\nname = \"S\"\nversion = \"1\"\n[[part]]\n[[part.files]]\nsource = \"f/big.bin\"\n");
  // The folder is made beforehand because FilesIn throws on a missing one, and the last check
  // needs to list it whether or not the build got as far as creating it.
  fs::create_directories(w.dir.path + "/out");
  struct rlimit old {};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
  // Passing the file-size limit raises SIGXFSZ, which ends the process by default. Ignored, it
  // lets the write fail with an error code, and that is what the builder has to report.
  auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = old;
  // Only the soft limit is lowered. The hard limit stays as it was, so the process may raise the
  // soft one again afterwards. The 200,000 bytes of noise are sure to pass 100,000.
  small.rlim_cur = 100000;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  std::ostringstream out, err;
  int code = builder::RunBuild(o, out, err);
  // Both settings belong to the whole process, so they are put back before the first check can
  // fail or write anything, and later tests run under the normal limit.
  setrlimit(RLIMIT_FSIZE, &old);
  std::signal(SIGXFSZ, oldHandler);
  EXPECT_EQ(code, 1);
  EXPECT_NE(err.str().find(": File too large"), std::string::npos) << err.str();
  EXPECT_TRUE(FilesIn(w.dir.path + "/out").empty());
}

TEST(BuildOutput, TheCommandPrintsOneSummaryLine) {
  Workspace w;
  w.File("f/a.txt", std::string(1000, 'a'));
  BuildOptions o =
      w.Options("[setup]\nname = \"S\"\nversion = \"1\"\n[[part]]\n[[part.files]]\nsource = \"f/a.txt\"\n");
  std::ostringstream out, err;
  ASSERT_EQ(builder::RunBuild(o, out, err), 0) << err.str();
  EXPECT_EQ(err.str(), "");
  std::string line = out.str();
  // The second payload is the uninstaller's texts. The input size counts the project's file alone,
  // so it reads 1000 B although more was stored.
  EXPECT_EQ(line.rfind("built " + o.output + ": 1 file (2 payloads), 1000 B in, ", 0), 0u) << line;
  EXPECT_NE(line.find(" B of payload, "), std::string::npos) << line;
  EXPECT_EQ(line.find('%'), std::string::npos) << line;
  EXPECT_EQ(std::count(line.begin(), line.end(), '\n'), 1);
  std::ostringstream quietOut;
  o.quiet = true;
  ASSERT_EQ(builder::RunBuild(o, quietOut, err), 0);
  EXPECT_EQ(quietOut.str(), "");
}

TEST(BuildImages, BmpFilesArePackedTheWayTheSetupProgramDrawsThem) {
  Bytes v3 = test::SmallBmp(7, 5), v5 = test::SmallBmp(7, 5, 124);
  builder::PackedImage a = builder::PackedImageFromBmp(v3), b = builder::PackedImageFromBmp(v5);
  EXPECT_EQ(a.bytes, b.bytes);  // the larger header is cut to 40 bytes
  // Seven pixels of 3 bytes are 21, and BMP rows are padded to a multiple of 4, so a row takes 24
  // bytes. Five rows and the 40-byte header make 160.
  EXPECT_EQ(a.bytes.size(), 40u + 24 * 5);
  // The packed form starts at the info header; the 14 bytes before it are the BMP file header,
  // which BmpFile puts back to give the original file again.
  EXPECT_EQ(Bytes(a.bytes.begin(), a.bytes.begin() + 40), Bytes(v3.begin() + 14, v3.begin() + 54));
  EXPECT_EQ(builder::BmpFile(a), v3);
  Bytes bitfields = v3;
  // Byte 16 of the info header is the compression field, and 3 means colour masks (BI_BITFIELDS).
  // The packer must refuse that, just as it refuses the file below whose pixel data is one byte
  // short.
  bitfields[14 + 16] = 3;
  EXPECT_THROW(builder::PackedImageFromBmp(bitfields), std::runtime_error);
  Bytes cut(v3.begin(), v3.end() - 1);
  EXPECT_THROW(builder::PackedImageFromBmp(cut), std::runtime_error);
  builder::PackedImage side = builder::DefaultSideImage(164, 314);
  // Header, a palette of 256 colours at 4 bytes and one byte per pixel. A width of 164 is a
  // multiple of 4, so the rows need no padding.
  EXPECT_EQ(side.bytes.size(), 40u + 1024 + 164 * 314);
  builder::PackedImage header = builder::DefaultHeaderImage(55);
  // No palette here: 55 pixels of 3 bytes are 165, padded to 168 for each of the 55 rows.
  EXPECT_EQ(header.bytes.size(), 40u + 168 * 55);
}

}  // namespace
}  // namespace kestrin
