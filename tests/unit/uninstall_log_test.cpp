// The uninstall log: the bytes the finishing step appends to the uninstaller file, and the reader the
// uninstaller uses on them (record walk, path and key rules, refusal of cut or damaged logs).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "archive/archive.h"
#include "archive/bytes.h"
#include "archive/items.h"
#include "archive/records.h"
#include "archive/state.h"
#include "integration/uninstall_log.h"
#include "platform/host/host.h"
#include "tests/unit/fixtures.h"
#include "tests/unit/uninstall_fixtures.h"
#include "uninstaller/log_reader.h"

namespace kestrin {
namespace {

namespace fs = std::filesystem;
using test::Bytes;
using test::Concat;
using test::FileEntrySpec;
using test::TempDir;

// The path has no root in front: RegistryList pairs it with 0x80000002, while the lookups in the
// host's registry prepend "HKLM\\".
const char kAddRemoveKey[] = "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Sample";

// A file that can't be opened gives an empty result, just as an empty file does, so tests that
// care about the difference ask fs::exists. Binary mode keeps the bytes unchanged on hosts that
// translate line ends.
Bytes ReadAll(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(f), {});
}

// An item whose run already happened: status is what the install run left.
struct LoggedItem {
  // The tables below fill this by position: name, item flags, second flags, target folder, status.
  // The shortcut names and osMask are not parameters and are assigned after construction.
  LoggedItem(std::string n, uint32_t f, uint32_t f2, uint32_t target, uint16_t s, std::string folder9 = "",
             uint16_t in = 0)
      : name(std::move(n)), flags(f), flags2(f2), folder(target), status(s), string9(std::move(folder9)), input(in) {}
  std::string name;
  uint32_t flags, flags2, folder;
  // ToItem does not pack this into the archive. Select writes it into the loaded record, since a
  // status exists only once an install run has reached the item.
  uint16_t status;
  std::string string9;  // the folder of targetFolder 8
  uint16_t input;
  std::string startMenuName, desktopName;
  // The default covers all the systems in the mask, so an item takes part whatever osClass is. A
  // test narrows it to make an item of another system.
  uint32_t osMask = item::kOsMask;
};

// Turns the description into what the archive writer packs. The system bits and the flags share
// one field, so they are combined here. The status is left out on purpose; Select supplies it
// after loading.
writer::Item ToItem(const LoggedItem& l) {
  writer::Item it;
  it.inputStatus = l.input;
  it.itemFlags = l.osMask | l.flags;
  it.itemFlags2 = l.flags2;
  it.targetFolder = l.folder;
  it.strings[0] = l.name;
  it.strings[2] = l.startMenuName;
  it.strings[5] = l.desktopName;
  it.strings[9] = l.string9;
  return it;
}

// Stands for the program image at the front of the uninstaller file. Expected files start with
// these 512 bytes, which shows that writing a log leaves them untouched.
const Bytes kImage = test::FakeStub(512);

// Builds a real archive, loads it and plays the part of a finished install run, so that
// WriteUninstallLog can be called directly. Load must come first: it fills parts_, the uninstaller
// file and the global state, and it selects part 0. Select can then switch the part or its install
// folder. Expected results are whole files, compared byte for byte through Written.
class LogWriter : public ::testing::Test {
 protected:
  struct PartSpec {
    // Not explicit and with defaults, so that a test can write a part as nested braces holding
    // just its items.
    PartSpec(std::vector<LoggedItem> i, Bytes list = {}, uint16_t f = 0)
        : items(std::move(i)), registryList(std::move(list)), flags(f) {}
    std::vector<LoggedItem> items;
    Bytes registryList;  // the RegistryList record's content; none when empty
    uint16_t flags;
  };

  // Tests that load in a loop also free the archive at the end of each round, so after their last
  // round FreeArchive runs a second time with nothing loaded.
  void TearDown() override { FreeArchive(); }

  // Loads the parts and writes the uninstaller file at C:\App\uninst.exe (the image and the item's payload).
  void Load(const std::vector<PartSpec>& parts) {
    // Record order matters for the grouping: the settings come first, then for each part its part
    // record, its item list and its optional registry list.
    writer::ArchiveWriter w;
    w.SetStub(test::FakeStub());
    w.AddRecord(kTagSetupSettings, writer::BuildSetupSettings(writer::Settings{}));
    int n = 0;
    for (const PartSpec& p : parts) {
      // The first part is named "Sample" and a later one "Second", so two parts in one archive can
      // be told apart.
      writer::Part record = test::SamplePart(n++ == 0 ? "Sample" : "Second");
      record.partFlags |= p.flags;
      w.AddRecord(kTagPartRecord, writer::BuildPartRecord(record));
      std::vector<writer::Item> items;
      for (const LoggedItem& l : p.items) items.push_back(ToItem(l));
      w.AddRecord(kTagItemList, writer::BuildItemList(items));
      // An empty list writes no record at all, which is different from a record without content.
      // This is how a test gets a part without registry keys.
      if (!p.registryList.empty()) w.AddRecord(kTagRegistryList, p.registryList);
    }
    // Has to be set before the Select call at the end, which reads the statuses from here.
    parts_ = parts;
    fs::create_directories(dir.path + "/c/App");
    // A failed ASSERT returns from Load alone, not from the test. Callers therefore wrap Load in
    // ASSERT_NO_FATAL_FAILURE; without it they would go on with no archive loaded.
    ASSERT_TRUE(test::LoadFrom(dir.Write("setup.exe", w.Finish()), dir.path + "/c"));
    // The payload ends with an open log end, and that is where the log goes: the expected files
    // have the new records in its place. Writing the file anew on each Load also removes the log
    // of an earlier round.
    uninstaller = dir.Write("c/App/uninst.exe", Concat({kImage, test::UninstallerPayload()}));
    // No install run happens here, so the state it would leave behind is set by hand. The folder
    // ends with a backslash, and the path names the same file as the host path in uninstaller.
    CopyText(state.uninstallerPath, "C:\\App\\uninst.exe", kPathCapacity);
    CopyText(state.uninstallerFolder, "C:\\App\\", kPathCapacity);
    // Fixes the running system, so an item whose osMask holds just kOsWin95 belongs to another
    // one.
    state.osClass = kOsWinXP;
    Select(0, "C:\\App\\");
  }

  // Makes part the current one with its install folder, and gives its items their statuses.
  void Select(int part, const char* folder) {
    SelectPart(part);
    CopyText(state.currentFolder, folder, kPathCapacity);
    // The loaded records and parts_ are walked in step. This works because Load added the items in
    // the same order, one record for each LoggedItem.
    uint8_t* record = state.currentItems;
    for (const LoggedItem& l : parts_[static_cast<size_t>(part)].items) {
      put16(record + item::kItemStatus, l.status);
      // ToItem already put the bit in the archive. Setting it on the loaded record too makes the
      // tests independent of whether loading keeps it; the other flag bits stay as they are.
      if (l.flags & item::kNotLogged) put32(record + item::kItemFlags, item::itemFlags(record) | item::kNotLogged);
      record = NextItem(record);
    }
  }

  // Reads the file from disk on each call, so it can be compared again after a second log has been
  // written.
  Bytes Written() const { return ReadAll(uninstaller); }

  TempDir dir;
  std::string uninstaller;
  std::vector<PartSpec> parts_;
};

// Used twice: as the registry content packed into the archive and as the bytes expected in the
// log, which are copied unchanged. The roots are HKEY_LOCAL_MACHINE (0x80000002) and
// HKEY_CURRENT_USER (0x80000001).
Bytes RegistryList() {
  return writer::BuildRegistryList({{0x80000002u, kAddRemoveKey}, {0x80000001u, "Software\\Example\\Sample"}});
}

// One part with an item of every kind that matters, installed to a folder spelled in other letters than
// the uninstaller's folder.
TEST_F(LogWriter, EntriesFollowTheItemsAndTheirOutcomes) {
  // entry is read only when listed is true; cases that expect no entry leave it empty.
  struct Case {
    LoggedItem item;
    bool listed;
    FileEntrySpec entry;
  };
  // A name is split at its last backslash: "sub\\deep\\a.txt" becomes the folder ".\\sub\\deep"
  // and the file "a.txt". Statuses 23, 25, 500 and 501 give an entry; 0, 27 and 502 do not, except
  // that the folder item is listed with status 0. The shared flag leads to a mark in System32 but
  // not in the install folder. "C:\\Apple" starts with the letters of "C:\\App" yet is another
  // folder, so it stays absolute, and the drive root is stored as "C:".
  const std::vector<Case> cases = {
      {{"readme.txt", 0, 0, 0, 25}, true, {".", "readme.txt", 0}},
      {{"sub\\deep\\a.txt", 0, 0, 0, 23}, true, {".\\sub\\deep", "a.txt", 0}},
      {{"shared.dll", item::kSharedFile, 0, 2, 25}, true, {"C:\\Windows\\System32", "shared.dll", kMarkShared}},
      {{"local.dll", item::kSharedFile, 0, 0, 25}, true, {".", "local.dll", 0}},
      {{"font.ttf", 0, 0, 3, 25}, true, {"C:\\Windows\\Fonts", "font.ttf", kMarkFont}},
      {{"srv.dll", item::kSelfRegister | item::kCheckExisting, 0, 0, 500},
       true,
       {".", "srv.dll", kMarkServer | kMarkCheckExisting}},
      // A type library is marked so that the uninstaller takes its registration away.
      {{"lib.tlb", item::kSelfRegister, item::kRegisterTypeLib, 0, 501},
       true,
       {".", "lib.tlb", ulog::kMarkTypeLibrary}},
      {{"data.reg", item::kSelfRegister, item::kRegisterByRegedit, 0, 501}, true, {".", "data.reg", 0}},
      {{"logs\\", item::kFolderItem, 0, 0, 0}, true, {".\\logs", "", 0}},
      {{"failed.txt", 0, 0, 0, 27}, false, {}},
      {{"never.txt", 0, 0, 0, 0}, false, {}},
      {{"deferred.txt", 0, 0, 0, 502}, false, {}},
      {{"present.ttf", item::kNotLogged, 0, 3, 25}, false, {}},
      {{"uninst.exe", 0, 0, 0, 0, "", item::kUninstallerItem}, false, {}},
      {{"win.ini", 0, 0, 1, 23}, true, {"C:\\Windows", "win.ini", 0}},
      {{"root.txt", 0, 0, 8, 25, "C:\\"}, true, {"C:", "root.txt", 0}},
      {{"x.txt", 0, 0, 8, 25, "C:\\Apple"}, true, {"C:\\Apple", "x.txt", 0}},
      {{"Docs\\guide.txt", 0, 0, 9, 25}, true, {"C:\\Users\\user\\Documents\\Docs", "guide.txt", 0}},
  };
  PartSpec part({});
  // Keeps the order of the table, so the comparison also checks that entries follow item order and
  // that an unlisted item leaves no gap.
  std::vector<FileEntrySpec> expected;
  for (const Case& c : cases) {
    part.items.push_back(c.item);
    if (c.listed) expected.push_back(c.entry);
  }
  part.registryList = RegistryList();
  ASSERT_NO_FATAL_FAILURE(Load({part}));
  // Only the case of its letters differs from the uninstaller's folder: still relative.
  Select(0, "c:\\aPP");
  WriteUninstallLog();
  // Comparing the whole file covers more than the entries: the image and texts are unchanged, the
  // open end is gone, the registry list follows the files, and nothing stands behind the completed
  // end.
  EXPECT_EQ(Written(),
            Concat({kImage, test::TextsRecord(), test::FilesRecord(expected), RegistryList(), test::CompletedEnd()}));
  EXPECT_TRUE(IsCompletedLog(state.uninstallerPath));
  // The Add/Remove Programs entry is written on the way.
  EXPECT_NE(host::machine().Value(std::string("HKLM\\") + kAddRemoveKey, "UninstallString"), nullptr);
}

TEST_F(LogWriter, PartWithoutListedItemsHasAnEmptyFileRecordAndNothingBeforeTheEnd) {
  ASSERT_NO_FATAL_FAILURE(Load({{{{"failed.txt", 0, 0, 0, 27}}}}));
  WriteUninstallLog();
  // Spelled out byte by byte to pin the layout without the record builder: tag 0x1235 in
  // little-endian order, flags 0, payload length 4, then a count of 0. The length leaves out the
  // eight header bytes.
  const Bytes emptyRecord = {0x35, 0x12, 0, 0, 4, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(Written(), Concat({kImage, test::TextsRecord(), emptyRecord, test::CompletedEnd()}));
}

// A later part that reuses the uninstaller: one texts record, one group per part, one completed end.
TEST_F(LogWriter, SecondPartAppendsItsGroupBehindTheFirst) {
  // A header with tag 0x9999, flags 0 and length 3, followed by three bytes. It is the second
  // part's whole registry content, so finding it unchanged in the log shows that the content is
  // copied without being interpreted.
  const Bytes odd = {0x99, 0x99, 0, 0, 3, 0, 0, 0, 'a', 'b', 'c'};  // appended as it is, whatever it holds
  ASSERT_NO_FATAL_FAILURE(
      Load({{{{"one.txt", 0, 0, 0, 25}}, RegistryList()},
            {{{"two.txt", 0, 0, 0, 25}, {"bin\\three.dll", 0, 0, 0, 501}}, odd, part::kReuseUninstaller}}));
  EXPECT_FALSE(IsCompletedLog(state.uninstallerPath));  // a fresh uninstaller ends with an open end
  WriteUninstallLog();
  EXPECT_TRUE(IsCompletedLog(state.uninstallerPath));
  // The second part goes to another folder while the uninstaller stays in C:\App, so its entries
  // must be absolute: "bin\\three.dll" is listed under "C:\\Other\\bin".
  Select(1, "C:\\Other\\");
  // This time the file ends with a completed end instead of an open one. The new group takes its
  // place and a new completed end closes the log, so the result holds one end, not two.
  WriteUninstallLog();
  EXPECT_EQ(Written(), Concat({kImage, test::TextsRecord(), test::FilesRecord({{".", "one.txt", 0}}), RegistryList(),
                               test::FilesRecord({{"C:\\Other", "two.txt", 0}, {"C:\\Other\\bin", "three.dll", 0}}),
                               odd, test::CompletedEnd()}));
  EXPECT_TRUE(IsCompletedLog(state.uninstallerPath));
}

// ---- Shortcuts -------------------------------------------------------------------------------------

TEST_F(LogWriter, ShortcutsRecordExistsOnlyWhenAnItemOfThisSystemHasAShortcutName) {
  // The host's folders for the current user. The shortcut names below have no folder part, so the
  // links land directly in these and the entries have depth 0.
  const std::string kProgramsFolder = "C:\\Users\\user\\AppData\\Roaming\\Microsoft\\Windows\\Start Menu\\Programs";
  const std::string kDesktopFolder = "C:\\Users\\user\\Desktop";
  LoggedItem plain{"app.exe", 0, 0, 0, 25};
  // Each copy differs from plain in what its case is about, so a changed log can be traced to that
  // difference.
  LoggedItem menu = plain, desktop = plain, otherSystem = plain, present = plain;
  menu.startMenuName = "Hello.lnk";
  desktop.desktopName = "Hello.lnk";
  otherSystem.startMenuName = "Hello.lnk";
  otherSystem.osMask = kOsWin95;
  otherSystem.status = 0;  // the run passes over an item of another system
  present.flags = item::kNotLogged;
  present.folder = 3;
  present.startMenuName = "Font.lnk";
  const struct {
    const char* name;
    LoggedItem item;
    std::vector<test::ShortcutSpec> record;  // empty with hasRecord: a record of count 0
    bool hasRecord;
  } cases[] = {
      {"no shortcut name", plain, {}, false},
      {"start-menu name", menu, {{0, kProgramsFolder, "", "Hello.lnk"}}, true},
      {"desktop name", desktop, {{0, kDesktopFolder, "", "Hello.lnk"}}, true},
      {"item of another system", otherSystem, {}, false},
      // Its shortcut is made but not listed: the record stays empty.
      {"item not logged", present, {}, true},
  };
  // Load replaces both the archive and the uninstaller file, so no round sees the log of the one
  // before.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_NO_FATAL_FAILURE(Load({{{c.item}}}));
    WriteUninstallLog();
    const FileEntrySpec entry{c.item.folder == 3 ? "C:\\Windows\\Fonts" : ".", c.item.name,
                              static_cast<uint8_t>(c.item.folder == 3 ? kMarkFont : 0)};
    // Covers just the statuses in this table, 0 and 25. A failure status such as 27 would need a
    // further condition here.
    const bool listed = c.item.status != 0 && !(c.item.flags & item::kNotLogged);
    // The file record is expected even when no item is listed, then with a count of 0. The
    // shortcuts record is different: it can be missing altogether.
    const Bytes files = test::FilesRecord(listed ? std::vector<FileEntrySpec>{entry} : std::vector<FileEntrySpec>{});
    // Entries written while no record is open are dropped, so the log stays well formed either way.
    const Bytes shortcuts = c.hasRecord ? test::ShortcutsRecord(c.record) : Bytes{};
    EXPECT_EQ(Written(), Concat({kImage, test::TextsRecord(), files, shortcuts, test::CompletedEnd()}));
    FreeArchive();
  }
}

TEST_F(LogWriter, ShortcutEntriesNeedAnOpenFileAndAStartedRecord) {
  // The file starts with four bytes that are no log at all, so the comparison shows that records
  // are appended and that earlier content survives.
  const std::string path = dir.path + "/frame.bin";
  { std::ofstream(path, std::ios::binary) << "head"; }
  UninstallLog log = {OpenFile(path.c_str(), kOpenReadWrite), false, 0, 0};
  ASSERT_TRUE(IsValidFile(log.file));
  // Without this the first record would be written over "head", since a newly opened file starts
  // at offset 0.
  SeekFromEnd(log.file, 0);
  WriteShortcutEntry(&log, 0, "C:\\Early", "", "early.lnk");  // before the start: dropped
  // A null log is accepted and ignored, so a caller without a log can make the same call.
  WriteShortcutEntry(nullptr, 0, "C:\\None", "", "none.lnk");
  StartShortcutsRecord(&log);
  StartShortcutsRecord(&log);  // once only
  WriteShortcutEntry(&log, 2, "C:\\Menu\\A\\B\\C", "", "c.lnk");
  // The expected record has a count of 1, so neither the early nor the late entry was counted. The
  // second call must add nothing and leave the finished record as it is.
  FinishShortcutsRecord(&log);
  FinishShortcutsRecord(&log);
  WriteShortcutEntry(&log, 0, "C:\\Late", "", "late.lnk");  // after the end: dropped
  CloseFile(log.file);
  EXPECT_EQ(ReadAll(path),
            Concat({Bytes{'h', 'e', 'a', 'd'}, test::ShortcutsRecord({{2, "C:\\Menu\\A\\B\\C", "", "c.lnk"}})}));
  // With no usable file the record must not count as started; entries that follow are then dropped
  // like those before a start.
  UninstallLog closed = {KESTRIN_INVALID_FILE, false, 0, 0};
  StartShortcutsRecord(&closed);
  EXPECT_FALSE(closed.shortcutsStarted);
}

// ---- Failures ------------------------------------------------------------------------------------

TEST_F(LogWriter, UninstallerThatCannotTakeALogIsLeftAloneButShortcutsAndEntryAreMade) {
  // None of these files ends with a full log end header. The last one holds the two tag bytes of a
  // log end but lacks the other six of the eight-byte header.
  const struct {
    const char* name;
    Bytes content;  // empty: no file
  } cases[] = {
      {"missing", {}},
      {"ends with its image, not a log end", kImage},
      {"shorter than a record header", Bytes{0x7F, 0x7F}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LoggedItem menu{"app.exe", 0, 0, 0, 25};
    menu.startMenuName = "App.lnk";
    ASSERT_NO_FATAL_FAILURE(Load({{{menu}}}));
    // Load has just written a good uninstaller, so it is removed before the case's content, if
    // there is one, takes its place.
    fs::remove(uninstaller);
    if (!c.content.empty()) dir.Write("c/App/uninst.exe", c.content);
    WriteUninstallLog();
    // A missing uninstaller must not be created by the attempt to append a log to it.
    EXPECT_EQ(fs::exists(uninstaller), !c.content.empty());
    if (!c.content.empty()) {
      EXPECT_EQ(Written(), c.content);
    }
    // The Add/Remove Programs entry does not depend on the log: it is written even when the
    // uninstaller file could not take one.
    EXPECT_NE(host::machine().Value(std::string("HKLM\\") + kAddRemoveKey, "DisplayName"), nullptr);
    FreeArchive();
  }
}

TEST(CompletedLog, OnlyAFileEndingWithACompletedLogEndCounts) {
  TempDir dir;
  host::Reset(dir.path);
  // The last eight bytes decide: the tag must be 0x7F7F and flag bit 0x0002 must be set. Flags 03
  // 80 read as 0x8003, which contains that bit, so other bits do not matter. The final case puts
  // the header at offset 0, the smallest file that can count.
  const struct {
    const char* name;
    Bytes content;  // empty: no file
    bool completed;
  } cases[] = {
      {"missing", {}, false},
      {"shorter than a header", {0x7F, 0x7F, 2, 0}, false},
      {"open log end", Concat({kImage, test::UninstallerPayload()}), false},
      {"completed log end", Concat({kImage, test::TextsRecord(), test::CompletedEnd()}), true},
      {"completed flag with other bits", Concat({kImage, Bytes{0x7F, 0x7F, 0x03, 0x80, 0, 0, 0, 0}}), true},
      {"completed flag on another tag", Concat({kImage, Bytes{0x35, 0x12, 0x02, 0, 0, 0, 0, 0}}), false},
      {"a header of exactly eight bytes", Bytes{0x7F, 0x7F, 0x02, 0, 0, 0, 0, 0}, true},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new name for every case keeps an earlier file from answering for a later one; the
    // "missing" case asks for u1.exe, which is never written.
    const std::string name = "u" + std::to_string(++n) + ".exe";
    if (!c.content.empty()) dir.Write(name, c.content);
    EXPECT_EQ(IsCompletedLog(("C:\\" + name).c_str()), c.completed);
  }
}

TEST(CountedString, LengthThenTextWithoutTerminator) {
  TempDir dir;
  host::Reset(dir.path);
  File f = CreateNewFile("C:\\s.bin");
  ASSERT_TRUE(IsValidFile(f));
  WriteCountedString(f, "");
  WriteCountedString(f, "C:\\App");
  CloseFile(f);
  // The length is 16 bits in little-endian order: "C:\\App" has six characters, hence 6, 0. The
  // empty string is just the two zero bytes.
  EXPECT_EQ(ReadAll(dir.path + "/s.bin"), (Bytes{0, 0, 6, 0, 'C', ':', '\\', 'A', 'p', 'p'}));
}

// ---- Reader ----------------------------------------------------------------------------------------

using uninstall::CountedText;
using uninstall::LogView;

// The bytes are not terminated, so the length has to be passed along. The result is a copy and
// does not depend on the log buffer.
std::string Text(const CountedText& t) { return std::string(reinterpret_cast<const char*>(t.bytes), t.length); }
// The result points into s and copies nothing, so s has to outlive it. That is why the tests below
// keep named strings instead of passing temporaries. A zero byte inside s counts as part of the
// text.
CountedText Counted(const std::string& s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), static_cast<uint32_t>(s.size())};
}

// Two groups as two parts leave them, with shortcuts, the options record and keys.
Bytes TwoGroupLog() {
  // Holds 2 + 1 file entries, 1 shortcut and 2 + 1 registry keys, the totals that the reader's
  // counts are checked against. BuildRegistryList yields two records, the options record 123A and
  // the keys record 1237. The 0x5555 record is a kind the reader does not know.
  return Concat({test::TextsRecord(),
                 test::FilesRecord({{".", "app.exe", 0}, {"C:\\Windows\\System32", "shared.dll", 1}}),
                 test::ShortcutsRecord({{1, "C:\\Menu\\Example\\App", "", "App.lnk"}}), RegistryList(),
                 test::FilesRecord({{".\\bin", "two.dll", kMarkServer}}), Bytes{0x55, 0x55, 0, 0, 1, 0, 0, 0, 'x'},
                 writer::BuildRegistryList({{0x80000002u, "Software\\Example\\Two"}}), test::CompletedEnd()});
}

// Everything a walk finds, as text: the record tags and each entry.
std::vector<std::string> Walk(const LogView& view) {
  std::vector<std::string> out;
  uninstall::Record r;
  // NextRecord moves the offset on by itself. The texts record and the log end are not handed out,
  // so a log made of just these two gives an empty walk.
  uint32_t offset = 0;
  while (uninstall::NextRecord(view, &offset, &r)) {
    char tag[8];
    snprintf(tag, sizeof tag, "%04X", r.tag);
    out.push_back(tag);
    // A fresh cursor for each record; the Next functions advance it until the record's entries are
    // used up. A record of an unknown kind adds its tag and nothing more.
    uninstall::EntryCursor c = uninstall::EntriesOf(r);
    if (r.tag == ulog::kInstalledFiles) {
      uninstall::FileEntry e;
      while (uninstall::NextFileEntry(&c, &e))
        out.push_back(" " + Text(e.directory) + "|" + Text(e.name) + "|" + std::to_string(e.marks));
    } else if (r.tag == ulog::kShortcuts) {
      uninstall::ShortcutEntry e;
      while (uninstall::NextShortcutEntry(&c, &e))
        out.push_back(" " + std::to_string(e.depth) + "|" + Text(e.folder) + "|" + Text(e.alternateFolder) + "|" +
                      Text(e.linkName));
    } else if (r.tag == ulog::kRegistryKeys) {
      uninstall::RegistryKeyEntry e;
      while (uninstall::NextRegistryKey(&c, &e)) out.push_back(" " + std::to_string(e.root) + "|" + Text(e.path));
    }
  }
  return out;
}

TEST(LogReader, WalksEveryGroupUpToTheCompletedEnd) {
  // Has to live as long as view, whose texts and entries point into these bytes.
  const Bytes log = TwoGroupLog();
  LogView view;
  ASSERT_EQ(uninstall::ReadLog(log.data(), static_cast<uint32_t>(log.size()), &view), uninstall::kLogValid);
  // ReadLog counts across all groups, here both file records and both key records. Walk below
  // finds the same entries one by one.
  EXPECT_EQ(view.fileEntries, 3u);
  EXPECT_EQ(view.shortcutEntries, 1u);
  EXPECT_EQ(view.registryKeys, 3u);
  EXPECT_EQ(Text(view.texts[uninstall::kTextTitle]), "Sample Uninstall");
  EXPECT_EQ(Text(view.texts[uninstall::kTextRemovingKeys]), "Removing registry entries...");
  // Roots are printed in decimal: 0x80000002 is 2147483650 and 0x80000001 is 2147483649. The texts
  // record and the completed end do not show up.
  const std::vector<std::string> expected = {"1235",
                                             " .|app.exe|0",
                                             " C:\\Windows\\System32|shared.dll|1",
                                             "1236",
                                             " 1|C:\\Menu\\Example\\App||App.lnk",
                                             "123A",
                                             "1237",
                                             " 2147483650|" + std::string(kAddRemoveKey),
                                             " 2147483649|Software\\Example\\Sample",
                                             "1235",
                                             " .\\bin|two.dll|4",
                                             "5555",  // a kind this uninstaller does not know is passed over
                                             "123A",
                                             "1237",
                                             " 2147483650|Software\\Example\\Two"};
  EXPECT_EQ(Walk(view), expected);
}

TEST(LogReader, TextsMayBeFewerThanFifteen) {
  // Two texts fill the first two places. The rest must read as length 0 rather than hold leftover
  // values, because the uninstaller looks texts up by a fixed index.
  const Bytes log = Concat({test::TextsRecord({"Title", "Question?"}), test::CompletedEnd()});
  LogView view;
  ASSERT_EQ(uninstall::ReadLog(log.data(), static_cast<uint32_t>(log.size()), &view), uninstall::kLogValid);
  EXPECT_EQ(Text(view.texts[uninstall::kTextQuestion]), "Question?");
  EXPECT_EQ(view.texts[uninstall::kTextDone].length, 0u);
  EXPECT_TRUE(Walk(view).empty());
}

// Every cut of a valid log is refused; none reads past the bytes it was given (ASan).
TEST(LogReader, EveryCutLogIsRefused) {
  const Bytes full = TwoGroupLog();
  // The first length at which the texts record is whole. From here on textsValid must be true
  // although the log itself is refused.
  const size_t textsEnd = test::TextsRecord().size();
  for (size_t n = 0; n < full.size(); ++n) {
    SCOPED_TRACE(n);
    // Copied into a buffer of exactly n bytes. Had the test passed full with a smaller length, a
    // read past the cut would still hit valid memory and go unnoticed.
    Bytes cut(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(n));
    LogView view;
    int status = uninstall::ReadLog(cut.data(), static_cast<uint32_t>(cut.size()), &view);
    // The exact status is left open because it depends on where the cut falls: between two records
    // the end is missing, inside one the record itself is cut short.
    EXPECT_NE(status, uninstall::kLogValid);
    // Behind a complete texts record, the texts are there to say what is wrong.
    EXPECT_EQ(view.textsValid, n >= textsEnd);
  }
}

TEST(LogReader, DamagedRecordsAreRefused) {
  const Bytes texts = test::TextsRecord();
  // Takes the count and the entry bytes separately, so that they can contradict each other while
  // the record's header and length stay correct.
  auto files = [](uint32_t count, Bytes entries) {
    Bytes p;
    test::PutU32(p, count);
    p.insert(p.end(), entries.begin(), entries.end());
    return writer::LogRecord(ulog::kInstalledFiles, p);
  };
  // A whole entry of seven bytes: length 1 and ".", length 1 and "a", then marks 0.
  const Bytes oneEntry = {1, 0, '.', 1, 0, 'a', 0};
  // The status tells the kinds of damage apart. Without a leading texts record the log is missing,
  // without a completed end it is incomplete, and a record reaching past the data is truncated;
  // contradictions inside are corrupt. In "string longer than its record" the folder claims 9
  // bytes where 5 follow. The last case claims 65535 payload bytes and has 4.
  const struct {
    const char* name;
    Bytes log;
    int status;
  } cases[] = {
      {"nothing behind the image", {}, uninstall::kLogMissing},
      {"no texts record first", Concat({test::FilesRecord({}), test::CompletedEnd()}), uninstall::kLogMissing},
      {"open log end: the log never completed", Concat({texts, writer::LogRecord(ulog::kLogEnd, {})}),
       uninstall::kLogIncomplete},
      {"no log end at all", Concat({texts, test::FilesRecord({})}), uninstall::kLogIncomplete},
      {"bytes after the completed end", Concat({texts, test::CompletedEnd(), Bytes{0}}), uninstall::kLogCorrupt},
      {"completed end with a payload", Concat({texts, writer::LogRecord(ulog::kLogEnd, {0, 0}, ulog::kLogCompleted)}),
       uninstall::kLogCorrupt},
      {"more entries counted than held", Concat({texts, files(2, oneEntry), test::CompletedEnd()}),
       uninstall::kLogCorrupt},
      {"bytes left after the counted entries", Concat({texts, files(0, oneEntry), test::CompletedEnd()}),
       uninstall::kLogCorrupt},
      {"string longer than its record", Concat({texts, files(1, {9, 0, '.', 1, 0, 'a', 0}), test::CompletedEnd()}),
       uninstall::kLogCorrupt},
      {"file record shorter than its count",
       Concat({texts, writer::LogRecord(ulog::kInstalledFiles, {0, 0}), test::CompletedEnd()}), uninstall::kLogCorrupt},
      {"record with flags",
       Concat({texts, writer::LogRecord(ulog::kInstalledFiles, {0, 0, 0, 0}, 1), test::CompletedEnd()}),
       uninstall::kLogCorrupt},
      {"a second texts record", Concat({texts, texts, test::CompletedEnd()}), uninstall::kLogCorrupt},
      {"texts record with flags",
       Concat({writer::LogRecord(ulog::kUninstallTexts, {1, 0, 0, 0}, 1), test::CompletedEnd()}),
       uninstall::kLogCorrupt},
      {"text longer than the texts record",
       Concat({writer::LogRecord(ulog::kUninstallTexts, {1, 0, 1, 0, 5, 0, 'a'}), test::CompletedEnd()}),
       uninstall::kLogCorrupt},
      {"record length past the end", Concat({texts, Bytes{0x35, 0x12, 0, 0, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0}}),
       uninstall::kLogTruncated},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LogView view;
    EXPECT_EQ(uninstall::ReadLog(c.log.data(), static_cast<uint32_t>(c.log.size()), &view), c.status);
  }
}

TEST(LogReader, ImageEndsWithItsLastSectionOrSignature) {
  // The section's raw data starts at 0x200 and is 0x600 - 0x200 = 0x400 bytes long, so the image
  // ends at 0x600. With a file size of 0x5FF the section would reach one byte too far, and the
  // answer is 0.
  Bytes image = test::FakePeImage(0x600);
  EXPECT_EQ(uninstall::ImageEnd(image.data(), static_cast<uint32_t>(image.size()), 0x600), 0x600u);
  EXPECT_EQ(uninstall::ImageEnd(image.data(), static_cast<uint32_t>(image.size()), 0x5FF), 0u) << "past the file";
  Bytes signedImage = image;
  signedImage.resize(0x700);
  // 0x40 is the PE header, 24 skips the signature and file header, 96 is where the PE32 data
  // directories start, and each takes 8 bytes: 64 + 24 + 96 + 32 = 216. Unlike the other
  // directories, this one holds a file offset, not a virtual address.
  const uint32_t security = 0x40 + 24 + 96 + 4 * 8;  // data directory 4 of the PE32 optional header
  put32(signedImage.data() + security, 0x600);
  // The signature takes 0x100 bytes from 0x600, so the log of a signed uninstaller would start at
  // 0x700 and not right behind the last section.
  put32(signedImage.data() + security + 4, 0x100);
  EXPECT_EQ(uninstall::ImageEnd(signedImage.data(), static_cast<uint32_t>(signedImage.size()), 0x700), 0x700u);
  Bytes notPe = image;
  notPe[0x40] = 'N';
  EXPECT_EQ(uninstall::ImageEnd(notPe.data(), static_cast<uint32_t>(notPe.size()), 0x600), 0u);
  Bytes tooManySections = image;
  // 255 section headers of 40 bytes need 10200 bytes, and the table starts at 0x40 + 24 + 0xE0 =
  // 312. The 0x200 bytes handed over below cannot hold them, so the count must be checked before
  // the table is read.
  tooManySections[0x40 + 6] = 0xFF;
  EXPECT_EQ(uninstall::ImageEnd(tooManySections.data(), 0x200, 0x600), 0u) << "section table past the headers read";
  EXPECT_EQ(uninstall::ImageEnd(test::FakeStub(64).data(), 64, 64), 0u);
}

TEST(PathRules, EntriesBecomePathsInsideTheirRootsOnly) {
  // "." stands for the uninstaller's own folder, and any other directory must start with a drive.
  // Components like ".. " and "..." are refused because Windows drops trailing dots and spaces,
  // which could turn them into another name. name is a std::string so that one case can carry a
  // zero byte. For the last case, the 7 characters of "C:\\App\\" and 253 more make 260, which
  // leaves no room for the terminator.
  const struct {
    const char* directory;
    std::string name;
    const char* own;
    const char* path;  // null: refused
  } cases[] = {
      {".", "a.txt", "C:\\App\\", "C:\\App\\a.txt"},
      {".\\sub\\deep", "a.txt", "C:\\App\\", "C:\\App\\sub\\deep\\a.txt"},
      {".\\logs", "", "C:\\App\\", "C:\\App\\logs"},
      {".", "", "C:\\App\\", "C:\\App"},
      {".", "x.txt", "C:\\", "C:\\x.txt"},
      {"C:\\Windows\\System32", "x.dll", "C:\\App\\", "C:\\Windows\\System32\\x.dll"},
      {"C:", "root.txt", "C:\\App\\", "C:\\root.txt"},
      {"d:", "", "C:\\App\\", "d:\\"},
      {"C:\\Program Files\\My App 2.0", "read me.txt", "C:\\App\\", "C:\\Program Files\\My App 2.0\\read me.txt"},
      {"..", "x", "C:\\App\\", nullptr},
      {".\\..", "x", "C:\\App\\", nullptr},
      {".\\sub\\..\\..", "x", "C:\\App\\", nullptr},
      {".\\.. ", "x", "C:\\App\\", nullptr},
      {".\\...", "x", "C:\\App\\", nullptr},
      {".\\.", "x", "C:\\App\\", nullptr},
      {"C:\\App\\..\\Windows", "x", "C:\\App\\", nullptr},
      {"C:\\a\\\\b", "x", "C:\\App\\", nullptr},
      {"C:\\a\\", "x", "C:\\App\\", nullptr},
      {"C:\\", "x", "C:\\App\\", nullptr},
      {"C:a", "x", "C:\\App\\", nullptr},
      {"App\\sub", "x", "C:\\App\\", nullptr},
      {".x", "y", "C:\\App\\", nullptr},
      {"", "x", "C:\\App\\", nullptr},
      {"\\\\server\\share", "x", "C:\\App\\", nullptr},
      {"\\\\?\\C:\\a", "x", "C:\\App\\", nullptr},
      {"\\Windows", "x", "C:\\App\\", nullptr},
      {"C:\\a/..\\b", "x", "C:\\App\\", nullptr},
      {"C:\\a", "..", "C:\\App\\", nullptr},
      {"C:\\a", ".", "C:\\App\\", nullptr},
      {"C:\\a", "b\\c", "C:\\App\\", nullptr},
      {"C:\\a", "b/c", "C:\\App\\", nullptr},
      {"C:\\a", "file.txt:stream", "C:\\App\\", nullptr},
      {"C:\\a", "x*", "C:\\App\\", nullptr},
      {"C:\\a", std::string("x\0y", 3), "C:\\App\\", nullptr},
      {"C:\\a", "x\ty", "C:\\App\\", nullptr},
      {"C:\\a", "name.", "C:\\App\\", nullptr},
      {"1:\\a", "x", "C:\\App\\", nullptr},
      {"C:\\a", std::string(260, 'n'), "C:\\App\\", nullptr},
      {".", std::string(253, 'n'), "C:\\App\\", nullptr},  // fits the entry, not a path in the folder
  };
  for (const auto& c : cases) {
    // Shortens the name so that the case with 260 letters does not flood a failure message.
    SCOPED_TRACE(std::string(c.directory) + " | " + c.name.substr(0, 20));
    char out[kPathCapacity];
    const std::string directory = c.directory;
    bool ok = uninstall::EntryPath(Counted(directory), Counted(c.name), c.own, out);
    EXPECT_EQ(ok, c.path != nullptr);
    // Both conditions are needed: out is worth comparing only after success, and a wrongly
    // accepted case has a null path to compare with.
    if (ok && c.path) {
      EXPECT_STREQ(out, c.path);
    }
  }
}

TEST(PathRules, ShortcutsNeedADriveFolderAndAPlainName) {
  char out[kPathCapacity];
  const std::string folder = "C:\\Menu\\Programs\\Example", link = "App.lnk";
  ASSERT_TRUE(uninstall::ShortcutPath(Counted(folder), Counted(link), out));
  EXPECT_STREQ(out, "C:\\Menu\\Programs\\Example\\App.lnk");
  // These are stricter than file entries: "." is not accepted as a shortcut folder, and an empty
  // name, which means the folder itself in a file entry, is refused here.
  const std::string relative = ".", up = "C:\\Menu\\..", empty, nested = "a\\b.lnk";
  EXPECT_FALSE(uninstall::ShortcutPath(Counted(relative), Counted(link), out));
  EXPECT_FALSE(uninstall::ShortcutPath(Counted(up), Counted(link), out));
  EXPECT_FALSE(uninstall::ShortcutPath(Counted(folder), Counted(empty), out));
  EXPECT_FALSE(uninstall::ShortcutPath(Counted(folder), Counted(nested), out));
}

TEST(KeyRules, OnlyKeysOfTheProductBelowAKnownRoot) {
  // A key passes only if it lies below the keys that Windows and other programs share:
  // "Software\\Classes\\CLSID" is refused, a single class below it is allowed. Letter case does
  // not matter for the comparison. Under kRootUsers the first component names a user and the rules
  // apply to what follows, so ".DEFAULT\\Software\\Example" passes and "S-1-5-21-1\\Software" does
  // not.
  const struct {
    uint32_t root;
    const char* path;
    bool allowed;
  } cases[] = {
      {uninstall::kRootMachine, "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Sample", true},
      {uninstall::kRootCurrentUser, "Software\\Example\\Sample", true},
      {uninstall::kRootClasses, "CLSID\\{6A2F1C3E-0000-0000-0000-000000006073}", true},
      {uninstall::kRootClasses, "*\\shellex\\ContextMenuHandlers\\Sample", true},
      {uninstall::kRootUsers, ".DEFAULT\\Software\\Example", true},
      {uninstall::kRootMachine, "Software\\Classes\\CLSID\\{6A2F1C3E-0000-0000-0000-000000006073}", true},
      {0x80000004u, "Software\\Example", false},  // HKEY_PERFORMANCE_DATA
      {0, "Software\\Example", false},
      {uninstall::kRootMachine, "Software", false},
      {uninstall::kRootMachine, "", false},
      {uninstall::kRootMachine, "\\Software\\Example", false},
      {uninstall::kRootMachine, "Software\\\\Example", false},
      {uninstall::kRootMachine, "Software\\Example\\", false},
      {uninstall::kRootMachine, "Software\\Microsoft", false},
      {uninstall::kRootMachine, "software\\microsoft\\windows\\currentversion\\uninstall", false},
      {uninstall::kRootMachine, "Software\\Microsoft\\Windows\\CurrentVersion", false},
      {uninstall::kRootMachine, "Software\\Microsoft\\Windows\\CurrentVersion\\SharedDLLs", false},
      {uninstall::kRootMachine, "Software\\Microsoft\\Windows NT\\CurrentVersion\\Fonts", false},
      {uninstall::kRootMachine, "Software\\Classes", false},
      {uninstall::kRootMachine, "Software\\Classes\\CLSID", false},
      {uninstall::kRootMachine, "System\\CurrentControlSet", false},
      // Outside Software: the system's own, whatever a hand-edited log says.
      {uninstall::kRootMachine, "System\\ControlSet001", false},
      {uninstall::kRootMachine, "SYSTEM\\Setup", false},
      {uninstall::kRootMachine, "Hardware\\Description", false},
      {uninstall::kRootMachine, "SAM\\SAM", false},
      {uninstall::kRootMachine, "Security\\Policy", false},
      {uninstall::kRootCurrentUser, "Control Panel\\Desktop", false},
      {uninstall::kRootCurrentUser, "Environment\\Sample", false},
      {uninstall::kRootUsers, ".DEFAULT\\Control Panel\\Desktop", false},
      {uninstall::kRootMachine, "SoftwareX\\Example", false},
      {uninstall::kRootMachine, "software\\Example", true},
      {uninstall::kRootCurrentUser, "Software\\Microsoft\\Windows\\CurrentVersion\\Run", false},
      {uninstall::kRootUsers, "S-1-5-21-1\\Software", false},
      {uninstall::kRootUsers, "S-1-5-21-1\\Software\\Microsoft", false},
      {uninstall::kRootClasses, "CLSID", false},
      {uninstall::kRootClasses, "*\\shellex", false},
      {uninstall::kRootCurrentUser, "Software\\Ex\x01ample", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    // Named because Counted keeps a pointer into it, which KeyPath reads in a later statement.
    const std::string path = c.path;
    char out[kPathCapacity];
    EXPECT_EQ(uninstall::KeyPath({c.root, Counted(path)}, out), c.allowed);
    if (c.allowed) {
      // An allowed path comes back exactly as it was, including its letter case:
      // "software\\Example" is not rewritten to "Software\\Example".
      EXPECT_STREQ(out, c.path);
    }
  }
}

}  // namespace
}  // namespace kestrin
