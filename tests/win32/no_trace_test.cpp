// Setup files that fail, are cancelled or are hostile leave the machine exactly as it was: the prefix
// (files with their contents, the registry) is compared before and after each run.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "archive/layout.h"
#include "tests/unit/fixtures.h"
#include "tests/unit/hostile_fixtures.h"
#include "tests/win32/prefix_snapshot.h"
#include "tests/win32/setup_file.h"
#include "tests/win32/wine_harness.h"

namespace kestrin {
namespace {

namespace fs = std::filesystem;
using wine::Seconds;
using writer::Bytes;

constexpr int kExitSetupFailed = 255;  // -1 in the low 8 bits
const Seconds kRunTimeout{120};
const char kSetup[] = "C:\\kestrin\\setup.exe";

Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }

std::string Lines(const std::vector<std::string>& lines) {
  std::string s;
  for (const std::string& l : lines) s += "  " + l + "\n";
  return s;
}

class NoTraceUnderWine : public ::testing::Test {
 protected:
  void SetUp() override {
    stub_ = wine::ReadBytes(wine::StubPath());
    ASSERT_FALSE(stub_.empty()) << "setup.exe is missing at " << wine::StubPath() << ": build the target first";
    session_ = std::make_unique<wine::Session>();
    ASSERT_EQ(session_->error(), "") << "the Wine session could not be set up";
    // The first windowed program of a session does Wine's own start-up work (services, the display
    // driver): the bare stub, which finds no archive, takes that share before anything is compared.
    session_->Write(kSetup, stub_);
    session_->Run(kSetup, {}, kRunTimeout);
  }

  // Writes the setup file (and its volumes), snapshots, runs it, snapshots again; returns the exit
  // code and puts the differences into *changes.
  int RunAndCompare(const Bytes& setup, const std::vector<std::string>& args, std::vector<std::string>* changes,
                    const std::vector<std::pair<std::string, Bytes>>& besides = {}) {
    session_->Write(kSetup, setup);
    for (const auto& [path, bytes] : besides) session_->Write(path, bytes);
    wine::PrefixSnapshot before = wine::TakeSnapshot(*session_, drives_);
    wine::RunResult r = session_->Run(kSetup, args, kRunTimeout);
    EXPECT_TRUE(r.finished) << "the setup program did not end; output:\n" << r.output;
    wine::PrefixSnapshot after = wine::TakeSnapshot(*session_, drives_);
    *changes = wine::Differences(before, after);
    return r.exitCode;
  }

  Bytes stub_;
  std::unique_ptr<wine::Session> session_;
  std::vector<wine::Drive> drives_;
};

TEST_F(NoTraceUnderWine, IncompleteSetupFileEndsWithoutChangingTheMachine) {
  wine::SilentSetupFile setup(stub_, "C:\\Program Files\\Kestrin Test\\Incomplete");
  setup.Add({"app.txt", Text("never installed")});
  Bytes file = setup.Finish();
  file.resize(file.size() - 4);  // the payload area is shorter than its size says
  std::vector<std::string> changes;
  EXPECT_EQ(RunAndCompare(file, {}, &changes), kExitSetupFailed);
  EXPECT_TRUE(changes.empty()) << "the machine changed:\n" << Lines(changes);
}

// Item names that climb out of the install folder, name a drive, a share or a device: the file is
// invalid data, refused before anything is written (exit -1; silent, so no notice).
TEST_F(NoTraceUnderWine, ItemNamesLeavingTheirFoldersAreRefusedBeforeAnythingIsWritten) {
  wine::SilentSetupFile setup(stub_, "C:\\Program Files\\Kestrin Test\\Hostile");
  setup.Add({"inside.txt", Text("would be fine on its own")});
  for (const test::hostile::NameCase& c : test::hostile::EscapingNames()) {
    wine::FileSpec f{c.name, Text(std::string("written by: ") + c.what), c.targetFolder, c.extraFlags};
    setup.Add(f);
  }
  std::vector<std::string> changes;
  EXPECT_EQ(RunAndCompare(setup.Finish(), {}, &changes), kExitSetupFailed);
  EXPECT_TRUE(changes.empty()) << "the machine changed:\n" << Lines(changes);
}

}  // namespace
}  // namespace kestrin
