// The system-integration steps against the host model: shortcuts (with their uninstall-log entries),
// fonts, self-registration, launch phases, documents, the screen saver, the relaunch copy and the
// continuation.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "app/relaunch.h"
#include "archive/archive.h"
#include "archive/layout.h"
#include "archive/state.h"
#include "integration/fonts.h"
#include "integration/launch.h"
#include "integration/run_once.h"
#include "integration/self_register.h"
#include "integration/shortcuts.h"
#include "integration/uninstall_log.h"
#include "platform/host/host.h"
#include "platform/host/shell_link.h"
#include "platform/host/uninstall.h"
#include "tests/unit/fixtures.h"

namespace kestrin {
namespace {

namespace fs = std::filesystem;
using test::TempDir;
using writer::Item;

// Load puts the Programs folder here. Drive C: is the test folder's c directory, so a link in
// C:\Menu\Programs is looked for on disk as c/Menu/Programs.
const char kPrograms[] = "C:\\Menu\\Programs";
const char kRunOnce[] = "Software\\Microsoft\\Windows\\CurrentVersion\\RunOnce";

// The item carries the whole system-class mask, so it applies whatever class Load sets. A test
// that wants a narrower item overwrites itemFlags afterwards. strings[0] is the file name relative
// to the install folder.
Item FileItem(const std::string& name, uint32_t flags = 0, uint32_t flags2 = 0) {
  Item it;
  it.itemFlags = item::kOsMask | flags;
  it.itemFlags2 = flags2;
  it.strings[0] = name;
  return it;
}

// Loads one part with these items, drive C: at the test folder, install folder C:\App\ (created).
bool Load(const TempDir& dir, const std::vector<Item>& items, uint32_t osClass = kOsVista) {
  // Only the records are built here, with no contents for the items' files. A test whose code
  // needs an installed file on disk has to write it under c/App itself.
  writer::ArchiveWriter w;
  w.SetStub(test::FakeStub());
  w.AddRecord(kTagSetupSettings, writer::BuildSetupSettings(writer::Settings{}));
  w.AddRecord(kTagPartRecord, writer::BuildPartRecord(test::SamplePart("Example")));
  w.AddRecord(kTagItemList, writer::BuildItemList(items));
  fs::create_directories(dir.path + "/c/App");
  fs::create_directories(dir.path + "/c/Windows/System32");
  for (const char* tool : {"Windows/System32/msiexec.exe", "Windows/System32/regsvr32.exe", "Windows/regedit.exe",
                           "Windows/System32/rundll32.exe"})
    dir.Write(std::string("c/") + tool, {'M', 'Z'});
  if (!test::LoadFrom(dir.Write("setup.exe", w.Finish()), dir.path + "/c")) return false;
  // The machine, the state and the uninstall model are globals shared by all tests. Anything a
  // test alters in them (refusals, isNT, restartState) has to be set after Load, which would
  // otherwise overwrite or reset much of it.
  host::Machine& m = host::machine();
  m.specialFolders[kCsidlPrograms] = kPrograms;
  m.specialFolders[kCsidlStartMenu] = "C:\\Menu";
  m.specialFolders[kCsidlStartup] = "C:\\Menu\\Programs\\Startup";
  m.specialFolders[kCsidlDesktopDirectory] = "C:\\Desktop";
  state.osClass = osClass;
  state.isNT = true;
  CopyText(state.currentFolder, "C:\\App\\", kPathCapacity);
  // Value names are numbered from this counter, so the expected ZvLaunch000 holds only if it
  // starts at zero again for each load.
  runOnceCounter = 0;
  host::ResetUninstallModel();
  return true;
}

// A file that can't be opened gives an empty vector, so a missing file shows up as a failed
// comparison and not as an exception.
std::vector<uint8_t> ReadFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

std::string Host(const TempDir& dir, const std::string& rel) { return dir.path + "/c/" + rel; }

TEST(Shortcuts, FoldersDepthsIconsAndShowCommandsAsTheItemsAsk) {
  TempDir dir;
  // Two bits per link kind: 2 in the low pair and 1 in the next pair give 6. The links are
  // expected to carry show commands 3 (maximised) and 7 (minimised without activation); items that
  // leave the bits zero get 1, a normal window.
  Item app = FileItem("app.exe", 0, 0x2 | (0x1 << 2));  // start menu maximised, desktop minimised
  app.iconIndex = 3;
  // A semicolon-separated list that yields one link per folder. A leading marker gives an absolute
  // place, so the first becomes C:\Menu\Vendor\Tools, while plain "Example" is taken below
  // Programs.
  app.strings[1] = "#Start Menu#\\Vendor\\Tools;Example;;";
  app.strings[2] = "App.lnk";
  // The marker expands without the trailing backslash of currentFolder, giving "--folder C:\App".
  // These arguments and the icon index 3 belong to the start menu links; the desktop link is
  // expected with no arguments and index 0.
  app.strings[3] = "--folder #InstallDir#";
  app.strings[5] = "App on Desktop.lnk";
  // Used for the desktop link alone and resolved against the install folder. The start menu links
  // name no icon file, so their index 3 refers to the target program.
  app.strings[7] = "app.ico";
  Item startup = FileItem("tray.exe");
  startup.strings[1] = "#startup#";
  startup.strings[2] = "Tray.lnk";
  // A link name without a folder list puts the link straight into Programs.
  Item plain = FileItem("readme.txt");
  plain.strings[2] = "Readme.lnk";
  Item otherOs = FileItem("old.exe");
  // Load sets the Vista class, so an item limited to this one must be skipped.
  otherOs.itemFlags = kOsWin95;
  otherOs.strings[2] = "Old.lnk";
  // This flag concerns the log only; the link itself is still expected below.
  Item unlogged = FileItem("quiet.exe", item::kNotLogged);
  unlogged.strings[2] = "Quiet.lnk";
  ASSERT_TRUE(Load(dir, {app, startup, plain, otherOs, unlogged}));

  MakeShortcuts(nullptr);

  struct Expect {
    const char* link;
    // In order: target, working folder, arguments, icon file, icon index, show command.
    host::ShellLinkFields fields;
  } expected[] = {
      {"Menu/Vendor/Tools/App.lnk", {"C:\\App\\app.exe", "C:\\App", "--folder C:\\App", "C:\\App\\app.exe", 3, 3}},
      {"Menu/Programs/Example/App.lnk", {"C:\\App\\app.exe", "C:\\App", "--folder C:\\App", "C:\\App\\app.exe", 3, 3}},
      {"Desktop/App on Desktop.lnk", {"C:\\App\\app.exe", "C:\\App", "", "C:\\App\\app.ico", 0, 7}},
      {"Menu/Programs/Startup/Tray.lnk", {"C:\\App\\tray.exe", "C:\\App", "", "", 0, 1}},
      {"Menu/Programs/Readme.lnk", {"C:\\App\\readme.txt", "C:\\App", "", "", 0, 1}},
      {"Menu/Programs/Quiet.lnk", {"C:\\App\\quiet.exe", "C:\\App", "", "", 0, 1}},
  };
  for (const Expect& e : expected) {
    // The whole file is compared with the encoding of the expected fields, so one wrong field or a
    // link that was never written fails here.
    const std::vector<uint8_t> bytes = ReadFile(Host(dir, e.link));
    host::ShellLinkFields f = e.fields;
    EXPECT_EQ(bytes, host::ShellLinkBytes(f))
        << e.link << " " << f.target << " | " << f.workingFolder << " | " << f.arguments << " | " << f.iconFile;
  }
  EXPECT_FALSE(fs::exists(Host(dir, "Menu/Programs/Old.lnk"))) << "an item of another system class got a link";
  EXPECT_FALSE(fs::exists(Host(dir, "Menu/Programs/Example/Example"))) << "the empty folder after ';;'";
}

TEST(Shortcuts, LogEntriesNameWhatWasStoredAndUnloggedItemsAreLeftOut) {
  TempDir dir;
  Item app = FileItem("app.exe");
  app.strings[1] = "Vendor\\Suite";
  app.strings[2] = "App.lnk";
  app.strings[5] = "App.lnk";
  Item unlogged = FileItem("quiet.exe", item::kNotLogged);
  unlogged.strings[2] = "Quiet.lnk";
  ASSERT_TRUE(Load(dir, {app, unlogged}));
  const std::string logPath = dir.path + "/log.bin";
  // The log functions work in a fixed order: start the record, add the links, finish the record,
  // close the file. The file is read back only after the close.
  UninstallLog log = {CreateNewFile(logPath.c_str()), false, 0, 0};
  ASSERT_TRUE(IsValidFile(log.file));
  StartShortcutsRecord(&log);
  MakeShortcuts(&log);
  FinishShortcutsRecord(&log);
  CloseFile(log.file);
  // Three links are made, but the unlogged one is neither counted nor written.
  EXPECT_EQ(log.shortcutCount, 2u);

  const std::vector<uint8_t> b = ReadFile(logPath);
  // The leading 2 matches the two logged links. Each entry is a byte (1 for the start menu link, 0
  // for the desktop one) followed by three strings: the folder, an empty one here, and the link
  // name.
  std::vector<uint8_t> expected = writer::LogRecord(ulog::kShortcuts, [] {
    std::vector<uint8_t> p = {2, 0, 0, 0, 1};
    writer::AppendCountedString(p, "C:\\Menu\\Programs\\Vendor\\Suite");
    writer::AppendCountedString(p, "");
    writer::AppendCountedString(p, "App.lnk");
    p.push_back(0);
    writer::AppendCountedString(p, "C:\\Desktop");
    writer::AppendCountedString(p, "");
    writer::AppendCountedString(p, "App.lnk");
    return p;
  }());
  EXPECT_EQ(b, expected);
}

TEST(Shortcuts, AFailedSaveIsPassedOverAndAStoredPifNameIsLogged) {
  TempDir dir;
  Item app = FileItem("app.exe");
  app.strings[2] = "App.lnk";
  ASSERT_TRUE(Load(dir, {app}));
  // With saving refused, MakeShortcuts must still return normally and leave no link behind. The
  // same loaded item is then used for a second attempt that succeeds.
  host::uninstallModel().refuseShellLinks = true;
  MakeShortcuts(nullptr);
  EXPECT_FALSE(fs::exists(Host(dir, "Menu/Programs/App.lnk")));

  host::uninstallModel().refuseShellLinks = false;
  // The model now reports a different stored name from the one asked for. The log has to hold
  // App.pif, since an uninstall working from App.lnk would look for a file that doesn't exist.
  host::uninstallModel().storedLinkPath = "C:\\Menu\\Programs\\App.pif";
  const std::string logPath = dir.path + "/log.bin";
  UninstallLog log = {CreateNewFile(logPath.c_str()), false, 0, 0};
  StartShortcutsRecord(&log);
  MakeShortcuts(&log);
  FinishShortcutsRecord(&log);
  CloseFile(log.file);
  const std::vector<uint8_t> b = ReadFile(logPath);
  // Built from the full byte range so that zero bytes in the record don't end the search early.
  const std::string text(b.begin(), b.end());
  EXPECT_NE(text.find("App.pif"), std::string::npos);
  EXPECT_EQ(text.find("App.lnk"), std::string::npos);
}

// One font goes through installing, removal and installing on the other platform, so each step
// depends on the registry the one before it left.
TEST(Fonts, ValueNamedFromTheNameTableOnThePlatformsKey) {
  TempDir dir;
  ASSERT_TRUE(Load(dir, {}));
  fs::create_directories(Host(dir, "Windows/Fonts"));
  // Needs this font on the build machine; copy_file throws if it is absent, and the test then
  // fails.
  fs::copy_file("/usr/share/wine/fonts/tahoma.ttf", Host(dir, "Windows/Fonts/tahoma.ttf"));
  dir.Write("c/Windows/Fonts/broken.ttf", {'n', 'o', 't', ' ', 'a', ' ', 'f', 'o', 'n', 't'});
  const std::string nt = "HKLM\\Software\\Microsoft\\Windows NT\\CurrentVersion\\Fonts";
  const std::string w9x = "HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Fonts";
  // An unrelated value in both keys shows later that removing a font deletes its own value and
  // leaves its neighbours alone.
  host::machine().SetString(nt, "Other (TrueType)", "other.ttf");
  host::machine().SetString(w9x, "Other (TrueType)", "other.ttf");

  InstallFont("C:\\Windows\\Fonts\\tahoma.ttf");
  const host::RegValue* v = host::machine().Value(nt, "Tahoma (TrueType)");
  ASSERT_NE(v, nullptr);
  // The value holds the bare file name, although InstallFont was given the full path.
  EXPECT_EQ(std::string(v->data.begin(), v->data.end()), "tahoma.ttf");
  EXPECT_EQ(host::uninstallModel().fontsAdded, std::vector<std::string>{"C:\\Windows\\Fonts\\tahoma.ttf"});

  const std::string before = host::machine().DumpRegistry();
  InstallFont("C:\\Windows\\Fonts\\broken.ttf");  // added to the table, but no value
  EXPECT_EQ(host::uninstallModel().fontsAdded.size(), 2u);
  EXPECT_EQ(host::machine().DumpRegistry(), before);

  RemoveInstalledFont("C:\\Windows\\Fonts\\tahoma.ttf");
  EXPECT_EQ(host::machine().Value(nt, "Tahoma (TrueType)"), nullptr);
  EXPECT_NE(host::machine().Value(nt, "Other (TrueType)"), nullptr);

  // From here the other key is used. The last check is meaningful because the removal above
  // already cleared the NT value, so a write to the wrong key would show.
  state.isNT = false;
  InstallFont("C:\\Windows\\Fonts\\tahoma.ttf");
  EXPECT_NE(host::machine().Value(w9x, "Tahoma (TrueType)"), nullptr);
  EXPECT_EQ(host::machine().Value(nt, "Tahoma (TrueType)"), nullptr);
}

// ---- Self-registration -----------------------------------------------------------------------------

struct Registration {
  const char* what;
  uint32_t flags2;
  // Written into the loaded item before the call; it decides between registering now, postponing
  // and doing nothing.
  uint16_t status;
  bool typeLibrariesWork;
  std::vector<std::string> processes;  // "program|command line" started, waited for
  std::vector<std::string> entries;    // "path|entry" called
  std::string runOnce;                 // ZvLaunch000, or empty
};

TEST(SelfRegistration, EachKindByItsWayAndPostponedOnesThroughRunOnce) {
  // The second name is the copy that waits for the restart. RegisterItem receives it as its
  // argument, while the final name comes from state.targetPath, so a postponed library is stored
  // for RunOnce under its final name.
  const std::string target = "C:\\App\\lib.dll", temp = "C:\\App\\lib.$$A";
  const Registration cases[] = {
      {"library in place", 0, item::kStatusInstalled, true, {}, {target + "|DllRegisterServer"}, ""},
      {"library unchanged (forced)", 0, item::kStatusUnchanged, true, {}, {target + "|DllRegisterServer"}, ""},
      {"library at restart",
       0,
       item::kStatusAtRestart,
       true,
       {},
       {target + "|DllUnregisterServer"},
       "\"C:\\Windows\\System32\\regsvr32.exe\" /s \"" + target + "\""},
      {"library failed", 0, item::kStatusFailed, true, {}, {}, ""},
      {"script",
       item::kRegisterByRegedit,
       item::kStatusInstalled,
       true,
       {"C:\\Windows\\regedit.exe|\"C:\\Windows\\regedit.exe\" -s \"" + target + "\""},
       {},
       ""},
      {"script at restart: its waiting copy",
       item::kRegisterByRegedit,
       item::kStatusAtRestart,
       true,
       {"C:\\Windows\\regedit.exe|\"C:\\Windows\\regedit.exe\" -s \"" + temp + "\""},
       {},
       ""},
      {"type library", item::kRegisterTypeLib, item::kStatusInstalled, true, {}, {}, ""},
      {"type library at restart: from its waiting copy",
       item::kRegisterTypeLib,
       item::kStatusAtRestart,
       true,
       {},
       {},
       ""},
      // regtlib is no system tool: it is not looked for on the search path, so nothing is started now
      // and nothing can be stored for the restart.
      {"type library without LoadTypeLibEx", item::kRegisterTypeLib, item::kStatusInstalled, false, {}, {}, ""},
  };
  // Every case needs a fresh load: the call lists would otherwise add up, and a ZvLaunch000 left
  // by the restart case would break the later cases that expect none.
  for (const Registration& c : cases) {
    TempDir dir;
    ASSERT_TRUE(Load(dir, {FileItem("lib.dll", item::kSelfRegister, c.flags2)}));
    host::uninstallModel().typeLibrariesWork = c.typeLibrariesWork;
    CopyText(state.targetPath, target.c_str(), sizeof state.targetPath);
    put16(state.currentItems + item::kItemStatus, c.status);
    const char* file = c.status == item::kStatusAtRestart ? temp.c_str() : target.c_str();
    // True is expected in every row, even where the status is failed or no tool is found and
    // nothing happens.
    EXPECT_TRUE(RegisterItem(state.currentItems, file)) << c.what;
    std::vector<std::string> processes;
    for (const host::StartedProgram& p : host::uninstallModel().processes) {
      processes.push_back(p.program + "|" + p.commandLine);
      EXPECT_TRUE(p.wait) << c.what;
    }
    EXPECT_EQ(processes, c.processes) << c.what;
    EXPECT_EQ(host::uninstallModel().entriesCalled, c.entries) << c.what;
    const host::RegValue* v = host::machine().Value(std::string("HKLM\\") + kRunOnce, "ZvLaunch000");
    // A missing value reads as an empty string, which is how the table says that nothing was
    // stored.
    EXPECT_EQ(v ? std::string(v->data.begin(), v->data.end()) : "", c.runOnce) << c.what;
    if (c.flags2 == item::kRegisterTypeLib && c.typeLibrariesWork) {
      EXPECT_EQ(host::uninstallModel().typeLibraries, std::vector<std::string>{file}) << c.what;
    }
  }
}

TEST(SelfRegistration, APostponedRegistrationThatCannotBeStoredFails) {
  TempDir dir;
  ASSERT_TRUE(Load(dir, {FileItem("lib.dll", item::kSelfRegister)}));
  CopyText(state.targetPath, "C:\\App\\lib.dll", sizeof state.targetPath);
  put16(state.currentItems + item::kItemStatus, item::kStatusAtRestart);
  // Both roots are refused so that neither can take the RunOnce command.
  host::machine().refuseMachineKeyWrites = true;
  host::machine().refuseUserKeyWrites = true;
  EXPECT_FALSE(RegisterItem(state.currentItems, "C:\\App\\lib.$$A"));
  // This fixes the order: store the command first, unregister the old library second. The other
  // way round, a refused write would leave the system with no registered library at all.
  EXPECT_TRUE(host::uninstallModel().entriesCalled.empty()) << "the old library was unregistered anyway";
}

// ---- Launch items ----------------------------------------------------------------------------------

struct Phase {
  // The phase is compared with the top byte of the item flags. Kind 1 picks programs, 2 documents
  // and 0 both. Mode 1 is the ordinary run and mode 0 the run for what was held back.
  uint32_t phase;
  int kind, mode;
  int32_t restartState;
  std::vector<std::string> started;  // file names of the programs and documents, in order
};

TEST(Launch, PhasesKindsAndTheRestartRulePickTheItems) {
  const uint32_t p1 = 0x01000000, p2 = 0x02000000, p3 = 0x03000000, p4 = 0x04000000;
  const uint32_t doc = item::kLaunchDocument, after = item::kLaunchAfterRestart;
  // The last item belongs to a phase that no case runs, so it must never appear among the started
  // names.
  std::vector<Item> items = {
      FileItem("one.exe", p1),         FileItem("one-after.exe", p1 | after),
      FileItem("two.exe", p2 | after), FileItem("three.exe", p3),
      FileItem("four.exe", p4),        FileItem("four.txt", p4 | doc),
      FileItem("six.exe", 0x06000000),
  };
  // With a restart pending, mode 1 holds back only the flagged item in phase 1, but everything in
  // phase 3. In phase 4 it holds back the program and still opens the document when kind 2 is
  // asked for.
  const Phase cases[] = {
      {p1, 0, 1, 0, {"one.exe", "one-after.exe"}},
      {p1, 0, 1, 1, {"one.exe"}},
      {p1, 0, 0, 0, {"one-after.exe"}},
      {p2, 0, 0, 1, {"two.exe"}},
      {p3, 0, 1, 1, {}},
      {p3, 0, 0, 1, {"three.exe"}},
      {p4, 1, 1, 0, {"four.exe"}},
      {p4, 1, 1, 1, {}},
      {p4, 2, 1, 1, {"four.txt"}},
      {p4, 0, 0, 1, {"four.exe", "four.txt"}},
  };
  for (const Phase& c : cases) {
    TempDir dir;
    ASSERT_TRUE(Load(dir, items));
    // All files exist, so an item absent from the result was left out by the rules and not because
    // its file was missing.
    for (const char* f : {"one.exe", "one-after.exe", "two.exe", "three.exe", "four.exe", "four.txt", "six.exe"})
      dir.Write(std::string("c/App/") + f, {'x'});
    // The shell accepts this document, so it is recorded as opened and not through the fallback
    // command line.
    host::uninstallModel().shellOpens.insert("C:\\App\\four.txt");
    state.restartState = c.restartState;
    RunLaunchPhase(c.phase, c.kind, c.mode);
    std::vector<std::string> started;
    for (const host::StartedProgram& p : host::uninstallModel().processes)
      started.push_back(p.program.substr(p.program.rfind('\\') + 1));
    // Documents are appended after all programs, so the lists show the order within each group but
    // not between the two.
    for (const std::string& s : host::uninstallModel().shellOpened) started.push_back(s.substr(s.rfind('\\') + 1));
    EXPECT_EQ(started, c.started) << "phase " << (c.phase >> 24) << " kind " << c.kind << " mode " << c.mode
                                  << " restart " << c.restartState;
  }
}

TEST(Launch, ProgramsPackagesAndWaitingAsTheItemsAsk) {
  TempDir dir;
  Item program = FileItem("bin\\tool.exe", 0x01000000 | item::kLaunchWait);
  program.strings[8] = "--into #InstallDir#";
  Item package = FileItem("My Package.msi", 0x01000000);
  package.strings[8] = "/qn";
  // The model can't start this program; the phase has to carry on, leaving two started processes
  // from three items.
  Item missing = FileItem("missing.exe", 0x01000000);
  ASSERT_TRUE(Load(dir, {program, package, missing}));
  dir.Write("c/App/bin/tool.exe", {'M', 'Z'});
  dir.Write("c/App/My Package.msi", {'x'});
  host::uninstallModel().missingPrograms.insert("C:\\App\\missing.exe");
  RunLaunchPhase(0x01000000, 0, 1);
  const std::vector<host::StartedProgram>& p = host::uninstallModel().processes;
  ASSERT_EQ(p.size(), 2u);
  EXPECT_EQ(p[0].program, "C:\\App\\bin\\tool.exe");
  EXPECT_EQ(p[0].commandLine, "\"C:\\App\\bin\\tool.exe\" --into C:\\App");
  // A program runs in its own folder, here the bin subfolder, and not in the install folder.
  EXPECT_EQ(p[0].workingFolder, "C:\\App\\bin");
  EXPECT_TRUE(p[0].wait);
  EXPECT_EQ(p[1].program, "C:\\Windows\\System32\\msiexec.exe");
  EXPECT_EQ(p[1].commandLine, "\"C:\\Windows\\System32\\msiexec.exe\" /i \"C:\\App\\My Package.msi\" /qn");
  EXPECT_EQ(p[1].workingFolder, "C:\\App");
  EXPECT_FALSE(p[1].wait);
  // The working folder is C:\App once the phase is over, although the first program ran in
  // C:\App\bin.
  EXPECT_EQ(host::machine().workingFolder, "C:\\App");
}

TEST(Launch, DocumentsFallBackToTheirFileTypesOpenCommand) {
  TempDir dir;
  // Only the first document can be opened: the second isn't on disk, and the third has an
  // extension with no registered type.
  ASSERT_TRUE(Load(dir, {FileItem("notes.kdoc", 0x04000000 | item::kLaunchDocument),
                         FileItem("gone.kdoc", 0x04000000 | item::kLaunchDocument),
                         FileItem("plain.none", 0x04000000 | item::kLaunchDocument)}));
  dir.Write("c/App/notes.kdoc", {'x'});
  dir.Write("c/App/plain.none", {'x'});
  host::machine().SetString("HKCR\\.kdoc", "", "Kestrin.Document");
  host::machine().SetString("HKCR\\Kestrin.Document\\shell\\open\\command", "",
                            "\"C:\\Viewer\\view.exe\" \"%1\" /readonly");
  RunLaunchPhase(0x04000000, 2, 1);
  EXPECT_EQ(host::uninstallModel().shellOpened.size(), 0u);
  // The stored command is cut at the quoted %1, so /readonly is dropped. The space before the
  // placeholder stays and another precedes the path, which explains the two spaces.
  EXPECT_EQ(host::uninstallModel().commandLines,
            std::vector<std::string>{"\"C:\\Viewer\\view.exe\"  C:\\App\\notes.kdoc"});
}

TEST(Launch, LinksOpenThroughTheShellWithTheirExtension) {
  TempDir dir;
  ASSERT_TRUE(Load(dir, {}));
  host::machine().SetString("HKCR\\.htm", "", "htmlfile");
  host::machine().SetString("HKCR\\htmlfile\\shell\\open\\command", "", "browser.exe %1");
  // The address has no file extension of its own, so the command registered for .htm opens it. The
  // second link adds no command line.
  OpenLink("http://example.com/page");
  OpenLink("#InstallDir#guide.txt");
  EXPECT_EQ(host::uninstallModel().commandLines, (std::vector<std::string>{"browser.exe  http://example.com/page"}));
}

TEST(ScreenSaver, TheFileGoesToTheControlPanelByTheFullPathOfRundll32) {
  TempDir dir;
  ASSERT_TRUE(Load(dir, {FileItem("My Saver.scr", item::kScreenSaver)}));
  InstallScreenSaver(state.currentItems);
  // The path stays unquoted despite its space, because rundll32 hands everything after the entry
  // name to that function as one string.
  EXPECT_EQ(host::uninstallModel().commandLines,
            std::vector<std::string>{
                "\"C:\\Windows\\System32\\rundll32.exe\" desk.cpl,InstallScreenSaver C:\\App\\My Saver.scr"});
}

// ---- Relaunch and continuation ---------------------------------------------------------------------

TEST(Relaunch, CopiesTheRecordsToTheNextFreeNameAndStartsItWithTheMedium) {
  TempDir dir;
  ASSERT_TRUE(Load(dir, {FileItem("a.txt")}));
  // Taken before FreeArchive ends the use of the loaded archive; archivePath is likewise set again
  // before the relaunch.
  const uint32_t records = state.payloadDataStart;
  const std::string setup = dir.path + "/setup.exe";
  FreeArchive();
  fs::create_directories(Host(dir, "Temp"));
  // Names 1 and 2 are taken, so the copy has to become _inst3.exe without overwriting either.
  dir.Write("c/Temp/_inst1.exe", {'1'});
  dir.Write("c/Temp/_inst2.exe", {'2'});
  CopyText(state.archivePath, setup.c_str(), kPathCapacity);
  ASSERT_TRUE(RelaunchFromCopy(1));
  const std::vector<uint8_t> copy = ReadFile(Host(dir, "Temp/_inst3.exe"));
  const std::vector<uint8_t> whole = ReadFile(setup);
  // The copy ends where the payload begins, so it holds the stub and records only. That is why the
  // command line passes the full setup file after /S.
  ASSERT_EQ(copy.size(), records);
  EXPECT_TRUE(std::equal(copy.begin(), copy.end(), whole.begin()));
  EXPECT_EQ(host::uninstallModel().commandLines,
            std::vector<std::string>{"\"C:\\Temp\\_inst3.exe\" /S\"" + setup + "\" /DEL"});
}

TEST(Continuation, RegistersOnceWithThePartAndTheRunOnceCounter) {
  TempDir dir;
  ASSERT_TRUE(Load(dir, {FileItem("a.txt")}));
  fs::create_directories(Host(dir, "Temp"));
  const std::string key = std::string("HKLM\\") + kRunOnce;
  // The counter starts at 0, but this name is in use, so the continuation must move on to 001 and
  // leave the earlier value's name alone.
  host::machine().SetString(key, "ZvLaunch000", "an earlier run's");
  state.launchAtEnd = false;
  RegisterContinuation();
  RegisterContinuation();  // the same part: not a second time
  const host::RegValue* v = host::machine().Value(key, "ZvLaunch001");
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(std::string(v->data.begin(), v->data.end()), "\"C:\\Temp\\_inst1.exe\" /B1 /DEL /N");
  // The second call may add neither another value nor, as checked below, another copy in Temp.
  EXPECT_EQ(host::machine().Value(key, "ZvLaunch002"), nullptr);
  EXPECT_EQ(ReadFile(Host(dir, "Temp/_inst1.exe")).size(), state.payloadDataStart);
  EXPECT_FALSE(fs::exists(Host(dir, "Temp/_inst2.exe")));
}

}  // namespace
}  // namespace kestrin
