// The default destination folder of each part, through LoadArchive as the program runs it,
// and LongPathForm. Drive C: is a temporary folder; the host matches names without regard to case
// and FindFileName answers with the real spelling, so a differently-cased path plays the short form.
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "archive/archive.h"
#include "archive/records.h"
#include "engine/messages.h"
#include "paths/default_folder.h"
#include "paths/paths.h"
#include "platform/host/host.h"
#include "tests/unit/fixtures.h"

namespace kestrin {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

// The key is kept without its root, since the root is what the tests vary: Remember puts "HKLM\"
// or another root in front when it writes the value, while a part record carries the root as a
// number beside this text.
const char kKey[] = "Software\\Example\\Hello";

// Common ground for the folder tests. A test first makes folders, INI entries and registry values
// on the host machine, then FolderOf writes an archive with one part, loads it through
// LoadSetupArchive and returns what the loader left in state.partFolders[0]. The order matters:
// the folder is worked out during the load, so anything put on the machine later has no effect on
// it.
class DefaultFolders : public ::testing::Test {
 protected:
  TempDir dir;
  void SetUp() override {
    FreeArchive();
    host::Reset(dir.path);
    ResetSetupState();
    MakeFolder("C:\\Windows");
  }
  void TearDown() override { FreeArchive(); }

  static std::string Host(const std::string& path) { return host::HostPath(path.c_str()); }
  static void MakeFolder(const std::string& path) { fs::create_directories(Host(path)); }
  // The parent folders are made first because an ofstream does not create them. The stream is a
  // temporary, so it is flushed and closed at the end of the statement and the file is complete
  // when the function returns.
  static void MakeFile(const std::string& path, const std::string& content = "x") {
    fs::create_directories(fs::path(Host(path)).parent_path());
    std::ofstream(Host(path), std::ios::binary) << content;
  }
  static void Remember(const char* root, const std::string& name, const std::string& value) {
    host::machine().SetString(std::string(root) + "\\" + kKey, name, value);
  }
  // A part with the archive's default and a remembered folder in the registry.
  static writer::Part Part(std::optional<std::string> defaultFolder, uint32_t root = 2,
                           std::optional<std::string> valueName = "InstallDir") {
    // The default root 2 stands for HKLM, as the RegistryRoots table shows, so Part("C:\\Default")
    // looks for InstallDir where Remember("HKLM", ...) puts it.
    writer::Part p = test::SamplePart();
    p.defaultFolder = defaultFolder;
    p.folderRegRoot = root;
    p.folderRegKey = kKey;
    p.folderRegValue = valueName;
    return p;
  }
  // Loads an archive of these parts on the machine as the test set it up (no reset in between).
  bool Load(const std::vector<writer::Part>& parts) {
    // The previous archive and state are dropped here, but host::Reset is not called: folders and
    // registry values made by the test must survive. That also lets one test load several times
    // and change the machine in between.
    FreeArchive();
    ResetSetupState();
    writer::ArchiveWriter w;
    w.SetStub(test::FakeStub());
    w.AddRecord(kTagSetupSettings, writer::BuildSetupSettings({}));
    for (const writer::Part& p : parts) {
      w.AddRecord(kTagPartRecord, writer::BuildPartRecord(p));
      w.AddRecord(kTagItemList, writer::BuildItemList({}));
    }
    std::string path = dir.Write("setup.exe", w.Finish());
    // LoadSetupArchive takes no path; it reads state.archivePath, so the copy has to come after
    // ResetSetupState and before the call.
    CopyText(state.archivePath, path.c_str(), kPathCapacity);
    return LoadSetupArchive();
  }
  // EXPECT is used because ASSERT cannot stand in a function that returns a value. After a failed
  // load the test therefore goes on and compares whatever partFolders[0] holds.
  std::string FolderOf(const writer::Part& p) {
    EXPECT_TRUE(Load({p}));
    return state.partFolders[0];
  }
};

// Neither registry nor INI source holds a folder here, so the default is used with its macro
// replaced. Checking currentFolder as well shows that the first part's folder becomes the current
// one after a load.
TEST_F(DefaultFolders, MacroDefaultWithoutRememberedFolder) {
  writer::Part p = test::SamplePart();
  p.defaultFolder = "#Program Files#\\Example\\Hello";
  EXPECT_EQ(FolderOf(p), "C:\\Program Files\\Example\\Hello");
  EXPECT_STREQ(state.currentFolder, "C:\\Program Files\\Example\\Hello");
}

TEST_F(DefaultFolders, PlainDefaultStaysExactlyAsWritten) {
  EXPECT_EQ(FolderOf(test::SamplePart()), "C:\\Program Files\\Sample");
}

struct RootCase {
  uint32_t folderRegRoot;
  const char* root;  // where the value is read
};
class RegistryRoots : public DefaultFolders, public ::testing::WithParamInterface<RootCase> {};

// The remembered folder must exist on disk to win, hence MakeFolder before Remember.
TEST_P(RegistryRoots, RememberedFolderWins) {
  MakeFolder("C:\\Apps\\Old");
  Remember(GetParam().root, "InstallDir", "C:\\Apps\\Old");
  EXPECT_EQ(FolderOf(Part("C:\\Default", GetParam().folderRegRoot)), "C:\\Apps\\Old");
}

// The value is written under every listed root except the expected one. A lookup under any wrong
// root would find the existing C:\Apps\Old and return it in place of the default.
TEST_P(RegistryRoots, OtherRootsAreNotAsked) {
  MakeFolder("C:\\Apps\\Old");
  for (const char* root : {"HKCR", "HKCU", "HKLM", "HKU"})
    if (std::string(root) != GetParam().root) Remember(root, "InstallDir", "C:\\Apps\\Old");
  EXPECT_EQ(FolderOf(Part("C:\\Default", GetParam().folderRegRoot)), "C:\\Default");
}

// Numbers 0 to 3 choose a root of their own, while 7 and 0xFFFFFFFF show that numbers beyond the
// known ones fall back to HKCU. Number 4 is left out, as it splits the value name and has its own
// tests below.
INSTANTIATE_TEST_SUITE_P(Table, RegistryRoots,
                         ::testing::Values(RootCase{0, "HKCR"}, RootCase{1, "HKCU"}, RootCase{2, "HKLM"},
                                           RootCase{3, "HKU"}, RootCase{7, "HKCU"}, RootCase{0xFFFFFFFFu, "HKCU"}));

// For root 4 the name is cut at its backslash: "MachineDir" is read under HKLM and "UserDir" under
// HKCU. Both folders exist here, so the result shows the order of the two lookups.
TEST_F(DefaultFolders, Root4AsksTheMachineFirst) {
  MakeFolder("C:\\Machine");
  MakeFolder("C:\\User");
  Remember("HKLM", "MachineDir", "C:\\Machine");
  Remember("HKCU", "UserDir", "C:\\User");
  EXPECT_EQ(FolderOf(Part("C:\\Default", 4, "MachineDir\\UserDir")), "C:\\Machine");
  // The split leaves the record's name as it was.
  EXPECT_STREQ(state.partTexts[0].folderRegValue, "MachineDir\\UserDir");
}

// HKCU also holds a value under the machine's half of the name, so a lookup that mixed up the two
// halves would not end at C:\User.
TEST_F(DefaultFolders, Root4AsksTheUserOnlyWhenTheMachineHasNothing) {
  MakeFolder("C:\\User");
  Remember("HKCU", "UserDir", "C:\\User");
  Remember("HKCU", "MachineDir", "C:\\Wrong");
  EXPECT_EQ(FolderOf(Part("C:\\Default", 4, "MachineDir\\UserDir")), "C:\\User");
}

TEST_F(DefaultFolders, Root4WithTheUserNameUnderTheMachineFindsNothing) {
  MakeFolder("C:\\User");
  Remember("HKLM", "UserDir", "C:\\User");
  EXPECT_EQ(FolderOf(Part("C:\\Default", 4, "MachineDir\\UserDir")), "C:\\Default");
}

TEST_F(DefaultFolders, Root4WithOneNameUsesItForBoth) {
  MakeFolder("C:\\User");
  Remember("HKCU", "InstallDir", "C:\\User");
  EXPECT_EQ(FolderOf(Part("C:\\Default", 4, "InstallDir")), "C:\\User");
}

// The second lookup depends on whether the first value could be read, not on whether its folder
// exists. C:\Gone was read, so HKCU is skipped although C:\User is there, and the default remains.
TEST_F(DefaultFolders, Root4MachineValueThatWasReadEndsTheSearchEvenWhenItsFolderIsGone) {
  MakeFolder("C:\\User");
  Remember("HKLM", "MachineDir", "C:\\Gone");
  Remember("HKCU", "UserDir", "C:\\User");
  EXPECT_EQ(FolderOf(Part("C:\\Default", 4, "MachineDir\\UserDir")), "C:\\Default");
}

// With root 2 the backslash is an ordinary character of the value name, so one value called
// "MachineDir\UserDir" is found.
TEST_F(DefaultFolders, Root4OtherRootsNeverUseTheSplit) {
  MakeFolder("C:\\Machine");
  host::machine().SetString(std::string("HKLM\\") + kKey, "MachineDir\\UserDir", "C:\\Machine");
  EXPECT_EQ(FolderOf(Part("C:\\Default", 2, "MachineDir\\UserDir")), "C:\\Machine");
}

// The text between the first pair of quotes is the candidate, the arguments are dropped, and as it
// names a file its folder is taken. The accepted folder also becomes the working folder.
TEST_F(DefaultFolders, QuotedProgramPathWithArgumentsGivesItsFolder) {
  MakeFile("C:\\Program Files\\Tool\\tool.exe");
  Remember("HKLM", "InstallDir", "\"C:\\Program Files\\Tool\\tool.exe\" /x \"y\"");
  EXPECT_EQ(FolderOf(Part("C:\\Default")), "C:\\Program Files\\Tool");
  EXPECT_EQ(host::machine().workingFolder, "C:\\Program Files\\Tool");
}

// Two steps up from the stored text: tool.exe gives C:\Program Files\Tool, and the keyword then
// gives that folder's parent, C:\Program Files.
TEST_F(DefaultFolders, ParentKeywordInAnyCaseGivesTheParent) {
  MakeFile("C:\\Program Files\\Tool\\tool.exe");
  Remember("HKLM", "InstallDir", "\"C:\\Program Files\\Tool\\tool.exe\" /x");
  EXPECT_EQ(FolderOf(Part("#PARENT#")), "C:\\Program Files");
}

TEST_F(DefaultFolders, ParentOfARememberedFolder) {
  MakeFolder("C:\\Vendor\\Product");
  Remember("HKLM", "InstallDir", "C:\\Vendor\\Product");
  EXPECT_EQ(FolderOf(Part("#parent#")), "C:\\Vendor");
}

TEST_F(DefaultFolders, UnquotedFilePathGivesItsFolder) {
  MakeFolder("C:\\Apps\\Old");
  Remember("HKLM", "InstallDir", "C:\\Apps\\Old\\uninstall.exe");  // the file itself need not exist
  EXPECT_EQ(FolderOf(Part("C:\\Default")), "C:\\Apps\\Old");
}

TEST_F(DefaultFolders, VanishedFolderKeepsTheDefault) {
  Remember("HKLM", "InstallDir", "C:\\Gone\\Away");
  EXPECT_EQ(FolderOf(Part("C:\\Default")), "C:\\Default");
  Remember("HKLM", "InstallDir", "C:\\Gone\\v1.2");  // a dot, but its folder is gone as well
  EXPECT_EQ(FolderOf(Part("C:\\Default")), "C:\\Default");
  EXPECT_EQ(host::machine().workingFolder, "C:\\");
}

// Without a closing quote the opening one stays part of the path, so the existing C:\Apps is not
// recognised.
TEST_F(DefaultFolders, UnclosedQuoteStaysAndFails) {
  MakeFolder("C:\\Apps");
  Remember("HKLM", "InstallDir", "\"C:\\Apps");
  EXPECT_EQ(FolderOf(Part("C:\\Default")), "C:\\Default");
}

TEST_F(DefaultFolders, ValueThatIsNoTextFailsTheExistenceTest) {
  host::machine().SetDword(std::string("HKLM\\") + kKey, "InstallDir", 0x12345678);
  EXPECT_EQ(FolderOf(Part("C:\\Default")), "C:\\Default");
}

TEST_F(DefaultFolders, ShortSpellingComesBackInLongForm) {
  MakeFolder("C:\\Program Files\\Old App");
  Remember("HKLM", "InstallDir", "c:\\PROGRA~1");  // no 8.3 names in the model: this one is gone
  EXPECT_EQ(FolderOf(Part("C:\\Default")), "C:\\Default");
  // The names take the spelling on disk and the trailing backslash goes, but the drive letter
  // keeps the case it was written in: "c:" stays "c:".
  Remember("HKLM", "InstallDir", "c:\\program files\\OLD APP\\");
  EXPECT_EQ(FolderOf(Part("C:\\Default")), "c:\\Program Files\\Old App");
}

TEST_F(DefaultFolders, RememberedDriveRootKeepsItsBackslash) {
  Remember("HKLM", "InstallDir", "C:\\");
  EXPECT_EQ(FolderOf(Part("C:\\Default")), "C:\\");
}

// The order shows here: the existence test runs on the name with #Odd# in it and passes, and the
// macros are expanded afterwards, which leaves C:\Apps\.
TEST_F(DefaultFolders, MacrosOfTheResultAreExpanded) {
  MakeFolder("C:\\Apps\\#Odd#");
  Remember("HKLM", "InstallDir", "C:\\Apps\\#Odd#");
  // A remembered folder is expanded like any other: the unknown token goes.
  EXPECT_EQ(FolderOf(Part("C:\\Default")), "C:\\Apps\\");
}

writer::Part IniPart(std::optional<std::string> defaultFolder) {
  writer::Part p = test::SamplePart();
  p.defaultFolder = defaultFolder;
  p.folderIniFile = "C:\\Windows\\hello.ini";
  p.folderIniSection = "Setup";
  p.folderIniKey = "Folder";
  return p;
}

TEST_F(DefaultFolders, IniEntryWithAnExistingFolderWins) {
  MakeFolder("C:\\FromIni");
  ASSERT_TRUE(IniWrite("Setup", "Folder", "C:\\FromIni", "C:\\Windows\\hello.ini"));
  EXPECT_EQ(FolderOf(IniPart("C:\\Default")), "C:\\FromIni");
}

// Without the entry the default itself goes through the existence test, but failing it costs
// nothing: neither default exists here and both come back, the second with its macro expanded.
TEST_F(DefaultFolders, MissingIniEntryLeavesTheDefault) {
  ASSERT_TRUE(IniWrite("Setup", "Other", "C:\\FromIni", "C:\\Windows\\hello.ini"));
  EXPECT_EQ(FolderOf(IniPart("C:\\Default\\Folder")), "C:\\Default\\Folder");
  EXPECT_EQ(FolderOf(IniPart("#Windows#\\Sub")), "C:\\Windows\\Sub");
}

TEST_F(DefaultFolders, MissingIniEntryMakesAnExistingDefaultTheCandidate) {
  // The default itself passes the existence test and gets its long-name spelling.
  MakeFolder("C:\\Default\\Folder");
  EXPECT_EQ(FolderOf(IniPart("c:\\DEFAULT\\folder\\")), "c:\\Default\\Folder");
  // With the keyword, the previous part's folder is the candidate, and its parent the result.
  ASSERT_TRUE(Load({IniPart("c:\\DEFAULT\\folder\\"), IniPart("#parent#")}));
  EXPECT_STREQ(state.partFolders[1], "c:\\Default");
  EXPECT_EQ(FolderOf(IniPart("#parent#")), "");  // the first part has no folder to start from
}

// Three loads of the same part tell a failed read from a failed folder test. The 303-character
// value cannot be read, so the INI entry is asked; C:\Gone can be read, so the INI entry is not
// asked and the default stands.
TEST_F(DefaultFolders, RegistryIsAskedBeforeTheIni) {
  MakeFolder("C:\\FromIni");
  MakeFolder("C:\\FromRegistry");
  ASSERT_TRUE(IniWrite("Setup", "Folder", "C:\\FromIni", "C:\\Windows\\hello.ini"));
  Remember("HKCU", "InstallDir", "C:\\FromRegistry");
  writer::Part p = IniPart("C:\\Default");
  p.folderRegRoot = 1;
  p.folderRegKey = kKey;
  p.folderRegValue = "InstallDir";
  EXPECT_EQ(FolderOf(p), "C:\\FromRegistry");
  // A registry value that cannot be read lets the INI entry speak.
  Remember("HKCU", "InstallDir", "C:\\" + std::string(300, 'l'));
  EXPECT_EQ(FolderOf(p), "C:\\FromIni");
  // A value that was read but names a missing folder does not.
  Remember("HKCU", "InstallDir", "C:\\Gone");
  EXPECT_EQ(FolderOf(p), "C:\\Default");
}

// A part that brings no folder of its own inherits the one before it, so First's folder passes
// through Second to Third. Without a remembered folder the keyword does not go up to the parent.
TEST_F(DefaultFolders, ParentKeywordWithoutSourcesKeepsThePreviousPartsFolder) {
  writer::Part first = test::SamplePart("First");
  writer::Part second = test::SamplePart("Second");
  second.defaultFolder = "#Parent#";
  writer::Part third = test::SamplePart("Third");
  third.defaultFolder = std::nullopt;
  ASSERT_TRUE(Load({first, second, third}));
  EXPECT_STREQ(state.partFolders[0], "C:\\Program Files\\First");
  EXPECT_STREQ(state.partFolders[1], "C:\\Program Files\\First");
  EXPECT_STREQ(state.partFolders[2], "C:\\Program Files\\First");
}

TEST_F(DefaultFolders, ParentKeywordInTheFirstPartLeavesItEmpty) {
  writer::Part p = test::SamplePart();
  p.defaultFolder = "#parent#";
  EXPECT_EQ(FolderOf(p), "");
}

// ---- LongPathForm --------------------------------------------------------------------------------

class LongPaths : public DefaultFolders {
 protected:
  // LongPathForm rewrites the text in place, so the path is copied into an array first; sizeof
  // gives the full capacity because the buffer is an array, not a pointer.
  static std::string Long(const std::string& path) {
    char buffer[kPathCapacity];
    CopyText(buffer, path.c_str(), kPathCapacity);
    LongPathForm(buffer, sizeof buffer);
    return buffer;
  }
};

TEST_F(LongPaths, EveryComponentAsTheFileSystemSpellsIt) {
  MakeFile("C:\\Program Files\\Old App\\Data.BIN");
  EXPECT_EQ(Long("C:\\program files\\old app"), "C:\\Program Files\\Old App");
  EXPECT_EQ(Long("c:\\PROGRAM FILES\\old app\\data.bin"), "c:\\Program Files\\Old App\\Data.BIN");
  EXPECT_EQ(Long("C:\\program files\\old app\\"), "C:\\Program Files\\Old App");
  EXPECT_EQ(Long("C:\\\\program files"), "C:\\Program Files");  // backslashes after the drive skipped
}

// A failed lookup leaves the spelling of the whole path alone, even of the components that exist,
// though one trailing backslash is still removed. A doubled backslash past the first component
// counts as a missing name.
TEST_F(LongPaths, MissingComponentLeavesThePath) {
  MakeFolder("C:\\Program Files");
  EXPECT_EQ(Long("C:\\program files\\missing\\x"), "C:\\program files\\missing\\x");
  EXPECT_EQ(Long("C:\\program files\\missing\\"), "C:\\program files\\missing");
  EXPECT_EQ(Long("C:\\program files\\\\x"), "C:\\program files\\\\x");
  EXPECT_EQ(Long("\\\\server\\share\\x"), "\\\\server\\share\\x");
}

TEST_F(LongPaths, DriveRoots) {
  EXPECT_EQ(Long("C:\\"), "C:\\");
  EXPECT_EQ(Long("c:"), "c:");
  EXPECT_EQ(Long(""), "");
}

TEST_F(LongPaths, PathsNearTheBufferLimit) {
  // Starting from 2 characters, 23 additions of 11 give 255, the first length not below 250, so
  // the path comes close to the buffer's end while each component stays short.
  std::string deep = "C:";
  while (deep.size() < 250) deep += "\\abcdefghij";
  MakeFolder(deep);
  std::string upper = deep;
  for (char& c : upper) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
  EXPECT_EQ(Long(upper), deep);
}

}  // namespace
}  // namespace kestrin
