// What unattended runs add: the run log and the AddRemoveDetails record.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "archive/add_remove.h"
#include "archive/archive.h"
#include "archive/layout.h"
#include "archive/state.h"
#include "engine/run_log.h"
#include "platform/host/host.h"
#include "tests/unit/fixtures.h"

namespace kestrin {
namespace {

using test::Bytes;
using test::TempDir;

std::string ReadText(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

// ---- Run log -------------------------------------------------------------------------------------

class RunLogTest : public ::testing::Test {
 protected:
  void SetUp() override { host::Reset(dir.path); }
  void TearDown() override { CloseRunLog(); }
  std::string Log() { return ReadText(dir.path + "/run.log"); }
  TempDir dir;
};

TEST_F(RunLogTest, LinesAreUtf8WithTheAnsiTextsConverted) {
  ASSERT_TRUE(OpenRunLog("C:\\run.log"));
  LogLine("install folder: ", "C:\\Caf\xE9\\");  // e acute in the ANSI code page
  LogItem(3, "C:\\Caf\xE9\\a.txt", "installed");
  LogNumber("exit code: ", -2);
  LogResult(21, "C:\\x.bin");
  LogResult(0, "C:\\ignored");
  CloseRunLog();
  EXPECT_EQ(Log(),
            "\xEF\xBB\xBF"
            "install folder: C:\\Caf\xC3\xA9\\\r\n"
            "item 3: C:\\Caf\xC3\xA9\\a.txt: installed\r\n"
            "exit code: -2\r\n"
            "result: 21 (a decompressed file has the wrong size or checksum) C:\\x.bin\r\n"
            "result: 0 (success)\r\n");
}

TEST_F(RunLogTest, ManyLinesStayCompleteAndInOrder) {
  ASSERT_TRUE(OpenRunLog("C:\\run.log"));
  std::string expected = "\xEF\xBB\xBF";
  for (int i = 0; i < 3000; ++i) {
    std::string path = "C:\\folder\\file" + std::to_string(i) + ".txt";
    LogItem(i, path.c_str(), "installed");
    expected += "item " + std::to_string(i) + ": " + path + ": installed\r\n";
  }
  FlushRunLog();
  EXPECT_EQ(Log(), expected) << "flushed before the end";
  CloseRunLog();
  EXPECT_EQ(Log(), expected);
}

TEST_F(RunLogTest, NothingIsWrittenWithoutAnOpenLog) {
  EXPECT_FALSE(RunLogActive());
  LogLine("never ", "written");
  LogResult(5, "C:\\x");
  CloseRunLog();
  EXPECT_FALSE(std::ifstream(dir.path + "/run.log").good());
  EXPECT_FALSE(OpenRunLog("C:\\no such folder\\run.log"));
  EXPECT_FALSE(RunLogActive());
  EXPECT_FALSE(OpenRunLog(""));
}

// ---- AddRemoveDetails ------------------------------------------------------------------------------

struct DetailsCase {
  const char* name;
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
                           std::string n = param.param.name;
                           for (char& c : n)
                             if (c == ' ') c = '_';
                           return n;
                         });

TEST(DetailsRecordTexts, MissingIndexGivesTheEmptyText) {
  Bytes r = writer::BuildAddRemoveDetails(addremove::kNoRepair, {"1.0", "", "icon.exe"});
  ASSERT_TRUE(addremove::ValidAddRemoveDetails(r.data(), static_cast<uint32_t>(r.size())));
  EXPECT_EQ(addremove::DetailFlags(r.data()), addremove::kNoRepair);
  EXPECT_STREQ(addremove::DetailTextAt(r.data(), addremove::kDisplayVersion), "1.0");
  EXPECT_STREQ(addremove::DetailTextAt(r.data(), addremove::kPublisher), "");
  EXPECT_STREQ(addremove::DetailTextAt(r.data(), addremove::kDisplayIcon), "icon.exe");
  EXPECT_STREQ(addremove::DetailTextAt(r.data(), addremove::kUrlInfoAbout), "");
  // Trailing empty texts are not stored.
  EXPECT_EQ(writer::BuildAddRemoveDetails(0, {"1.0", "", ""}).size(), 4u + 4u);
}

class DetailsLoad : public ::testing::Test {
 protected:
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
  bad.AddRecord(kTagAddRemoveDetails, Bytes{0, 0, 1, 0, 'x'});
  EXPECT_FALSE(test::LoadFrom(dir.Write("b.exe", bad.Finish())));

  // An archive without the record, or with a record of a tag no reader knows, loads as before.
  writer::ArchiveWriter plain = test::SampleArchive(true);
  plain.AddRecord(0x1447, Bytes{1, 2, 3});
  ASSERT_TRUE(test::LoadFrom(dir.Write("c.exe", plain.Finish())));
  EXPECT_EQ(state.addRemoveDetails[0], nullptr);
}

}  // namespace
}  // namespace kestrin
