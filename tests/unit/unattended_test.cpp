// What unattended runs add: the run log and the AddRemoveDetails record.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "archive/add_remove.h"
#include "archive/archive.h"
#include "archive/items.h"
#include "archive/layout.h"
#include "archive/state.h"
#include "integration/product_entry.h"
#include "integration/run_log.h"
#include "platform/host/host.h"
#include "tests/unit/fixtures.h"

namespace kestrin {
namespace {

using test::Bytes;
using test::TempDir;

// Binary mode keeps the carriage returns, which the log tests compare. A file that cannot be
// opened gives the empty text.
std::string ReadText(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

// ---- Run log -------------------------------------------------------------------------------------

class RunLogTest : public ::testing::Test {
 protected:
  void SetUp() override { host::Reset(dir.path); }
  // The log is shared state, so one left open by a failed assertion must not reach the next test.
  // Closing twice does no harm.
  void TearDown() override { CloseRunLog(); }
  std::string Log() { return ReadText(dir.path + "/run.log"); }
  TempDir dir;
};

TEST_F(RunLogTest, LinesAreUtf8WithTheAnsiTextsConverted) {
  ASSERT_TRUE(OpenRunLog("C:\\run.log"));
  LogLine("install folder: ", "C:\\Caf\xE9\\");  // e acute in the ANSI code page
  LogLine("item ", DecimalText(3), ": ", "C:\\Caf\xE9\\a.txt", ": ", "installed");
  // A null pointer ends the list of texts, so the part after it must not appear in the line.
  LogLine("exit code: ", DecimalText(-2), nullptr, "never written");
  // Written as a subtraction because 2147483648 does not fit an int literal. It is the one int
  // whose negation overflows, which a simple sign-and-digits conversion would get wrong.
  LogLine("result: ", DecimalText(-2147483647 - 1));
  CloseRunLog();
  // The byte order mark stands once, at the start of the file, and each line ends with CR LF. The
  // single byte E9 has become the pair C3 A9.
  EXPECT_EQ(Log(),
            "\xEF\xBB\xBF"
            "install folder: C:\\Caf\xC3\xA9\\\r\n"
            "item 3: C:\\Caf\xC3\xA9\\a.txt: installed\r\n"
            "exit code: -2\r\n"
            "result: -2147483648\r\n");
}

TEST_F(RunLogTest, ManyLinesStayCompleteAndInOrder) {
  ASSERT_TRUE(OpenRunLog("C:\\run.log"));
  std::string expected = "\xEF\xBB\xBF";
  // Comes to about 135 KB at up to 46 bytes a line, so a line lost, cut or swapped between writes
  // would show in the comparison.
  for (int i = 0; i < 3000; ++i) {
    std::string path = "C:\\folder\\file" + std::to_string(i) + ".txt";
    LogLine("item ", DecimalText(i), ": ", path.c_str(), ": installed");
    expected += "item " + std::to_string(i) + ": " + path + ": installed\r\n";
  }
  // The log is still open when it is read next, so the flush alone must have brought each line to
  // the disk. Closing afterwards must add nothing.
  FlushRunLog();
  EXPECT_EQ(Log(), expected) << "flushed before the end";
  CloseRunLog();
  EXPECT_EQ(Log(), expected);
}

TEST_F(RunLogTest, NothingIsWrittenWithoutAnOpenLog) {
  EXPECT_FALSE(RunLogActive());
  LogLine("never ", "written");
  LogLine("result: ", DecimalText(5));
  CloseRunLog();
  EXPECT_FALSE(std::ifstream(dir.path + "/run.log").good());
  // The folder does not exist on the freshly reset drive. A failed open must leave the log
  // inactive, so that later lines are dropped as they are without a log.
  EXPECT_FALSE(OpenRunLog("C:\\no such folder\\run.log"));
  EXPECT_FALSE(RunLogActive());
  EXPECT_FALSE(OpenRunLog(""));
}

// ---- AddRemoveDetails ------------------------------------------------------------------------------

struct DetailsCase {
  // Becomes the test's name with its spaces turned into underscores, so it needs to be unique and
  // free of punctuation.
  const char* name;
  // Two bytes of flags, two bytes of text count, low byte first, then the texts, each with its own
  // zero. {0, 0, 2, 0, 'a', 0, 0} holds "a" and an empty text; a count of 3 over the same bytes
  // finds no third zero and is refused.
  Bytes record;
  bool valid;
};
class DetailsRecord : public ::testing::TestWithParam<DetailsCase> {};

TEST_P(DetailsRecord, IsValidOnlyWithEveryTextTerminatedInside) {
  const Bytes& r = GetParam().record;
  EXPECT_EQ(addremove::ValidAddRemoveDetails(r.data(), static_cast<uint32_t>(r.size())), GetParam().valid);
}

INSTANTIATE_TEST_SUITE_P(Layouts, DetailsRecord,
                         ::testing::Values(DetailsCase{"flags only", {1, 0, 0, 0}, true},
                                           DetailsCase{"too short", {1, 0, 0}, false},
                                           DetailsCase{"two texts", {0, 0, 2, 0, 'a', 0, 0}, true},
                                           DetailsCase{"last text unterminated", {0, 0, 2, 0, 'a', 0, 'b'}, false},
                                           DetailsCase{"count beyond the texts", {0, 0, 3, 0, 'a', 0, 0}, false}),
                         [](const ::testing::TestParamInfo<DetailsCase>& param) {
                           // GoogleTest accepts only letters, digits and underscores in a
                           // parameter's name.
                           std::string n = param.param.name;
                           for (char& c : n)
                             if (c == ' ') c = '_';
                           return n;
                         });

// An index past the stored texts reads as empty, which is what lets the writer drop empty texts at
// the end: {"1.0", "", ""} takes 4 bytes of header and 4 for "1.0" with its zero.
TEST(DetailsRecordTexts, MissingIndexGivesTheEmptyText) {
  Bytes r = writer::BuildAddRemoveDetails(addremove::kNoRepair, {"1.0", "", "icon.exe"});
  ASSERT_TRUE(addremove::ValidAddRemoveDetails(r.data(), static_cast<uint32_t>(r.size())));
  EXPECT_EQ(addremove::DetailFlags(r.data()), addremove::kNoRepair);
  EXPECT_STREQ(addremove::DetailTextAt(r.data(), addremove::kDisplayVersion), "1.0");
  // This empty text is stored, since a later one follows it, while the URL below lies past the
  // third and last text. Readers see no difference.
  EXPECT_STREQ(addremove::DetailTextAt(r.data(), addremove::kPublisher), "");
  EXPECT_STREQ(addremove::DetailTextAt(r.data(), addremove::kDisplayIcon), "icon.exe");
  EXPECT_STREQ(addremove::DetailTextAt(r.data(), addremove::kUrlInfoAbout), "");
  // Trailing empty texts are not stored.
  EXPECT_EQ(writer::BuildAddRemoveDetails(0, {"1.0", "", ""}).size(), 4u + 4u);
}

class DetailsLoad : public ::testing::Test {
 protected:
  // Loading fills the shared state, so it is released after each test, also when the last load
  // failed.
  void TearDown() override { FreeArchive(); }
  TempDir dir;
};

TEST_F(DetailsLoad, RecordBelongsToItsPartAndADamagedOneFailsTheLoad) {
  writer::ArchiveWriter w = test::SampleArchive(true);
  w.AddRecord(kTagAddRemoveDetails, writer::BuildAddRemoveDetails(addremove::kNoModify, {"2.0", "Maker"}));
  ASSERT_TRUE(test::LoadFrom(dir.Write("a.exe", w.Finish())));
  ASSERT_NE(state.addRemoveDetails[0], nullptr);
  EXPECT_STREQ(addremove::DetailTextAt(state.addRemoveDetails[0], addremove::kPublisher), "Maker");

  writer::ArchiveWriter bad = test::SampleArchive(true);
  // The count promises one text, but 'x' has no zero after it. The load as a whole must fail, not
  // just lose this record.
  bad.AddRecord(kTagAddRemoveDetails, Bytes{0, 0, 1, 0, 'x'});
  EXPECT_FALSE(test::LoadFrom(dir.Write("b.exe", bad.Finish())));

  // An archive without the record, or with a record of a tag no reader knows, loads as before.
  writer::ArchiveWriter plain = test::SampleArchive(true);
  plain.AddRecord(0x1447, Bytes{1, 2, 3});
  ASSERT_TRUE(test::LoadFrom(dir.Write("c.exe", plain.Finish())));
  // The first archive had set this slot, so a pointer left over from it would be caught here.
  EXPECT_EQ(state.addRemoveDetails[0], nullptr);
}

// ---- The entry's values -----------------------------------------------------------------------------

TEST(AddRemoveKeyName, OnlyOneKeyNameOfAtMost255Characters) {
  EXPECT_TRUE(IsSingleKeyName("Example App 2.0 (x86)"));
  // 255 characters is the longest name Windows allows for a registry key, so this and the next
  // line test both sides of the limit.
  EXPECT_TRUE(IsSingleKeyName(std::string(255, 'n').c_str()));
  EXPECT_FALSE(IsSingleKeyName(std::string(256, 'n').c_str()));
  EXPECT_FALSE(IsSingleKeyName(""));
  // A backslash separates registry keys, so a name containing one, even at its end, would not
  // stand for a single key below Uninstall.
  EXPECT_FALSE(IsSingleKeyName("Evil\\..\\Run"));
  EXPECT_FALSE(IsSingleKeyName("Trailing\\"));
}

TEST_F(DetailsLoad, ValuesComeFromTheRecordTheFolderTheUninstallerAndTheInstalledItems) {
  writer::ArchiveWriter w;
  w.SetStub(test::FakeStub());
  w.AddRecord(kTagSetupSettings, writer::BuildSetupSettings(writer::Settings{}));
  w.AddRecord(kTagPartRecord, writer::BuildPartRecord(test::SamplePart("Example")));
  // With all five flags set, one run covers each optional value of the entry.
  const uint16_t all = addremove::kNoModify | addremove::kNoRepair | addremove::kQuietUninstall |
                       addremove::kEstimatedSize | addremove::kInstallLocation;
  w.AddRecord(kTagAddRemoveDetails,
              writer::BuildAddRemoveDetails(all, {"1.2", "", "#InstallDir#\\app.exe,0", "https://example.com"}));
  // Sizes and the status each item ends with: only what lies on the disk counts.
  const std::vector<std::pair<uint32_t, uint16_t>> items = {
      {1000, item::kStatusInstalled}, {2000, item::kStatusUpdated}, {300, item::kStatusUnchanged},
      {24, item::kStatusAtRestart},   {9000, item::kStatusFailed},  {7000, 0}};
  std::vector<writer::Item> list;
  for (const auto& [size, status] : items) {
    writer::Item it;
    it.fileSize = size;
    it.itemFlags = item::kOsMask;
    it.strings[0] = "f" + std::to_string(list.size());
    list.push_back(it);
  }
  w.AddRecord(kTagItemList, writer::BuildItemList(list));
  ASSERT_TRUE(test::LoadFrom(dir.Write("a.exe", w.Finish())));
  // The statuses are written into the loaded records, as the results of an install would be.
  // NextItem walks them in the order they were built, so each status meets its own size.
  uint8_t* record = state.currentItems;
  for (const auto& entry : items) {
    put16(record + item::kItemStatus, entry.second);
    record = NextItem(record);
  }
  // 1000 + 2000 + 300 + 24 = 3324 bytes, or 3.25 KB, rounded up to 4. The failed item and the one
  // with status 0 are left out; counting just the 9000 bytes would already give 13.
  EXPECT_EQ(InstalledKilobytes(), 4u);  // 3,324 bytes
  // The folder ends with a backslash, yet the expected icon path has only one before app.exe and
  // InstallLocation has none at its end. Both paths must be set before the entry is written, as
  // its values are made from them.
  CopyText(state.currentFolder, "C:\\Program Files\\Example\\", kPathCapacity);
  CopyText(state.uninstallerPath, "C:\\Program Files\\Example\\uninstall.exe", kPathCapacity);
  WriteAddRemoveEntry();
  auto text = [](const char* name) {
    const host::RegValue* v =
        host::machine().Value("HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Example", name);
    if (!v) return std::string("<none>");
    return v->type == kRegDword ? std::to_string(le32(v->data.data())) : std::string(v->data.begin(), v->data.end());
  };
  EXPECT_EQ(text("DisplayName"), "Example");
  EXPECT_EQ(text("DisplayVersion"), "1.2");
  EXPECT_EQ(text("Publisher"), "<none>");  // an empty text writes no value
  EXPECT_EQ(text("DisplayIcon"), "C:\\Program Files\\Example\\app.exe,0");
  EXPECT_EQ(text("URLInfoAbout"), "https://example.com");
  EXPECT_EQ(text("InstallLocation"), "C:\\Program Files\\Example");
  // The quotes are needed because the path contains a space; the switch stands outside them.
  EXPECT_EQ(text("QuietUninstallString"), "\"C:\\Program Files\\Example\\uninstall.exe\" /S");
  EXPECT_EQ(text("NoModify"), "1");
  EXPECT_EQ(text("NoRepair"), "1");
  EXPECT_EQ(text("EstimatedSize"), "4");
}

}  // namespace
}  // namespace kestrin
