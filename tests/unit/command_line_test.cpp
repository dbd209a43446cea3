/*
 * Tests the command line parser, the operating system classifier, the path hash and the message
 * boxes. The parser and classifier tests run table rows: each row resets the global setup state,
 * makes one call and compares the fields it left behind. The message box tests load a sample
 * archive first, since the window title and the numbered texts come from it, and then read back
 * the boxes recorded by the simulated host. Setup state and host are global, so a test must
 * prepare what it depends on before it calls the code.
 */
#include <gtest/gtest.h>

#include <string>

#include "app/app.h"
#include "archive/archive.h"
#include "archive/state.h"
#include "engine/messages.h"
#include "platform/host/host.h"
#include "tests/unit/fixtures.h"

namespace kestrin {
namespace {

// Expected result of one command line. The defaults describe a line without any switch, so
// launchAtEnd starts true and /N is what clears it. The default archivePath has to equal the path
// that the test copies into the state before parsing.
struct Switches {
  int continuePart = 0;
  bool deleteSelf = false, forceRegister = false, launchAtEnd = true, acceptDataErrors = false, showWizard = false;
  std::string archivePath = "C:\\setup.exe";
  bool neverAsk = false;
  std::string folder, log;
};

struct CommandLineCase {
  const char* line;
  Switches expected;
};

// Lets a table row name just the fields that differ from the defaults. The parameter is a plain
// function pointer, so the lambdas in the table must not capture anything.
Switches With(void (*set)(Switches&)) {
  Switches s;
  set(s);
  return s;
}

class CommandLine : public ::testing::TestWithParam<CommandLineCase> {};

TEST_P(CommandLine, SetsTheSwitches) {
  ResetSetupState();
  // Set after the reset and before parsing, so that a line without /S shows the path being kept,
  // while a bare /S shows it being emptied.
  CopyText(state.archivePath, "C:\\setup.exe", kPathCapacity);
  ParseCommandLine(GetParam().line);
  const Switches& e = GetParam().expected;
  EXPECT_EQ(state.continuePart, e.continuePart);
  EXPECT_EQ(state.deleteSelf, e.deleteSelf);
  EXPECT_EQ(state.forceRegister, e.forceRegister);
  EXPECT_EQ(state.launchAtEnd, e.launchAtEnd);
  EXPECT_EQ(state.acceptDataErrors, e.acceptDataErrors);
  EXPECT_EQ(state.showWizard, e.showWizard);
  EXPECT_EQ(std::string(state.archivePath), e.archivePath);
  EXPECT_EQ(state.neverAsk, e.neverAsk);
  EXPECT_EQ(std::string(state.folderSwitch), e.folder);
  EXPECT_EQ(std::string(state.logPath), e.log);
}

// Letters match in either case, after '/' or '-', and switches may touch, as in /N/F. /B takes at
// most two digits: /B123 gives 12, and in "/B7 /B" the second switch has no digits and sets the
// part back to 0. /D and /DE are too short for /DEL, yet /DELETE passes. An unknown switch such as
// /Rx or /DIRT=C:\A is passed over and parsing goes on, so the /V after /DIRT still counts. A
// value with no closing quote runs to the end of the line.
INSTANTIATE_TEST_SUITE_P(
    Switches, CommandLine,
    ::testing::Values(
        CommandLineCase{"", Switches{}}, CommandLineCase{"   ", Switches{}},
        CommandLineCase{"/b5", With([](Switches& s) { s.continuePart = 5; })},
        CommandLineCase{"-B5", With([](Switches& s) { s.continuePart = 5; })},
        CommandLineCase{"/B12", With([](Switches& s) { s.continuePart = 12; })},
        CommandLineCase{"/B123", With([](Switches& s) { s.continuePart = 12; })}, CommandLineCase{"/B0", Switches{}},
        CommandLineCase{"/Bx", Switches{}}, CommandLineCase{"/B7 /B", Switches{}},
        CommandLineCase{"/DELETE", With([](Switches& s) { s.deleteSelf = true; })},
        CommandLineCase{"/del", With([](Switches& s) { s.deleteSelf = true; })}, CommandLineCase{"/D", Switches{}},
        CommandLineCase{"/DE", Switches{}}, CommandLineCase{"/R", With([](Switches& s) { s.acceptDataErrors = true; })},
        CommandLineCase{"/R /F", With([](Switches& s) { s.acceptDataErrors = s.forceRegister = true; })},
        CommandLineCase{"/Rx", Switches{}},
        CommandLineCase{"/N/F", With([](Switches& s) { s.launchAtEnd = false, s.forceRegister = true; })},
        CommandLineCase{"/v", With([](Switches& s) { s.showWizard = true; })},
        CommandLineCase{"/Q /V", With([](Switches& s) { s.neverAsk = s.showWizard = true; })},
        CommandLineCase{"-q/R", With([](Switches& s) { s.neverAsk = s.acceptDataErrors = true; })},
        // The install folder: D followed by IR, never taken for /DEL or a bare /D.
        CommandLineCase{"/DIR=\"C:\\Program Files\\My-App\" /Q",
                        With([](Switches& s) { s.folder = "C:\\Program Files\\My-App", s.neverAsk = true; })},
        CommandLineCase{"/dir D:\\x-y/z /N", With([](Switches& s) { s.folder = "D:\\x-y/z", s.launchAtEnd = false; })},
        CommandLineCase{"/DIR=C:\\A /DEL", With([](Switches& s) { s.folder = "C:\\A", s.deleteSelf = true; })},
        CommandLineCase{"/DIRT=C:\\A /V", With([](Switches& s) { s.showWizard = true; })},
        CommandLineCase{"/DI=C:\\A", Switches{}},
        // The log file: /LOG or /L, then '=' or a space.
        CommandLineCase{"/LOG=\"C:\\logs\\setup run.log\" /R",
                        With([](Switches& s) { s.log = "C:\\logs\\setup run.log", s.acceptDataErrors = true; })},
        CommandLineCase{"/log C:\\a.log", With([](Switches& s) { s.log = "C:\\a.log"; })},
        CommandLineCase{"/L=C:\\b.log /V", With([](Switches& s) { s.log = "C:\\b.log", s.showWizard = true; })},
        CommandLineCase{"/LX=C:\\b.log /V", With([](Switches& s) { s.showWizard = true; })},
        // Parsing stops at the first word without a prefix.
        CommandLineCase{"word /V", Switches{}},
        CommandLineCase{"/F word /V", With([](Switches& s) { s.forceRegister = true; })},
        CommandLineCase{"/", Switches{}}, CommandLineCase{"/V -", With([](Switches& s) { s.showWizard = true; })},
        CommandLineCase{"/S\"C:\\My Files\\setup.exe\" /V",
                        With([](Switches& s) { s.archivePath = "C:\\My Files\\setup.exe", s.showWizard = true; })},
        CommandLineCase{"/S \"C:\\a b\\x.exe\"", With([](Switches& s) { s.archivePath = "C:\\a b\\x.exe"; })},
        // An unquoted value runs to the next space; a '-' or '/' inside belongs to the path.
        CommandLineCase{"/SD:\\x-y/z.exe /N",
                        With([](Switches& s) { s.archivePath = "D:\\x-y/z.exe", s.launchAtEnd = false; })},
        CommandLineCase{"/S", With([](Switches& s) { s.archivePath = ""; })},
        CommandLineCase{"/S\"C:\\unclosed", With([](Switches& s) { s.archivePath = "C:\\unclosed"; })}));

// A value that is too long is cut but still consumed whole: of 400 characters 259 are kept and 141
// dropped, and the returned pointer stands at " rest". If it stopped at the cut, the parser would
// go on reading in the middle of the path.
TEST(CommandLine, SwitchValueKeepsAtMost259Characters) {
  std::string longPath(400, 'a');
  char out[kPathCapacity];
  std::string line = longPath + " rest";
  const char* after = ReadSwitchValue(line.c_str(), out, kPathCapacity);
  EXPECT_EQ(std::string(out), std::string(259, 'a'));
  EXPECT_STREQ(after, " rest");
}

// One simulated system and the state it must lead to. With known false the version query fails,
// whatever version holds.
struct OsCase {
  bool known;
  OsVersion version;
  uint32_t osClass;
  bool isNT, isNT4, isNT6;
};

class OsClassTable : public ::testing::TestWithParam<OsCase> {};

TEST_P(OsClassTable, ClassifiesTheSystem) {
  host::Reset();
  host::machine().version = GetParam().version;
  // The version is filled in even when the query is set to fail. The last row relies on this: it
  // holds a version that would count as NT, so using it after the failure would show up.
  host::machine().versionFails = !GetParam().known;
  ResetSetupState();
  ClassifyOperatingSystem();
  EXPECT_EQ(state.osClass, GetParam().osClass);
  EXPECT_EQ(state.isNT, GetParam().isNT);
  EXPECT_EQ(state.isNT4, GetParam().isNT4);
  EXPECT_EQ(state.isNT6, GetParam().isNT6);
}

// The rows sit on both sides of the limits. With a leading 1, version 4.0 gives 0x2000, 4.10 and
// 4.89 give 0x4000, and 4.90 gives 0x8000; 5.0 also gives 0x8000, so the minor number must not be
// compared on its own. With a leading 2, 3.51 and 4.0 share 0x10000 but just 4.0 sets isNT4, and
// 10.0 still counts as isNT6. A leading 0 or a failed query falls back to 0x2000 with all three
// flags false.
INSTANTIATE_TEST_SUITE_P(Versions, OsClassTable,
                         ::testing::Values(OsCase{true, {1, 3, 10, 0}, 0x2000, false, false, false},
                                           OsCase{true, {1, 4, 0, 950}, 0x2000, false, false, false},
                                           OsCase{true, {1, 4, 10, 2222}, 0x4000, false, false, false},
                                           OsCase{true, {1, 4, 89, 0}, 0x4000, false, false, false},
                                           OsCase{true, {1, 4, 90, 3000}, 0x8000, false, false, false},
                                           OsCase{true, {1, 5, 0, 0}, 0x8000, false, false, false},
                                           OsCase{true, {2, 3, 51, 0}, 0x10000, true, false, false},
                                           OsCase{true, {2, 4, 0, 1381}, 0x10000, true, true, false},
                                           OsCase{true, {2, 5, 0, 2195}, 0x20000, true, false, false},
                                           OsCase{true, {2, 5, 1, 2600}, 0x40000, true, false, false},
                                           OsCase{true, {2, 5, 2, 3790}, 0x40000, true, false, false},
                                           OsCase{true, {2, 6, 1, 7601}, 0x80000, true, false, true},
                                           OsCase{true, {2, 10, 0, 19041}, 0x80000, true, false, true},
                                           OsCase{true, {0, 3, 1, 0}, 0x2000, false, false, false},
                                           OsCase{false, {2, 6, 1, 0}, 0x2000, false, false, false}));

// The hash rotates left by one bit and then adds the byte. For "abc": 0x61, then 0xC2 + 0x62 =
// 0x124, then 0x248 + 0x63 = 0x2AB.
TEST(ModuleHash, RotatesAndAddsEveryByte) {
  EXPECT_EQ(PathHash(""), 0u);
  EXPECT_EQ(PathHash("abc"), 0x2ABu);
  // The top bit comes round to the bottom.
  std::string path(40, '\xff');
  uint32_t h = 0;
  // Forty bytes of 0xff push bits past bit 31, where a plain shift would lose them. The bytes are
  // read as unsigned char because a signed one would add -1 instead of 255.
  for (unsigned char c : path) h = ((h << 1) | (h >> 31)) + c;
  EXPECT_EQ(PathHash(path.c_str()), h);
  EXPECT_NE(PathHash("C:\\a\\setup.exe"), PathHash("C:\\b\\setup.exe"));
}

class MessageBoxes : public ::testing::Test {
 protected:
  test::TempDir dir;
  void SetUp() override {
    writer::ArchiveWriter w = test::SampleArchive();
    // A fatal failure here makes the framework skip the test body, but TearDown still runs.
    ASSERT_TRUE(test::LoadFrom(dir.Write("setup.exe", w.Finish())));
    // The tests count boxes and index them from 0, so anything recorded before this point must go.
    host::machine().messageBoxes.clear();
  }
  void TearDown() override { FreeArchive(); }
};

TEST_F(MessageBoxes, ShowMessageUsesTheProgramTitleAndNoOwnerBeforeWindowsExist) {
  // The returned 1 is the OK button's answer. The type 0x40 asserted below is the information icon
  // with a lone OK button.
  EXPECT_EQ(ShowMessage("hello", kMessageNotice), 1);
  ASSERT_EQ(host::machine().messageBoxes.size(), 1u);
  const host::MessageBoxCall& c = host::machine().messageBoxes[0];
  EXPECT_EQ(c.text, "hello");
  EXPECT_EQ(c.caption, "Sample Install Program");
  EXPECT_EQ(c.type, 0x40u);
  EXPECT_FALSE(c.hadOwner);
}

TEST_F(MessageBoxes, ConfirmAnsweredYesShowsTheNotice) {
  // Answers are used up in order: Yes goes to the question, OK to the notice that follows it.
  host::machine().answers = {kAnswerYes, kAnswerOk};
  EXPECT_TRUE(Confirm(14, 15));
  ASSERT_EQ(host::machine().messageBoxes.size(), 2u);
  // 0x24 is the question icon, 0x20, plus the Yes and No buttons, 0x04.
  EXPECT_EQ(host::machine().messageBoxes[0].type, 0x24u);
  EXPECT_EQ(host::machine().messageBoxes[0].text, "Install has not completed. Are you sure you want to exit?");
  EXPECT_EQ(host::machine().messageBoxes[1].type, 0x40u);
  EXPECT_EQ(host::machine().messageBoxes[1].text, "The Install wizard did not complete the installation successfully.");
}

TEST_F(MessageBoxes, ConfirmAnsweredNoShowsNoNotice) {
  host::machine().answers = {kAnswerNo};
  // No ends the call at once, which is why one queued answer is enough and the notice text 15 is
  // not shown.
  EXPECT_FALSE(Confirm(14, 15));
  EXPECT_EQ(host::machine().messageBoxes.size(), 1u);
}

TEST_F(MessageBoxes, ConfirmWithAnEmptyQuestionIsYesAndStillShowsTheNotice) {
  // No answer is queued, because an empty question counts as Yes without a box. The single box
  // recorded is the notice.
  EXPECT_TRUE(Confirm(2, 15));  // text 2 is empty in the sample
  ASSERT_EQ(host::machine().messageBoxes.size(), 1u);
  EXPECT_EQ(host::machine().messageBoxes[0].type, 0x40u);
}

TEST_F(MessageBoxes, ConfirmWithoutNoticeShowsOnlyTheQuestion) {
  host::machine().answers = {kAnswerYes};
  // Passing 0 as the second text number means that there is no notice to show after Yes.
  EXPECT_TRUE(Confirm(13, 0));
  ASSERT_EQ(host::machine().messageBoxes.size(), 1u);
  EXPECT_EQ(host::machine().messageBoxes[0].text, "Are you sure you want to cancel?");
}

}  // namespace
}  // namespace kestrin
