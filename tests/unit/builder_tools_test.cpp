// kestrin list, verify, extract and build --sign: setup files made by the builder and by the archive
// writer, payload faults and missing volumes found, hostile target names refused, signed files still read.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "archive/archive.h"
#include "archive/layout.h"
#include "archive/state.h"
#include "archive/writer.h"
#include "builder/build.h"
#include "builder/cli.h"
#include "builder/extract.h"
#include "builder/info.h"
#include "builder/list.h"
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
using test::WriteFile;

// Every file below dir, relative, with '/' separators.
std::set<std::string> Tree(const std::string& dir) {
  // Directories are entries too, so a test that expects "bin/tool.exe" must also expect "bin". The
  // set gives a fixed order whatever order the file system lists in. A dir that does not exist
  // makes the iterator throw, which fails the test.
  std::set<std::string> names;
  for (const auto& e : fs::recursive_directory_iterator(dir)) names.insert(fs::relative(e.path(), dir).string());
  return names;
}

// What one command left behind: its exit code and the text of both streams. Tests print out or err
// on failure, so a mismatch shows what the command really said.
struct Outcome {
  int code;
  std::string out, err;
};

// Calls the command function inside the test process with string streams in place of stdout and
// stderr. No program is started, so paths reach the command unquoted.
Outcome List(const std::string& file, bool json = false) {
  std::ostringstream out, err;
  int code = builder::RunList(file, json, out, err);
  return {code, out.str(), err.str()};
}
Outcome Verify(const std::string& file, bool json = false) {
  std::ostringstream out, err;
  int code = builder::RunVerify(file, json, out, err);
  return {code, out.str(), err.str()};
}
// Without a part the choice is left to RunExtract, which the tests below expect to take the first
// part. Parts count from 0, so part 1 is the second one.
Outcome Extract(const std::string& file, const std::string& dir, std::optional<int> part = std::nullopt) {
  std::ostringstream out, err;
  int code = builder::RunExtract(file, dir, part, false, out, err);
  return {code, out.str(), err.str()};
}

// The shared project folder, building quietly and handing back the setup file's path.
struct Workspace : test::BuildWorkspace {
  // Hides the base function of the same name and calls it explicitly. The default output is a path
  // inside the workspace, which the signing tests rely on when they look into "out" for leftovers.
  BuildOptions Options(const std::string& toml, const std::string& output = "out/setup.exe") const {
    BuildOptions o = BuildWorkspace::Options(toml, output);
    o.quiet = true;
    return o;
  }
  // Keeps just the path from the build's result. Tests that need the exit code or the error text
  // of a failing build call builder::RunBuild directly instead.
  std::string Build(const BuildOptions& o) const { return BuildWorkspace::Build(o).output; }
};

// docs/guide.txt is used by both parts, under "docs" with bzip2 and under "more" with no method
// named. That gives one source, two items and two different targets, which the payload count in
// the list test depends on.
const char* kTwoParts =
    "[setup]\nname = \"Tools\"\nversion = \"1\"\n"
    "[[part]]\nname = \"Main\"\nfolder = 'C:\\Tools'\nuninstaller = \"uninstall.exe\"\n"
    "[[part.files]]\nsource = \"app/*\"\n"
    "[[part.files]]\nsource = \"docs/guide.txt\"\ntarget = \"docs\"\ncompression = \"bzip2\"\n"
    "[[part]]\nname = \"Extra\"\nfolder = 'C:\\Tools'\n"
    "[[part.files]]\nsource = \"docs/guide.txt\"\ntarget = \"more\"\n";

// ---- list ---------------------------------------------------------------------------------------------

TEST(BuilderList, ShowsEveryPartItsItemsMethodsAndTotals) {
  Workspace w;
  // The two sizes, 3000 and 5000, differ so that each can be looked for as a column of its own
  // item's line.
  w.File("app/tool.exe", Noise(3000, 1));
  w.File("docs/guide.txt", B(std::string(5000, 'g')));
  std::string setup = w.Build(w.Options(kTwoParts));

  Outcome r = List(setup);
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find("part 0 \"Main\" (display name \"Tools\")  folder C:\\Tools"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("part 1 \"Extra\""), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("uninstall.exe"), std::string::npos);
  // One line per item: target, folder kind, size, stored size, method and flags.
  std::istringstream lines(r.out);
  // The last matching line wins. The guide of part 1 is listed as more\guide.txt, so the search
  // for docs\guide.txt picks the item of part 0, the one with bzip2. If nothing matches, the
  // string stays empty and the checks below fail.
  std::string line, tool, guide;
  while (std::getline(lines, line)) {
    if (line.find("tool.exe") != std::string::npos) tool = line;
    if (line.find("docs\\guide.txt") != std::string::npos) guide = line;
  }
  EXPECT_NE(tool.find(" install "), std::string::npos) << tool;
  EXPECT_NE(tool.find(" 3000 "), std::string::npos) << tool;
  EXPECT_NE(guide.find(" 5000 "), std::string::npos) << guide;
  EXPECT_NE(guide.find("bzip2"), std::string::npos) << guide;
  // Each part has its uninstaller; the guide is stored once for both parts, as are the uninstaller texts.
  EXPECT_NE(r.out.find("total: 2 parts, 5 items"), std::string::npos) << r.out;
  // Five items need just three payloads: tool.exe, the guide and the uninstaller. A build that
  // stopped sharing equal content would raise this number while the item count stayed at five.
  EXPECT_NE(r.out.find("3 payloads"), std::string::npos) << r.out;

  Outcome j = List(setup, true);
  ASSERT_EQ(j.code, 0);
  EXPECT_NE(j.out.find("\"method\": \"bzip2\""), std::string::npos) << j.out;
  EXPECT_NE(j.out.find("\"storedSize\""), std::string::npos);
  EXPECT_NE(j.out.find("\"uninstaller\""), std::string::npos);
}

TEST(BuilderList, RefusesFilesThatAreNoSetupFile) {
  TempDir d;
  Outcome missing = List(d.path + "/none.exe");
  EXPECT_EQ(missing.code, 1);
  EXPECT_NE(missing.err.find("kestrin list: " + d.path + "/none.exe: cannot open the file"), std::string::npos);
  // A stub with no archive behind it opens and reads well, so this reaches the second kind of
  // refusal: the file is there but is not a setup file.
  Outcome plain = List(d.Write("plain.exe", test::FakeStub(1000)));
  EXPECT_EQ(plain.code, 1);
  EXPECT_NE(plain.err.find("not a readable setup file"), std::string::npos) << plain.err;
}

// ---- verify -------------------------------------------------------------------------------------------

// A split build: payloads that cross from the setup file into setup.D01 and on to setup.D02.
struct SplitSetup {
  Workspace w;
  std::string setup;
  SplitSetup() {
    // Four files of 30000 noise bytes make 120000 bytes that hardly compress. At 48 KB a volume
    // that is about two and a half volumes, so the setup file, D01 and D02 are all needed. A
    // different seed per file keeps the contents distinct, so no payload is shared.
    for (int i = 0; i < 4; ++i) w.File("bin/f" + std::to_string(i) + ".bin", Noise(30000, 10 + i));
    setup =
        w.Build(w.Options("[setup]\nname = \"Vol\"\nversion = \"1\"\nvolume_size = "
                          "\"48KB\"\n[[part]]\n[[part.files]]\nsource = \"bin/*\"\n",
                          "split/setup.exe"));
  }
  // Takes the name from the writer's own function, so the tests look for the same names that the
  // build gives its volume files.
  std::string Volume(int n) const { return writer::VolumeFileName(setup, n); }
};

TEST(BuilderVerify, PassesEveryPayloadAcrossVolumeFiles) {
  SplitSetup s;
  // Guards the premise: if the payloads fitted into fewer volumes, the checks below would pass
  // without crossing a second boundary.
  ASSERT_TRUE(fs::exists(s.Volume(2)));
  Outcome r = Verify(s.setup);
  EXPECT_EQ(r.code, 0) << r.out << r.err;
  // The four files in bin plus the part's uninstaller make five items. Their contents differ, so
  // there are five payloads as well.
  EXPECT_NE(r.out.find("5 items, 5 payloads, 2 volume files: all payloads decompress"), std::string::npos) << r.out;
  EXPECT_EQ(r.err, "");
  Outcome j = Verify(s.setup, true);
  EXPECT_EQ(j.code, 0);
  EXPECT_NE(j.out.find("\"ok\": true"), std::string::npos);
  // A single failed entry anywhere in the JSON would bring in "ok": false, so its absence covers
  // the per-item results and not just the overall one.
  EXPECT_EQ(j.out.find("\"ok\": false"), std::string::npos) << j.out;
}

TEST(BuilderVerify, NamesAMissingOrShortVolumeFile) {
  {
    // Each half builds its own split setup in its own scope, so the volume removed here cannot
    // affect the shortened-volume case that follows.
    SplitSetup s;
    fs::remove(s.Volume(1));
    Outcome r = Verify(s.setup);
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("the volume file '" + s.Volume(1) + "' is missing"), std::string::npos) << r.err;
    // The items behind the cut fail with the unreadable-source result and name the volume.
    EXPECT_NE(r.err.find("result 3 (the source could not be read) at the volume file '" + s.Volume(1) + "'"),
              std::string::npos)
        << r.err;
  }
  {
    SplitSetup s;
    Bytes vol = ReadFile(s.Volume(1));
    // Four bytes of the volume file are not payload, so the declared payload is the file size less
    // 4. Cutting 100 bytes off the end then leaves declared - 100 present, the two numbers the
    // message must show.
    size_t declared = vol.size() - 4;
    vol.resize(vol.size() - 100);
    WriteFile(s.Volume(1), vol);
    Outcome r = Verify(s.setup);
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("the volume file '" + s.Volume(1) + "' holds " + std::to_string(declared - 100) + " of the " +
                         std::to_string(declared) + " payload bytes it declares"),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("result 3"), std::string::npos) << r.err;
  }
}

// Volume files are found beside a setup file without an extension in a folder with a dot ("dot.dir/vol" ->
// "dot.dir/vol.D01", not "dot.D01" beside the folder), and past ".D99".
TEST(BuilderVerify, FollowsEveryVolumeBesideTheSetupFile) {
  Workspace w;
  // 2150000 noise bytes at 20000 a volume come to about 107 volumes, so the numbering has to pass
  // from two digits to three and D100 and D101 both exist.
  w.File("bin/a.bin", Noise(2150 * 1000, 5));
  std::string setup =
      w.Build(w.Options("[setup]\nname = \"Vol\"\nversion = \"1\"\ncompression = \"zlib\"\nvolume_size = "
                        "20000\n[[part]]\n[[part.files]]\nsource = \"bin/*\"\n",
                        "dot.dir/vol"));
  ASSERT_TRUE(fs::exists(w.dir.path + "/dot.dir/vol.D100"));
  // A decoy where the whole-path extension search would look.
  fs::copy_file(w.dir.path + "/dot.dir/vol.D01", w.dir.path + "/dot.D01");
  Outcome r = Verify(setup);
  EXPECT_EQ(r.code, 0) << r.err.substr(0, 2000);
  EXPECT_NE(r.out.find("volume files: all payloads decompress"), std::string::npos) << r.out.substr(0, 2000);
  Outcome x = Extract(setup, w.dir.path + "/out");
  EXPECT_EQ(x.code, 0) << x.err.substr(0, 2000);
  // Comparing the whole content catches volumes joined in the wrong order or skipped, which an
  // exit code alone might not show.
  EXPECT_EQ(ReadFile(w.dir.path + "/out/a.bin"), Noise(2150 * 1000, 5));

  // A missing volume past the hundredth is named; a pipe in a volume's place is refused, not waited on.
  fs::rename(w.dir.path + "/dot.dir/vol.D101", w.dir.path + "/dot.dir/kept");
  r = Verify(setup);
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("the volume file '" + w.dir.path + "/dot.dir/vol.D101' is missing"), std::string::npos)
      << r.err.substr(0, 2000);
  // Opening a pipe for reading blocks until a writer appears, and none ever does here. The type
  // must therefore be checked before a blocking open, or this test hangs instead of failing.
  ASSERT_EQ(::mkfifo((w.dir.path + "/dot.dir/vol.D101").c_str(), 0600), 0);
  r = Verify(setup);
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("'" + w.dir.path + "/dot.dir/vol.D101' is not a regular file"), std::string::npos)
      << r.err.substr(0, 2000);
}

// A setup file made with the archive writer: one part whose items point at the given payloads.
struct WriterSetup {
  // Tests call File for each item, change the returned item or the lists as they need, then call
  // Write once. Payloads enter the writer at once, but the item lists are built in Write, so later
  // changes to the items still reach the file.
  TempDir dir;
  writer::ArchiveWriter w;
  std::vector<writer::Item> items;
  std::vector<writer::Item> secondPart;
  // The settings record goes in before the part records that Write adds, so it comes first in the
  // archive.
  WriterSetup() {
    w.SetStub(test::FakeStub());
    w.AddRecord(kTagSetupSettings, writer::BuildSetupSettings(writer::Settings{}));
  }
  // Returns a reference into the items vector. The next call to File, or a push_back on items, may
  // move the elements, so finish changing an item before adding another. The default folder 0 is
  // the one extract maps to the output folder itself.
  writer::Item& File(const std::string& name, const Bytes& content, uint32_t folder = 0,
                     writer::Method method = writer::Method::Zlib) {
    writer::PayloadRef ref = w.AddPayload(content, method);
    writer::Item it;
    // Offset, length, size and checksum are copied from what the writer stored, so an item starts
    // out consistent. Tests make a faulty item by changing one of these copies, which leaves the
    // payload bytes intact.
    it.payloadOffset = ref.offset;
    it.payloadLength = ref.length;
    it.fileSize = ref.size;
    it.fileChecksum = ref.checksum;
    it.itemFlags = item::kOsMask;
    it.targetFolder = folder;
    it.strings[0] = name;
    items.push_back(it);
    return items.back();
  }
  // Call this once per object, as it adds the part records and finishes the writer. Each part
  // record is followed directly by its own item list, and a second part is written just when
  // secondPart holds items.
  std::string Write(const std::string& name = "setup.exe") {
    w.AddRecord(kTagPartRecord, writer::BuildPartRecord(test::SamplePart("One")));
    w.AddRecord(kTagItemList, writer::BuildItemList(items));
    if (!secondPart.empty()) {
      w.AddRecord(kTagPartRecord, writer::BuildPartRecord(test::SamplePart("Two")));
      w.AddRecord(kTagItemList, writer::BuildItemList(secondPart));
    }
    Bytes file = w.Finish();
    // The payload area is the tail of the file, so its start is the file size less the payload
    // size. A payload's place in the file is then payloadStart + payloadOffset, which tests use to
    // damage a chosen one.
    payloadStart = file.size() - w.payloadSize();
    return dir.Write(name, file);
  }
  size_t payloadStart = 0;  // file offset of the payload area in what Write wrote
};

TEST(BuilderVerify, ReportsEachFaultyPayloadWithItsResult) {
  WriterSetup s;
  // good.txt and corrupt.txt have equal content on purpose. The test needs the writer to store it
  // twice: if they shared a payload, the damage made below would also hit good.txt and its check
  // would fail.
  Bytes text = B(std::string(20000, 'x') + "end");
  s.File("good.txt", text);
  s.File("corrupt.txt", text);                            // stream damaged below
  s.File("badsum.txt", B("checksum")).fileChecksum ^= 1;  // decompresses, wrong checksum
  s.File("badsize.txt", B("size")).fileSize = 99;         // decompresses, wrong size
  s.File("bz.txt", text, 0, writer::Method::Bzip2);
  std::string setup = s.Write();
  Bytes file = ReadFile(setup);
  // Aims at the middle of the stream of item 1, away from both of its ends. Flipping all bits of
  // two neighbouring bytes guarantees that both differ from what was written.
  size_t corrupt = s.payloadStart + s.items[1].payloadOffset + s.items[1].payloadLength / 2;
  file[corrupt] ^= 0xFF;
  file[corrupt + 1] ^= 0xFF;
  WriteFile(setup, file);

  Outcome r = Verify(setup);
  EXPECT_EQ(r.code, 1);
  // Verify has to go on past a fault and still stay silent about sound items: good.txt comes
  // before the three bad ones and bz.txt after them.
  EXPECT_EQ(r.err.find("\"good.txt\""), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("\"bz.txt\""), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("item 1 \"corrupt.txt\": extraction failed with result 1 (invalid data), decompressDetail 0x11"),
            std::string::npos)
      << r.err;
  char expected[128];
  // The item already holds the altered checksum, so XOR with 1 again gives back the true one. The
  // message shows the computed value first and the item's value as the expected one.
  std::snprintf(expected, sizeof expected, "checksum 0x%08X (expected 0x%08X)", s.items[2].fileChecksum ^ 1,
                s.items[2].fileChecksum);
  // The text "checksum" has 8 letters, so the size agrees and the checksum alone is at fault. For
  // badsize.txt it is the other way round: "size" gives 4 bytes where the item claims 99.
  EXPECT_NE(r.err.find(std::string("item 2 \"badsum.txt\": size 8 (expected 8), ") + expected), std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("item 3 \"badsize.txt\": size 4 (expected 99)"), std::string::npos) << r.err;
  EXPECT_NE(r.out.find("3 faults (3 items)"), std::string::npos) << r.out;

  Outcome j = Verify(setup, true);
  EXPECT_EQ(j.code, 1);
  EXPECT_NE(j.out.find("\"result\": 1"), std::string::npos);
  EXPECT_NE(j.out.find("\"ok\": false"), std::string::npos);
}

TEST(BuilderVerify, NamesEveryItemWhoseNameLeavesItsFolder) {
  WriterSetup s;
  s.File("fine\\ok.txt", B("ok"));
  s.File("..\\..\\escape.txt", B("out"));
  // Windows reserves NUL as a device name even with an extension, so nul.txt would open the device
  // and not make a file. The other two items show that a sound name passes and a climbing one is
  // named too.
  s.File("nul.txt", B("device"));
  Outcome r = Verify(s.Write());
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("item 1 \"..\\..\\escape.txt\": the target name has a '..' component"), std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("item 2 \"nul.txt\": the target name names a device"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("ok.txt"), std::string::npos) << r.err;
}

// ---- extract ------------------------------------------------------------------------------------------

TEST(BuilderExtract, WritesEachFileWhereItsTargetFolderPutsIt) {
  WriterSetup s;
  s.File("bin\\tool.exe", B("tool"));
  // The reference is used up before the next call to File, which may move the item it points at.
  writer::Item& timed = s.File("readme.txt", B("read me"));
  timed.itemFlags |= item::kHasFileTimes;
  timed.writeTime = 132000000000000000ull;  // 2019-04-18, in FILETIME units
  // The expected tree has windows/wnd.dll and not windows/sub/wnd.dll: for this folder kind just
  // the last component of the name counts. Documents and application data keep theirs, as the two
  // Vendor items show.
  s.File("sub\\wnd.dll", B("windows"), item::kFolderWindows);
  s.File("sys.dll", B("system"), item::kFolderSharedSystem);
  s.File("font.ttf", B("font"), item::kFolderFonts);
  s.File("link.txt", B("desktop"), item::kFolderDesktop);
  s.File("Vendor\\doc.txt", B("documents"), item::kFolderDocuments);
  s.File("Vendor\\app.ini", B("appdata"), item::kFolderAppData);
  // String 9 holds the folder text of a macro item. The marks around "Program Files" are dropped
  // and the rest becomes folders below "macro", while the "x" of the item's own name is left out,
  // giving macro/Program Files/Vendor/tools.txt.
  s.File("x\\tools.txt", B("macro"), item::kFolderMacro).strings[9] = "#Program Files#\\Vendor";
  // Folder number 7 gets no folder of its own: the file lands directly in the output folder.
  s.File("odd.txt", B("seven"), 7);
  // A folder item carries no payload. Its name "logs\" must still give an empty directory "logs"
  // in the tree.
  writer::Item folder;
  folder.itemFlags = item::kOsMask | item::kFolderItem;
  folder.strings[0] = "logs\\";
  s.items.push_back(folder);
  writer::Item beside = folder;
  // Replaces the flags copied from the folder item, so this one is no folder. An item with
  // kSourceItem has no payload here, and extract reports it as skipped without failing.
  beside.itemFlags = item::kOsMask | item::kSourceItem;
  beside.strings[0] = "manual.pdf";
  s.items.push_back(beside);
  // The copy points at the same payload as bin\tool.exe, so the second part needs no content of
  // its own, just another name to tell the two parts apart.
  s.secondPart.push_back(s.items[0]);
  s.secondPart[0].strings[0] = "second.exe";
  std::string setup = s.Write();

  std::string out = s.dir.path + "/out";
  Outcome r = Extract(setup, out);
  ASSERT_EQ(r.code, 0) << r.err;
  std::set<std::string> expected = {"bin",
                                    "bin/tool.exe",
                                    "readme.txt",
                                    "windows",
                                    "windows/wnd.dll",
                                    "system",
                                    "system/sys.dll",
                                    "fonts",
                                    "fonts/font.ttf",
                                    "desktop",
                                    "desktop/link.txt",
                                    "documents",
                                    "documents/Vendor",
                                    "documents/Vendor/doc.txt",
                                    "appdata",
                                    "appdata/Vendor",
                                    "appdata/Vendor/app.ini",
                                    "macro",
                                    "macro/Program Files",
                                    "macro/Program Files/Vendor",
                                    "macro/Program Files/Vendor/tools.txt",
                                    "odd.txt",
                                    "logs"};
  // Comparing the exact set also shows what must be absent: manual.pdf, which was skipped,
  // second.exe from the other part, and any temporary file.
  EXPECT_EQ(Tree(out), expected);
  EXPECT_EQ(ReadFile(out + "/bin/tool.exe"), B("tool"));
  EXPECT_EQ(ReadFile(out + "/macro/Program Files/Vendor/tools.txt"), B("macro"));
  struct stat st;
  ASSERT_EQ(stat((out + "/readme.txt").c_str(), &st), 0);
  // A FILETIME counts units of 100 ns from 1601. 132000000000000000 / 10000000 is 13200000000
  // seconds, and less the 11644473600 seconds between 1601 and 1970 that leaves 1555526400 as Unix
  // time.
  EXPECT_EQ(st.st_mtime, 132000000000000000ll / 10000000 - 11644473600ll);
  EXPECT_NE(r.out.find("(skipped) manual.pdf"), std::string::npos) << r.out;

  // --part picks another part.
  Outcome second = Extract(setup, s.dir.path + "/out2", 1);
  ASSERT_EQ(second.code, 0) << second.err;
  EXPECT_EQ(Tree(s.dir.path + "/out2"), (std::set<std::string>{"second.exe"}));
  // With two parts the valid numbers are 0 and 1, so 2 is the first one out of range.
  Outcome none = Extract(setup, s.dir.path + "/out3", 2);
  EXPECT_EQ(none.code, 1);
  EXPECT_NE(none.err.find("there is no part 2: the setup file has 2"), std::string::npos) << none.err;
}

// info, list and extract take the folder kinds from one table: the shared system folder is "system" in all.
TEST(BuilderInspectors, NameEveryTargetFolderAlike) {
  WriterSetup s;
  s.File("sys.dll", B("system"), item::kFolderSharedSystem);
  s.File("font.ttf", B("font"), item::kFolderFonts);
  std::string setup = s.Write();
  Outcome list = List(setup, true);
  ASSERT_EQ(list.code, 0) << list.err;
  std::ostringstream info, infoErr;
  ASSERT_EQ(builder::RunInfo(setup, true, info, infoErr), 0) << infoErr.str();
  // The two commands give the kind under different JSON keys, folderKind in list and name in info.
  // The value is what has to agree.
  for (const char* kind : {"system", "fonts"}) {
    EXPECT_NE(list.out.find(std::string("\"folderKind\": \"") + kind + "\""), std::string::npos) << list.out;
    EXPECT_NE(info.str().find(std::string("\"name\": \"") + kind + "\""), std::string::npos) << info.str();
  }
  EXPECT_EQ(info.str().find("shared-system"), std::string::npos);
}

TEST(BuilderExtract, RefusesTargetNamesThatLeaveTheFolder) {
  // The names climb with either separator, start at a root or a drive, name a stream, or are
  // empty. "a\..\..\evil.txt" goes down one level and up two, so a check of the first component
  // alone would miss it. Windows drops trailing dots and spaces from a component, so forms such as
  // ". ." and "..." are refused as well. Other folder kinds are included because their mapping
  // must not hide a '..'.
  const std::vector<std::pair<std::string, uint32_t>> hostile = {
      {"..\\evil.txt", 0},
      {"a\\..\\..\\evil.txt", 0},
      {"sub/../../evil.txt", 0},
      {"\\abs.txt", 0},
      {"/tmp/abs.txt", 0},
      {"C:\\evil.txt", 0},
      {"C:evil.txt", 0},
      {"..", 0},
      {"a\\. .\\..\\..\\e.txt", 0},
      {"...\\e.txt", 0},
      {"file.txt:stream", 0},
      {"", 0},
      {"..\\evil.txt", item::kFolderWindows},
      {"..\\..\\e.txt", item::kFolderDocuments},
      {"a\\..", item::kFolderFonts},
      {"x\\\n.txt", 0},
  };
  WriterSetup s;
  for (const auto& [name, folder] : hostile) s.File(name, B("payload of " + name), folder);
  s.File("ok.txt", B("fine"));
  // Here the item's name is fine and its macro folder climbs, so the folder text needs the same
  // check as the name.
  s.File("x.txt", B("macro"), item::kFolderMacro).strings[9] = "#Windows#\\..\\..";
  std::string setup = s.Write();
  // The output folder lies two levels below the temporary folder. A name that climbs one level
  // would land in "deep" and one that climbs two in the temporary folder itself, both inside the
  // tree compared below.
  std::string out = s.dir.path + "/deep/out";
  // Taken after the setup file is written, so removing these names from the later listing leaves
  // just what extract made.
  std::set<std::string> before = Tree(s.dir.path);

  Outcome r = Extract(setup, out);
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(Tree(out), (std::set<std::string>{"ok.txt"}));
  std::set<std::string> after = Tree(s.dir.path);
  for (const std::string& name : before) after.erase(name);
  EXPECT_EQ(after, (std::set<std::string>{"deep", "deep/out", "deep/out/ok.txt"}));
  // Items keep the order in which they were added: 0 to 15 are the hostile names, 16 is ok.txt and
  // 17 the macro item. The space after the number keeps "item 1" from matching "item 11".
  for (size_t i = 0; i < hostile.size() + 2; ++i) {
    if (i == hostile.size()) continue;  // ok.txt
    EXPECT_NE(r.err.find("item " + std::to_string(i) + " \""), std::string::npos) << "item " << i << ": " << r.err;
  }
  EXPECT_NE(r.err.find("\"..\\evil.txt\": the target name has a '..' component, which leaves the folder"),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("\"C:\\evil.txt\": the target name holds a ':'"), std::string::npos);
  EXPECT_NE(r.err.find("\"\\abs.txt\": the target name is an absolute path"), std::string::npos);
}

TEST(BuilderExtract, DoesNotFollowASymbolicLinkBelowTheFolder) {
  WriterSetup s;
  // The two items meet a link in different places. Here it stands as a folder on the way, which
  // must be refused, as writing through it would put the file outside.
  s.File("link\\planted.txt", B("through the link"));
  // Here the link is the final name. It is replaced by a regular file, so keep.txt, which it
  // points at, must stay unchanged.
  s.File("target.txt", B("replaces the link, not what it points at"));
  std::string setup = s.Write();
  std::string outside = s.dir.path + "/outside", out = s.dir.path + "/out";
  fs::create_directories(outside);
  fs::create_directories(out);
  WriteFile(outside + "/keep.txt", B("keep"));
  fs::create_directory_symlink(outside, out + "/link");
  fs::create_symlink(outside + "/keep.txt", out + "/target.txt");

  Outcome r = Extract(setup, out);
  // The exit code is 1 because of the item behind the linked folder. The second item is still
  // extracted, so one refusal does not stop the rest.
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("is a symbolic link; extract does not follow links"), std::string::npos) << r.err;
  EXPECT_EQ(Tree(outside), (std::set<std::string>{"keep.txt"}));
  EXPECT_EQ(ReadFile(outside + "/keep.txt"), B("keep"));
  EXPECT_FALSE(fs::is_symlink(out + "/target.txt"));
  EXPECT_EQ(ReadFile(out + "/target.txt"), B("replaces the link, not what it points at"));
}

// Names from a downloaded file reach a terminal only escaped: no command prints a control character raw
// (ESC, or the C1 OSC that code page 1252 leaves undefined), and verify reports names that leave their folder.
TEST(BuilderInspectors, EscapeControlCharactersAndNameEscapingTargets) {
  WriterSetup s;
  s.File("red\x1b[31m.txt", B("red"));
  // The literal is split because a hex escape takes in as many hex digits as follow: written as
  // one, \x9d2 would be read as a single, too large character.
  s.File(
      "osc\x9d"
      "2J.txt",
      B("osc"));
  s.File("..\\up.txt", B("up"));
  std::string setup = s.Write();
  Outcome list = List(setup), verify = Verify(setup), extract = Extract(setup, s.dir.path + "/out");
  for (const Outcome* o : {&list, &verify, &extract}) {
    std::string all = o->out + o->err;
    EXPECT_EQ(all.find('\x1b'), std::string::npos) << all;
    // The name's byte 0x9D becomes the character U+009D, which is C2 9D in UTF-8. Searching for
    // these two bytes finds it unescaped in the output, where a search for 0x9D alone could hit
    // part of another character.
    EXPECT_EQ(all.find("\xC2\x9D"), std::string::npos) << all;
    EXPECT_NE(all.find("red\\x1B[31m.txt"), std::string::npos) << all;
  }
  EXPECT_NE(list.out.find("osc\\u009D2J.txt"), std::string::npos) << list.out;
  EXPECT_EQ(verify.code, 1);
  EXPECT_NE(verify.err.find("\"..\\up.txt\": the target name has a '..' component, which leaves the folder"),
            std::string::npos)
      << verify.err;
}

// Texts are shown through the archive's own code page (from its wizard font's character set), not 1252.
TEST(BuilderInspectors, ShowTextsInTheArchivesCodePage) {
  Workspace w;
  w.File("f/a.txt", B("a"));
  std::string setup =
      w.Build(w.Options("[setup]\nname = \"\u03A9mega\"\nversion = \"1\"\ncodepage = 1253\n[[part]]\n"
                        "[[part.files]]\nsource = \"f/a.txt\"\ntarget = \"\u03A9\"\n"));
  Outcome list = List(setup);
  ASSERT_EQ(list.code, 0) << list.err;
  EXPECT_NE(list.out.find("display name \"\u03A9mega\""), std::string::npos) << list.out;
  EXPECT_NE(list.out.find("\u03A9\\a.txt"), std::string::npos) << list.out;
  std::ostringstream info, infoErr;
  ASSERT_EQ(builder::RunInfo(setup, false, info, infoErr), 0) << infoErr.str();
  EXPECT_NE(info.str().find("\u03A9mega"), std::string::npos);
  // Omega is the byte 0xD9 in code page 1253, and the same byte means U+00D9 in 1252. Finding
  // U+00D9 here would show that info had decoded the text with the wrong page.
  EXPECT_EQ(info.str().find("\u00D9mega"), std::string::npos);
  Outcome x = Extract(setup, w.dir.path + "/out");
  EXPECT_EQ(x.code, 0) << x.err;
  // The folder on disk must carry the decoded name in UTF-8, not the single byte stored in the
  // archive.
  EXPECT_EQ(ReadFile(w.dir.path + "/out/\u03A9/a.txt"), B("a"));
}

// Usage errors exit 1 with one line, as docs/commands.md says; an unknown command names the commands.
TEST(BuilderCommandLine, UsageErrorsExitOneWithOneLine) {
  // The expected err is the start of the message. A case can stop early, as the one for --jobs
  // does, where the rest of the wording is left open.
  struct Case {
    std::vector<const char*> args;
    int code;
    std::string err;
  } cases[] = {
      {{"bogus"}, 1, "kestrin: unknown command 'bogus'; the commands are build, info, list, verify, extract"},
      {{}, 1, "kestrin: a command is needed: build, info, list, verify, extract"},
      {{"info"}, 1, "kestrin info: FILE is required (kestrin info --help)"},
      {{"extract", "x.exe", "-o", "out", "--part", "-1"}, 1, "kestrin extract: --part: Value -1 not in range 0 to 15"},
      {{"build", "p.toml", "--jobs", "0"}, 1, "kestrin build: --jobs"},
      {{"--help"}, 0, ""},
      {{"--version"}, 0, ""},
  };
  for (const Case& c : cases) {
    // The first argument is the program's own name, as in a real argv, and the case's arguments
    // follow it.
    std::vector<const char*> argv = {"kestrin"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    std::ostringstream out, err;
    int code = builder::RunCommandLine(static_cast<int>(argv.size()), argv.data(), out, err);
    std::string what = c.args.empty() ? "(none)" : c.args[0];
    EXPECT_EQ(code, c.code) << what << ": " << err.str();
    // Searching backwards from position 0 can match just at the start, which makes this a prefix
    // test.
    EXPECT_EQ(err.str().rfind(c.err, 0), 0u) << what << ": " << err.str();
    std::string e = err.str();
    EXPECT_LE(std::count(e.begin(), e.end(), '\n'), 1) << what << ": " << e;
    EXPECT_LT(e.size(), 200u) << what;
  }
}

// One style in every command: counts agree with their number, a fault in --json is an object with "ok": false,
// checksums and decompressDetail are hexadecimal everywhere.
TEST(BuilderInspectors, SpeakInOneStyle) {
  TempDir d;
  std::string notSetup = d.Write("plain.exe", test::FakeStub(1000));
  // The unary plus turns each lambda into a plain function pointer. Two lambdas have different
  // types, so without it the braced list would have no common element type.
  for (auto run :
       {+[](const std::string& f) { return List(f, true); }, +[](const std::string& f) { return Verify(f, true); }}) {
    Outcome r = run(notSetup);
    EXPECT_EQ(r.code, 1);
    // With JSON on, the fault is expected on the output stream, where a program reading the JSON
    // will find it.
    EXPECT_NE(r.out.find("\"ok\": false"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\"error\": "), std::string::npos) << r.out;
  }
  WriterSetup s;
  s.File("a.txt", B("one file"));
  s.secondPart.push_back(s.items[0]);
  s.secondPart[0].strings[0] = "b.txt";
  std::string setup = s.Write();
  Outcome list = List(setup);
  EXPECT_NE(list.out.find("total: 2 parts, 2 items, "), std::string::npos) << list.out;
  // With one item in each part, a plural that ignored the number would print "1 items" in the part
  // totals.
  EXPECT_EQ(list.out.find("1 items"), std::string::npos) << list.out;
  EXPECT_NE(list.out.find("  1 item, "), std::string::npos) << list.out;
  Outcome ok = List(setup, true);
  EXPECT_NE(ok.out.find("\"ok\": true"), std::string::npos);
  // A payload whose checksum does not match: the same hexadecimal checksum in verify and extract.
  WriterSetup bad;
  // The text "payload" has 7 bytes, the size extract names below. Only the item's checksum is
  // wrong, so the payload still decompresses and the comparison is what fails.
  bad.File("b.txt", B("payload")).fileChecksum = 0x12345678;
  std::string badSetup = bad.Write();
  Outcome v = Verify(badSetup), x = Extract(badSetup, bad.dir.path + "/out");
  EXPECT_NE(v.err.find("(expected 0x12345678)"), std::string::npos) << v.err;
  EXPECT_NE(x.err.find("checksum 0x"), std::string::npos) << x.err;
  EXPECT_NE(x.err.find("not the item's 7 bytes with checksum 0x12345678"), std::string::npos) << x.err;
}

// A link planted at the temporary name (this process's id is easy to guess) is never written through.
TEST(BuilderExtract, TemporaryFilesAreMadeNewAndFollowNoLink) {
  WriterSetup s;
  s.File("a.txt", B("extracted"));
  std::string setup = s.Write();
  std::string outside = s.dir.path + "/outside", out = s.dir.path + "/out";
  fs::create_directories(outside);
  fs::create_directories(out);
  WriteFile(outside + "/victim", B("victim"));
  // Commands run inside the test process, so getpid gives the number extract would use for its
  // temporary name.
  std::string planted = out + "/.kestrin-extract-" + std::to_string(getpid()) + ".tmp";
  // A relative link target is resolved from the folder that holds the link, so from "out" it leads
  // to outside/victim.
  fs::create_symlink("../outside/victim", planted);
  Outcome r = Extract(setup, out);
  // A name already taken must not fail the extraction: the file is still written, the victim keeps
  // its content and the planted link is left where it was.
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(ReadFile(outside + "/victim"), B("victim"));
  EXPECT_EQ(ReadFile(out + "/a.txt"), B("extracted"));
  EXPECT_TRUE(fs::is_symlink(planted));
}

TEST(BuilderExtract, MapsFoldersAndRefusesClimbingMacroFolders) {
  // A path without a value means the target must be refused.
  struct Case {
    std::string name;
    uint32_t folder;
    std::string macro;
    std::optional<std::string> path;
  };
  // Empty components and "." are dropped, so "a\.\\c.txt" gives a/c.txt. The shared system folder
  // and folders 4 and 11 keep just the last component, while application data keeps the whole
  // name. A leading drive such as "C:" becomes a folder "C", but a colon further in, as in
  // "x\C:y", is refused, and so is a '..'.
  const std::vector<Case> cases = {
      {"a\\b\\c.txt", 0, "", "a/b/c.txt"},
      {"a\\.\\\\c.txt", 0, "", "a/c.txt"},
      {"sub\\c.dll", item::kFolderSharedSystem, "", "system/c.dll"},
      {"sub\\c.txt", 4, "", "c.txt"},
      {"sub\\c.txt", 11, "", "c.txt"},
      {"d\\c.txt", item::kFolderAppData, "", "appdata/d/c.txt"},
      {"c.txt", item::kFolderMacro, "C:\\Tools\\Bin", "macro/C/Tools/Bin/c.txt"},
      {"c.txt", item::kFolderMacro, "#AppData#\\Vendor", "macro/AppData/Vendor/c.txt"},
      {"c.txt", item::kFolderMacro, "#Windows#\\..\\x", std::nullopt},
      {"c.txt", item::kFolderMacro, "x\\C:y", std::nullopt},
  };
  for (const Case& c : cases) {
    std::string why;
    std::optional<std::string> path = builder::ExtractPath(c.name, c.folder, c.macro, &why);
    EXPECT_EQ(path, c.path) << c.name << " in " << c.folder << " " << c.macro;
    // A refusal has to come with a reason, since the caller is handed no path to explain it.
    if (!c.path) {
      EXPECT_NE(why, "");
    }
  }
}

TEST(BuilderExtract, LeavesNothingForAPayloadThatFailsItsCheck) {
  WriterSetup s;
  s.File("bad.txt", B("content")).fileChecksum ^= 1;
  s.File("good.txt", B("good"));
  std::string setup = s.Write();
  std::string out = s.dir.path + "/out";
  Outcome r = Extract(setup, out);
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("\"bad.txt\": the payload decompresses to 7 bytes"), std::string::npos) << r.err;
  // Neither bad.txt nor a temporary file may remain, and the failure of the first item must not
  // keep the second from being written.
  EXPECT_EQ(Tree(out), (std::set<std::string>{"good.txt"}));
}

// ---- build --sign -------------------------------------------------------------------------------------

TEST(BuilderSign, QuotesThePathForTheShell) {
  // Each {file} is replaced, not just the first, and the quotes keep a path with a space together
  // as one shell word.
  EXPECT_EQ(builder::SignCommandFor("sign {file} --out {file}", "a b"), "sign 'a b' --out 'a b'");
  // A single quote cannot be escaped inside single quotes. The quoted text is closed, an escaped
  // quote is added and the quoting starts again, so it's becomes 'it'\''s'.
  EXPECT_EQ(builder::SignCommandFor("s {file}", "it's"), "s 'it'\\''s'");
  // A command without {file} could not reach the file to be signed, so it is an error before
  // anything is run.
  EXPECT_THROW(builder::SignCommandFor("sign", "x"), std::runtime_error);

  // Run for real: the command sees the exact path, and nothing in the path runs.
  TempDir d;
  // The name holds a quote, spaces and both forms of command substitution. Were the shell to
  // expand either one, touch would leave a file that the checks below look for.
  std::string dir = d.path + "/it's a $(touch pwned) `touch pwned2` dir";
  fs::create_directories(dir);
  std::string file = dir + "/setup.exe";
  WriteFile(file, B("x"));
  std::string log = d.path + "/log";
  builder::RunSignCommand("printf '%s\\n' {file} > " + builder::ShellQuote(log), file);
  EXPECT_EQ(ReadFile(log), B(file + "\n"));
  EXPECT_FALSE(fs::exists(d.path + "/pwned"));
  // A relative touch would write to the current directory of the process, which need not be the
  // temporary folder, so that place is checked too.
  EXPECT_FALSE(fs::exists("pwned"));
  EXPECT_FALSE(fs::exists(d.path + "/pwned2"));
  // The command contains {file} and is run, so what throws here is its exit status of 3.
  EXPECT_THROW(builder::RunSignCommand("exit 3 {file}", file), std::runtime_error);
}

TEST(BuilderSign, SignsTheUninstallerStubBeforeEmbeddingAndTheSetupFileBeforeTheRename) {
  Workspace w;
  w.File("app/a.txt", B("hello"));
  BuildOptions o = w.Options(
      "[setup]\nname = \"S\"\nversion = \"1\"\n[[part]]\nuninstaller = \"uninstall.exe\"\n"
      "[[part.files]]\nsource = \"app/*\"\n");
  std::string log = w.dir.path + "/signed.log";
  // Appends a trailer the way a signature is appended, and logs the path it was given.
  o.sign = "printf SIGNED >> {file} && printf '%s\\n' {file} >> " + builder::ShellQuote(log);
  std::string setup = w.Build(o);

  // The two results of ReadFile are temporaries that live until the end of this statement, so the
  // pointer stays valid while the string copies the bytes.
  std::istringstream lines(std::string(reinterpret_cast<const char*>(ReadFile(log).data()), ReadFile(log).size()));
  std::vector<std::string> signedFiles;
  for (std::string l; std::getline(lines, l);) signedFiles.push_back(l);
  // One build runs the command exactly twice. The lines are in call order: the uninstaller stub
  // first, as it has to be signed before it is packed into the setup file, then the finished setup
  // file.
  ASSERT_EQ(signedFiles.size(), 2u);
  EXPECT_NE(signedFiles[0].find("kestrin-uninst-"), std::string::npos);
  EXPECT_FALSE(fs::exists(signedFiles[0]));  // the temporary copy is gone
  // The second path is the output name with ".tmp-" after it, so the command worked on the
  // temporary file and the final name appeared only once signing had passed.
  EXPECT_EQ(signedFiles[1].rfind(setup + ".tmp-", 0), 0u) << signedFiles[1];
  Bytes file = ReadFile(setup);
  ASSERT_GE(file.size(), 6u);
  EXPECT_EQ(std::string(file.end() - 6, file.end()), "SIGNED");

  // Fills the shared state, from which the embedded uninstaller is read below. The image is copied
  // into a vector of its own before FreeArchive is called.
  ASSERT_TRUE(test::LoadFrom(setup));
  Bytes image(state.uninstallerImage, state.uninstallerImage + state.uninstallerImageSize);
  Bytes signedStub = w.uninstallerStub;
  for (char c : std::string("SIGNED")) signedStub.push_back(static_cast<uint8_t>(c));
  // The embedded image must be the stub plus the six letters of the trailer, which shows that the
  // signed copy was packed and not the original stub.
  EXPECT_EQ(image, signedStub);
  FreeArchive();
  EXPECT_EQ(Verify(setup).code, 0);
}

TEST(BuilderSign, AFailingCommandFailsTheBuildAndLeavesNothing) {
  Workspace w;
  w.File("app/a.txt", B("hello"));
  // The first two commands run and exit with a nonzero status, as no file with the suffix .nothing
  // exists. The third lacks {file} and is refused for that.
  for (std::string command : {"exit 1 {file}", "test -e {file}.nothing", "no {placeholder}"}) {
    BuildOptions o = w.Options(
        "[setup]\nname = \"S\"\nversion = \"1\"\n[[part]]\nuninstaller = \"u.exe\"\n"
        "[[part.files]]\nsource = \"app/*\"\n");
    o.sign = command;
    std::ostringstream out, err;
    EXPECT_EQ(builder::RunBuild(o, out, err), 1) << command;
    EXPECT_NE(err.str().find("--sign: "), std::string::npos) << err.str();
    // The output folder may be absent or empty, as either one means that nothing was left behind.
    EXPECT_FALSE(fs::exists(w.dir.path + "/out") && !fs::is_empty(w.dir.path + "/out")) << command;
  }
  // The setup file's own signing fails after the uninstaller's passed.
  BuildOptions o = w.Options(
      "[setup]\nname = \"S\"\nversion = \"1\"\n[[part]]\nuninstaller = \"u.exe\"\n"
      "[[part.files]]\nsource = \"app/*\"\n");
  // The shell pattern tells the two calls apart by path: the uninstaller's temporary name exits
  // with 0, anything else with 7. The build therefore fails at the second signing, when the setup
  // file has already been written under its temporary name.
  o.sign = "case {file} in *kestrin-uninst-*) exit 0;; *) exit 7;; esac";
  std::ostringstream out, err;
  EXPECT_EQ(builder::RunBuild(o, out, err), 1);
  EXPECT_NE(err.str().find("exited with status 7"), std::string::npos) << err.str();
  EXPECT_TRUE(!fs::exists(w.dir.path + "/out") || fs::is_empty(w.dir.path + "/out"));
}

// The stubs must be 32-bit Windows programs, and what the signing command leaves must still load: a text
// file as stub, a 64-bit program, or a signer that cuts the file short each made a setup that could not run.
TEST(BuilderSign, StubsAndSignedOutputMustBeLoadable32BitPrograms) {
  Workspace w;
  w.File("app/a.txt", B(std::string(3000, 'a')));
  const std::string toml = "[setup]\nname = \"S\"\nversion = \"1\"\n[[part]]\n[[part.files]]\nsource = \"app/*\"\n";
  // Each case gives both stubs and the signing command. The scripts skip one of the two files by
  // its path, so a case breaks either the setup file or the uninstaller. The dd script overwrites
  // 16 bytes that start 100 bytes before the end, and notrunc keeps the length, so the file still
  // loads and just the payload check can notice.
  struct Case {
    std::string what;
    Bytes setupStub, uninstallerStub;
    std::string sign, error;
  } cases[] = {
      {"text stub", B("echo this is not a program\n"), test::StubPe(1024), "",
       "the setup program stub '" + w.dir.path + "/stubs/setup.exe' is not a 32-bit Windows program (no MZ header)"},
      {"64-bit stub", test::MakePe(0x00010000, 0, std::nullopt, true, false), test::StubPe(1024), "",
       "is not a 32-bit Windows program (machine 0x8664, not i386)"},
      {"text uninstaller", test::StubPe(4096), B("MZ but nothing more"), "",
       "the uninstaller stub '" + w.dir.path + "/stubs/uninst.exe' is not a 32-bit Windows program"},
      {"truncating signer", test::StubPe(4096), test::StubPe(1024),
       "case {file} in *kestrin-uninst-*) ;; *) truncate -s 5000 {file};; esac",
       "--sign: the signed setup file does not load as a setup program ("},
      {"signer damaging a payload", test::StubPe(4096), test::StubPe(1024),
       "case {file} in *kestrin-uninst-*) ;; *) printf XXXXXXXXXXXXXXXX | dd of={file} bs=1 seek=$(( $(stat -c %s "
       "{file}) - "
       "100 )) conv=notrunc 2>/dev/null;; esac",
       "--sign: the signed setup file does not verify (part 0 item "},
      {"signer breaking the uninstaller", test::StubPe(4096), test::StubPe(1024),
       "case {file} in *kestrin-uninst-*) truncate -s 10 {file};; esac",
       "--sign: the signed uninstaller stub is not a 32-bit Windows program"},
  };
  for (const Case& c : cases) {
    // Both stubs are set anew for each case because the workspace is shared, and a bad stub left
    // from an earlier case would hide the error that is wanted.
    w.setupStub = c.setupStub;
    w.uninstallerStub = c.uninstallerStub;
    BuildOptions o = w.Options(toml);
    o.sign = c.sign;
    std::ostringstream out, err;
    EXPECT_EQ(builder::RunBuild(o, out, err), 1) << c.what;
    EXPECT_NE(err.str().find(c.error), std::string::npos) << c.what << ": " << err.str();
    // The cases share one output path, so a file left by one of them would also make the later
    // ones fail.
    EXPECT_FALSE(fs::exists(o.output)) << c.what;
  }
}

// A real Authenticode signature with a throw-away certificate: the signed setup file still loads and verifies.
TEST(BuilderSign, OsslsigncodeSignedSetupStillLoadsAndVerifies) {
  // A missing tool fails the test instead of skipping it, so a machine without it cannot pass
  // unnoticed.
  ASSERT_EQ(std::system("command -v osslsigncode >/dev/null 2>&1"), 0)
      << "osslsigncode is not installed; scripts/bootstrap installs it (Debian package osslsigncode)";
  ASSERT_EQ(std::system("command -v openssl >/dev/null 2>&1"), 0) << "openssl is not installed";
  Workspace w;
  w.setupStub = test::StubPe(4096);
  w.uninstallerStub = test::StubPe(2048);
  w.File("app/a.txt", B(std::string(3000, 'a')));
  std::string key = w.dir.path + "/k.pem", cert = w.dir.path + "/c.pem";
  // The key has no passphrase and the subject is given on the command line, so openssl has nothing
  // to ask and cannot stop for input.
  std::string gen = "openssl req -x509 -newkey rsa:2048 -nodes -subj /CN=kestrin-test -days 1 -keyout " +
                    builder::ShellQuote(key) + " -out " + builder::ShellQuote(cert) + " >/dev/null 2>&1";
  ASSERT_EQ(std::system(gen.c_str()), 0) << gen;
  BuildOptions o = w.Options(
      "[setup]\nname = \"S\"\nversion = \"1\"\n[[part]]\nuninstaller = \"uninstall.exe\"\n"
      "[[part.files]]\nsource = \"app/*\"\n");
  // The signer writes to a second file, which is then moved over the path it was given, since the
  // build goes on with that path. With && a failed signing skips the move and passes on its exit
  // status.
  o.sign = "osslsigncode sign -certs " + builder::ShellQuote(cert) + " -key " + builder::ShellQuote(key) +
           " -in {file} -out {file}.signed >/dev/null && mv {file}.signed {file}";
  std::string setup = w.Build(o);

  // The certificate table entry of the PE header now points at a signature; the uninstaller image too.
  auto certificateTable = [](const Bytes& pe) {
    uint32_t header = le32(pe.data() + 0x3C);
    // The offset at 0x3C leads to the PE header. The 4-byte signature and the 20-byte file header
    // make 24. In a 32-bit optional header the directories start at 96, and the certificate table
    // is entry 4 of 8 bytes each, so 96 + 32 = 128. Its first field is the table's file offset, or
    // 0 when there is no signature.
    return le32(pe.data() + header + 24 + 128);
  };
  Bytes file = ReadFile(setup);
  EXPECT_NE(certificateTable(file), 0u);
  ASSERT_TRUE(test::LoadFrom(setup));
  Bytes image(state.uninstallerImage, state.uninstallerImage + state.uninstallerImageSize);
  // The signature adds bytes to the stub, so an image of the old size would mean that the unsigned
  // stub had been embedded.
  EXPECT_GT(image.size(), w.uninstallerStub.size());
  EXPECT_NE(certificateTable(image), 0u);
  FreeArchive();
  // Verify and list have to find the archive even though the signature now follows it at the end
  // of the file.
  Outcome v = Verify(setup);
  EXPECT_EQ(v.code, 0) << v.out << v.err;
  EXPECT_EQ(List(setup).code, 0);
}

}  // namespace
}  // namespace kestrin
