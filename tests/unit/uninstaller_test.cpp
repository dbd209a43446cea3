// The uninstaller's run on the simulated machine: what it removes, what it keeps, what it asks, how it
// schedules files in use, removes itself through a temporary copy, and refuses logs it cannot trust.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "archive/layout.h"
#include "integration/uninstall_log.h"
#include "platform/host/host.h"
#include "platform/host/uninstall.h"
#include "tests/unit/fixtures.h"
#include "tests/unit/uninstall_fixtures.h"
#include "uninstaller/remove.h"

namespace kestrin {
namespace {

namespace fs = std::filesystem;
using test::Bytes;
using test::Concat;
using test::TempDir;
using namespace uninstall;

// The simulated machine takes this as the running program, and the log is read from behind its
// image. Log folders that start with a dot count from its folder, so ".\\sub" with "a.txt" means
// C:\App\sub\a.txt.
const char kUninstaller[] = "C:\\App\\uninst.exe";
// Shortcut folders are created below this one. It is a shell folder, so the clearing of emptied
// parents has to stop here.
const char kPrograms[] = "C:\\Users\\user\\AppData\\Roaming\\Microsoft\\Windows\\Start Menu\\Programs";
// Holds one DWORD for each shared file: the value's name is the file's full path, its data the
// number of products that use it.
const char kSharedDlls[] = "HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\SharedDLLs";
// Written without a root because the log stores the root as a separate number, and because the
// tests need the same key under both HKLM and HKCU.
const char kAddRemove[] = "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Sample";
const char kFontsNT[] = "HKLM\\Software\\Microsoft\\Windows NT\\CurrentVersion\\Fonts";
const char kFonts9x[] = "HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Fonts";
const char kSystemDll[] = "C:\\Windows\\System32\\shared.dll";

// Reads in binary mode so that the bytes compare exactly. A file that cannot be opened gives an
// empty result, which then fails the comparison with an image.
Bytes ReadAll(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(f), {});
}
// Gives the real path behind a simulated Windows path, so it is valid only after SetUp has set the
// drive's folder. The standard file functions and the filesInUse table take this form, while
// delayedMoves and the model's lists hold Windows paths.
std::string H(const std::string& windowsPath) { return host::HostPath(windowsPath.c_str()); }
// True for a file and for a folder alike, so a false answer for a folder also covers everything
// that was below it.
bool Exists(const std::string& windowsPath) { return fs::exists(H(windowsPath)); }

Bytes Keys(const std::vector<writer::RegistryKey>& keys) { return writer::BuildRegistryList(keys); }

// A test lays out files and registry values, scripts the answers, writes the log and then runs the
// uninstaller in this process. The results are read from host::machine() and
// host::uninstallModel(), which are global and therefore reset before each test.
class Uninstaller : public ::testing::Test {
 protected:
  // Tests with a table of cases call this again for every case, so whatever a case sets on the
  // machine or the model must come after the call.
  void SetUp() override {
    host::Reset(dir.path + "/c");
    host::ResetUninstallModel();
    // Tests of the temporary copy replace this path with the copy's, which is how one process
    // plays both programs in turn.
    host::machine().modulePath = kUninstaller;
    // App must exist before WriteUninstaller, which opens its file without creating parent
    // folders. Temp receives the temporary copy.
    for (const char* folder : {"Windows\\System32", "Windows\\Fonts", "Temp", "App"})
      MakeFolder(std::string("C:\\") + folder);
  }

  void MakeFolder(const std::string& windowsPath) { fs::create_directories(H(windowsPath)); }
  // Creates missing parents and overwrites a file that is already there. The stream is a
  // temporary, so the content is flushed and closed before the run starts.
  void MakeFile(const std::string& windowsPath, const std::string& content = "data") {
    fs::create_directories(fs::path(H(windowsPath)).parent_path());
    std::ofstream(H(windowsPath), std::ios::binary) << content;
  }

  // The uninstaller file: an image and the records (texts first, then the groups, then the end).
  void WriteUninstaller(const Bytes& records) {
    // Kept in the fixture so that a test can compare the temporary copy with it byte for byte, the
    // records included.
    image = Concat({test::FakePeImage(), records});
    std::ofstream(H(kUninstaller), std::ios::binary)
        .write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
  }
  // Frames the groups, in the order given, with the texts record and the end record that marks a
  // completed installation. An empty list gives a valid log that names nothing to remove.
  void WriteLog(std::initializer_list<Bytes> groups) {
    Bytes records = test::TextsRecord();
    for (const Bytes& g : groups) records = Concat({records, g});
    WriteUninstaller(Concat({records, test::CompletedEnd()}));
  }

  // The default is a silent run. An empty command line makes the run interactive, and its first
  // question, whether to uninstall at all, uses up the first scripted choice.
  int Run(const char* commandLine = "/S") { return RunUninstaller(commandLine); }

  TempDir dir;
  Bytes image;
};

// ---- What goes ---------------------------------------------------------------------------------

TEST_F(Uninstaller, RemovesEveryGroupsFilesShortcutsFoldersAndKeys) {
  MakeFile("C:\\App\\app.exe");
  MakeFile("C:\\App\\sub\\deep\\a.txt");
  // An empty folder, listed in the log by an entry whose file name is empty. Such an entry stands
  // for the folder itself.
  MakeFolder("C:\\App\\logs");
  // Listed in a second files group after the shortcuts and the keys, so the test fails if only the
  // first group of a kind is worked through.
  MakeFile("C:\\App\\bin\\two.dll");
  // Its log entry names an absolute folder outside the program's own. The file has to go while
  // C:\Windows stays.
  MakeFile("C:\\Windows\\win.ini");
  const std::string menu = std::string(kPrograms) + "\\Example\\Hello";
  MakeFile(menu + "\\Hello.lnk");
  host::Machine& m = host::machine();
  m.SetString(std::string("HKLM\\") + kAddRemove, "DisplayName", "Sample");
  m.SetString(std::string("HKCU\\") + kAddRemove, "DisplayName", "Sample");  // written there when HKLM refused
  // Two levels below the key the log lists, to show that a key is removed with its whole subtree.
  // The sibling key Other shows that the parent they share is left alone.
  m.SetString("HKLM\\Software\\Example\\Sample\\Deep\\Deeper", "x", "1");
  m.SetString("HKLM\\Software\\Example\\Other", "kept", "1");
  WriteLog({test::FilesRecord({{".", "app.exe", 0},
                               {".\\sub\\deep", "a.txt", 0},
                               {".\\logs", "", 0},
                               {"C:\\Windows", "win.ini", 0},
                               {".", "gone.txt", 0}}),  // already removed by the user: nothing to do
            test::ShortcutsRecord({{1, menu, "", "Hello.lnk"}}),
            Keys({{0x80000002u, kAddRemove}, {0x80000002u, "Software\\Example\\Sample"}}),
            test::FilesRecord({{".\\bin", "two.dll", 0}})});

  EXPECT_EQ(Run(), kExitRemoved);
  // C:\App\sub held nothing but the folder deep, so it can go only after deep has gone: the
  // removal works from the inner folder outwards.
  for (const char* gone : {"C:\\App\\app.exe", "C:\\App\\sub", "C:\\App\\logs", "C:\\App\\bin", "C:\\Windows\\win.ini"})
    EXPECT_FALSE(Exists(gone)) << gone;
  EXPECT_FALSE(Exists(std::string(kPrograms) + "\\Example")) << "the shortcut's folders it left empty";
  EXPECT_TRUE(Exists(kPrograms));
  EXPECT_TRUE(Exists("C:\\Windows"));
  EXPECT_TRUE(Exists(kUninstaller)) << "a running program cannot delete itself";
  EXPECT_EQ(m.registry.count(std::string("HKLM\\") + kAddRemove), 0u);
  // The log names this key only under 0x80000002, which is HKLM. Its twin under HKCU has to go
  // with it, because the installation may have written there instead.
  EXPECT_EQ(m.registry.count(std::string("HKCU\\") + kAddRemove), 0u);
  EXPECT_EQ(m.registry.count("HKLM\\Software\\Example\\Sample\\Deep"), 0u);
  EXPECT_EQ(m.registry.count("HKLM\\Software\\Example\\Sample\\Deep\\Deeper"), 0u);
  EXPECT_NE(m.Value("HKLM\\Software\\Example\\Other", "kept"), nullptr);
  const host::UninstallModel& u = host::uninstallModel();
  // A silent run shows nothing at all: no progress window, no question and no message box.
  EXPECT_EQ(u.windowsOpened, 0);
  EXPECT_TRUE(u.questions.empty());
  EXPECT_TRUE(m.messageBoxes.empty());
}

// The uninstaller's own file and folder go through a copy in the temporary folder, which waits for it.
TEST_F(Uninstaller, TemporaryCopyRemovesTheUninstallerAndItsFolderOnceItHasEnded) {
  MakeFile("C:\\App\\app.exe");
  MakeFile("C:\\App\\sub\\a.txt");
  WriteLog({test::FilesRecord({{".", "app.exe", 0}, {".\\sub", "a.txt", 0}})});
  ASSERT_EQ(Run(), kExitRemoved);
  host::UninstallModel& u = host::uninstallModel();
  // An assertion rather than an expectation, since the next line reads the first element.
  ASSERT_EQ(u.started.size(), 1u);
  // Taken by value because the second run works on the same model: another started program could
  // make the vector reallocate and leave a reference dangling.
  const host::StartedProgram started = u.started[0];
  EXPECT_EQ(started.program, "C:\\Temp\\_uninst0.exe");
  // The copy is told which file to remove by the quoted path at the end. The program name is
  // quoted too, and the cut below relies on that.
  EXPECT_EQ(started.commandLine, "\"C:\\Temp\\_uninst0.exe\" /_R500 \"C:\\App\\uninst.exe\"");
  EXPECT_EQ(started.workingFolder, "C:\\Temp\\");
  // The copy carries the log as well as the image, which its own run needs to know the folders.
  EXPECT_EQ(ReadAll(H(started.program)), image);

  // The copy's run: its own command line after the program name.
  host::machine().modulePath = started.program;
  const std::string args = started.commandLine.substr(started.commandLine.find("\" ") + 2);
  EXPECT_EQ(RunUninstaller(args.c_str()), kExitRemoved);
  EXPECT_EQ(u.waits.size(), 1u) << "waited for the original to end";
  EXPECT_FALSE(Exists(kUninstaller));
  // The first run had to leave this folder because the uninstaller was still in it. Once the copy
  // has deleted that file the folder is empty and can go.
  EXPECT_FALSE(Exists("C:\\App"));
  ASSERT_EQ(host::machine().delayedMoves.size(), 1u);
  EXPECT_EQ(host::machine().delayedMoves[0].source, started.program) << "the copy goes at the next start";
  // A delayed move with an empty target is a deletion. The copy needs one for itself because it is
  // running and cannot delete its own file.
  EXPECT_EQ(host::machine().delayedMoves[0].target, "");
  EXPECT_EQ(u.started.size(), 1u) << "the copy starts no further copy";
}

// The copy's folder pass looks at each folder once: a name inside a folder that is still there is looked
// at on its own (it may have become a folder), one inside a folder that is gone is not.
TEST_F(Uninstaller, TemporaryCopyRemovesANameThatHasBecomeAFolderAndTheFoldersAboveIt) {
  MakeFile("C:\\App\\sub\\one.txt");
  MakeFile("C:\\App\\sub\\two.txt");
  MakeFile("C:\\App\\gone\\three.txt");
  // The last entry names a folder that was never there. It must neither stop the pass nor count as
  // a failure.
  WriteLog({test::FilesRecord({{".\\sub", "one.txt", 0},
                               {".\\sub", "two.txt", 0},
                               {".\\gone", "three.txt", 0},
                               {".\\gone\\deeper", "four.txt", 0}})});
  ASSERT_EQ(Run(), kExitRemoved);
  ASSERT_FALSE(Exists("C:\\App\\gone"));
  // Between the two runs the second name came back as a folder.
  MakeFolder("C:\\App\\sub\\two.txt");
  // Using at(0) makes a run that started no copy fail with an exception instead of reading past
  // the end.
  host::StartedProgram started = host::uninstallModel().started.at(0);
  host::machine().modulePath = started.program;
  EXPECT_EQ(RunUninstaller(started.commandLine.substr(started.commandLine.find("\" ") + 2).c_str()), kExitRemoved);
  // The log lists this name as a file, but by now it is an empty folder. Unless it goes, sub and
  // then C:\App would not be empty and both would stay.
  EXPECT_FALSE(Exists("C:\\App\\sub\\two.txt"));
  EXPECT_FALSE(Exists("C:\\App"));
  EXPECT_TRUE(Exists("C:\\Temp"));
}

TEST_F(Uninstaller, FolderWithSomethingTheInstallationDidNotPutThereStays) {
  MakeFile("C:\\App\\app.exe");
  MakeFile("C:\\App\\data\\settings.ini");
  MakeFile("C:\\App\\data\\user notes.txt");  // the user's own
  // The data folder is also listed by an entry of its own. Even so it may go only when empty, so
  // the entry does not take the user's file with it.
  WriteLog({test::FilesRecord({{".", "app.exe", 0}, {".\\data", "settings.ini", 0}, {".\\data", "", 0}})});
  ASSERT_EQ(Run(), kExitRemoved);
  host::StartedProgram started = host::uninstallModel().started.at(0);
  host::machine().modulePath = started.program;
  // A folder that stays because of foreign content is no failure: the copy's run still reports a
  // complete removal.
  EXPECT_EQ(RunUninstaller(started.commandLine.substr(started.commandLine.find("\" ") + 2).c_str()), kExitRemoved);
  EXPECT_FALSE(Exists("C:\\App\\data\\settings.ini"));
  EXPECT_TRUE(Exists("C:\\App\\data\\user notes.txt"));
  // C:\App has to stay as the parent of data, yet the uninstaller's file inside it still goes.
  EXPECT_FALSE(Exists(kUninstaller));
}

// A folder the system or the user keeps stays even when the removal leaves it empty.
TEST_F(Uninstaller, SystemAndShellFoldersAreNeverRemoved) {
  MakeFile("C:\\Users\\user\\Documents\\guide.txt");
  MakeFile(std::string(kPrograms) + "\\Hello.lnk");
  MakeFolder("C:\\Users\\user\\Desktop");
  MakeFolder("C:\\Program Files");
  // Desktop and Fonts are empty from the start and listed as folders, so nothing but the rule for
  // system and shell folders keeps them. Documents and the Programs folder become empty during the
  // run, when their single file goes. The last entry is the root of the drive.
  WriteLog({test::FilesRecord({{"C:\\Users\\user\\Documents", "guide.txt", 0},
                               {"C:\\Users\\user\\Desktop", "", 0},
                               {"C:\\Windows\\Fonts", "", 0},
                               {"C:\\Users", "", 0},
                               {"C:", "", 0}}),
            test::ShortcutsRecord({{9, kPrograms, "", "Hello.lnk"}})});
  // Passing over a protected folder is not counted as a refusal, unlike an entry that leads
  // outside its root, so the exit code is that of a full removal.
  EXPECT_EQ(Run(), kExitRemoved);
  EXPECT_FALSE(Exists("C:\\Users\\user\\Documents\\guide.txt"));
  EXPECT_FALSE(Exists(std::string(kPrograms) + "\\Hello.lnk"));
  for (const std::string& kept : std::vector<std::string>{"C:\\Users\\user\\Documents", "C:\\Users\\user\\Desktop",
                                                          "C:\\Windows\\Fonts", kPrograms, "C:\\Users"})
    EXPECT_TRUE(Exists(kept)) << kept;
}

// ---- Shared files, marks, questions --------------------------------------------------------------

TEST_F(Uninstaller, SharedFileGoesOnlyWithItsLastReferenceAndAYes) {
  // The count goes down by one whatever happens to the file. From 2 it becomes 1 and the file
  // stays without a question. From 1 the value is removed, and the file then depends on the
  // answer, so a No leaves the file without a count. A missing count is treated like a last
  // reference.
  const struct {
    const char* name;
    int count;  // -1: no value
    const char* commandLine;
    // The answers in the order of the questions. In an interactive case the first one confirms the
    // uninstallation and the second belongs to the shared file.
    std::vector<int> choices;
    bool questionAsked, fileStays;
    int countAfter;  // -1: value gone
  } cases[] = {
      {"used by another product", 2, "/S", {}, false, true, 1},
      {"last reference, silent: kept by default", 1, "/S", {}, false, true, -1},
      {"last reference, answered yes", 1, "", {kAnswerYes, kAnswerYes}, true, false, -1},
      {"last reference, answered no", 1, "", {kAnswerYes, kAnswerNo}, true, true, -1},
      {"no count at all, answered yes", -1, "", {kAnswerYes, kAnswerYes}, true, false, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    MakeFile(kSystemDll);
    if (c.count >= 0) host::machine().SetDword(kSharedDlls, kSystemDll, static_cast<uint32_t>(c.count));
    host::uninstallModel().choices.assign(c.choices.begin(), c.choices.end());
    WriteLog({test::FilesRecord({{"C:\\Windows\\System32", "shared.dll", kMarkShared}})});
    // Keeping the file, by default or by the user's answer, still counts as a complete removal.
    EXPECT_EQ(Run(c.commandLine), kExitRemoved);
    EXPECT_EQ(Exists(kSystemDll), c.fileStays);
    const host::RegValue* v = host::machine().Value(kSharedDlls, kSystemDll);
    if (c.countAfter < 0) {
      // The value itself has to be gone. A value left behind with the number zero would fail here.
      EXPECT_EQ(v, nullptr);
    } else {
      ASSERT_NE(v, nullptr);
      // A DWORD is stored with its lowest byte first, so a count of 1 is the bytes 1, 0, 0, 0.
      EXPECT_EQ(v->data, (Bytes{static_cast<uint8_t>(c.countAfter), 0, 0, 0}));
    }
    const auto& questions = host::uninstallModel().questions;
    // The first question of an interactive run is whether to uninstall at all.
    const size_t shared = c.commandLine[0] ? 0 : 1;
    // For a silent run the sum starts at 0, for an interactive one at 1. Last reference answered
    // yes gives 1 + 1 = 2 questions, and the count of 2 in a silent run gives none.
    ASSERT_EQ(questions.size(), shared + (c.questionAsked ? 1 : 0));
    if (c.questionAsked) {
      EXPECT_EQ(questions.back().text,
                "The shared file C:\\Windows\\System32\\shared.dll is no longer used by any program. Remove it?");
      // No is the default, which is also why the silent case with the last reference keeps the
      // file.
      EXPECT_EQ(questions.back().defaultChoice, kAnswerNo);
      EXPECT_EQ(questions.back().captions, (std::vector<std::string>{"&Yes", "Yes to &All", "&No", "No to A&ll"}));
      EXPECT_TRUE(questions.back().hadOwner) << "asked over the progress window";
    }
  }
}

TEST_F(Uninstaller, WriteProtectedFilesAskOnceForAllWhenTold) {
  // A plain answer covers one file, an answer to all covers the rest of the run. With No and then
  // Yes both files are asked about and only the first stays; with No to all a single question
  // keeps both. The silent default removes, the opposite of the shared file's.
  const struct {
    const char* name;
    const char* commandLine;
    std::vector<int> choices;
    size_t questions;  // write-protection questions
    bool firstStays, secondStays;
  } cases[] = {
      {"silent: removed by default", "/S", {}, 0, false, false},
      {"yes to all", "", {kAnswerYes, kAnswerYesToAll}, 1, false, false},
      {"no, then yes", "", {kAnswerYes, kAnswerNo, kAnswerYes}, 2, true, false},
      {"no to all", "", {kAnswerYes, kAnswerNoToAll}, 1, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    MakeFile("C:\\App\\one.txt");
    MakeFile("C:\\App\\two.txt");
    // Set after the files are written, since the attribute would stand in the way of writing them.
    for (const char* f : {"C:\\App\\one.txt", "C:\\App\\two.txt"}) SetAttributes(f, kAttrReadOnly);
    host::uninstallModel().choices.assign(c.choices.begin(), c.choices.end());
    WriteLog({test::FilesRecord({{".", "one.txt", 0}, {".", "two.txt", 0}})});
    EXPECT_EQ(Run(c.commandLine), kExitRemoved);
    EXPECT_EQ(Exists("C:\\App\\one.txt"), c.firstStays);
    EXPECT_EQ(Exists("C:\\App\\two.txt"), c.secondStays);
    const auto& questions = host::uninstallModel().questions;
    // The confirmation adds one question in an interactive run: yes to all gives 1 + 1 = 2, the
    // silent case 0.
    ASSERT_EQ(questions.size(), c.questions + (c.commandLine[0] ? 0 : 1));
    if (c.questions) {
      // Index 0 is the confirmation. Only interactive cases expect write-protection questions, so
      // index 1 exists here, and it names one.txt because the log lists that file first.
      EXPECT_EQ(questions[1].text, "The file C:\\App\\one.txt is write-protected. Remove it anyway?");
    }
  }
}

TEST_F(Uninstaller, ServerIsUnregisteredAndFontTakenOutBeforeTheirFilesGo) {
  for (bool nt : {true, false}) {
    SCOPED_TRACE(nt ? "NT" : "9x");
    SetUp();
    // Has to follow SetUp, which resets the machine. The other pass relies on the machine being NT
    // after a reset.
    if (!nt) host::machine().version = {1, 4, 10, 2222};
    const char* fontKey = nt ? kFontsNT : kFonts9x;
    // This value names the font by its bare file name, while the Bold value uses a full path in
    // capitals. Both mean the file being removed, so both must go, and the match may depend
    // neither on letter case nor on the folder being given.
    host::machine().SetString(fontKey, "Sample Sans (TrueType)", "sample.ttf");
    host::machine().SetString(fontKey, "Other Sans (TrueType)", "other.ttf");
    host::machine().SetString(fontKey, "Sample Sans Bold (TrueType)", "C:\\Windows\\Fonts\\SAMPLE.TTF");
    MakeFile("C:\\App\\srv.dll");
    MakeFile("C:\\Windows\\Fonts\\sample.ttf");
    MakeFile("C:\\App\\lib.tlb");
    WriteLog({test::FilesRecord({{".", "srv.dll", kMarkServer},
                                 {"C:\\Windows\\Fonts", "sample.ttf", kMarkFont},
                                 {".", "lib.tlb", ulog::kMarkTypeLibrary}})});
    EXPECT_EQ(Run(), kExitRemoved);
    const host::UninstallModel& u = host::uninstallModel();
    // The DLL's own function undoes its registration, so the call has to come while the file is
    // still on disk.
    EXPECT_EQ(u.entriesCalled, (std::vector<std::string>{"C:\\App\\srv.dll|DllUnregisterServer"}));
    EXPECT_EQ(u.typeLibrariesRemoved, (std::vector<std::string>{"C:\\App\\lib.tlb"}));
    EXPECT_FALSE(Exists("C:\\App\\lib.tlb"));
    // Two registry values name this file, but it is taken out of the system's font table once, and
    // the running programs are told once.
    EXPECT_EQ(u.fontsRemoved, (std::vector<std::string>{"C:\\Windows\\Fonts\\sample.ttf"}));
    EXPECT_EQ(u.fontBroadcasts, 1);
    EXPECT_EQ(host::machine().Value(fontKey, "Sample Sans (TrueType)"), nullptr);
    EXPECT_EQ(host::machine().Value(fontKey, "Sample Sans Bold (TrueType)"), nullptr);
    EXPECT_NE(host::machine().Value(fontKey, "Other Sans (TrueType)"), nullptr);
    EXPECT_FALSE(Exists("C:\\App\\srv.dll"));
    EXPECT_FALSE(Exists("C:\\Windows\\Fonts\\sample.ttf"));
  }
}

// ---- Files in use ----------------------------------------------------------------------------------

TEST_F(Uninstaller, FileInUseGoesAtTheNextStart) {
  MakeFile("C:\\App\\busy.dll");
  MakeFile("C:\\App\\free.txt");
  // The table is keyed by the real path, hence H(). Its value is the error that an attempt to use
  // the file returns.
  host::machine().filesInUse[H("C:\\App\\busy.dll")] = kErrorSharingViolation;
  WriteLog({test::FilesRecord({{".", "busy.dll", 0}, {".", "free.txt", 0}})});
  // The separate exit code tells the caller that the removal is finished only after a restart. The
  // free file is deleted at once all the same.
  EXPECT_EQ(Run(), kExitAtRestart);
  EXPECT_FALSE(Exists("C:\\App\\free.txt"));
  const auto& moves = host::machine().delayedMoves;
  // Guards the two indexed reads below and leaves room for later moves. The order matters: the
  // file must come before its folder, or the folder would not be empty when its turn comes.
  ASSERT_GE(moves.size(), 2u);
  EXPECT_EQ(moves[0].source, "C:\\App\\busy.dll");
  EXPECT_EQ(moves[0].target, "");
  EXPECT_EQ(moves[0].flags, kMoveDelayUntilReboot);
  // Its folder follows it, and goes then if nothing else is left in it.
  EXPECT_EQ(moves[1].source, "C:\\App");
  EXPECT_EQ(host::uninstallModel().started.size(), 1u) << "the uninstaller still removes itself";
}

TEST_F(Uninstaller, FileInUseOn9xBecomesANulLineOfWininit) {
  host::machine().version = {1, 4, 10, 2222};
  // The section name is in small letters and already holds an entry. The run has to find it in
  // spite of the letter case and keep the entry as well as the section before it.
  MakeFile("C:\\Windows\\WININIT.INI", "[Other]\r\nkey=value\r\n[rename]\r\nC:\\A.DLL=C:\\B.DLL\r\n");
  MakeFile("C:\\App\\one.dll");
  MakeFile("C:\\App\\two.dll");
  // Here the system reports a busy file as access denied, not as the sharing violation of the test
  // above. Both must lead to a delayed deletion.
  for (const char* f : {"C:\\App\\one.dll", "C:\\App\\two.dll"}) host::machine().filesInUse[H(f)] = kErrorAccessDenied;
  WriteLog({test::FilesRecord({{".", "one.dll", 0}, {".", "two.dll", 0}})});
  EXPECT_EQ(Run(), kExitAtRestart);
  std::ifstream f(H("C:\\Windows\\WININIT.INI"), std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(f)), {});
  // In this file a line with NUL on the left deletes the path on the right at the next start. New
  // lines go directly under the section header, so two.dll, handled second, stands above one.dll.
  // The comparison covers the whole file, so a line for a folder would fail it.
  EXPECT_EQ(
      text,
      "[Other]\r\nkey=value\r\n[rename]\r\nNUL=C:\\App\\two.dll\r\nNUL=C:\\App\\one.dll\r\nC:\\A.DLL=C:\\B.DLL\r\n");
}

// ---- Refusals --------------------------------------------------------------------------------------

TEST_F(Uninstaller, EntriesOutsideTheirRootsAreRefusedAndTheUninstallerStays) {
  MakeFile("C:\\Windows\\win.ini");
  MakeFile("C:\\boot.ini");
  MakeFile("C:\\App\\app.exe");
  host::machine().SetString("HKLM\\Software\\Vendor", "x", "1");
  host::machine().SetString("HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Other", "x", "1");
  // The first entry climbs from C:\App to C:\Windows, the second ends up in C:\, the third hides
  // the climb in the file name and the fourth uses a device prefix. Of the keys, Software and
  // Uninstall are too high up and would take other products' data with them, and the third has a
  // root that is neither HKLM nor HKCU.
  WriteLog({test::FilesRecord({{".\\..\\Windows", "win.ini", 0},
                               {"C:\\App\\..", "boot.ini", 0},
                               {".", "..\\boot.ini", 0},
                               {"\\\\?\\C:", "boot.ini", 0},
                               {".", "app.exe", 0}}),
            Keys({{0x80000002u, "Software"},
                  {0x80000002u, "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall"},
                  {0x80000005u, "Software\\Vendor"}})});
  // One refused entry is enough for this exit code, and it also holds back the temporary copy, so
  // the uninstaller and its log remain.
  EXPECT_EQ(Run(), kExitIncomplete);
  EXPECT_TRUE(Exists("C:\\Windows\\win.ini"));
  EXPECT_TRUE(Exists("C:\\boot.ini"));
  EXPECT_FALSE(Exists("C:\\App\\app.exe")) << "the entries that are fine are still done";
  EXPECT_NE(host::machine().Value("HKLM\\Software\\Vendor", "x"), nullptr);
  EXPECT_NE(host::machine().Value("HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Other", "x"),
            nullptr);
  EXPECT_TRUE(host::uninstallModel().started.empty()) << "kept so that the removal can be tried again";
  EXPECT_TRUE(host::machine().delayedMoves.empty());
}

TEST_F(Uninstaller, InvalidLogChangesNothingAndSaysSoWhenItCan) {
  const Bytes group = test::FilesRecord({{".", "app.exe", 0}});
  const Bytes full = Concat({test::TextsRecord(), group, test::CompletedEnd()});
  // The notice needs the product's name from the texts record. It is expected where that record is
  // intact and missing where there are no records or the texts are damaged.
  const struct {
    const char* name;
    Bytes records;
    bool notice;
  } cases[] = {
      {"no records behind the image", {}, false},
      {"cut in the middle of a record", Bytes(full.begin(), full.end() - 12), true},
      {"never completed", Concat({test::TextsRecord(), group, writer::LogRecord(ulog::kLogEnd, {})}), true},
      {"damaged texts",
       Concat({writer::LogRecord(ulog::kUninstallTexts, {1, 0, 1, 0, 9, 0}), group, test::CompletedEnd()}), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each kind of damage is run interactively and silently, because only the interactive run may
    // show the notice.
    for (const char* line : {"", "/S"}) {
      SetUp();
      MakeFile("C:\\App\\app.exe");
      // Written directly, since WriteLog would add the texts and the completed end that these
      // cases leave out or damage.
      WriteUninstaller(c.records);
      EXPECT_EQ(Run(line), kExitInvalidLog);
      EXPECT_TRUE(Exists("C:\\App\\app.exe"));
      EXPECT_TRUE(Exists(kUninstaller));
      // The log is checked before the confirmation is asked, so the user never agrees to a removal
      // that cannot be done.
      EXPECT_TRUE(host::uninstallModel().questions.empty());
      const auto& boxes = host::machine().messageBoxes;
      if (c.notice && !line[0]) {
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].text, "The uninstall information is invalid or missing.");
        EXPECT_EQ(boxes[0].caption, "Sample Uninstall");
      } else {
        EXPECT_TRUE(boxes.empty());
      }
    }
  }
  // A file that is not a program image at all.
  SetUp();
  // Replaces the file SetUp's path points to with one that has no image, so there is no place to
  // look for records and no text for a notice.
  std::ofstream(H(kUninstaller), std::ios::binary) << "not an image";
  EXPECT_EQ(Run(""), kExitInvalidLog);
  EXPECT_TRUE(host::machine().messageBoxes.empty());
}

TEST_F(Uninstaller, TemporaryCopyRefusesAnyFileButItsOriginal) {
  MakeFile("C:\\App\\app.exe");
  WriteLog({test::FilesRecord({{".", "app.exe", 0}})});
  // The copy is genuine here, so the refusals below come from the file named on the command line
  // and not from a damaged log.
  fs::copy_file(H(kUninstaller), H("C:\\Temp\\_uninst0.exe"));
  MakeFile("C:\\App\\other.exe", "something else");
  host::machine().modulePath = "C:\\Temp\\_uninst0.exe";
  // In turn a file with other content, the copy itself, and a path that is not absolute.
  for (const char* line : {"/_R500 \"C:\\App\\other.exe\"", "/_R500 \"C:\\Temp\\_uninst0.exe\"", "/_R500 \"..\\x\""}) {
    SCOPED_TRACE(line);
    EXPECT_EQ(RunUninstaller(line), kExitInvalidLog);
  }
  EXPECT_TRUE(Exists("C:\\App\\other.exe"));
  EXPECT_TRUE(Exists("C:\\App\\app.exe")) << "the copy removes no listed file";
  // The refusal comes before the copy waits for any program to end.
  EXPECT_TRUE(host::uninstallModel().waits.empty());
}

TEST_F(Uninstaller, WithoutACopyTheUninstallerAndItsFolderGoAtTheNextStart) {
  host::uninstallModel().refuseStart = true;
  // The log lists nothing, so every delayed move below belongs to the uninstaller itself.
  WriteLog({});
  // Still the code for a full removal, unlike the one for a listed file in use: only the
  // uninstaller's own remains wait for the restart.
  EXPECT_EQ(Run(), kExitRemoved);
  const auto& moves = host::machine().delayedMoves;
  // The file stands before its folder, which can be deleted only when it is empty.
  ASSERT_EQ(moves.size(), 2u);
  EXPECT_EQ(moves[0].source, kUninstaller);
  EXPECT_EQ(moves[1].source, "C:\\App");
  EXPECT_FALSE(Exists("C:\\Temp\\_uninst0.exe")) << "the copy that could not start is deleted";
}

// ---- The interactive run ---------------------------------------------------------------------------

TEST_F(Uninstaller, AnsweringNoChangesNothing) {
  MakeFile("C:\\App\\app.exe");
  WriteLog({test::FilesRecord({{".", "app.exe", 0}})});
  host::uninstallModel().choices = {kAnswerNo};
  EXPECT_EQ(Run(""), kExitDeclined);
  EXPECT_TRUE(Exists("C:\\App\\app.exe"));
  const host::UninstallModel& u = host::uninstallModel();
  ASSERT_EQ(u.questions.size(), 1u);
  EXPECT_EQ(u.questions[0].title, "Sample Uninstall");
  EXPECT_EQ(u.questions[0].text, "Do you want to remove Sample and all of its components?");
  // The question window has four button places, and an empty caption leaves one out. The questions
  // about single files use all four.
  EXPECT_EQ(u.questions[0].captions, (std::vector<std::string>{"&Yes", "", "&No", ""}));
  EXPECT_EQ(u.windowsOpened, 0);
  EXPECT_TRUE(u.started.empty());
}

TEST_F(Uninstaller, ProgressShowsEachStageAndTheEndMessage) {
  // One file, one shortcut and one key give each stage something to do.
  MakeFile("C:\\App\\app.exe");
  MakeFile(std::string(kPrograms) + "\\App.lnk");
  host::machine().SetString("HKCU\\Software\\Example\\Sample", "x", "1");
  WriteLog({test::FilesRecord({{".", "app.exe", 0}}), test::ShortcutsRecord({{0, kPrograms, "", "App.lnk"}}),
            Keys({{0x80000001u, "Software\\Example\\Sample"}})});
  EXPECT_EQ(Run(""), kExitRemoved);
  const host::UninstallModel& u = host::uninstallModel();
  EXPECT_EQ(u.windowsOpened, 1);
  EXPECT_FALSE(u.windowOpen);
  // Folders come after files and shortcuts because a folder can go only when nothing is left in
  // it.
  EXPECT_EQ(u.progressTexts, (std::vector<std::string>{"Removing files...", "Removing shortcuts...",
                                                       "Removing folders...", "Removing registry entries..."}));
  EXPECT_EQ(u.lastDone, u.lastTotal);
  ASSERT_EQ(host::machine().messageBoxes.size(), 1u);
  EXPECT_EQ(host::machine().messageBoxes[0].text, "Sample was removed from your computer.");
  EXPECT_EQ(host::machine().registry.count("HKCU\\Software\\Example\\Sample"), 0u);
}

TEST(FormatWithPath, PlacesThePathAndKeepsTheRest) {
  char out[32];
  // The path replaces %s and a doubled percent sign becomes a single one.
  FormatWithPath("Remove %s? 100%%", "C:\\a", out, sizeof out);
  EXPECT_STREQ(out, "Remove C:\\a? 100%");
  // The size passed is 16 although the buffer has 32. That leaves 15 characters and the closing
  // zero, so the text is cut after the blank that follows the path.
  FormatWithPath("%s and more text than fits", "C:\\a long path", out, 16);
  EXPECT_STREQ(out, "C:\\a long path ");
}

}  // namespace
}  // namespace kestrin
