// The wizard's logic on the host machine with the scripted view: the page sequence and its buttons,
// the install run driven by the page loop, the directory page's checks, the completion page's texts
// and the checks of the wizard's records.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "archive/archive.h"
#include "archive/layout.h"
#include "archive/records.h"
#include "builder/theme.h"
#include "engine/engine.h"
#include "engine/finish.h"
#include "platform/host/host.h"
#include "tests/unit/fixtures.h"
#include "ui/host/scripted_view.h"
#include "ui/pages.h"
#include "ui/templates.h"
#include "ui/wizard.h"

namespace kestrin {
namespace {

namespace fs = std::filesystem;
using test::Bytes;
using writer::Method;

// Copies the characters without a closing zero, so a payload is exactly as long as its text.
Bytes B(const std::string& s) { return Bytes(s.begin(), s.end()); }

// Lists the pages in the order shown, a page shown again counting again. In the numbers the tests
// compare, 0 is the welcome page, 2 the agreement, 3 the directory, 4 the confirmation, 5 the
// progress and 6 the completion page.
std::vector<int> Kinds(const scripted::Script& s) {
  std::vector<int> k;
  for (const scripted::ShownPage& p : s.shown) k.push_back(p.kind);
  return k;
}

// The empty second part means that nothing runs before the step. A test that has to change
// something first puts a function there.
scripted::Step Next() { return {kPageResultForward, {}}; }
scripted::Step Back() { return {kPageResultBack, {}}; }

// A test adjusts part, settings and items, calls Load to pack them into an archive and open it,
// scripts the view and then runs the wizard. The wizard, the engine and the hooks between them
// keep global state, so TearDown has to undo what Load connects.
class WizardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    part = test::SamplePart();
    std::vector<std::string>& g7 = *part.stringGroups[7];
    // The tests compare messages literally, so the texts are fixed here. A position in this group
    // is the number of a message; 17 and 22 have a place for the path that failed.
    g7[4] = "Checking...";
    g7[5] = "Invalid directory.";
    g7[6] = "Create the folder?";
    g7[11] = "Not enough space. Try anyway?";
    g7[17] = "Cannot create the following file:\n%s";
    g7[22] = "Access denied:\n%s";
    // Positions 3 and 5 are the texts the directory page must show again after its check, and the
    // last one is the pattern for both space figures.
    part.stringGroups[3] = std::vector<std::string>{"Folder", "", "", "t3", "t4", "t5", "Needed", "Free", "%d Mb"};
    // Position 5 wraps the reason for a failure. The last position is empty here, and the restart
    // test fills it to ask for a restart.
    part.stringGroups[6] = std::vector<std::string>{
        "Done", "", "Success", "", "Close now", "Failed because: %s", "Open", "Launch it", "Restart?", ""};
    // The run of blanks before the folder is deliberate: the confirmation page has to keep it.
    part.stringGroups[4] = std::vector<std::string>{"Ready", "", "", "Install into    %s"};
    settings.pageTemplates = builder::BuildTheme({}).pageTemplates;
  }
  // The hooks would otherwise stay set for the next test and lead into an archive that has been
  // freed.
  void TearDown() override {
    FreeArchive();
    finishHooks.jumpToPageKind = nullptr;
    progressHooks = {};
  }

  // The payload goes into the archive at once, but the item waits in the list until Load writes
  // it, so files must be added before Load. Offset, lengths and checksum come from the stored
  // payload and therefore match it.
  void AddFile(const std::string& name, const std::string& content) {
    writer::PayloadRef ref = archive.AddPayload(B(content), Method::Zlib);
    writer::Item it;
    it.payloadOffset = ref.offset;
    it.payloadLength = ref.length;
    it.fileSize = ref.size;
    it.fileChecksum = ref.checksum;
    it.itemFlags = item::kOsMask;
    it.strings[0] = name;
    items.push_back(it);
  }

  // An ASSERT here leaves only this function. Callers wrap the call in ASSERT_NO_FATAL_FAILURE so
  // that a failed load ends the test as well.
  void Load() {
    archive.SetStub(test::FakeStub());
    archive.AddRecord(kTagSetupSettings, writer::BuildSetupSettings(settings));
    // The record is left out when no test data was set, so most tests run with an archive that has
    // no images.
    if (!bitmapSet.empty()) archive.AddRecord(kTagBitmapSet, bitmapSet);
    archive.AddRecord(kTagPartRecord, writer::BuildPartRecord(part));
    archive.AddRecord(kTagItemList, writer::BuildItemList(items));
    dir.Write("setup.exe", archive.Finish());
    ASSERT_TRUE(test::LoadFrom("C:\\setup.exe", dir.path));
    // Set after loading, so that the values of the test are the ones that stand. The folder ends
    // in a backslash, which the confirmation test relies on.
    CopyText(state.currentFolder, "C:\\App\\", kPathCapacity);
    state.isNT = true;
    state.osClass = kOsVista;
    host::machine().defaultAnswer = 6;  // Yes to every question not scripted
    // Through these hooks the engine moves the wizard to another page and reports progress, as it
    // does in an installation with pages.
    finishHooks.jumpToPageKind = JumpToPageKind;
    progressHooks.reportProgress = ReportProgress;
    progressHooks.showCurrentFile = ShowCurrentFile;
  }

  bool Installed(const std::string& name) { return fs::exists(host::HostPath(("C:\\App\\" + name).c_str())); }

  test::TempDir dir;
  writer::ArchiveWriter archive;
  writer::Settings settings;
  writer::Part part;
  std::vector<writer::Item> items;
  Bytes bitmapSet;
};

TEST_F(WizardTest, NextThroughEveryPageInstallsOnTheProgressPageAndEndsOnTheCompletionPage) {
  AddFile("a.txt", "alpha");
  AddFile("b.txt", "beta");
  ASSERT_NO_FATAL_FAILURE(Load());
  scripted::Script& s = scripted::Use();
  // welcome, agreement, directory, confirmation; the progress page leaves by itself; Exit.
  s.steps = {Next(), Next(), Next(), Next(), {kPageResultEnd, {}}};
  RunWizardSequence();
  // Kind 5 appears although no step was scripted for it: that page runs the installation and moves
  // on when it is done.
  EXPECT_EQ(Kinds(s), (std::vector<int>{0, 2, 3, 4, 5, 6}));
  EXPECT_EQ(state.installResult, 0);
  EXPECT_TRUE(Installed("a.txt"));
  EXPECT_TRUE(Installed("b.txt"));
  EXPECT_FALSE(s.completion.failed);
  EXPECT_EQ(wizard.currentPageKind, kNoPageKind);
  EXPECT_EQ(s.texts[kIdPercent], "100%");
  ASSERT_FALSE(s.progress.empty());
  EXPECT_EQ(s.progress.back(), 100u);
  // Messages were handled during the installation, which is what lets Cancel get through while
  // files are written.
  EXPECT_GT(s.pumps, 0);

  // Buttons by page: never Back on the first page, no Next on the agreement page until accepted,
  // Cancel alone while installing, and on the completion page Cancel ends without asking.
  const uint32_t all = kBackEnabled | kNextEnabled | kCancelEnabled;
  std::vector<uint32_t> masks;
  for (const scripted::ShownPage& p : s.shown) masks.push_back(p.buttonMask);
  EXPECT_EQ(masks, (std::vector<uint32_t>{all & ~kBackEnabled, kBackEnabled | kCancelEnabled, all, all, kCancelEnabled,
                                          kCancelEnabled | kCancelEndsWizard}));
}

TEST_F(WizardTest, BackReturnsToThePageBeforeAndNeverBeforeTheFirst) {
  ASSERT_NO_FATAL_FAILURE(Load());
  scripted::Script& s = scripted::Use();
  // Back on page 0 shows 0 again, two Next lead to 2 and 3, two Back return to 2 and 0, and one
  // Next reaches 2, where the wizard is ended.
  s.steps = {Back(), Next(), Next(), Back(), Back(), Next(), {kPageResultEnd, {}}};
  RunWizardSequence();
  // Back on the first page shows it again from a fresh page.
  EXPECT_EQ(Kinds(s), (std::vector<int>{0, 0, 2, 3, 2, 0, 2}));
  EXPECT_EQ(state.installResult, 0);
}

TEST_F(WizardTest, CancelBeforeTheInstallEndsTheWizardWithoutInstalling) {
  AddFile("a.txt", "alpha");
  ASSERT_NO_FATAL_FAILURE(Load());
  scripted::Script& s = scripted::Use();
  // Ended on the agreement page, before the progress page that would install.
  s.steps = {Next(), {kPageResultEnd, {}}};
  RunWizardSequence();
  EXPECT_EQ(Kinds(s), (std::vector<int>{0, 2}));
  EXPECT_FALSE(Installed("a.txt"));
}

TEST_F(WizardTest, CancelDuringTheRunStopsItAndSkipsTheCompletionPage) {
  for (int i = 0; i < 5; ++i) AddFile("f" + std::to_string(i) + ".txt", std::string(10000, 'x'));
  ASSERT_NO_FATAL_FAILURE(Load());
  scripted::Script& s = scripted::Use();
  s.steps = {Next(), Next(), Next(), Next()};
  // Counts the times messages are handled while the run is active, not files. The calls before the
  // run are left out, and the comparison with 3 makes the cancel happen once.
  int installed = 0;
  s.onPump = [&] {
    if (state.runActive && ++installed == 3) CancelRun();
  };
  RunWizardSequence();
  EXPECT_EQ(Kinds(s), (std::vector<int>{0, 2, 3, 4, 5}));
  EXPECT_EQ(state.installResult, kResultCancelled);
  // The mark has to be set by a cancelled run too, not just by one that failed.
  EXPECT_TRUE(state.installIncomplete);
  EXPECT_FALSE(Installed("f4.txt"));
}

TEST_F(WizardTest, CancelConfirmedWhileAFileIsReadEndsTheWizardToo) {
  std::string noise(2 * 1024 * 1024, 0);  // beyond what the helper writers take: read on the run's thread
  // A fixed seed gives the same data in every run. The product wraps at 32 bits, and the top byte
  // is used because the low bits of such a generator repeat quickly; the first byte is 0x41. Data
  // like this hardly compresses, so the stored payload stays about as large as the file.
  uint32_t x = 1;
  for (char& c : noise) c = static_cast<char>((x = x * 1103515245u + 12345u) >> 24);
  AddFile("big.bin", noise);
  ASSERT_NO_FATAL_FAILURE(Load());
  scripted::Script& s = scripted::Use();
  s.steps = {Next(), Next(), Next(), Next()};
  readerHooks.pumpMessages = [] { CancelRun(); };  // the user's Cancel, handled inside the read
  RunWizardSequence();
  // TearDown does not reset this hook, so without this line later tests would cancel their runs.
  readerHooks.pumpMessages = nullptr;
  EXPECT_EQ(Kinds(s), (std::vector<int>{0, 2, 3, 4, 5}));
  EXPECT_EQ(state.installResult, kResultCancelled);
  // The file was being read when the cancel came, and no partly written file may remain.
  EXPECT_FALSE(Installed("big.bin"));
}

// Read literally, the finishing step of an install started without a progress page would send the
// wizard back to the confirmation page, whose Next would install a second time.
TEST_F(WizardTest, InstallBeforeTheCompletionPageWithoutProgressPageRunsOnceAndShowsItsResult) {
  AddFile("a.txt", "alpha");
  // Welcome, confirmation and completion, with no progress page. The option below makes the
  // installation run before the last page is shown.
  part.pageSequence = {0, 4, 6};
  part.wizardOptions = part::kInstallBeforeEndPage;
  ASSERT_NO_FATAL_FAILURE(Load());
  scripted::Script& s = scripted::Use();
  // Three steps are enough. The two Next behind them would be used up if the wizard went back to
  // the confirmation page, so two steps left over prove that it did not.
  s.steps = {Next(), Next(), {kPageResultEnd, {}}, Next(), Next()};
  RunWizardSequence();
  EXPECT_EQ(Kinds(s), (std::vector<int>{0, 4, 6}));
  EXPECT_TRUE(Installed("a.txt"));
  EXPECT_EQ(state.installResult, 0);
  EXPECT_FALSE(s.completion.failed);
  EXPECT_EQ(s.steps.size(), 2u);  // nothing asked for a second Next
}

TEST_F(WizardTest, SkipEndPageEndsASuccessfulRunAndShowsAFailedOne) {
  part.wizardOptions = part::kSkipEndPage;
  AddFile("a.txt", "alpha");
  {
    ASSERT_NO_FATAL_FAILURE(Load());
    scripted::Script& s = scripted::Use();
    // The last step is not needed: after a successful run the wizard ends at the progress page.
    s.steps = {Next(), Next(), Next(), Next(), {kPageResultEnd, {}}};
    RunWizardSequence();
    EXPECT_EQ(Kinds(s), (std::vector<int>{0, 2, 3, 4, 5}));
  }
  {
    // The install folder's drive does not exist: the run cannot start.
    ASSERT_NO_FATAL_FAILURE(Load());
    CopyText(state.currentFolder, "Q:\\App\\", kPathCapacity);
    state.folderChecked = true;
    scripted::Script& s = scripted::Use();
    s.steps = {Next(), Next(), {kPageResultForward, [] { return true; }}, Next(), {kPageResultEnd, {}}};
    // This step belongs to the third page shown, the directory page. It sets the folder on the
    // missing drive right before Next is pressed there.
    s.steps[2].before = [] {
      CopyText(state.currentFolder, "Q:\\App\\", kPathCapacity);
      return true;
    };
    RunWizardSequence();
    // The option to skip the last page holds for success only, because the user has to be told
    // about a failure.
    EXPECT_EQ(Kinds(s).back(), kPageCompletion);
    EXPECT_NE(state.installResult, 0);
    EXPECT_TRUE(s.completion.failed);
  }
}

TEST_F(WizardTest, PreviewShowsOnePageWhoseCancelEndsWithoutAQuestion) {
  ASSERT_NO_FATAL_FAILURE(Load());
  // Set after Load, so that loading cannot disturb it. The wizard then shows this page alone,
  // whatever the sequence says.
  state.previewPage = kPageDirectory;
  scripted::Script& s = scripted::Use();
  s.steps = {Next()};
  RunWizardSequence();
  ASSERT_EQ(Kinds(s), (std::vector<int>{3}));
  // There is no Back because there is no page before it, and Cancel may end at once because
  // nothing can be lost.
  EXPECT_EQ(s.shown[0].buttonMask, kNextEnabled | kCancelEnabled | kCancelEndsWizard);
  EXPECT_TRUE(host::machine().messageBoxes.empty());
}

TEST_F(WizardTest, KindsWithoutAPageArePassedOverInTheDirectionOfTravel) {
  // No page exists for 9 and 8, which stand before the first real page and between the two real
  // ones.
  part.pageSequence = {9, 0, 8, 3};
  ASSERT_NO_FATAL_FAILURE(Load());
  scripted::Script& s = scripted::Use();
  // Going forward, 9 is passed and 0 shown, then 8 is passed and 3 shown. Back passes 8 and
  // returns to 0. The second Back finds only 9 before it, so page 0 is shown again.
  s.steps = {Next(), Back(), Back(), {kPageResultEnd, {}}};
  RunWizardSequence();
  EXPECT_EQ(Kinds(s), (std::vector<int>{0, 3, 0, 0}));
}

TEST_F(WizardTest, DirectoryNextChecksTheFolderAndTheSpace) {
  ASSERT_NO_FATAL_FAILURE(Load());
  scripted::Script& s = scripted::Use();
  host::Machine& m = host::machine();

  // An empty folder: the notice, and the page stays.
  EXPECT_FALSE(DirectoryPageNext(""));
  ASSERT_EQ(m.messageBoxes.size(), 1u);
  EXPECT_EQ(m.messageBoxes[0].text, "Invalid directory.");
  // The mark tells the run that the checks are done, so a refused folder must not set it.
  EXPECT_FALSE(state.folderChecked);

  // A missing folder: the creation question; No keeps the page without a further message.
  m.messageBoxes.clear();
  // 7 is the system's number for the No button and 6 the one for Yes.
  m.answers = {7};
  EXPECT_FALSE(DirectoryPageNext("C:\\New Folder"));
  EXPECT_EQ(m.messageBoxes.size(), 1u);

  // Short of space: the question; No keeps the page, Yes goes on and the run will not check again.
  m.disks['C'].freeBytes = 0;
  // The root of the drive exists, so no creation question comes first and the single message is
  // the one about space. Yes is tried last because the check after the loop needs its result.
  for (int answer : {7, 6}) {
    m.messageBoxes.clear();
    m.answers = {answer};
    EXPECT_EQ(DirectoryPageNext("C:\\"), answer == 6);
    ASSERT_EQ(m.messageBoxes.size(), 1u);
    EXPECT_EQ(m.messageBoxes[0].text, "Not enough space. Try anyway?");
  }
  EXPECT_TRUE(state.folderChecked);
  // The page's texts came back after the check.
  EXPECT_EQ(s.texts[kIdText1], "t3");
  EXPECT_EQ(s.texts[kIdText3], "t5");
}

TEST_F(WizardTest, EditingTheFolderRefreshesTheSpaceFigures) {
  // 3 << 20 is 3145728 bytes, shown as 3 Mb. The free space set below is worked out in the same
  // way, in 64 bits as the field needs.
  AddFile("a.txt", std::string(3 << 20, 'x'));
  ASSERT_NO_FATAL_FAILURE(Load());
  scripted::Script& s = scripted::Use();
  host::machine().disks['C'].freeBytes = uint64_t{5} << 20;
  EXPECT_TRUE(DirectoryFolderEdited("C:\\Other"));
  EXPECT_EQ(s.texts[kIdNeededSpace], "3 Mb");
  EXPECT_EQ(s.texts[kIdAvailableSpace], "5 Mb");
  EXPECT_STREQ(state.currentFolder, "C:\\Other");
  // Emptied first, so that any text written by the next call would show up.
  s.texts.clear();
  // False means that nothing changed: folder names are compared without regard to letter case.
  EXPECT_FALSE(DirectoryFolderEdited("c:\\OTHER"));  // the same folder in other letters
  EXPECT_TRUE(s.texts.empty());
}

TEST_F(WizardTest, ConfirmationShowsTheFolderWithoutItsBackslash) {
  ASSERT_NO_FATAL_FAILURE(Load());
  char text[1024];
  ConfirmationText(text, sizeof text);
  EXPECT_STREQ(text, "Install into    C:\\App");
  // The backslash is dropped from the shown text alone. The stored folder keeps it, since file
  // names are appended to it.
  EXPECT_STREQ(state.currentFolder, "C:\\App\\");
  char small[8];
  ConfirmationText(small, sizeof small);  // cut, never overrun
  // Eight bytes hold the seven letters and the closing zero.
  EXPECT_STREQ(small, "Install");
}

TEST_F(WizardTest, ProgressFiguresAreCappedAndFileNamesShortened) {
  ASSERT_NO_FATAL_FAILURE(Load());
  scripted::Script& s = scripted::Use();
  // Figures are shown only between this call and the one that closes the page.
  ProgressPageOpened();
  ReportProgress(250);
  EXPECT_EQ(s.texts[kIdPercent], "100%");
  // 250 is shown as 100, so the bar cannot run past its end. The next report of 100 equals the
  // value shown and adds no entry.
  EXPECT_EQ(s.progress, (std::vector<uint32_t>{100}));
  ReportProgress(100);  // unchanged: nothing redrawn
  EXPECT_EQ(s.progress.size(), 1u);
  ShowCurrentFile("C:\\Program Files\\Some Product\\Sub Folder\\file.txt");
  // The path has 49 characters. Shortening keeps the drive and the file name and replaces folders
  // in the middle with dots.
  EXPECT_LE(s.texts[kIdCurrentFile].size(), 30u);
  EXPECT_EQ(s.texts[kIdCurrentFile].substr(0, 3), "C:\\");
  EXPECT_NE(s.texts[kIdCurrentFile].find("...\\file.txt"), std::string::npos);
  ProgressPageClosed();
  ReportProgress(5);
  EXPECT_EQ(s.texts[kIdPercent], "100%");  // no page, nothing shown
}

TEST_F(WizardTest, CompletionTextsForSuccessAndEachKindOfFailure) {
  part.partFlags |= part::kFinishOptionBox;
  ASSERT_NO_FATAL_FAILURE(Load());
  // The same object is used for every case below, so each call has to refill what an earlier one
  // left in it.
  CompletionContent c;

  PrepareCompletionPage(&c);
  EXPECT_FALSE(c.failed);
  EXPECT_STREQ(c.optionCaption, "Launch it");
  EXPECT_EQ(c.actionCaption, nullptr);
  EXPECT_TRUE(c.optionMovesUp);  // no action button and an empty (6, 3)
  EXPECT_STREQ(c.text1001, "Close now");
  EXPECT_TRUE(c.optionChecked);

  state.installResult = kResultInvalidData;
  CopyText(state.failedPath, "C:\\App\\x.dll", kPathCapacity);
  // The detail is shown in hexadecimal, so 0x3103 appears as 3103 in the message.
  state.decompressDetail = 0x3103;
  PrepareCompletionPage(&c);
  EXPECT_TRUE(c.failed);
  EXPECT_STREQ(c.message, "Failed because: C:\\App\\x.dll: This file contains invalid data. (error 3103)");
  EXPECT_TRUE(state.installIncomplete);

  // Without a path and a detail both parts disappear, along with the colon and the brackets around
  // them.
  state.failedPath[0] = 0;
  state.decompressDetail = 0;
  PrepareCompletionPage(&c);
  EXPECT_STREQ(c.message, "Failed because: This file contains invalid data.");

  state.installResult = kResultCannotCreate;
  CopyText(state.failedPath, "C:\\App\\y.txt", kPathCapacity);
  PrepareCompletionPage(&c);
  // This message has its own place for the path, so the path is put there and not in front as for
  // invalid data.
  EXPECT_STREQ(c.message, "Failed because: Cannot create the following file:\nC:\\App\\y.txt");

  state.installResult = kResultCancelled;
  PrepareCompletionPage(&c);
  // A cancelled run has a fixed text. It does not use the failure pattern, and the path left from
  // the case before must not appear.
  EXPECT_STREQ(c.message, "The Install wizard did not complete the installation successfully.");
}

TEST_F(WizardTest, AnItemLeftFailedTurnsASuccessIntoResult22) {
  AddFile("a.txt", "alpha");
  ASSERT_NO_FATAL_FAILURE(Load());
  // Marks the first item as failed in the loaded list while the result still says success.
  // Preparing the page has to notice this and correct the result.
  put16(state.currentItems + item::kItemStatus, item::kStatusFailed);
  CompletionContent c;
  PrepareCompletionPage(&c);
  EXPECT_EQ(state.installResult, kResultDenied);
  EXPECT_TRUE(c.failed);
  // Searching backwards from position 0 can match only at the start, so this tests the beginning
  // of the message.
  EXPECT_EQ(std::string(c.message).rfind("Failed because: Access denied:", 0), 0u);
}

TEST_F(WizardTest, APendingRestartHidesTheOptionBox) {
  part.partFlags |= part::kFinishOptionBox;
  (*part.stringGroups[6])[9] = "always restart";
  ASSERT_NO_FATAL_FAILURE(Load());
  CompletionContent c;
  PrepareCompletionPage(&c);
  // The filled text at position 9 alone is enough to ask for a restart. The option is hidden then
  // even though its flag is set.
  EXPECT_EQ(state.restartState, 1);
  EXPECT_EQ(c.optionCaption, nullptr);
  state.installResult = kResultCancelled;  // a failed run asks for no restart
  PrepareCompletionPage(&c);
  EXPECT_EQ(state.restartState, 0);
}

TEST_F(WizardTest, DamagedTemplatesAndImagesAreInvalidData) {
  ASSERT_NO_FATAL_FAILURE(Load());
  EXPECT_TRUE(WizardRecordsValid());

  // The undamaged template, put back before each case so that each one has a single fault.
  Bytes good = settings.pageTemplates[3];
  const struct {
    const char* name;
    uint32_t offset;
    uint32_t value;
  } damage[] = {
      {"controls beyond the record", page_template::kControlsOffset, 0x7FFFFFF0},
      {"header controls beyond the record", page_template::kHeaderControlsOffset, 60000},
      {"a side image the set does not have", page_template::kSideImage, 3},
  };
  for (const auto& d : damage) {
    SCOPED_TRACE(d.name);
    settings.pageTemplates[3] = good;
    put32(settings.pageTemplates[3].data() + d.offset, d.value);
    // A new writer is needed because the old one still holds the records of the case before.
    archive = writer::ArchiveWriter();
    ASSERT_NO_FATAL_FAILURE(Load());
    EXPECT_FALSE(WizardRecordsValid());
    // Damage to an offset makes the template itself unusable. A wrong image number leaves it
    // readable, and only the check of all records finds that the image is missing.
    EXPECT_EQ(PageTemplateOf(3) != nullptr, d.offset == page_template::kSideImage);
  }
  settings.pageTemplates[3] = good;

  // A BitmapSet with one 2 x 2 image of 24 bits, then the same with its bits cut short.
  Bytes image(40 + 16, 0);
  // A bitmap header of 40 bytes: width 2, height 2, one plane, 24 bits. A row takes 2 x 3 = 6
  // bytes, padded to 8, so two rows need the 16 bytes behind the header.
  put32(image.data(), 40);
  put32(image.data() + 4, 2);
  put32(image.data() + 8, 2);
  put16(image.data() + 12, 1);
  put16(image.data() + 14, 24);
  // The set starts with the number of images and the offset of each one. With one image that makes
  // 8 bytes, so the image begins at 8.
  Bytes set(8, 0);
  put32(set.data(), 1);
  put32(set.data() + 4, 8);
  set.insert(set.end(), image.begin(), image.end());
  const struct {
    const char* name;
    // One byte less leaves 15 of the 16 bytes the two rows need, which is enough to make the image
    // invalid.
    size_t cut;              // bytes taken off the end
    uint32_t offset, value;  // a header field changed (offset 0: none)
    bool valid;
  } images[] = {
      {"whole", 0, 0, 0, true},
      {"bits cut short", 1, 0, 0, false},
      {"another header size", 0, 8, 124, false},
      {"an unknown compression", 0, 8 + 16, 5, false},
      {"run-length coding of a 24-bit image", 0, 8 + 16, 1, false},
  };
  for (const auto& c : images) {
    SCOPED_TRACE(c.name);
    bitmapSet = Bytes(set.begin(), set.end() - static_cast<std::ptrdiff_t>(c.cut));
    // Offsets count from the start of the set. 8 is the header's own size field, and 8 + 16 is its
    // compression field; the run-length coding tried there is defined for 8-bit images.
    if (c.offset) put32(bitmapSet.data() + c.offset, c.value);
    archive = writer::ArchiveWriter();
    ASSERT_NO_FATAL_FAILURE(Load());
    EXPECT_EQ(WizardRecordsValid(), c.valid);
    // Images are numbered from 1, so with one image in the set number 2 must give null even when
    // the set is valid.
    EXPECT_EQ(BitmapSetImage(1) != nullptr, c.valid);
    EXPECT_EQ(BitmapSetImage(2), nullptr);
  }
}

TEST(WizardTexts, HeaderTitleIsBoldUnlessItStartsWithATagAndCaptionsAreCut) {
  char out[32];
  HeaderTitle(out, sizeof out, "Welcome");
  EXPECT_STREQ(out, "<b>Welcome</b>");
  HeaderTitle(out, sizeof out, "<i>Welcome</i>");
  // A title that brings its own tag is taken as it is, so its markup is not wrapped in bold a
  // second time.
  EXPECT_STREQ(out, "<i>Welcome</i>");
  CaptionWithTitle(out, sizeof out, "Full Example Setup", "Select Destination Location");
  // The title and the separator take 18 + 3 = 21 characters. The buffer has room for 31 and the
  // closing zero, so 10 characters of the second text remain.
  EXPECT_STREQ(out, "Full Example Setup - Select Des");
}

}  // namespace
}  // namespace kestrin
