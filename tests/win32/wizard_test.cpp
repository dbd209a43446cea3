// The wizard of the real setup.exe under Wine on an Xvfb display, worked through our own driver
// (gui_driver.exe): every page of examples/full, cancelling, a failing install, a second copy and /V.
// A screenshot of each page is saved under the build folder.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "archive/items.h"
#include "archive/layout.h"
#include "builder/build.h"
#include "builder/theme.h"
#include "tests/unit/fixtures.h"
#include "tests/win32/wine_harness.h"

namespace kestrin {
namespace {

namespace fs = std::filesystem;
using wine::Seconds;
using writer::Bytes;

// __FILE__ is tests/win32/wizard_test.cpp; three steps up (win32, tests, the root) lead to the
// folder that holds examples.
const fs::path kExample = fs::path(__FILE__).parent_path().parent_path().parent_path() / "examples" / "full";
// The folder the example offers by default. Installed looks here, so it does not see files that a
// test installed into a typed folder.
const char kInstallFolder[] = "C:\\Program Files\\Kestrin Examples\\Full Example";
const char kSetup[] = "C:\\kestrin\\full-setup.exe";
const char kDriver[] = "C:\\kestrin\\gui_driver.exe";

std::string ReadText(const fs::path& p) {
  std::ifstream f(p);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

// Changes the first match and leaves the text alone when there is none. The search strings in
// FullExample therefore have to follow the spelling and spacing of setup.toml.
void Replace(std::string& text, const std::string& from, const std::string& to) {
  size_t at = text.find(from);
  if (at != std::string::npos) text.replace(at, from.size(), to);
}

// examples/full built with kestrin, silent or in a window when asked, with extra lines for
// [wizard.texts]; cached per variant.
const Bytes& FullExample(bool silent, bool windowed = false, const std::string& texts = "") {
  static std::map<std::string, Bytes> built;
  // The two flags become "0" or "1" in front of the texts: the silent variant has the key "10",
  // the windowed one "01". A new parameter that changes the file must go into the key too, or two
  // variants would share one result.
  std::string key = std::to_string(silent) + std::to_string(windowed) + texts;
  auto it = built.find(key);
  if (it != built.end()) return it->second;
  static test::TempDir dir;
  // The number of cached variants names the folder: "0" for the first, "1" for the next. Each call
  // that gets this far adds an entry, so the name is new each time.
  std::string copy = dir.path + "/" + std::to_string(built.size());
  fs::copy(kExample, copy, fs::copy_options::recursive);
  std::string toml = ReadText(copy + "/setup.toml");
  // The leading newline ties the match to a line that starts with the key, so a longer key ending
  // in "silent" is not hit.
  if (silent) Replace(toml, "\nsilent = false", "\nsilent = true");
  if (windowed) Replace(toml, "mode = \"fullscreen\"", "mode = \"window\"");
  if (!texts.empty()) Replace(toml, "[wizard.texts]\n", "[wizard.texts]\n" + texts + "\n");
  // The temporary stream closes at the end of the statement, so the builder reads the complete
  // file.
  std::ofstream(copy + "/setup.toml", std::ios::trunc) << toml;
  wine::BuildProject(copy + "/setup.toml", copy + "/dist/full-setup.exe");
  // References into a std::map stay valid when other entries are added, so a caller may hold the
  // returned reference while further variants are built.
  return built[key] = wine::ReadBytes(copy + "/dist/full-setup.exe");
}

// Gives each test an X server, a Wine session and the GUI driver, then offers the steps of a
// dialogue: StartSetup, OnPage to wait for a page, Drive for a click or a look at the controls,
// and FinishSetup for the exit code. The driver names controls by their id: 1 is Next, 2 Cancel
// and 1045 Back. The number after "box" is the button to press in a message box, with the Windows
// values 1 OK, 2 Cancel, 6 Yes and 7 No.
class WizardUnderWine : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(wine::ReadBytes(wine::StubPath()).empty()) << "setup.exe is missing: build the target first";
    Bytes driver = wine::ReadBytes(KESTRIN_GUI_DRIVER);
    ASSERT_FALSE(driver.empty()) << "the GUI driver was not built: " << KESTRIN_GUI_DRIVER;
    display_ = std::make_unique<wine::Display>();
    ASSERT_NE(display_->name(), "") << display_->error();
    // The display must be running first, because the session puts its name into the environment of
    // every program it starts.
    session_ = std::make_unique<wine::Session>(display_->name());
    ASSERT_EQ(session_->error(), "") << "the Wine session could not be set up";
    session_->Write(kDriver, driver);
    // One folder per test, named after it, so equal screenshot names in two tests do not overwrite
    // each other.
    shots_ = fs::path(KESTRIN_SHOTS_DIR) / ::testing::UnitTest::GetInstance()->current_test_info()->name();
    fs::create_directories(shots_);
  }

  // setup_ is positive just between StartSetup and FinishSetup. GoogleTest also calls this after a
  // failed SetUp, when session_ may still be null; setup_ is -1 then and nothing is touched.
  void TearDown() override {
    // A test that failed half-way leaves no program behind for the next one.
    if (setup_ > 0) session_->Finish(setup_, Seconds(1));
  }

  // One driver command; true when its condition was met within its time limit.
  bool Drive(const std::vector<std::string>& args, std::string* output = nullptr) {
    // Runs in the same Wine session as setup.exe, since it could not reach the windows of another.
    // If the driver itself hangs for 60 seconds, Session::Finish ends the whole session, setup.exe
    // included.
    wine::RunResult r = session_->Run(kDriver, args, Seconds(60));
    // Handed over before the result is judged, so a caller sees the text of a failed command as
    // well.
    if (output) *output = r.output;
    bool ok = r.finished && r.exitCode == 0;
    std::string line;
    for (const std::string& a : args) line += a + " ";
    EXPECT_TRUE(ok) << "gui_driver " << line << "failed:\n" << r.output;
    return ok;
  }

  // Takes the whole screen, background window included. The result is not looked at, so a
  // screenshot that could not be made does not fail a test.
  void Shot(const std::string& name) {
    std::string file = (shots_ / (name + ".png")).string();
    session_->Tool({"import", "-window", "root", "-display", display_->name(), file}, Seconds(30));
  }

  // Each start uses the same path and overwrites the file, so the previous setup.exe must have
  // been finished first.
  void StartSetup(const Bytes& file, const std::vector<std::string>& args = {}) {
    session_->Write(kSetup, file);
    setup_ = session_->Start(kSetup, args);
  }

  int FinishSetup() {
    wine::RunResult r = session_->Finish(setup_, Seconds(60));
    // The process has been waited for. Without the reset TearDown would wait for the same pid
    // again.
    setup_ = -1;
    EXPECT_TRUE(r.finished) << "setup.exe did not end:\n" << r.output;
    // Just the low 8 bits arrive here: -1 is seen as 255 and -2 as 254.
    return r.exitCode;
  }

  // Waits for the page whose header (or, on the outer pages, first text) shows title.
  void OnPage(int id, const std::string& title, const std::string& shot = "") {
    // An ASSERT returns from this function alone, not from the test. Callers wrap the call in
    // ASSERT_NO_FATAL_FAILURE so that they stop too.
    ASSERT_TRUE(Drive({"wait", std::to_string(id), title}));
    if (!shot.empty()) Shot(shot);
  }

  // From the information page on to the folder page: Next, the agreement accepted, Next.
  void OnToTheFolderPage(const std::string& shot = "") {
    // Every inner page shows its header in control 1046, so the title tells them apart. Waiting
    // for it before each click keeps a click from landing on the page before.
    ASSERT_NO_FATAL_FAILURE(OnPage(1046, "Information"));
    ASSERT_TRUE(Drive({"click", "1"}));
    ASSERT_NO_FATAL_FAILURE(OnPage(1046, "License Agreement"));
    // Accepts the agreement. Next is disabled until this is done, so the click on 1 has to come
    // second.
    ASSERT_TRUE(Drive({"click", "1002"}));
    ASSERT_TRUE(Drive({"click", "1"}));
    ASSERT_NO_FATAL_FAILURE(OnPage(1046, "Select Destination Location", shot));
  }

  bool Installed(const std::string& name) {
    return fs::exists(session_->HostPath(std::string(kInstallFolder) + "\\" + name));
  }

  // Members are destroyed in reverse order, so the session and its Windows programs end while
  // their X server is still there. Keep display_ declared before session_.
  std::unique_ptr<wine::Display> display_;
  std::unique_ptr<wine::Session> session_;
  fs::path shots_;
  pid_t setup_ = -1;
};

// The full way through the wizard, with one step back. It checks the state of the buttons on the
// pages where that matters, and at the end compares the installed files with the example's
// sources.
TEST_F(WizardUnderWine, EveryPageOfTheFullExampleLeadsToARealInstall) {
  StartSetup(FullExample(false));
  ASSERT_NO_FATAL_FAILURE(OnPage(1000, "Welcome to the Full Example Setup", "1-welcome"));
  std::string controls;
  ASSERT_TRUE(Drive({"list"}, &controls));
  // The list gives a line of state for each control; enabled=0 on 1045 means that Back cannot be
  // used on the first page.
  EXPECT_NE(controls.find("id=1045 enabled=0"), std::string::npos) << "Back on the first page:\n" << controls;
  EXPECT_NE(controls.find("id=1 enabled=1"), std::string::npos) << controls;
  ASSERT_TRUE(Drive({"click", "1"}));

  ASSERT_NO_FATAL_FAILURE(OnPage(1046, "Information", "2-information"));
  ASSERT_TRUE(Drive({"click", "1"}));

  ASSERT_NO_FATAL_FAILURE(OnPage(1046, "License Agreement", "3-agreement"));
  ASSERT_TRUE(Drive({"list"}, &controls));
  EXPECT_NE(controls.find("id=1 enabled=0"), std::string::npos) << "Next before accepting:\n" << controls;
  // 1003 is the choice to decline, which is preselected.
  EXPECT_NE(controls.find("id=1003 enabled=1 visible=1 checked=1"), std::string::npos) << controls;
  ASSERT_TRUE(Drive({"click", "1002"}));
  ASSERT_TRUE(Drive({"click", "1"}));

  ASSERT_NO_FATAL_FAILURE(OnPage(1046, "Select Destination Location", "4-directory"));
  ASSERT_TRUE(Drive({"wait", "1016", "Mb"}));
  // Back shows the agreement again, declined.
  ASSERT_TRUE(Drive({"click", "1045"}));
  ASSERT_NO_FATAL_FAILURE(OnPage(1046, "License Agreement"));
  ASSERT_TRUE(Drive({"list"}, &controls));
  EXPECT_NE(controls.find("id=1003 enabled=1 visible=1 checked=1"), std::string::npos) << controls;
  // Going back has cleared the acceptance, so it must be given again before Next can be clicked.
  ASSERT_TRUE(Drive({"click", "1002"}));
  ASSERT_TRUE(Drive({"click", "1"}));
  ASSERT_NO_FATAL_FAILURE(OnPage(1046, "Select Destination Location"));
  ASSERT_TRUE(Drive({"click", "1"}));
  // The folder does not exist yet: Yes to creating it.
  std::string box;
  ASSERT_TRUE(Drive({"box", "6"}, &box));
  EXPECT_NE(box.find("Do you want it to be created?"), std::string::npos) << box;

  ASSERT_NO_FATAL_FAILURE(OnPage(1001, "Full Example", "5-confirmation"));
  // The Next button carries the label Start on this page. EXPECT lets the walk go on after a wrong
  // label, so the install is still tested.
  EXPECT_TRUE(Drive({"wait", "1", "Start"}));
  ASSERT_TRUE(Drive({"click", "1"}));

  // The progress page comes in between and is not waited for here; the test that cancels on it
  // takes its screenshot, which is why the numbering goes from 5 to 7.
  ASSERT_NO_FATAL_FAILURE(OnPage(1000, "Completing the Full Example Setup Wizard", "7-completion"));
  ASSERT_TRUE(Drive({"list"}, &controls));
  EXPECT_NE(controls.find("id=1015 enabled=1 visible=1 checked=1 size="), std::string::npos) << controls;
  EXPECT_NE(controls.find("text=Show the readme now"), std::string::npos) << controls;
  EXPECT_NE(controls.find("id=1 enabled=0 visible=0"), std::string::npos) << controls;
  // Next is hidden on the last page, so the button with id 2 closes the wizard. Here it ends a
  // completed install without a question, and the exit code is 0.
  ASSERT_TRUE(Drive({"click", "2"}));
  EXPECT_EQ(FinishSetup(), 0);

  const std::vector<std::pair<std::string, std::string>> files = {
      {"readme.txt", "app/readme.txt"},
      {"docs\\faq.txt", "app/docs/faq.txt"},
      {"data\\settings.ini", "data/settings.ini"},
  };
  // Targets use backslashes, as they go through HostPath; sources are host paths below
  // examples/full.
  for (const auto& [target, source] : files)
    EXPECT_EQ(wine::ReadBytes(session_->HostPath(std::string(kInstallFolder) + "\\" + target)),
              wine::ReadBytes((kExample / source).string()))
        << target;
  EXPECT_TRUE(Installed("uninstall.exe"));
}

// Starts setup.exe anew for each page, walks to it and cancels there twice: the first time the
// question is answered No, the second time Yes.
TEST_F(WizardUnderWine, CancelOnEachPageBeforeTheInstallAsksThenEndsWithoutInstalling) {
  // Next presses from the first page to reach the page to cancel on.
  const struct {
    // Names the round in failure messages and has no part in the walk.
    const char* page;
    int textId;
    // Part of the text is enough: "Welcome" here matches the longer title that the full walk waits
    // for.
    const char* title;
  } pages[] = {
      {"welcome", 1000, "Welcome"},
      {"information", 1046, "Information"},
      {"agreement", 1046, "License Agreement"},
      {"directory", 1046, "Select Destination Location"},
      {"confirmation", 1046, "Ready to Install"},
  };
  // Round n presses Next n times: none for the welcome page, four for the confirmation page. The k
  // loop handles the pages passed on the way, and the steps after it handle the page to cancel on.
  for (size_t n = 0; n < std::size(pages); ++n) {
    SCOPED_TRACE(pages[n].page);
    StartSetup(FullExample(false));
    for (size_t k = 0; k < n; ++k) {
      ASSERT_NO_FATAL_FAILURE(OnPage(pages[k].textId, pages[k].title));
      // Page 2 is the agreement, which has to be accepted before Next works.
      if (k == 2) {
        ASSERT_TRUE(Drive({"click", "1002"}));
      }
      ASSERT_TRUE(Drive({"click", "1"}));
      // Page 3 is the folder page. Just the last round (n = 4) leaves it through Next, so the
      // question about creating the folder comes up once in the whole test.
      if (k == 3) {
        ASSERT_TRUE(Drive({"box", "6"}));  // create the folder
      }
    }
    ASSERT_NO_FATAL_FAILURE(OnPage(pages[n].textId, pages[n].title));
    // No keeps the wizard open on the same page.
    ASSERT_TRUE(Drive({"click", "2"}));
    std::string box;
    ASSERT_TRUE(Drive({"box", "7"}, &box));
    EXPECT_NE(box.find("Are you sure you want to exit?"), std::string::npos) << box;
    // Shows that No left the wizard on the same page, before the second cancel.
    ASSERT_NO_FATAL_FAILURE(OnPage(pages[n].textId, pages[n].title));
    ASSERT_TRUE(Drive({"click", "2"}));
    ASSERT_TRUE(Drive({"box", "6"}));
    ASSERT_TRUE(Drive({"box", "1"}, &box));  // the notice after a cancel
    EXPECT_NE(box.find("did not complete the installation"), std::string::npos) << box;
    // A cancel before the install has begun ends with 0, unlike one on the progress page, which
    // gives 15.
    EXPECT_EQ(FinishSetup(), 0);
    EXPECT_FALSE(Installed("readme.txt"));
  }
}

// Tab goes round the buttons and the page's controls that take the focus, in template order.
TEST_F(WizardUnderWine, TabWalksTheControlsOfThePageAndTheButtons) {
  StartSetup(FullExample(false));
  ASSERT_NO_FATAL_FAILURE(OnPage(1000, "Welcome"));
  ASSERT_TRUE(Drive({"click", "1"}));
  ASSERT_NO_FATAL_FAILURE(OnToTheFolderPage());
  std::vector<int> seen;
  // Six readings for five stops: the sixth has to be Next (1) again, which shows that the focus
  // goes round and does not stop at Back.
  for (int i = 0; i < 6; ++i) {
    std::string out;
    ASSERT_TRUE(Drive({"focus"}, &out));
    int id = 0;
    ASSERT_EQ(sscanf(out.c_str(), "focus=%d", &id), 1) << out;
    seen.push_back(id);
    // xdotool sends the key through the X server, so it takes the way of a real key press to
    // whichever window has the focus.
    ASSERT_TRUE(session_->Tool({KESTRIN_XDOTOOL_PROGRAM, "key", "Tab"}, Seconds(30)).finished);
  }
  // The folder is set, so Next has the focus first; the texts of the page never take it.
  EXPECT_EQ(seen, (std::vector<int>{1, 2, 1004, 1005, 1045, 1}));
  ASSERT_TRUE(Drive({"click", "2"}));
  ASSERT_TRUE(Drive({"box", "6"}));
  ASSERT_TRUE(Drive({"box", "1"}));
  EXPECT_EQ(FinishSetup(), 0);
}

// At 144 dots per inch the wizard's pixel templates, fonts and images grow by half.
TEST_F(WizardUnderWine, At144DpiEveryControlIsScaled) {
  // Written before setup.exe starts, so that the program finds the new value. The registry belongs
  // to this test's copy of the prefix, so the other tests keep their own setting.
  wine::RunResult set = session_->Run(
      "reg", {"add", "HKCU\\Control Panel\\Desktop", "/v", "LogPixels", "/t", "REG_DWORD", "/d", "144", "/f"},
      Seconds(60));
  ASSERT_TRUE(set.finished && set.exitCode == 0) << set.output;
  StartSetup(FullExample(false));
  ASSERT_NO_FATAL_FAILURE(OnPage(1000, "Welcome"));
  ASSERT_TRUE(Drive({"click", "1"}));
  ASSERT_NO_FATAL_FAILURE(OnPage(1046, "Information", "information-144dpi"));
  std::string controls;
  // 144 / 96 = 1.5, so the button's 75 x 23 becomes 112.5 x 34.5. Both halves are rounded up,
  // which gives the 113x35 expected below.
  ASSERT_TRUE(Drive({"list"}, &controls));
  // The theme's Next button is 75 x 23 pixels at 96 dots per inch.
  EXPECT_NE(controls.find("id=1 enabled=1 visible=1 checked=0 size=113x35"), std::string::npos) << controls;
  ASSERT_TRUE(Drive({"click", "2"}));
  ASSERT_TRUE(Drive({"box", "6"}));
  ASSERT_TRUE(Drive({"box", "1"}));
  EXPECT_EQ(FinishSetup(), 0);
}

// Leaves the driver out of the navigation: Return, Alt+B and Escape arrive as real keys, and the
// page that follows shows what each one did.
TEST_F(WizardUnderWine, EscapeCancelsAndTheKeyboardWalksThePages) {
  StartSetup(FullExample(false));
  ASSERT_NO_FATAL_FAILURE(OnPage(1000, "Welcome"));
  ASSERT_TRUE(session_->Tool({KESTRIN_XDOTOOL_PROGRAM, "key", "Return"}, Seconds(30)).finished);
  ASSERT_NO_FATAL_FAILURE(OnPage(1046, "Information"));
  // Alt+B, the mnemonic of "< &Back".
  ASSERT_TRUE(session_->Tool({KESTRIN_XDOTOOL_PROGRAM, "key", "alt+b"}, Seconds(30)).finished);
  ASSERT_NO_FATAL_FAILURE(OnPage(1000, "Welcome"));
  // Escape has to lead to the same question as a click on Cancel, and the answers after it are the
  // same as well.
  ASSERT_TRUE(session_->Tool({KESTRIN_XDOTOOL_PROGRAM, "key", "Escape"}, Seconds(30)).finished);
  std::string box;
  ASSERT_TRUE(Drive({"box", "6"}, &box));
  EXPECT_NE(box.find("Are you sure you want to exit?"), std::string::npos) << box;
  ASSERT_TRUE(Drive({"box", "1"}));
  EXPECT_EQ(FinishSetup(), 0);
}

// Runs the same failing install twice, first silently and then through the wizard, and expects the
// same exit code from both.
TEST_F(WizardUnderWine, AFailingInstallShowsItsReasonAndEndsWithTheSilentRunsExitCode) {
  // A folder where a file of the part must go: the file cannot be put in place.
  fs::create_directories(session_->HostPath(std::string(kInstallFolder) + "\\docs\\faq.txt\\held"));
  session_->Write("C:\\kestrin\\silent-setup.exe", FullExample(true));
  wine::RunResult silent = session_->Run("C:\\kestrin\\silent-setup.exe", {}, Seconds(60));
  ASSERT_TRUE(silent.finished) << silent.output;
  // The silent run has to fail. If both runs succeeded, the comparison of the exit codes at the
  // end would hold without testing anything.
  ASSERT_NE(silent.exitCode, 0);

  StartSetup(FullExample(false));
  ASSERT_NO_FATAL_FAILURE(OnPage(1000, "Welcome"));
  ASSERT_TRUE(Drive({"click", "1"}));
  ASSERT_NO_FATAL_FAILURE(OnToTheFolderPage());
  // No question about creating the folder follows, because the obstacle set up above has already
  // made it.
  ASSERT_TRUE(Drive({"click", "1"}));
  ASSERT_NO_FATAL_FAILURE(OnPage(1001, "Full Example"));
  ASSERT_TRUE(Drive({"click", "1"}));
  // Questions on the way (a file to overwrite) are answered Yes, as the silent run does.
  std::string shown;
  ASSERT_TRUE(Drive({"until", "1000", "has not been totally installed", "6"}, &shown));
  Shot("failure");
  std::string controls;
  ASSERT_TRUE(Drive({"list"}, &controls));
  EXPECT_NE(controls.find("faq.txt"), std::string::npos) << "the reason names the file:\n" << controls;
  ASSERT_TRUE(Drive({"click", "2"}));
  EXPECT_EQ(FinishSetup(), silent.exitCode);
}

// The single-instance check goes by the path of the program, so the second start has to use kSetup
// again and not another copy of the file.
TEST_F(WizardUnderWine, ASecondCopyFromTheSamePathBringsTheFirstToTheFrontAndEnds) {
  StartSetup(FullExample(false));
  ASSERT_NO_FATAL_FAILURE(OnPage(1000, "Welcome"));
  std::string answer;
  ASSERT_TRUE(Drive({"query", kSetup}, &answer));
  // The two start values differ, so they could not pass as equal if nothing were read.
  unsigned long answered = 0, hash = 1;
  ASSERT_EQ(sscanf(answer.c_str(), "answer=%lu hash=%lu", &answered, &hash), 2) << answer;
  EXPECT_EQ(answered, hash) << "the running copy answers the single-instance query with its path's hash";

  // Run waits for the end: a second copy that opened a wizard of its own would still be there
  // after 30 seconds and fail the test.
  wine::RunResult second = session_->Run(kSetup, {}, Seconds(30));
  EXPECT_TRUE(second.finished) << "the second copy did not end";
  EXPECT_EQ(second.exitCode, 0);
  int status;
  // With WNOHANG, waitpid returns 0 for a child that is still running and its pid once it has
  // ended.
  EXPECT_EQ(waitpid(setup_, &status, WNOHANG), 0) << "the first copy ended";
  ASSERT_NO_FATAL_FAILURE(OnPage(1000, "Welcome"));
  ASSERT_TRUE(Drive({"click", "2"}));
  ASSERT_TRUE(Drive({"box", "6"}));
  ASSERT_TRUE(Drive({"box", "1"}));
  EXPECT_EQ(FinishSetup(), 0);
}

// The file is built as silent, so the welcome page appears because of /V alone. The check at the
// end makes sure that no silent install ran beside the wizard.
TEST_F(WizardUnderWine, SwitchVShowsTheWizardOfASilentSetupFile) {
  StartSetup(FullExample(true), {"/V"});
  ASSERT_NO_FATAL_FAILURE(OnPage(1000, "Welcome", "v-welcome"));
  ASSERT_TRUE(Drive({"click", "2"}));
  ASSERT_TRUE(Drive({"box", "6"}));
  ASSERT_TRUE(Drive({"box", "1"}));
  EXPECT_EQ(FinishSetup(), 0);
  EXPECT_FALSE(Installed("readme.txt"));
}

// The background window belongs to the full-screen mode. Closing it has to ask the same question
// as Cancel, with No leaving the wizard open and Yes ending it.
TEST_F(WizardUnderWine, CloseOnTheBackgroundWindowIsTheWizardsCancel) {
  StartSetup(FullExample(false));
  ASSERT_NO_FATAL_FAILURE(OnPage(1000, "Welcome"));
  ASSERT_TRUE(Drive({"close"}));
  std::string box;
  ASSERT_TRUE(Drive({"box", "7"}, &box));
  EXPECT_NE(box.find("Are you sure you want to exit?"), std::string::npos) << box;
  ASSERT_NO_FATAL_FAILURE(OnPage(1000, "Welcome"));  // No: the window stays
  ASSERT_TRUE(Drive({"close"}));
  ASSERT_TRUE(Drive({"box", "6"}));
  ASSERT_TRUE(Drive({"box", "1"}));
  EXPECT_EQ(FinishSetup(), 0);
}

// The same walk with the wizard in an ordinary window, and with the target folder first kept
// through a cancelled browser and then typed in.
TEST_F(WizardUnderWine, WindowedWizardWalksToARealInstall) {
  StartSetup(FullExample(false, true));
  ASSERT_NO_FATAL_FAILURE(OnPage(1000, "Welcome", "windowed-welcome"));
  ASSERT_TRUE(Drive({"click", "1"}));
  ASSERT_NO_FATAL_FAILURE(OnToTheFolderPage("windowed-directory"));
  // The folder browser, cancelled: the folder stays as it was.
  ASSERT_TRUE(Drive({"click", "1005"}));
  std::string browser;
  // Button 2 is Cancel here, so the browser closes without handing back a folder.
  ASSERT_TRUE(Drive({"box", "2"}, &browser));
  EXPECT_NE(browser.find("Please select a directory"), std::string::npos) << browser;
  ASSERT_TRUE(Drive({"wait", "1004", "Kestrin Examples\\Full Example"}));
  // Another folder, typed into the edit box.
  ASSERT_TRUE(Drive({"type", "1004", "C:\\Typed Folder"}));
  ASSERT_TRUE(Drive({"click", "1"}));
  // The typed folder does not exist yet, so the wizard asks whether to create it.
  ASSERT_TRUE(Drive({"box", "6"}));
  // The confirmation page has to show the typed folder, not the default one.
  ASSERT_NO_FATAL_FAILURE(OnPage(1001, "C:\\Typed Folder"));
  ASSERT_TRUE(Drive({"click", "1"}));
  ASSERT_NO_FATAL_FAILURE(OnPage(1000, "Completing", "windowed-completion"));
  ASSERT_TRUE(Drive({"click", "2"}));
  EXPECT_EQ(FinishSetup(), 0);
  EXPECT_TRUE(fs::exists(session_->HostPath("C:\\Typed Folder\\readme.txt")));
}

// A file of the part held open by another program: it is replaced at the next start of Windows, and
// after the wizard the restart dialog asks; declining ends with -2.
TEST_F(WizardUnderWine, ABusyFileLeadsToTheRestartDialog) {
  const std::string target = std::string(kInstallFolder) + "\\readme.txt";
  // The old file gives the probe something to hold and setup.exe something to replace. Write also
  // creates the install folder, so no question about creating it comes later.
  session_->Write(target, {'o', 'l', 'd'});
  session_->Write("C:\\kestrin\\file_probe.exe", wine::ReadBytes(KESTRIN_FILE_PROBE));
  pid_t holder =
      session_->Start("C:\\kestrin\\file_probe.exe", {"hold", target, "C:\\kestrin\\held", "C:\\kestrin\\go"});
  // The probe signals through the file "held" that it has the target open. Starting the install
  // earlier would be a race. The loop gives it 1500 x 20 ms, which is 30 seconds.
  for (int i = 0; i < 1500 && !fs::exists(session_->HostPath("C:\\kestrin\\held")); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_TRUE(fs::exists(session_->HostPath("C:\\kestrin\\held")));

  StartSetup(FullExample(false));
  ASSERT_NO_FATAL_FAILURE(OnPage(1000, "Welcome"));
  ASSERT_TRUE(Drive({"click", "1"}));
  ASSERT_NO_FATAL_FAILURE(OnToTheFolderPage());
  ASSERT_TRUE(Drive({"click", "1"}));
  ASSERT_NO_FATAL_FAILURE(OnPage(1001, "Full Example"));
  ASSERT_TRUE(Drive({"click", "1"}));
  // Answers Yes to questions on the way, such as the one about overwriting readme.txt, until the
  // completion page is there.
  ASSERT_TRUE(Drive({"until", "1000", "Completing", "6"}));
  std::string controls;
  ASSERT_TRUE(Drive({"list"}, &controls));
  EXPECT_NE(controls.find("id=1015 enabled=1 visible=0"), std::string::npos)
      << "the launch check box while a restart is pending:\n"
      << controls;
  ASSERT_TRUE(Drive({"click", "2"}));
  std::string restart;
  // "-" reads the dialog without pressing a button, so that it is still open for the screenshot.
  // The next command closes it.
  ASSERT_TRUE(Drive({"box", "-"}, &restart));
  Shot("restart-dialog");
  ASSERT_TRUE(Drive({"box", "2"}));
  EXPECT_NE(restart.find("You need to restart Windows"), std::string::npos) << restart;
  EXPECT_NE(restart.find("text=&Restart"), std::string::npos) << restart;
  EXPECT_EQ(FinishSetup(), 254);  // -2: a restart is needed
  // The file "go" tells the probe to let go of the target. It is written after setup.exe has
  // ended, so the target stayed busy during the whole install.
  session_->Write("C:\\kestrin\\go", {'1'});
  session_->Finish(holder, Seconds(30));
}

// A link in a page text opens its target when clicked (a program here: the test prefix associates no
// program with text files).
TEST_F(WizardUnderWine, AClickOnALinkOpensItsTarget) {
  // The line replaces a text of the first page. TOML takes a string in single quotes literally, so
  // the backslash before notepad.exe needs no doubling there.
  StartSetup(FullExample(false, false, "\"0.5\" = '<link=#Windows#\\notepad.exe>Read the notes</link>'"));
  ASSERT_NO_FATAL_FAILURE(OnPage(1003, "Read the notes", "link"));
  std::string controls;
  ASSERT_TRUE(Drive({"list"}, &controls));
  // A text with a link takes the mouse; one without stays disabled.
  size_t at = controls.find("id=1003 enabled=1");
  ASSERT_NE(at, std::string::npos) << controls;
  EXPECT_NE(controls.find("id=1002 enabled=0"), std::string::npos) << controls;
  long x = 0, y = 0;
  // The search for " at=" starts at the entry of control 1003, so it finds the position of that
  // control and not of one listed before it.
  ASSERT_EQ(sscanf(controls.c_str() + controls.find(" at=", at), " at=%ld,%ld", &x, &y), 2) << controls;
  // The offset moves the pointer from the corner of the control onto the text: at=400,300 gives a
  // click at 412,306.
  ASSERT_TRUE(
      session_
          ->Tool({KESTRIN_XDOTOOL_PROGRAM, "mousemove", std::to_string(x + 12), std::to_string(y + 6), "click", "1"},
                 Seconds(30))
          .finished);
  // --sync makes xdotool wait until a matching window appears. If none does, the command runs into
  // the 30 seconds and counts as not finished.
  wine::RunResult opened =
      session_->Tool({KESTRIN_XDOTOOL_PROGRAM, "search", "--sync", "--onlyvisible", "--name", "Notepad"}, Seconds(30));
  EXPECT_TRUE(opened.finished && opened.exitCode == 0) << "the link's program did not start:\n" << opened.output;
  Shot("link-opened");
  ASSERT_TRUE(Drive({"click", "2"}));
  ASSERT_TRUE(Drive({"box", "6"}));
  ASSERT_TRUE(Drive({"box", "1"}));
  EXPECT_EQ(FinishSetup(), 0);
}

// A setup file of many small files whose wizard is the progress page and the completion page.
Bytes ManySmallFiles(const Bytes& stub, int count) {
  writer::Settings s;
  builder::Theme theme = builder::BuildTheme({});
  s.windowFlags = 0x2 | 0x4;  // full screen, gradient
  s.pageTemplates = theme.pageTemplates;
  s.buttonTemplates = theme.buttonTemplates;
  s.buttonBarHeight = theme.buttonBarHeight;
  s.frameFlags = theme.frameFlags;
  s.wizardFont.faceName = "Tahoma";
  writer::ArchiveWriter w;
  w.SetStub(stub);
  w.AddRecord(kTagSetupSettings, writer::BuildSetupSettings(s));
  writer::Part part = test::SamplePart();
  part.defaultFolder = "C:\\Many";
  // Page 5 is the progress page and 6 the completion page. The string groups below use the same
  // numbers.
  part.pageSequence = {5, 6};
  part.stringGroups[5] = std::vector<std::string>{"Installing", "Please wait while Setup installs Sample.", "File :"};
  part.stringGroups[6] = std::vector<std::string>{"Done", "", "Sample is installed.", "", "", "Not installed: %s"};
  w.AddRecord(kTagPartRecord, writer::BuildPartRecord(part));
  std::vector<writer::Item> items;
  for (int i = 0; i < count; ++i) {
    // Doubles the text until it has at least 600 bytes. For file 0 the line has 34 bytes and grows
    // to 1088; for file 39999 it has 38 and grows to 608.
    std::string text = "file " + std::to_string(i) + " of a corpus of small files\n";
    while (text.size() < 600) text += text;
    writer::PayloadRef ref = w.AddPayload(Bytes(text.begin(), text.end()), writer::Method::Zlib, 1);
    writer::Item it;
    // The item has to repeat what AddPayload returned, because these fields are how it refers to
    // its data.
    it.payloadOffset = ref.offset;
    it.payloadLength = ref.length;
    it.fileSize = ref.size;
    it.fileChecksum = ref.checksum;
    it.itemFlags = item::kOsMask;
    // Spreads the files over twenty folders. Item 39999 goes to folder19 (39999 % 20 = 19), the
    // path that the cancel test looks for.
    it.strings[0] = "folder" + std::to_string(i % 20) + "\\item" + std::to_string(i) + ".txt";
    items.push_back(it);
  }
  w.AddRecord(kTagItemList, writer::BuildItemList(items));
  return w.Finish();
}

// The install is held while the cancel question is open, so the question always comes in time.
TEST_F(WizardUnderWine, CancelOnTheProgressPageStopsTheRunWithResult15) {
  // Enough files that the run is still going when the Cancel arrives.
  StartSetup(ManySmallFiles(wine::ReadBytes(wine::StubPath()), 40000));
  ASSERT_NO_FATAL_FAILURE(OnPage(1046, "Installing"));
  // Waits for the percentage to appear, so the cancel arrives in a run that has begun.
  ASSERT_TRUE(Drive({"wait", "1010", "%"}));
  Shot("progress");
  std::string controls;
  ASSERT_TRUE(Drive({"list"}, &controls));
  EXPECT_NE(controls.find("id=1000 enabled=0 visible=1 checked=0 size="), std::string::npos) << controls;
  EXPECT_NE(controls.find("text=C:\\Many\\"), std::string::npos) << "the current file:\n" << controls;
  EXPECT_NE(controls.find("text=&Cancel"), std::string::npos) << controls;
  ASSERT_TRUE(Drive({"click", "2"}));
  std::string box;
  // The question differs from the one on the earlier pages: it speaks of cancelling, not of
  // exiting.
  ASSERT_TRUE(Drive({"box", "6"}, &box));
  EXPECT_NE(box.find("Are you sure you want to cancel?"), std::string::npos) << box;
  ASSERT_TRUE(Drive({"box", "1"}, &box));
  EXPECT_NE(box.find("did not complete the installation"), std::string::npos) << box;
  EXPECT_EQ(FinishSetup(), 15);
  // This is the last of the 40000 items; its absence shows that the run did not go through the
  // whole list.
  EXPECT_FALSE(fs::exists(session_->HostPath("C:\\Many\\folder19\\item39999.txt")));
}

// A page template whose controls lie outside the settings record: the invalid-data notice, then -1.
TEST_F(WizardUnderWine, ADamagedTemplateGivesTheInvalidDataNoticeAndMinusOne) {
  writer::Settings s;
  builder::Theme theme = builder::BuildTheme({});
  s.pageTemplates = theme.pageTemplates;
  s.buttonTemplates = theme.buttonTemplates;
  s.buttonBarHeight = theme.buttonBarHeight;
  // Overwrites the offset in the third page template with a value far beyond the end of any record
  // built here. This must come after the copy from the theme, which would undo it.
  put32(s.pageTemplates[2].data() + 48, 0x7FFFFF00);  // controlsOffset
  writer::ArchiveWriter w;
  w.SetStub(wine::ReadBytes(wine::StubPath()));
  w.AddRecord(kTagSetupSettings, writer::BuildSetupSettings(s));
  // The part and the empty item list are built in the ordinary way, so that the notice can be put
  // down to the template.
  w.AddRecord(kTagPartRecord, writer::BuildPartRecord(test::SamplePart()));
  w.AddRecord(kTagItemList, writer::BuildItemList({}));
  StartSetup(w.Finish());
  std::string box;
  ASSERT_TRUE(Drive({"box", "1"}, &box));
  EXPECT_NE(box.find("This file contains invalid data."), std::string::npos) << box;
  // -1 arrives as 255, its low 8 bits.
  EXPECT_EQ(FinishSetup(), 255);
}

}  // namespace
}  // namespace kestrin
