/*
 * Runs the setup-file report, builder::RunInfo, on files made for the purpose and checks its exit
 * code, report and error text in the text and the JSON form. A typical test builds an archive with
 * ArchiveWriter, writes it to a TempDir and passes the path to RunOn; Shows then looks for
 * fragments of the text report, while CheckJson hands the JSON to a python3 script. Fault cases
 * sit in the kFaults table and go through one parameterized test, which also compares the two
 * forms with each other. Fixed offsets rest on the default stub of 4096 bytes: the marker is at
 * 4096 and the first record at 4102.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "archive/bytes.h"
#include "archive/layout.h"
#include "archive/state.h"
#include "builder/info.h"
#include "tests/unit/fixtures.h"

namespace kestrin {
namespace {

using test::Bytes;
using test::TempDir;
using writer::ArchiveWriter;
using writer::Method;

// What one run gives back: the exit code and the two streams kept apart, so a test can ask for an
// empty err beside a full report.
struct InfoRun {
  int code;
  std::string out, err;
};

InfoRun RunOn(const std::string& path, bool json = false) {
  std::ostringstream out, err;
  int code = builder::RunInfo(path, json, out, err);
  return {code, out.str(), err.str()};
}

Bytes B(const std::string& s) { return Bytes(s.begin(), s.end()); }

::testing::AssertionResult Shows(const std::string& text, const std::string& part) {
  // A plain substring search, so extra text around the fragment goes unnoticed. Callers that must
  // rule out such text put the line break into the fragment. A failure prints the whole report,
  // because the fragment alone would not tell what came out instead.
  if (text.find(part) != std::string::npos) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "missing \"" << part << "\" in:\n" << text;
}

// A Windows file time, counted in 100-nanosecond steps since 1601. It falls on a whole second, so
// the report's seconds-only form loses nothing.
constexpr uint64_t kSampleTime = 0x01C78970CEAAF000ull;  // 2007-04-28 08:40:00 UTC
constexpr uint32_t kAllOs = item::kOsMask;

// A full archive: settings with templates, an unknown record, one part with a remembered registry folder and
// a two-line text, a registry list, an uninstaller item and a file item with both optional blocks, the item
// list bzip2-compressed; 16 bytes (a signature) after the payload area.
struct RichArchive {
  // Kept as members because offset, stored length and checksum are known only once the writer has
  // packed the payload; the tests build their expected texts from them.
  writer::PayloadRef uninstaller, library;
  Bytes bytes;
  RichArchive() {
    ArchiveWriter w;
    w.SetStub(test::FakeStub());
    writer::Settings s;
    // Both flags together make the 0x0000C000 that the text report must print and name.
    s.windowFlags = settings::kSilentInstall | settings::kRestartPromptWhenSilent;
    s.frameFlags = settings::kThemedControls;
    s.wizardFont.faceName = "Tahoma";
    // A negative height shows that the report prints the field as a signed number.
    s.wizardFont.height = -13;
    s.wizardFont.weight = 700;
    // The index is the page number: 0 is reported as welcome and 3 as directory, the same
    // numbering that pageSequence uses. The gap between them shows that only filled slots are
    // listed.
    s.pageTemplates[0] = Bytes(8, 1);
    s.pageTemplates[3] = Bytes(8, 2);
    w.AddRecord(kTagSetupSettings, writer::BuildSetupSettings(s));
    // A tag the report has no name for. It must be listed as "unknown" with status ok and must not
    // stop the reading of the records behind it.
    w.AddRecord(0x1450, Bytes{1, 2, 3}, Method::Stored);
    w.AddRecord(kTagRunOptions, Bytes{1, 0, 0, 0}, Method::Stored);
    writer::Part p = test::SamplePart("Varnoxa");
    // Added with |= so the flags SamplePart sets stay; the expected value 0x0026 holds those as
    // well as this one.
    p.partFlags |= part::kSaveFolderToRegistry;
    p.wizardOptions = part::kSkipEndPage;
    // The part record keeps the root key as the small number 2, while the registry list below
    // stores the full handle 0x80000002. The report has to turn both into the same root,
    // HKEY_LOCAL_MACHINE or HKLM.
    p.folderRegRoot = 2;
    p.folderRegKey = "Software\\Example\\Varnoxa";
    p.folderRegValue = "InstallDir";
    (*p.stringGroups[7])[1] = "line one\nline two";
    w.AddRecord(kTagPartRecord, writer::BuildPartRecord(p));
    w.AddRecord(kTagRegistryList, writer::BuildRegistryList({{0x80000002u, "Software\\Example\\Varnoxa"}}),
                Method::Stored);
    // The payloads go in before the items are filled, since each item copies its offset, length
    // and size from the reference returned here.
    uninstaller = w.AddPayload(Bytes(544, 'U'));
    library = w.AddPayload(B("library contents"), Method::Bzip2);

    writer::Item u;
    u.inputStatus = item::kUninstallerItem;
    u.payloadOffset = uninstaller.offset;
    u.payloadLength = uninstaller.length;
    u.fileSize = uninstaller.size;
    // All the system bits and nothing else: 0x000FE000, which the report spells out as seven
    // names.
    u.itemFlags = kAllOs;
    u.strings[0] = "uninst.exe";
    u.strings[1] = "Varnoxa";
    u.strings[2] = "Uninstall Varnoxa";
    writer::Item f;
    f.iconIndex = 3;
    f.payloadOffset = library.offset;
    f.payloadLength = library.length;
    f.fileSize = library.size;
    f.fileChecksum = library.checksum;
    // The last term, 0x02000000, is no named flag: the report must show it as launchPhase 2. With
    // the three system bits (0x000E0000) and the three named flags (0x040A) the sum is 0x020E040A.
    f.itemFlags =
        item::kVersionCheck | item::kHasFileTimes | item::kSharedFile | kOsWin2000 | kOsWinXP | kOsVista | 0x02000000u;
    // The low 1 is a value, reported as the start-menu show command "minimized", and not a flag;
    // kMakeReadOnly adds 0x1000, which gives 0x00001001.
    f.itemFlags2 = item::kMakeReadOnly | 1;
    // With this folder value, 8, the target comes from a text: strings[9] below holds it, and the
    // report prints it behind "macro:".
    f.targetFolder = item::kFolderMacro;
    // Each half packs two 16-bit numbers, the high one first: 0x00010002 and 0x00030004 read as
    // 1.2.3.4.
    f.fileVersionMS = 0x00010002;
    f.fileVersionLS = 0x00030004;
    f.languageId = 0x0409;
    f.creationTime = f.accessTime = f.writeTime = kSampleTime;
    f.strings[0] = "data\\hello.dll";
    f.strings[8] = "/quiet";
    f.strings[9] = "#Windows#\\Fonts";
    w.AddRecord(kTagItemList, writer::BuildItemList({u, f}), Method::Bzip2);
    bytes = w.Finish();
    // Appended after Finish, so these 16 bytes belong to no record and are not counted in
    // volumeSize. The report must still call the payload area complete and mention them as bytes
    // after it.
    Bytes signature = B("SIGNATURE-BLOCK!");
    bytes.insert(bytes.end(), signature.begin(), signature.end());
  }
};

// ---- Text report ---------------------------------------------------------------------------------

TEST(InfoText, ShowsRecordsSettingsPartAndDecodedItems) {
  TempDir dir;
  RichArchive a;
  std::string path = dir.Write("setup.exe", a.bytes);
  InfoRun r = RunOn(path);
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.err, "");
  const std::string& o = r.out;
  EXPECT_TRUE(Shows(o, "Size: " + std::to_string(a.bytes.size()) + " bytes"));
  // The default stub has 4096 bytes and the marker 6, so the records start at 4102.
  EXPECT_TRUE(Shows(o, "Archive marker: offset 4096 (records from 4102)"));
  // Records in file order; the first starts right behind the marker.
  EXPECT_TRUE(Shows(o, "        4102  0x1435  SetupSettings       0x0001"));
  // A stored record has no unpacked size and no method, so both columns show a dash; 3 is the
  // length of its payload.
  EXPECT_TRUE(Shows(o, "0x1450  unknown             0x0000           3           -  -        ok"));
  EXPECT_TRUE(Shows(o, "0x1447  RunOptions          0x0000           4           -  -        ok"));
  EXPECT_TRUE(Shows(o, "0x143E  PartRecord"));
  EXPECT_TRUE(Shows(o, "0x1445  RegistryList        0x0000"));
  EXPECT_TRUE(Shows(o, "0x143A  ItemList            0x0001"));
  EXPECT_TRUE(Shows(o, "bzip2    ok"));
  EXPECT_TRUE(Shows(o, "0x7F7F  payload area"));
  // Shows cannot tell where a fragment stands, so the order of the record table is checked by
  // position: settings, then item list, then payload area.
  size_t settingsAt = o.find("SetupSettings"), itemsAt = o.find("ItemList"), endAt = o.find("payload area");
  EXPECT_LT(settingsAt, itemsAt);
  EXPECT_LT(itemsAt, endAt);
  // volumeSize counts the payloads as stored, after compression, not the sizes of the files they
  // unpack to.
  EXPECT_TRUE(Shows(o, "volumeSize " + std::to_string(a.uninstaller.length + a.library.length)));
  EXPECT_TRUE(Shows(o, "complete; 16 bytes after it"));

  EXPECT_TRUE(Shows(o, "windowFlags 0x0000C000: silentInstall restartPromptWhenSilent"));
  EXPECT_TRUE(Shows(o, "wizard 497 x 360"));
  EXPECT_TRUE(Shows(o, "font \"Tahoma\", height -13, weight 700"));
  EXPECT_TRUE(Shows(o, "frameFlags 0x00000002: themedControls"));
  EXPECT_TRUE(Shows(o, "page templates: welcome directory"));

  EXPECT_TRUE(Shows(o, "Part 0 (start part)"));
  EXPECT_TRUE(Shows(o, "partFlags 0x0026: folderEditable saveFolderToRegistry addRemoveEntry"));
  EXPECT_TRUE(Shows(o, "wizardOptions 0x00000040: skipEndPage"));
  EXPECT_TRUE(Shows(o, "displayName \"Varnoxa\""));
  EXPECT_TRUE(Shows(o,
                    "remembered folder (registry): HKEY_LOCAL_MACHINE (2), key \"Software\\Example\\Varnoxa\", "
                    "value \"InstallDir\""));
  EXPECT_TRUE(Shows(o, "folder \"C:\\Program Files\\Varnoxa\""));
  EXPECT_TRUE(Shows(o, "pages: welcome agreement directory confirmation progress completion"));
  EXPECT_TRUE(Shows(o, "string group 7 (33 texts)"));
  // The line break inside the text must come out as a backslash and an n, so that each text keeps
  // to one line of the report.
  EXPECT_TRUE(Shows(o, "7.1  \"line one\\nline two\""));
  EXPECT_TRUE(Shows(o, "string group 9 (0 texts)"));
  EXPECT_TRUE(Shows(o, "0x123A options 2 0 0"));
  // The list holds an options record before the keys, which is why the JSON test finds the keys at
  // index 1 of its records.
  EXPECT_TRUE(Shows(o, "0x1237 keys (1)\n      HKLM\\Software\\Example\\Varnoxa\n"));

  EXPECT_TRUE(Shows(o, "items (2)"));
  EXPECT_TRUE(Shows(o, "[0] \"uninst.exe\""));
  EXPECT_TRUE(Shows(o, "status bits 0x0002: uninstallerItem"));
  // The line break at the end of the fragment proves that nothing follows the system names: this
  // item has no launch phase to show.
  EXPECT_TRUE(Shows(o, "itemFlags 0x000FE000: os win95,win98,winme,nt4,win2000,winxp,vista\n"));
  EXPECT_TRUE(Shows(o, "start-menu name \"Uninstall Varnoxa\""));
  EXPECT_TRUE(Shows(o, "[1] \"data\\hello.dll\""));
  // The string part is 15 bytes for the name with its closing zero, 7 for the empty strings 1 to 7
  // at one byte each, 7 for "/quiet" and 16 for the folder macro. With 38 + 20 + 24 that makes
  // 127.
  EXPECT_TRUE(Shows(o, "recordSize 127, icon index 3"));  // 38 + 20 + 24 + strings 15 + 7 + 7 + 16
  EXPECT_TRUE(Shows(o,
                    "itemFlags 0x020E040A: versionCheck hasFileTimes sharedFile os win2000,winxp,vista "
                    "launchPhase 2\n"));
  EXPECT_TRUE(Shows(o, "itemFlags2 0x00001001: startMenuShowCmd minimized makeReadOnly\n"));
  EXPECT_TRUE(Shows(o, "target folder macro:#Windows#\\Fonts (8)"));
  // Ten characters and the closing zero fit. The value comes from the payload reference, so it
  // follows the content given in RichArchive.
  char checksum[16];
  std::snprintf(checksum, sizeof checksum, "0x%08X", a.library.checksum);
  EXPECT_TRUE(Shows(o, "payload offset " + std::to_string(a.library.offset) + ", stored " +
                           std::to_string(a.library.length) + " bytes; file size 16, checksum " + checksum));
  EXPECT_TRUE(Shows(o, "version 1.2.3.4, language 0x0409"));
  EXPECT_TRUE(Shows(o,
                    "created 2007-04-28T08:40:00Z, accessed 2007-04-28T08:40:00Z, written "
                    "2007-04-28T08:40:00Z"));
  EXPECT_TRUE(Shows(o, "launch arguments \"/quiet\""));
}

// Two parts after a preview record that starts the second; the second takes the first one's folder.
TEST(InfoText, ShowsPreviewScreenVariantsAndEveryPart) {
  TempDir dir;
  ArchiveWriter w;
  w.SetStub(test::FakeStub());
  w.AddRecord(kTagSetupSettings, writer::BuildSetupSettings({}));
  // 0xFFFF stands for the whole page sequence instead of a single page. The 1 names the second
  // part as start part, so the "(start part)" mark has to move away from part 0.
  w.AddRawRecord(kTagPreviewRecord, 0, writer::BuildPreviewRecord(0xFFFF, 1));
  w.AddRecord(kTagScreenVariantTable, writer::BuildScreenVariantTable({{800, 600}, {1024, 768}}));
  w.AddRecord(kTagBackgroundImage, Bytes(10, 1));
  w.AddRecord(kTagBackgroundImage, Bytes(10, 2));
  // Written raw to get a record with no payload at all; the report must list it as passed over and
  // go on.
  w.AddRawRecord(kTagBitmapSet, 0, Bytes{});
  w.AddRecord(kTagPartRecord, writer::BuildPartRecord(test::SamplePart("First")));
  w.AddRecord(kTagItemList, writer::BuildItemList({}));
  writer::Part second = test::SamplePart("Second");
  // Resolved from the part before it: the report must show this text as defaultFolder, but
  // C:\Program Files\First as the folder.
  second.defaultFolder = "#parent#";
  second.folderIniFile = "example.ini";
  second.folderIniSection = "Paths";
  second.folderIniKey = "Folder";
  second.pageSequence = {3, 5};
  w.AddRecord(kTagPartRecord, writer::BuildPartRecord(second));
  // The second part gets no item list, unlike the first, which has an empty one. The report must
  // tell the two apart: "items (0)" against "no item list".
  InfoRun r = RunOn(dir.Write("setup.exe", w.Finish()));
  EXPECT_EQ(r.code, 0) << r.err;
  const std::string& o = r.out;
  EXPECT_TRUE(Shows(o, "0x143B  PreviewRecord"));
  EXPECT_TRUE(Shows(o, "0x1436  BitmapSet           0x0000           0           -  -        empty, passed over"));
  EXPECT_TRUE(Shows(o, "Preview record: previewPage 0xFFFF (the page sequence), startPart 1"));
  EXPECT_TRUE(Shows(o, "Screen variant table 0: 800x600, 1024x768"));
  // The line breaks on both sides prove that part 0 carries no "(start part)" mark; a bare "Part
  // 0" would match either way.
  EXPECT_TRUE(Shows(o, "\nPart 0\n"));
  EXPECT_TRUE(Shows(o, "\nPart 1 (start part)\n"));
  EXPECT_TRUE(Shows(o, "remembered folder: none"));
  EXPECT_TRUE(Shows(o, "remembered folder (INI): file \"example.ini\", section \"Paths\", key \"Folder\""));
  EXPECT_TRUE(Shows(o, "defaultFolder \"#parent#\"\n  folder \"C:\\Program Files\\First\""));
  EXPECT_TRUE(Shows(o, "pages: directory progress"));
  EXPECT_TRUE(Shows(o, "items (0)"));
  EXPECT_TRUE(Shows(o, "items: no item list"));
  EXPECT_TRUE(Shows(o, "registry list: none"));
}

// ---- JSON report ---------------------------------------------------------------------------------

// Runs a Python check over a JSON document; the check's assertion message comes back on failure.
std::string CheckJson(const TempDir& dir, const std::string& document, const std::string& checks) {
  // Everything goes through files in dir, so neither the document nor the checks need quoting for
  // the shell. json.load also refuses text behind the first value, which makes sure that the
  // report is a single JSON document.
  std::string doc = dir.Write("report.json", B(document));
  std::string script = dir.Write("check.py", B("import json, sys\nd = json.load(open(sys.argv[1]))\n" + checks));
  std::string log = dir.path + "/check.log";
  int status = std::system(("python3 " + script + " " + doc + " >" + log + " 2>&1").c_str());
  // A failed assert, a parse error and a missing python3 all give a status other than 0. The log
  // then holds the traceback, which the caller's EXPECT_EQ against "" prints.
  if (status == 0) return "";
  std::ifstream in(log);
  std::stringstream text;
  text << in.rdbuf();
  return "python check failed: " + text.str();
}

TEST(InfoJson, IsOneWellFormedObjectWithTheSameContent) {
  TempDir dir;
  RichArchive a;
  InfoRun r = RunOn(dir.Write("setup.exe", a.bytes), true);
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.err, "");
  // Raw string literals leave the backslashes to Python: '\\' in a check means one backslash in
  // the decoded text. Sizes and the checksum are spliced in from the archive, as they depend on
  // how the writer packs it.
  std::string checks = R"(
assert d['ok'] is True and d['error'] is None
assert d['size'] == )" +
                       std::to_string(a.bytes.size()) + R"(
assert d['markerOffset'] == 4096
names = [x['name'] for x in d['records']]
assert names == ['SetupSettings', 'unknown', 'RunOptions', 'PartRecord', 'RegistryList', 'ItemList', 'payload area'], names
items = d['records'][5]
assert items['compressed'] and items['method'] == 'bzip2' and items['status'] == 'read', items
assert d['records'][0]['offset'] == 4102 and d['records'][0]['method'] == 'zlib'
pa = d['payloadArea']
assert pa['complete'] is True and pa['bytesAfter'] == 16 and pa['volumeSize'] == )" +
                       std::to_string(a.uninstaller.length + a.library.length) + R"(
s = d['settings']
assert s['silentInstall'] and s['restartPromptWhenSilent'] and s['themedControls']
assert s['font'] == {'face': 'Tahoma', 'height': -13, 'weight': 700}
assert s['pageTemplates'] == ['welcome', 'directory']
assert d['preview'] is None and d['screenVariantTables'] == []
p = d['parts'][0]
assert p['partFlags']['names'] == ['folderEditable', 'saveFolderToRegistry', 'addRemoveEntry']
assert p['rememberedFolder']['registry']['key'] == 'Software\\Example\\Varnoxa'
assert p['rememberedFolder']['ini'] is None
assert p['folder'] == 'C:\\Program Files\\Varnoxa'
g7 = [g for g in p['stringGroups'] if g['group'] == 7][0]
assert g7['texts'][1] == 'line one\nline two'
keys = p['registryList']['records'][1]['keys']
assert keys == [{'root': '0x80000002', 'rootName': 'HKLM', 'key': 'Software\\Example\\Varnoxa'}], keys
u, f = p['items']
assert u['status']['names'] == ['uninstallerItem'] and u['version'] is None and u['fileTimes'] is None
assert f['itemFlags']['names'] == ['versionCheck', 'hasFileTimes', 'sharedFile']
assert f['itemFlags']['os'] == ['win2000', 'winxp', 'vista'] and f['itemFlags']['launchPhase'] == 2
assert f['itemFlags2']['names'] == ['makeReadOnly'] and f['itemFlags2']['startMenuShowCmd'] == 'minimized'
assert f['targetFolder'] == {'value': 8, 'name': 'macro:#Windows#\\Fonts'}
assert f['version']['version'] == '1.2.3.4' and f['version']['languageId'] == '0x0409'
assert f['fileTimes']['lastWrite'] == '2007-04-28T08:40:00Z'
assert f['strings'] == {'launchArguments': '/quiet'}
assert f['checksum'] == '0x%08X' % )" +
                       std::to_string(a.library.checksum) + "\n";
  EXPECT_EQ(CheckJson(dir, r.out, checks), "");
}

// Archive texts are ANSI (code page 1252): quotes, backslashes, control characters and high bytes must all
// come out as valid, escaped JSON text.
TEST(InfoJson, EscapesTextsAndConvertsTheCodePage) {
  TempDir dir;
  ArchiveWriter w = test::SampleArchive();
  // SampleArchive already has a part, so this one is the second and the check reads d['parts'][1].
  // Byte 0xE9 has the same number in code page 1252 and in Unicode, so the name alone would not
  // prove a real conversion.
  writer::Part p = test::SamplePart("Caf\xE9");
  // Bytes 0x80, 0x93 and 0x94 do prove it: code page 1252 maps them to U+20AC, U+201C and U+201D,
  // whereas taking them over unchanged would give control characters.
  p.stringGroups[0] = std::vector<std::string>{"say \"hi\"\\ \t\x01 \x80 \x93q\x94"};
  w.AddRecord(kTagPartRecord, writer::BuildPartRecord(p));
  InfoRun r = RunOn(dir.Write("setup.exe", w.Finish()), true);
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(CheckJson(dir, r.out, R"(
p = d['parts'][1]
assert p['displayName'] == 'Caf\u00e9', p['displayName']
t = p['stringGroups'][0]['texts'][0]
assert t == 'say "hi"\\ \t\x01 \u20ac \u201cq\u201d', repr(t)
)"),
            "");
  // The text form shows the same characters, with the control characters escaped.
  InfoRun text = RunOn(dir.path + "/setup.exe");
  // The report is UTF-8, so the one byte 0x80 of the archive appears here as the three bytes E2 82
  // AC.
  EXPECT_TRUE(Shows(text.out, "0.0  \"say \\\"hi\\\"\\ \\t\\x01 \xE2\x82\xAC \xE2\x80\x9Cq\xE2\x80\x9D\""));
}

// ---- Faults --------------------------------------------------------------------------------------

struct FaultCase {
  // Also becomes the name of the generated test, so it must be unique in the table and hold
  // letters and digits only.
  const char* name;
  std::function<Bytes()> make;     // null: no file at all
  std::vector<std::string> error;  // fragments of the one stderr line
  std::string shown;               // fragment of what is still shown before the fault, or empty
};

// GoogleTest finds this by argument lookup and prints the case by its name; otherwise it would
// dump the raw bytes of the struct.
void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.name; }

// keep must not exceed the size, or resize would lengthen the file with zeros instead of cutting
// it.
Bytes Cut(Bytes b, size_t keep) {
  b.resize(keep);
  return b;
}

// The offset of the first record of the given tag in a finished archive whose marker is at 4096.
size_t RecordOffset(const Bytes& b, uint16_t tag) {
  // Walks from record to record: the tag is in the first two bytes of a header, the payload length
  // at its offset 4. The tag has to be present, since nothing else ends the walk.
  size_t pos = 4096 + kMarkerSize;
  while (le16(&b[pos]) != tag) pos += kRecordHeaderSize + le32(&b[pos + 4]);
  return pos;
}

// The sample archive with an ItemList record whose compressed stream is replaced by the given bytes.
Bytes WithItemListStream(uint8_t method, const std::function<void(Bytes&)>& spoil, uint32_t declared = 0) {
  ArchiveWriter w = test::SampleArchive();
  Bytes list = writer::BuildItemList({});
  // The stream starts out valid and spoil changes it in place, so a case breaks one thing only. A
  // spoil that does nothing leaves a good stream for the cases that lie about the size.
  Bytes stream = writer::Compress(method == kMethodZlib ? Method::Zlib : Method::Bzip2, list.data(), list.size());
  spoil(stream);
  // declared 0 means the true size of the list.
  uint32_t size = declared ? declared : static_cast<uint32_t>(list.size());
  // The header of a compressed record, put together by hand: the unpacked size in four bytes, low
  // byte first, then the method. AddRawRecord takes it as it is, which lets the size and the
  // stream disagree.
  Bytes payload = {static_cast<uint8_t>(size), static_cast<uint8_t>(size >> 8), static_cast<uint8_t>(size >> 16),
                   static_cast<uint8_t>(size >> 24), method};
  payload.insert(payload.end(), stream.begin(), stream.end());
  w.AddRawRecord(kTagItemList, kRecordCompressed, payload);
  return w.Finish();
}

// The sample archive with a payload area of a few hundred bytes, less the last cut of them.
Bytes WithPayloadCut(size_t cut, bool preview = false) {
  ArchiveWriter w = test::SampleArchive();
  if (preview) w.AddRawRecord(kTagPreviewRecord, 0, writer::BuildPreviewRecord(3, 0));
  Bytes content(5000);
  for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<uint8_t>(i * i % 251);
  // If the packed payload were no longer than the cut, the cut would reach into the records before
  // it and the case would test another fault.
  EXPECT_GT(w.AddPayload(content).length, cut);
  Bytes b = w.Finish();
  return Cut(b, b.size() - cut);
}

// Every fragment in the third field must occur in the error line, and the fourth is looked for in
// the text report only. The stub of NoMarker is longer than the 200,000 bytes that are searched,
// so the message about that limit is the right one.
const FaultCase kFaults[] = {
    {"MissingFile", nullptr, {"cannot open the file: no such file"}, "File: "},
    {"NoMarker",
     [] { return test::FakeStub(300000); },
     {"not a setup file: no archive marker in the first 200,000 bytes"},
     "Size: 300000 bytes"},
    {"EndsInsideARecord",
     [] {
       Bytes b = test::SampleArchive().Finish();
       // 20 bytes are the 8 of the header and 12 of the payload, the 12 that the message must
       // name.
       return Cut(b, RecordOffset(b, kTagPartRecord) + 20);
     },
     {"the record stream is cut off at offset ", ": record 0x143E (PartRecord) at offset ",
      "behind its header, the file has 12"},
     "SetupSettings"},
    {"EndsInsideARecordHeader",
     [] {
       Bytes b = test::SampleArchive().Finish();
       return Cut(b, RecordOffset(b, kTagItemList) + 3);
     },
     {"the file ends inside a record header (3 of 8 bytes)"},
     "PartRecord"},
    {"EndsBeforeThePayloadAreaRecord",
     [] {
       Bytes b = test::SampleArchive().Finish();
       // Cuts exactly between two records: nothing is torn, and only the missing end record shows
       // that the file is too short.
       return Cut(b, RecordOffset(b, kTagPayloadArea));
     },
     {"the file ends before the record of tag 0x7F7F that ends the stream"},
     "ItemList"},
    {"BrokenZlibStream",
     [] { return WithItemListStream(kMethodZlib, [](Bytes& s) { s[0] ^= 0xFF; }); },
     {"record 0x143A (ItemList) at offset ", "does not decompress (ReadRecord result 31, decompressDetail 0x31FD)"},
     "zlib     FAILED: result 31, decompressDetail 0x31FD"},
    {"TruncatedBzip2Stream",
     [] { return WithItemListStream(kMethodBzip2, [](Bytes& s) { s.resize(36); }); },
     {"record 0x143A (ItemList)", "does not decompress (ReadRecord result 31, decompressDetail 0x41F9)"},
     "bzip2    FAILED"},
    {"ZlibRecordDeclaresMoreThanItsStreamCanHold",
     [] {
       // The stream is intact and only the size lies. Deflate cannot expand beyond about 1032 to
       // 1, so 15 bytes hold at most 15 * 1032 = 15480, far below the 1073741824 declared.
       return WithItemListStream(
           kMethodZlib, [](Bytes&) {}, 0x40000000u);
     },
     {"record 0x143A (ItemList)",
      "declares 1073741824 unpacked bytes, more than its zlib stream of 15 bytes can hold "
      "(15480 at most)"},
     "zlib     FAILED"},
    {"Bzip2RecordDeclaresMoreThanItsStreamCanHold",
     [] {
       return WithItemListStream(
           kMethodBzip2, [](Bytes&) {}, 0x40000000u);
     },
     {"record 0x143A (ItemList)", "declares 1073741824 unpacked bytes, more than its bzip2 stream of "},
     "bzip2    FAILED"},
    {"UnknownMethod",
     [] {
       ArchiveWriter w = test::SampleArchive();
       // Declares 4 unpacked bytes and method 7, followed by three bytes of stream.
       w.AddRawRecord(kTagTitleStyle, kRecordCompressed, Bytes{4, 0, 0, 0, 7, 1, 2, 3});
       return w.Finish();
     },
     {"record 0x143D (TitleStyle)", "unknown compression method 7"},
     "unknown  FAILED"},
    {"ItemRecordRunsPastTheList",
     [] {
       ArchiveWriter w;
       w.SetStub(test::FakeStub());
       w.AddRecord(kTagPartRecord, writer::BuildPartRecord(test::SamplePart()));
       writer::Item it;
       it.strings[0] = "a.txt";
       Bytes list = writer::BuildItemList({it});
       // Offset 4 is the item's recordSize, right behind the four bytes of itemCount. The list has
       // 56 bytes, 52 of them the item; writing 56 makes the item end at 60.
       put16(&list[4], static_cast<uint16_t>(list.size()));  // 4 bytes more than follow itemCount
       w.AddRecord(kTagItemList, list);
       return w.Finish();
     },
     {"(ItemList) at offset ",
      "(the item list of part 0) is invalid: item 0 at list offset 4: its recordSize 56 "
      "runs past the end of the list (56 bytes)"},
     "PartRecord"},
    {"PartTextOutsideTheRecord",
     [] {
       ArchiveWriter w;
       w.SetStub(test::FakeStub());
       Bytes part = writer::BuildPartRecord(test::SamplePart());
       // The field holds the offset of the text within the record. The record's own size is the
       // first offset outside it, the smallest value that must be refused.
       put32(&part[part::kDisplayName], static_cast<uint32_t>(part.size()));
       w.AddRecord(kTagPartRecord, part);
       return w.Finish();
     },
     {"(PartRecord) at offset 4102 (part 0) is invalid: the text of displayName"},
     "PartRecord"},
    {"ItemListBeforeAnyPart",
     [] {
       ArchiveWriter w;
       w.SetStub(test::FakeStub());
       // Both records are valid; only their order is at fault, because an item list belongs to the
       // part before it.
       w.AddRecord(kTagItemList, writer::BuildItemList({}));
       w.AddRecord(kTagPartRecord, writer::BuildPartRecord(test::SamplePart()));
       return w.Finish();
     },
     {"record 0x143A (ItemList) at offset 4102 comes before the first part record"},
     ""},
    {"NoPart",
     [] {
       ArchiveWriter w;
       w.SetStub(test::FakeStub());
       // The stream reads well to its end, so this fault can be told only afterwards, and the
       // report already lists the payload area.
       w.AddRecord(kTagSetupSettings, writer::BuildSetupSettings({}));
       return w.Finish();
     },
     {"the archive has no part record"},
     "payload area"},
    {"IncompletePayloadArea",
     [] { return WithPayloadCut(100); },
     {"the payload area is incomplete: its volumeSize is "},
     "INCOMPLETE"},
};

class InfoFault : public ::testing::TestWithParam<FaultCase> {};

TEST_P(InfoFault, NamesTheFaultOnOneLineAndExitsOne) {
  TempDir dir;
  const FaultCase& c = GetParam();
  std::string path = dir.path + "/setup.exe";
  if (c.make) dir.Write("setup.exe", c.make());
  InfoRun r = RunOn(path);
  EXPECT_EQ(r.code, 1);
  std::string prefix = "kestrin info: " + path + ": ";
  // ASSERT, not EXPECT: the substr further down needs the prefix to be there. It also rules out an
  // empty err, for which the next check would pass, as npos equals size() - 1 when the size is 0.
  ASSERT_EQ(r.err.rfind(prefix, 0), 0u) << r.err;
  EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
  for (const std::string& fragment : c.error) EXPECT_TRUE(Shows(r.err, fragment));
  if (!c.shown.empty()) {
    EXPECT_TRUE(Shows(r.out, c.shown));
  }
  // The JSON form names the same fault and still parses.
  InfoRun j = RunOn(path, true);
  EXPECT_EQ(j.code, 1);
  EXPECT_EQ(j.err, r.err);
  // The JSON error is the same message without the prefix and the final line break. It goes
  // through a file beside report.json, which the script finds from its own argument, so quotes in
  // the message do no harm.
  dir.Write("expected.txt", B(r.err.substr(prefix.size(), r.err.size() - prefix.size() - 1)));
  EXPECT_EQ(CheckJson(dir, j.out,
                      "import os\n"
                      "expected = open(os.path.join(os.path.dirname(sys.argv[1]), 'expected.txt')).read()\n"
                      "assert d['ok'] is False and d['error'] == expected, d['error']\n"),
            "");
}

INSTANTIATE_TEST_SUITE_P(Cases, InfoFault, ::testing::ValuesIn(kFaults),
                         [](const ::testing::TestParamInfo<FaultCase>& i) { return std::string(i.param.name); });

// A pipe given as the setup file is refused at once: opening and reading it would wait for ever.
TEST(InfoBounds, APipeIsRefusedNotWaitedOn) {
  TempDir dir;
  std::string pipe = dir.path + "/setup.exe";
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  for (bool json : {false, true}) {
    // No process opens the pipe for writing, so a reader that tried to open it would make this
    // test hang, not fail.
    InfoRun r = RunOn(pipe, json);
    EXPECT_EQ(r.code, 1);
    EXPECT_TRUE(Shows(r.err, "cannot open the file: it is not a regular file")) << json;
  }
}

// A registry list of zeros reads as one empty record per 8 bytes: the report shows a bounded number of them
// and says the rest is left out, so the output stays small whatever the list holds.
TEST(InfoBounds, AHugeRegistryListIsShownInPart) {
  TempDir dir;
  ArchiveWriter w = test::SampleArchive();
  // 400000 zero bytes are 50,000 empty records. Shown in full, even at four characters each they
  // would reach the limit of 200,000 checked below.
  w.AddRecord(kTagRegistryList, Bytes(400000, 0), Method::Zlib);
  std::string path = dir.Write("setup.exe", w.Finish());
  for (bool json : {false, true}) {
    InfoRun r = RunOn(path, json);
    EXPECT_LT(r.out.size(), 200000u) << json;
    EXPECT_TRUE(Shows(r.out, "more than 1000 records; the rest are left out")) << json;
  }
}

// An incomplete file is a fault, but everything the reader loaded is still shown.
TEST(InfoIncomplete, StillShowsThePartsAndItems) {
  TempDir dir;
  RichArchive a;
  // Takes off the 16 bytes of signature and then 10 of the payload area, hence the "- 10" in the
  // expected count.
  InfoRun r = RunOn(dir.Write("setup.exe", Cut(a.bytes, a.bytes.size() - 16 - 10)));
  EXPECT_EQ(r.code, 1);
  EXPECT_TRUE(Shows(
      r.out, "INCOMPLETE: the file holds " + std::to_string(a.uninstaller.length + a.library.length - 10) + " of its"));
  EXPECT_TRUE(Shows(r.out, "Part 0 (start part)"));
  EXPECT_TRUE(Shows(r.out, "[1] \"data\\hello.dll\""));
  EXPECT_TRUE(Shows(r.err, "the payload area is incomplete"));
}

// The reader counts a preview archive as complete whatever its payload area holds.
TEST(InfoIncomplete, PreviewArchiveWithoutItsPayloadIsAccepted) {
  TempDir dir;
  // The same cut without the preview record is the IncompletePayloadArea case, which exits with 1;
  // the record alone turns it into a success.
  InfoRun r = RunOn(dir.Write("setup.exe", WithPayloadCut(100, true)));
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_TRUE(Shows(r.out, "previewPage directory, startPart 0"));
  EXPECT_TRUE(Shows(r.out, "a preview archive needs no payload"));
}

}  // namespace
}  // namespace kestrin
