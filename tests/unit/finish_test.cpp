/*
 * Checks the closing steps of an install run by loading a small built archive against a simulated
 * Windows host and comparing the registry, the disk and the global state afterwards. Load fills
 * that state from an Archive, StartedRun makes it look like a run under way, and then FinishPart,
 * or SaveInstallFolder or WriteAddRemoveEntry on its own, does the work. The page jump is replaced
 * by a hook that records the state at the moment of the call, which lets the tests check the order
 * of the steps as well as their result. State, host and hooks are shared by all tests, so the
 * fixture sets up and clears them, and the loops over cases load the archive again whenever a case
 * needs other part data.
 */
#include <gtest/gtest.h>

#include <dirent.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "archive/archive.h"
#include "archive/layout.h"
#include "archive/state.h"
#include "engine/deferred.h"
#include "engine/engine.h"
#include "engine/finish.h"
#include "integration/product_entry.h"
#include "platform/host/host.h"
#include "tests/unit/fixtures.h"

namespace kestrin {
namespace {

using host::RegValue;
using test::TempDir;
using writer::ArchiveWriter;
using writer::Method;

const char kUninstall[] = "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\";
const char kMachineKey[] = "HKLM\\Software\\Example";  // where the folder goes in most cases

// ---- Building the parts --------------------------------------------------------------------------

writer::Part FolderPart() {
  writer::Part p = test::SamplePart("Example App");
  p.partFlags = part::kAddRemoveEntry | part::kSaveFolderToRegistry;
  // Root index 2 selects HKLM, so together with the next two lines the folder lands in InstallDir
  // under kMachineKey. Snapshot and several tests look it up there, so the three values must
  // change together with that constant.
  p.folderRegRoot = 2;
  p.folderRegKey = "Software\\Example";
  p.folderRegValue = "InstallDir";
  return p;
}

struct Archive {
  writer::Part part = FolderPart();
  std::optional<uint16_t> previewPage;  // a PreviewRecord with this page
  std::vector<writer::Item> items;
};

// Loads the archive with drive C: at the test folder; the install folder is C:\App\.
bool Load(const TempDir& dir, const Archive& a) {
  ArchiveWriter w;
  w.SetStub(test::FakeStub());
  w.AddRecord(kTagSetupSettings, writer::BuildSetupSettings(writer::Settings{}));
  // An absent page leaves the record out altogether, which is what keeps previewMode off. Page
  // 0xFFFF is still a page: its record is written and the run is a preview.
  if (a.previewPage) w.AddRecord(kTagPreviewRecord, writer::BuildPreviewRecord(*a.previewPage, 0), Method::Stored);
  w.AddRecord(kTagPartRecord, writer::BuildPartRecord(a.part));
  w.AddRecord(kTagItemList, writer::BuildItemList(a.items));
  // The folder must exist on disk because a test puts a file straight into it, and an ofstream
  // does not create missing directories.
  std::filesystem::create_directories(dir.path + "/c/App");
  if (!test::LoadFrom(dir.Write("setup.exe", w.Finish()), dir.path + "/c")) return false;
  // Set after loading and with the trailing backslash, the form the tests expect to find again
  // once the folder has been saved.
  CopyText(state.currentFolder, "C:\\App\\", kPathCapacity);
  return true;
}

// The registry lines that are not in before: what the step wrote.
std::vector<std::string> NewLines(const std::string& before) {
  // Whole lines are compared, data included. A value overwritten with different data therefore
  // counts as new, one rewritten with the same data does not, and a deleted value goes unnoticed.
  std::set<std::string> old;
  std::istringstream in(before);
  for (std::string line; std::getline(in, line);) old.insert(line);
  std::vector<std::string> added;
  std::istringstream now(host::machine().DumpRegistry());
  for (std::string line; std::getline(now, line);)
    if (!old.count(line)) added.push_back(line);
  return added;
}

// Built from the stored length, so a terminating zero stays visible: C:\App gives 6 characters
// without it and 7 with it. A missing value becomes a text that fails the comparison instead of a
// null access.
std::string Data(const RegValue* v) { return v ? std::string(v->data.begin(), v->data.end()) : "<none>"; }

// ---- The page jump, recorded with what it found ---------------------------------------------------

std::vector<std::string> calls;

// Each word appears only while its condition holds. "jump 6 folder-saved active" thus means that
// at the jump the source was already closed, the folder written and runActive not yet cleared.
std::string Snapshot() {
  std::string s;
  // No expected string contains this word, so a jump made before the payload source is closed
  // fails the comparison.
  if (IsValidFile(state.payloadSource)) s += " source-open";
  if (host::machine().Value(kMachineKey, "InstallDir")) s += " folder-saved";
  if (state.runActive) s += " active";
  return s;
}
void FakeJump(int kind) { calls.push_back("jump " + std::to_string(kind) + Snapshot()); }

// The count includes the entries . and .. and the descriptor opendir itself uses. It is therefore
// too high by the same amount each time and is only good for comparing two calls.
int OpenDescriptors() {
  int n = 0;
  if (DIR* d = opendir("/proc/self/fd")) {
    while (readdir(d)) ++n;
    closedir(d);
  }
  return n;
}

class FinishStep : public ::testing::Test {
 protected:
  TempDir dir;
  void SetUp() override {
    // The list outlives a single test, so entries left by an earlier one would otherwise show up
    // in the next comparison.
    calls.clear();
    finishHooks = {FakeJump};
  }
  void TearDown() override {
    finishHooks = {};
    FreeArchive();
  }
  // A run that got under way: the payload source open, runActive set, the uninstaller installed.
  void StartedRun() {
    // Opens the setup.exe that Load wrote, so Load has to come first. Tests that count descriptors
    // do so before this call, so that the count matches again only if FinishPart closes the
    // source.
    state.payloadSource = OpenFile((dir.path + "/setup.exe").c_str(), kOpenRead);
    ASSERT_TRUE(IsValidFile(state.payloadSource));
    state.runActive = true;
    // Only the path is set and no such file is created; a path that is not empty is what stands
    // for an installed uninstaller.
    CopyText(state.uninstallerPath, "C:\\App\\uninstall.exe", kPathCapacity);
  }
  // Maps a path on drive C: to the real disk: App/app.ini is the file the program knows as
  // C:\App\app.ini.
  std::string HostFile(const std::string& rel) const { return dir.path + "/c/" + rel; }
};

// ---- FinishPart ----------------------------------------------------------------------------------

TEST_F(FinishStep, SuccessRunsTheStepsInOrderAndEndsInactive) {
  ASSERT_TRUE(Load(dir, Archive{}));
  const int descriptors = OpenDescriptors();
  StartedRun();
  FinishPart();
  // The folder is saved before the jump to the completion page, and runActive cleared only after it.
  EXPECT_EQ(calls, (std::vector<std::string>{"jump 6 folder-saved active"}));
  // The log writer ran: it makes the Add/Remove Programs entry even when the uninstaller takes no log.
  EXPECT_NE(host::machine().Value(std::string("HKLM\\") + kUninstall + "Example App", "DisplayName"), nullptr);
  EXPECT_FALSE(state.runActive);
  EXPECT_FALSE(IsValidFile(state.payloadSource));
  EXPECT_EQ(OpenDescriptors(), descriptors);
  // The explicit length 7 keeps the zero at the end, which a plain literal would lose. The saved
  // text has no trailing backslash, while currentFolder still has its own.
  EXPECT_EQ(Data(host::machine().Value(kMachineKey, "InstallDir")), std::string("C:\\App\0", 7));
  EXPECT_STREQ(state.currentFolder, "C:\\App\\");
  // Done twice, nothing is closed twice and the source stays marked closed.
  FinishPart();
  EXPECT_FALSE(IsValidFile(state.payloadSource));
}

TEST_F(FinishStep, WithoutAnUninstallerShortcutsAreMadeWithoutLogOrAddRemoveEntry) {
  Archive a;
  writer::Item app;
  app.itemFlags = item::kOsMask;
  app.strings[0] = "app.exe";
  app.strings[2] = "App.lnk";
  a.items.push_back(app);
  ASSERT_TRUE(Load(dir, a));
  StartedRun();
  // Must follow StartedRun, which fills in the path. An empty path means that no uninstaller was
  // installed.
  state.uninstallerPath[0] = 0;
  const std::string before = host::machine().DumpRegistry();
  FinishPart();
  EXPECT_EQ(calls, (std::vector<std::string>{"jump 6 folder-saved active"}));
  // The part still carries kAddRemoveEntry, so a single new line shows that the flag alone does
  // not make an entry when there is no uninstaller.
  EXPECT_EQ(NewLines(before), (std::vector<std::string>{std::string(kMachineKey) + "\\InstallDir = sz:C:\\App"}));
  EXPECT_TRUE(
      std::filesystem::exists(HostFile("Users/user/AppData/Roaming/Microsoft/Windows/Start Menu/Programs/App.lnk")))
      << "a part without an uninstaller still gets its shortcuts";
}

TEST_F(FinishStep, AFailedRunOnlyCleansUpAndMovesToTheCompletionPage) {
  for (int32_t result : {kResultCannotWrite, kResultCancelled, kResultInvalidData}) {
    SCOPED_TRACE(result);
    calls.clear();
    Archive a;
    // Asks for the INI file as well as the registry, so the failed run is shown to skip both
    // places.
    a.part.partFlags |= part::kSaveFolderToIni;
    a.part.folderIniFile = "C:\\App\\app.ini";
    a.part.folderIniSection = "Setup";
    a.part.folderIniKey = "Folder";
    ASSERT_TRUE(Load(dir, a));
    const int descriptors = OpenDescriptors();
    StartedRun();
    state.installResult = result;
    const std::string before = host::machine().DumpRegistry();
    FinishPart();
    // The source is closed and the jump made even after a failure; only the saved folder is
    // missing from the snapshot.
    EXPECT_EQ(calls, (std::vector<std::string>{"jump 6 active"}));
    EXPECT_EQ(NewLines(before), std::vector<std::string>{});
    EXPECT_FALSE(std::filesystem::exists(HostFile("App/app.ini")));
    EXPECT_FALSE(state.runActive);
    EXPECT_EQ(OpenDescriptors(), descriptors);
  }
}

TEST_F(FinishStep, PreviewModeSavesNothingAndLaunchesNothing) {
  struct Case {
    std::optional<uint16_t> previewPage;
    std::vector<std::string> calls;
  } cases[] = {
      {std::nullopt, {"jump 6 folder-saved active"}},
      {uint16_t{2}, {}},                      // not moved to the completion page
      {uint16_t{0xFFFF}, {"jump 6 active"}},  // a preview that still ends on the completion page
  };
  for (const Case& c : cases) {
    // The page is widened to int here, so 0xFFFF is traced as 65535 and cannot be confused with
    // the -1 for no preview.
    SCOPED_TRACE(c.previewPage ? *c.previewPage : -1);
    calls.clear();
    Archive a;
    a.previewPage = c.previewPage;
    // Loading again also has to give an empty registry: the first case saves the folder, and the
    // last one expects a snapshot without it.
    ASSERT_TRUE(Load(dir, a));
    ASSERT_EQ(state.previewMode, c.previewPage.has_value());
    StartedRun();
    FinishPart();
    EXPECT_EQ(calls, c.calls);
    EXPECT_FALSE(state.runActive);
    // The log writer's entry is still made in a preview; only the remembered folder is not.
    EXPECT_NE(host::machine().Value(std::string("HKLM\\") + kUninstall + "Example App", "DisplayName"), nullptr);
  }
}

TEST_F(FinishStep, MissingHooksAreSkipped) {
  ASSERT_TRUE(Load(dir, Archive{}));
  // Takes away the hook that SetUp installed. With no jump to make, FinishPart must still close
  // the source, save the folder and clear runActive.
  finishHooks = {};
  StartedRun();
  FinishPart();
  EXPECT_FALSE(state.runActive);
  EXPECT_FALSE(IsValidFile(state.payloadSource));
  EXPECT_NE(host::machine().Value(kMachineKey, "InstallDir"), nullptr);
}

// A deferred item waits under its temporary name; the outcome of the run decides whether it is moved
// into place or deleted.
TEST_F(FinishStep, DeferredItemsAreAppliedOnlyAfterASuccessfulActiveRun) {
  struct Case {
    int32_t result;
    bool runActive;
    bool applied;
  } cases[] = {{kResultOk, true, true}, {kResultOk, false, false}, {kResultCannotWrite, true, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.result << " " << c.runActive);
    Archive a;
    writer::Item lib;
    lib.strings[0] = "lib.dll";
    a.items = {lib};
    ASSERT_TRUE(Load(dir, a));
    // The disk folder is kept between cases, so the lib.dll that the first case moves into place
    // would make the later ones look applied.
    std::filesystem::remove(HostFile("App/lib.dll"));
    std::ofstream(HostFile("App/lib.$$A")) << "new library";
    // Ties the temporary name to the loaded item. After the run the name must be gone in all three
    // cases, whether the file was moved or deleted.
    ASSERT_TRUE(StorePendingName(state.currentItems, "C:\\App\\lib.$$A"));
    StartedRun();
    // Overrides the true set by StartedRun. The second case shows that a good result is not
    // enough: without an active run the waiting file is deleted.
    state.runActive = c.runActive;
    state.installResult = c.result;
    FinishPart();
    EXPECT_FALSE(std::filesystem::exists(HostFile("App/lib.$$A")));
    EXPECT_EQ(std::filesystem::exists(HostFile("App/lib.dll")), c.applied);
    EXPECT_EQ(PendingName(state.currentItems), nullptr);
  }
}

// ---- WriteAddRemoveEntry -------------------------------------------------------------------------

TEST_F(FinishStep, AddRemoveEntryGoesToTheMachineElseTheUserAndStoresNoTerminator) {
  struct Case {
    bool flag;
    // An empty name and an absent one are separate cases with the same outcome, no entry, since
    // the name is also the last part of the registry key.
    std::optional<std::string> displayName;
    bool refuseMachine;
    const char* root;  // where the entry is expected; null: none at all
  } cases[] = {
      {true, "Example App", false, "HKLM\\"}, {true, "Example App", true, "HKCU\\"},  {true, "", false, nullptr},
      {true, std::nullopt, false, nullptr},   {false, "Example App", false, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.flag << " " << c.displayName.value_or("<absent>") << " " << c.refuseMachine);
    calls.clear();
    Archive a;
    // Replaces both default flags, so the folder is not saved and any new registry line belongs to
    // the entry itself. This is also why the expected jump lacks folder-saved.
    a.part.partFlags = c.flag ? part::kAddRemoveEntry : 0;
    a.part.displayName = c.displayName;
    ASSERT_TRUE(Load(dir, a));
    // Set after Load, which may start the host afresh, and before FinishPart, so that the first
    // attempt under HKLM is the one refused.
    host::machine().refuseMachineKeyWrites = c.refuseMachine;
    StartedRun();
    CopyText(state.uninstallerPath, "C:\\Program Files\\Example App\\uninstall.exe", kPathCapacity);
    const std::string before = host::machine().DumpRegistry();
    FinishPart();
    EXPECT_EQ(calls, std::vector<std::string>{"jump 6 active"});
    std::vector<std::string> added = NewLines(before);
    if (!c.root) {
      EXPECT_EQ(added, std::vector<std::string>{});
      continue;
    }
    const std::string key = c.root + std::string(kUninstall) + "Example App";
    // Exactly two values may appear, DisplayName and UninstallString, and both in one root: a
    // write to HKCU in addition to HKLM would give four.
    EXPECT_EQ(added.size(), 2u);
    EXPECT_EQ(Data(host::machine().Value(key, "DisplayName")), "Example App");
    // Quoted: unquoted, a path with spaces could be run as "C:\Program" with arguments.
    const RegValue* command = host::machine().Value(key, "UninstallString");
    ASSERT_NE(command, nullptr);
    EXPECT_EQ(command->type, kRegSz);
    EXPECT_EQ(Data(command), "\"C:\\Program Files\\Example App\\uninstall.exe\"");
  }
}

TEST_F(FinishStep, AddRemoveEntryWithATooLongNameIsNotMade) {
  Archive a;
  // Windows limits a key name to 255 characters. At 600 the entry must be dropped whole, not
  // stored under a shortened name that could belong to another program.
  a.part.displayName = std::string(600, 'n');
  ASSERT_TRUE(Load(dir, a));
  CopyText(state.uninstallerPath, "C:\\App\\uninstall.exe", kPathCapacity);
  const std::string before = host::machine().DumpRegistry();
  WriteAddRemoveEntry();
  EXPECT_EQ(NewLines(before), std::vector<std::string>{});
}

// ---- SaveInstallFolder ---------------------------------------------------------------------------

TEST_F(FinishStep, TheFolderIsStoredWithItsTerminatorAndADriveRootKeepsItsBackslash) {
  struct Case {
    const char* folder;
    const char* stored;
    const char* after;
  } cases[] = {
      {"C:\\", "C:\\", "C:\\"},
      {"C:\\App\\", "C:\\App", "C:\\App\\"},
      {"C:\\App", "C:\\App", "C:\\App\\"},
      {"D:\\Games\\Big One\\", "D:\\Games\\Big One", "D:\\Games\\Big One\\"},
  };
  Archive a;
  a.part.partFlags |= part::kSaveFolderToIni;
  a.part.folderIniFile = "C:\\App\\app.ini";
  a.part.folderIniSection = "Setup";
  a.part.folderIniKey = "Folder";
  // One load serves all cases, so each pass also checks that the value and the INI entry of the
  // previous pass are overwritten.
  ASSERT_TRUE(Load(dir, a));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.folder);
    CopyText(state.currentFolder, c.folder, kPathCapacity);
    SaveInstallFolder();
    const RegValue* v = host::machine().Value(kMachineKey, "InstallDir");
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->type, kRegSz);
    // The registry data counts the terminating zero, unlike the values of the Add/Remove entry,
    // which are stored without it.
    EXPECT_EQ(Data(v), c.stored + std::string(1, '\0'));
    char ini[kPathCapacity];
    IniRead("Setup", "Folder", "<none>", ini, sizeof ini, "C:\\App\\app.ini");
    EXPECT_STREQ(ini, c.stored);
    EXPECT_STREQ(state.currentFolder, c.after);
  }
}

TEST_F(FinishStep, TheRootIndexChoosesTheKeyAndOnlyIndexFourFallsBackToTheUser) {
  const std::string longName = std::string(300, 'm');
  struct Case {
    // Indexes 0 to 3 each name one root and 4 tries HKLM, then HKCU. Values outside that range,
    // here 9 and 0x80000002, end up in HKCU.
    uint32_t root;
    // Index 4 splits the name at the first backslash only: A\B\C gives A for the machine and B\C
    // for the user. Without a backslash both roots use the same name, and an absent name writes
    // the default value, shown as @ in the dump.
    std::optional<std::string> valueName;
    bool refuseMachine;
    std::vector<std::string> written;  // registry lines that appear
  } cases[] = {
      {0, "Dir", false, {"HKCR\\Software\\Example\\Dir = sz:C:\\App"}},
      {1, "Dir", false, {"HKCU\\Software\\Example\\Dir = sz:C:\\App"}},
      {2, "Dir", false, {"HKLM\\Software\\Example\\Dir = sz:C:\\App"}},
      {3, "Dir", false, {"HKU\\Software\\Example\\Dir = sz:C:\\App"}},
      {9, "Dir", false, {"HKCU\\Software\\Example\\Dir = sz:C:\\App"}},
      {0x80000002, "Dir", false, {"HKCU\\Software\\Example\\Dir = sz:C:\\App"}},
      // Two names: the machine one under HKLM, the user one only when HKLM refuses.
      {4, "MachineDir\\UserDir", false, {"HKLM\\Software\\Example\\MachineDir = sz:C:\\App"}},
      {4, "MachineDir\\UserDir", true, {"HKCU\\Software\\Example\\UserDir = sz:C:\\App"}},
      {4, "A\\B\\C", false, {"HKLM\\Software\\Example\\A = sz:C:\\App"}},
      {4, "A\\B\\C", true, {"HKCU\\Software\\Example\\B\\C = sz:C:\\App"}},
      {4, "Dir", false, {"HKLM\\Software\\Example\\Dir = sz:C:\\App"}},
      {4, "Dir", true, {"HKCU\\Software\\Example\\Dir = sz:C:\\App"}},
      {4, std::nullopt, true, {"HKCU\\Software\\Example\\@ = sz:C:\\App"}},
      // Every other index takes the name whole and has no fallback.
      {2, "MachineDir\\UserDir", false, {"HKLM\\Software\\Example\\MachineDir\\UserDir = sz:C:\\App"}},
      {2, "MachineDir\\UserDir", true, {}},
      // A machine name too long for the name buffer is not cut short into another name.
      {4, longName + "\\UserDir", false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.root << " " << c.valueName.value_or("<absent>").substr(0, 40) << " "
                                    << c.refuseMachine);
    Archive a;
    a.part.folderRegRoot = c.root;
    a.part.folderRegValue = c.valueName;
    ASSERT_TRUE(Load(dir, a));
    host::machine().refuseMachineKeyWrites = c.refuseMachine;
    const std::string before = host::machine().DumpRegistry();
    SaveInstallFolder();
    // The whole list is compared, so a write to both roots fails too, and an empty list demands
    // that a refused or overlong name leaves nothing behind.
    EXPECT_EQ(NewLines(before), c.written);
    // The split happens in a copy: the loaded record keeps its name, backslash included.
    if (c.valueName) {
      EXPECT_EQ(std::string(state.currentPartTexts->folderRegValue), *c.valueName);
    }
  }
}

TEST_F(FinishStep, NothingIsRememberedWithoutTheFlagsOrWithAnAbsentName) {
  struct Case {
    const char* what;
    uint16_t flags;
    // False leaves that text absent. Apart from the first row, which has all names but no flag,
    // each row sets one flag and withholds one text that its destination needs.
    bool regKey, iniFile, iniSection, iniKey;
  } cases[] = {
      {"no flags", 0, true, true, true, true},
      {"registry flag, no key", part::kSaveFolderToRegistry, false, true, true, true},
      {"INI flag, no INI key", part::kSaveFolderToIni, true, true, true, false},
      {"INI flag, no section", part::kSaveFolderToIni, true, true, false, true},
      {"INI flag, no file", part::kSaveFolderToIni, true, false, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Archive a;
    a.part.partFlags = c.flags;
    // FolderPart fills in the key, so it has to be removed for this case, whereas the INI texts
    // below are added only where the case wants them.
    if (!c.regKey) a.part.folderRegKey.reset();
    if (c.iniFile) a.part.folderIniFile = "C:\\App\\app.ini";
    if (c.iniSection) a.part.folderIniSection = "Setup";
    if (c.iniKey) a.part.folderIniKey = "Folder";
    ASSERT_TRUE(Load(dir, a));
    const std::string before = host::machine().DumpRegistry();
    SaveInstallFolder();
    EXPECT_EQ(NewLines(before), std::vector<std::string>{});
    EXPECT_FALSE(std::filesystem::exists(HostFile("App/app.ini")));
    // With nothing saved, the folder must also come back unchanged, its trailing backslash
    // included.
    EXPECT_STREQ(state.currentFolder, "C:\\App\\");
  }
}

}  // namespace
}  // namespace kestrin
