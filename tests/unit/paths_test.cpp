// Path macros, path and folder helpers, the install-folder checks and target paths (Parts 3.1, 3.2,
// and ResolveTargetPath of 4.2), against the host machine with drive C: in a temporary folder.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "archive/archive.h"
#include "archive/items.h"
#include "archive/records.h"
#include "engine/folder_check.h"
#include "engine/messages.h"
#include "paths/default_folder.h"
#include "paths/paths.h"
#include "platform/host/host.h"
#include "tests/unit/fixtures.h"

namespace kestrin {
namespace {

namespace fs = std::filesystem;
using test::Bytes;
using test::TempDir;

// The host registry is keyed by the full spelling with the hive in front, so the tests that set,
// drop or erase values must all use this same text.
const char kCurrentVersion[] = "HKLM\\Software\\Microsoft\\Windows\\CurrentVersion";

// The host machine and the setup state are shared by all tests, so each one starts by freeing the
// archive and resetting both. isNT is set after the reset, so that the reset cannot undo it; tests
// of the 9x paths turn it off themselves.
class Paths : public ::testing::Test {
 protected:
  TempDir dir;
  void SetUp() override {
    FreeArchive();
    host::Reset(dir.path);
    ResetSetupState();
    state.isNT = true;
  }
  void TearDown() override { FreeArchive(); }

  static std::string Host(const std::string& path) { return host::HostPath(path.c_str()); }
  // A file at a path as the setup program spells it, its folders made as needed.
  static void MakeFile(const std::string& path, size_t size = 10, char fill = 'x') {
    // The parent folders come first because an ofstream creates none: without them it would fail
    // to open and silently leave no file.
    std::string h = Host(path);
    fs::create_directories(fs::path(h).parent_path());
    std::ofstream(h, std::ios::binary) << std::string(size, fill);
  }
  static void MakeFolder(const std::string& path) { fs::create_directories(Host(path)); }
  static bool IsFolder(const std::string& path) { return fs::is_directory(Host(path)); }
  static bool Exists(const std::string& path) { return fs::exists(Host(path)); }
  // Besides the text, every call checks that the returned length is the length of what was
  // written. This holds only because the buffer is as large as the work buffer, so nothing is cut
  // here; tests of short buffers call ExpandMacros directly.
  static std::string Expand(const std::string& source) {
    std::vector<char> out(kMacroWorkSize);
    uint32_t n = ExpandMacros(out.data(), source.c_str(), kMacroWorkSize);
    EXPECT_EQ(n, strlen(out.data()));
    return out.data();
  }
  // The host counts allocations, and the one whose number is failAllocationAt fails. After 7
  // allocations this sets 8, so exactly the next one fails and later ones succeed again. Call it
  // directly before the call under test, since any allocation counted in between would use it up.
  static void FailNextAllocation() { host::machine().failAllocationAt = host::machine().allocations + 1; }
  // Only the value goes and the key stays. The tests keep this apart from a missing key, because
  // the two lead to different fallbacks for the common files folder.
  static void RemoveValue(const char* name) { host::machine().registry[kCurrentVersion].values.erase(name); }
};

// ---- Macros --------------------------------------------------------------------------------------

struct MacroCase {
  const char* source;
  const char* expected;
};
class MacroTable : public Paths, public ::testing::WithParamInterface<MacroCase> {};

// The install folder is given with its trailing backslash, so the expected C:\Target also shows
// its removal. The archive lies directly in the root of D:, which makes the source folder "D:"
// without a backslash, so that "#SourceDir#\data" does not get two.
TEST_P(MacroTable, ExpandsOnNT) {
  CopyText(state.currentFolder, "C:\\Target\\", kPathCapacity);
  CopyText(state.archivePath, "D:\\setup.exe", kPathCapacity);
  host::machine().year = 2007;
  host::machine().month = 4;
  host::machine().day = 28;
  EXPECT_EQ(Expand(GetParam().source), GetParam().expected);
}

// Token names match in any case. Signs are paired from left to right: in "x#y#z#w" the first two
// enclose y, which is unknown and vanishes, while the third has no partner and stays, giving
// "xz#w". For the same reason "50# of" is left alone, and "##" is an empty unknown token that
// expands to nothing.
INSTANTIATE_TEST_SUITE_P(
    Tokens, MacroTable,
    ::testing::Values(MacroCase{"#Windows#", "C:\\Windows"}, MacroCase{"#System#", "C:\\Windows\\System32"},
                      MacroCase{"#CommonFiles#", "C:\\Program Files\\Common Files"},
                      MacroCase{"#Program Files#", "C:\\Program Files"},
                      MacroCase{"#MyDocuments#", "C:\\Users\\user\\Documents"},
                      MacroCase{"#AppData#", "C:\\Users\\user\\AppData\\Roaming"},
                      MacroCase{"#LocalAppData#", "C:\\Users\\user\\AppData\\Local"},
                      MacroCase{"#UserDir#", "C:\\Users\\user"}, MacroCase{"#InstallDir#", "C:\\Target"},
                      MacroCase{"#installdir#", "C:\\Target"}, MacroCase{"#INSTALLDIR#", "C:\\Target"},
                      MacroCase{"#program files#\\Example\\Hello", "C:\\Program Files\\Example\\Hello"},
                      MacroCase{"#SourceDir#", "D:"}, MacroCase{"#SourceDir#\\data", "D:\\data"},
                      MacroCase{"#Date#", "20070428"}, MacroCase{"#Date##Date#", "2007042820070428"},
                      MacroCase{"#InstallDir#\\x", "C:\\Target\\x"}, MacroCase{"a#b#c", "ac"}, MacroCase{"#Nope#", ""},
                      MacroCase{"##", ""}, MacroCase{"50# of", "50# of"}, MacroCase{"#", "#"},
                      MacroCase{"x#y#z#w", "xz#w"}, MacroCase{"", ""}, MacroCase{"no macros", "no macros"},
                      MacroCase{"#Windows# and #System#", "C:\\Windows and C:\\Windows\\System32"}));

TEST_F(Paths, ValuesAreNeverScannedAgain) {
  // The folder name itself contains a token. It must come out as it is, since a folder on disk may
  // really have such a name.
  CopyText(state.currentFolder, "C:\\#Windows#\\", kPathCapacity);
  EXPECT_EQ(Expand("#InstallDir#"), "C:\\#Windows#");
}

TEST_F(Paths, OneTrailingBackslashIsRemovedExceptFromADriveRoot) {
  CopyText(state.currentFolder, "C:\\", kPathCapacity);
  EXPECT_EQ(Expand("#InstallDir#"), "C:\\");
  // Of two backslashes at the end only one is taken, so the result still ends in one.
  CopyText(state.currentFolder, "C:\\Target\\\\", kPathCapacity);
  EXPECT_EQ(Expand("#InstallDir#"), "C:\\Target\\");
  // The registry value ends in a backslash too and is trimmed in the same way; otherwise the text
  // after the token would follow a double backslash.
  host::machine().SetString(kCurrentVersion, "ProgramFilesDir", "D:\\Apps\\");
  EXPECT_EQ(Expand("#Program Files#\\x"), "D:\\Apps\\x");
  // An empty install folder expands to nothing, and the backslash after the token stays.
  CopyText(state.currentFolder, "", kPathCapacity);
  EXPECT_EQ(Expand("#InstallDir#\\x"), "\\x");
}

TEST_F(Paths, SourceDirWithoutBackslashIsTheWholePath) {
  CopyText(state.archivePath, "setup.exe", kPathCapacity);
  EXPECT_EQ(Expand("#SourceDir#"), "setup.exe");
}

// Month and day are padded to two digits, so that 1 and 9 give 0109 and the date always has eight
// characters.
TEST_F(Paths, TodayFromTheLocalClock) {
  host::machine().year = 2026;
  host::machine().month = 1;
  host::machine().day = 9;
  EXPECT_EQ(Expand("#Date#"), "20260109");
}

// Without its own value the folder is built from the program files folder plus "\Common Files".
// When that value is missing as well, the token takes the folder's place and the suffix is still
// added.
TEST_F(Paths, CommonFilesFallsBackToProgramFiles) {
  RemoveValue("CommonFilesDir");
  host::machine().SetString(kCurrentVersion, "ProgramFilesDir", "D:\\Apps");
  EXPECT_EQ(Expand("#CommonFiles#"), "D:\\Apps\\Common Files");
  RemoveValue("ProgramFilesDir");
  EXPECT_EQ(Expand("#CommonFiles#"), "#CommonFiles#\\Common Files");
  EXPECT_EQ(Expand("#Program Files#\\x"), "#Program Files#\\x");
}

// With the whole key gone the token stays bare, without the "\Common Files" that is added when
// only the values are missing.
TEST_F(Paths, RegistryFoldersStayTokensWithoutTheirKey) {
  host::machine().registry.erase(kCurrentVersion);
  EXPECT_EQ(Expand("#CommonFiles#"), "#CommonFiles#");
  EXPECT_EQ(Expand("#Program Files#"), "#Program Files#");
}

// The value has 303 characters and a path buffer holds 259 and the NUL. It is not cut to fit,
// since a cut path would name a different folder.
TEST_F(Paths, RegistryValueTooLongForAPathCountsAsMissing) {
  host::machine().SetString(kCurrentVersion, "ProgramFilesDir", "C:\\" + std::string(300, 'p'));
  EXPECT_EQ(Expand("#Program Files#"), "#Program Files#");
}

TEST_F(Paths, RegistryTextWithoutNulIsTerminated) {
  // The bytes are stored without a NUL, which registry text is allowed to lack, so the reader has
  // to end the text itself.
  std::string v = "E:\\Raw";
  host::machine().SetValue(kCurrentVersion, "ProgramFilesDir", kRegSz, std::vector<uint8_t>(v.begin(), v.end()));
  EXPECT_EQ(Expand("#Program Files#"), "E:\\Raw");
}

TEST_F(Paths, MyDocumentsStaysWhenMissing) {
  host::machine().specialFolders.erase(kCsidlPersonal);
  EXPECT_EQ(Expand("#MyDocuments#\\a"), "#MyDocuments#\\a");
}

// On NT a missing folder leaves the token in place, while on 9x it becomes a folder below the
// Windows folder.
TEST_F(Paths, AppDataFallbacks) {
  host::machine().specialFolders.erase(kCsidlAppData);
  EXPECT_EQ(Expand("#AppData#"), "#AppData#");
  state.isNT = false;
  EXPECT_EQ(Expand("#AppData#"), "C:\\Windows\\Application Data");
}

// On NT the folder is derived from the application data folder: its last part is replaced by
// "Local Settings\Application Data". "Q:" has no backslash and so no parent to build on, which
// gives the fixed "c:\". If the application data folder is missing too, the token stays.
TEST_F(Paths, LocalAppDataFallbacksOnNT) {
  auto& folders = host::machine().specialFolders;
  folders.erase(kCsidlLocalAppData);
  folders[kCsidlAppData] = "C:\\Documents and Settings\\user\\Application Data";
  EXPECT_EQ(Expand("#LocalAppData#"), "C:\\Documents and Settings\\user\\Local Settings\\Application Data");
  folders[kCsidlAppData] = "Q:";
  EXPECT_EQ(Expand("#LocalAppData#"), "c:\\");
  folders.erase(kCsidlAppData);
  EXPECT_EQ(Expand("#LocalAppData#"), "#LocalAppData#");
}

// On 9x there is no separate local folder to derive: the application data folder is used
// unchanged, and without it the one below the Windows folder, here C:\WIN98.
TEST_F(Paths, LocalAppDataFallbacksOn9x) {
  state.isNT = false;
  auto& folders = host::machine().specialFolders;
  folders.erase(kCsidlLocalAppData);
  folders[kCsidlAppData] = "C:\\Windows\\Application Data";
  EXPECT_EQ(Expand("#LocalAppData#"), "C:\\Windows\\Application Data");
  folders.erase(kCsidlAppData);
  host::machine().windowsFolder = "C:\\WIN98";
  EXPECT_EQ(Expand("#LocalAppData#"), "C:\\WIN98\\Application Data");
}

// The fallback is the parent of the application data folder. With neither folder known, NT gets
// the fixed "c:\" and 9x the Windows folder. The reference points into the host machine itself, so
// each change is seen by the next expansion.
TEST_F(Paths, UserDirFallbacks) {
  auto& folders = host::machine().specialFolders;
  folders.erase(kCsidlProfile);
  folders[kCsidlAppData] = "C:\\Documents and Settings\\user\\Application Data";
  EXPECT_EQ(Expand("#UserDir#"), "C:\\Documents and Settings\\user");
  folders.erase(kCsidlAppData);
  EXPECT_EQ(Expand("#UserDir#"), "c:\\");
  state.isNT = false;
  EXPECT_EQ(Expand("#UserDir#\\x"), "C:\\Windows\\x");
}

TEST_F(Paths, ExpandMacroTokenInPlace) {
  char buffer[kPathCapacity] = "#System#";
  ExpandMacroToken(buffer);
  EXPECT_STREQ(buffer, "C:\\Windows\\System32");
  // An unknown token empties the buffer, just as it vanishes from a longer text in ExpandMacros,
  // so a caller must be ready for an empty result.
  CopyText(buffer, "#unknown#", kPathCapacity);
  ExpandMacroToken(buffer);
  EXPECT_STREQ(buffer, "");
}

// C:\Windows has 10 characters and "\x" adds 2. With no destination the size is ignored, so a
// caller can measure first and then allocate the length plus one for the NUL.
TEST_F(Paths, NullDestinationOnlyMeasures) {
  EXPECT_EQ(ExpandMacros(nullptr, "#Windows#\\x", 0), 12u);
  EXPECT_EQ(ExpandMacros(nullptr, "#Windows#\\x", 3), 12u);
}

// The size includes the NUL: 5 leaves room for the 4 characters "C:\W", 1 for the NUL alone, and 0
// writes nothing at all, not even a NUL. The return value is the full length of 10 each time, so a
// result not below the size tells the caller that the text was cut. The z bytes show where writing
// stopped.
TEST_F(Paths, DestinationSizeLimitsTheCopyNotTheLength) {
  char out[16];
  memset(out, 'z', sizeof out);
  EXPECT_EQ(ExpandMacros(out, "#Windows#", 1), 10u);
  EXPECT_EQ(out[0], 0);
  EXPECT_EQ(out[1], 'z');
  memset(out, 'z', sizeof out);
  EXPECT_EQ(ExpandMacros(out, "#Windows#", 5), 10u);
  EXPECT_STREQ(out, "C:\\W");
  EXPECT_EQ(out[5], 'z');
  memset(out, 'z', sizeof out);
  EXPECT_EQ(ExpandMacros(out, "#Windows#", 0), 10u);
  EXPECT_EQ(out[0], 'z');
}

// The 20 characters of source grow to 23: 10 for the Windows folder, 5 for "\Sub\" and 8 for the
// date. Since source and destination are one buffer, the result must not be written there before
// the source has been read.
TEST_F(Paths, ExpandsInPlace) {
  char buffer[kPathCapacity] = "#Windows#\\Sub\\#Date#";
  EXPECT_EQ(ExpandMacros(buffer, buffer, kPathCapacity), 23u);
  EXPECT_STREQ(buffer, "C:\\Windows\\Sub\\20261218");
}

TEST_F(Paths, WorkTextIsCutAtTheWorkBuffer) {
  // Longer than the work buffer, so even plain text without a token is cut to its size less the
  // NUL, also when only measuring.
  std::string longText(70000, 'a');
  EXPECT_EQ(ExpandMacros(nullptr, longText.c_str(), 0), kMacroWorkSize - 1);
  std::string tokens;
  while (tokens.size() < 70000) tokens += "#Windows#";
  // The 7778 tokens would expand to 77780 characters, which fit this buffer. The cut therefore
  // comes from the work buffer, not from the destination.
  std::vector<char> out(80000);
  uint32_t n = ExpandMacros(out.data(), tokens.c_str(), 80000);
  EXPECT_EQ(n, kMacroWorkSize - 1);
  EXPECT_EQ(strlen(out.data()), n);
  EXPECT_EQ(std::string(out.data(), 20), "C:\\WindowsC:\\Windows");
}

// Running out of memory is not reported: the source is copied as it stands and its own length is
// returned. With 8 bytes that is the 7 characters "#Window" out of 9. When source and destination
// are the same buffer the text simply remains. Callers must therefore cope with tokens still in
// the result.
TEST_F(Paths, WithoutAWorkBufferTheSourceIsCopiedUnexpanded) {
  char out[8];
  FailNextAllocation();
  EXPECT_EQ(ExpandMacros(out, "#Windows#", sizeof out), 9u);
  EXPECT_STREQ(out, "#Window");
  FailNextAllocation();
  EXPECT_EQ(ExpandMacros(nullptr, "#Windows#", 0), 9u);
  char inPlace[kPathCapacity] = "#Windows#\\x";
  FailNextAllocation();
  EXPECT_EQ(ExpandMacros(inPlace, inPlace, kPathCapacity), 11u);
  EXPECT_STREQ(inPlace, "#Windows#\\x");
  EXPECT_EQ(Expand("#Windows#"), "C:\\Windows");  // the next call has its buffer again
}

TEST_F(Paths, SpecialFolderPathLeavesTheBufferAloneOnFailure) {
  char buffer[kPathCapacity];
  memset(buffer, 'q', sizeof buffer);
  char before[kPathCapacity];
  // The whole buffer is compared and not only its text, so that a partial write behind an early
  // NUL would be seen as well. Callers rely on this to put a fallback in the buffer first and to
  // keep it when the folder is missing.
  memcpy(before, buffer, sizeof buffer);
  host::machine().specialFolders.erase(kCsidlFonts);
  EXPECT_FALSE(SpecialFolderPath(buffer, kCsidlFonts));
  EXPECT_EQ(memcmp(buffer, before, sizeof buffer), 0);
  EXPECT_TRUE(SpecialFolderPath(buffer, kCsidlDesktopDirectory));
  EXPECT_STREQ(buffer, "C:\\Users\\user\\Desktop");
}

struct ShortcutCase {
  const char* text;
  int id;
  const char* rest;
};
class ShortcutFolders : public ::testing::TestWithParam<ShortcutCase> {};

TEST_P(ShortcutFolders, ReadTheLeadingName) {
  // Null at first, so the comparison below passes only if the call sets the pointer, also when no
  // folder name is recognised.
  const char* rest = nullptr;
  EXPECT_EQ(ShortcutFolderId(GetParam().text, &rest), GetParam().id);
  EXPECT_STREQ(rest, GetParam().rest);
}

// The start menu and desktop names may be followed by a path, and one backslash after them is
// dropped. The startup name counts only when it is the whole text: with "\x" behind it, the
// programs folder is chosen and the text is kept from its start. An unfinished "#Start" is treated
// as an ordinary name in the programs folder.
INSTANTIATE_TEST_SUITE_P(
    Names, ShortcutFolders,
    ::testing::Values(ShortcutCase{"#Start Menu#\\Example\\Hello", kCsidlStartMenu, "Example\\Hello"},
                      ShortcutCase{"#start menu#Example", kCsidlStartMenu, "Example"},
                      ShortcutCase{"#START MENU#", kCsidlStartMenu, ""}, ShortcutCase{"#Startup#", kCsidlStartup, ""},
                      ShortcutCase{"#STARTUP#", kCsidlStartup, ""},
                      ShortcutCase{"#Startup#\\x", kCsidlPrograms, "#Startup#\\x"},
                      ShortcutCase{"#Desktop#", kCsidlDesktopDirectory, ""},
                      ShortcutCase{"#desktop#\\Sub\\Dir", kCsidlDesktopDirectory, "Sub\\Dir"},
                      ShortcutCase{"Example\\Hello", kCsidlPrograms, "Example\\Hello"},
                      ShortcutCase{"", kCsidlPrograms, ""}, ShortcutCase{"#Start", kCsidlPrograms, "#Start"}));

// ---- Path helpers --------------------------------------------------------------------------------

TEST(PathText, Backslashes) {
  char p[kPathCapacity] = "C:\\";
  RemoveTrailingBackslash(p);
  EXPECT_STREQ(p, "C:\\");
  CopyText(p, "C:\\a\\", kPathCapacity);
  RemoveTrailingBackslash(p);
  EXPECT_STREQ(p, "C:\\a");
  RemoveTrailingBackslash(p);
  EXPECT_STREQ(p, "C:\\a");
  // Three characters like a drive root, and the backslash stays although no drive is named: a path
  // this short is not trimmed.
  CopyText(p, "ab\\", kPathCapacity);
  RemoveTrailingBackslash(p);
  EXPECT_STREQ(p, "ab\\");
  // An empty path gets no backslash, because that would turn a relative name appended later into
  // one at the root of the drive.
  p[0] = 0;
  AddTrailingBackslash(p, kPathCapacity);
  EXPECT_STREQ(p, "");
  CopyText(p, "C:\\a", kPathCapacity);
  AddTrailingBackslash(p, kPathCapacity);
  EXPECT_STREQ(p, "C:\\a\\");
  AddTrailingBackslash(p, kPathCapacity);
  EXPECT_STREQ(p, "C:\\a\\");
}

// The extension starts at the last dot of the file name, so "a.tar.gz" loses only ".gz". The dot
// in "dir.v2" belongs to a folder, so there the new extension is appended to the name.
TEST(PathText, ReplaceExtension) {
  char p[kPathCapacity] = "C:\\dir.v2\\file";
  ReplaceExtension(p, kPathCapacity, ".$$A");
  EXPECT_STREQ(p, "C:\\dir.v2\\file.$$A");
  CopyText(p, "C:\\dir\\file.dll", kPathCapacity);
  ReplaceExtension(p, kPathCapacity, ".$$A");
  EXPECT_STREQ(p, "C:\\dir\\file.$$A");
  CopyText(p, "C:\\dir\\setup.exe", kPathCapacity);
  ReplaceExtension(p, kPathCapacity, ".D01");
  EXPECT_STREQ(p, "C:\\dir\\setup.D01");
  CopyText(p, "readme", kPathCapacity);
  ReplaceExtension(p, kPathCapacity, ".$$A");
  EXPECT_STREQ(p, "readme.$$A");
  CopyText(p, "a.tar.gz", kPathCapacity);
  ReplaceExtension(p, kPathCapacity, ".x");
  EXPECT_STREQ(p, "a.tar.x");
}

// Only the file name is searched for the extension: a dot in a folder name is none.
TEST(PathText, ReplaceExtensionLooksAtTheFileNameOnly) {
  // Both kinds of slash end a folder name. A name that starts with its only dot is all extension,
  // so ".hidden" becomes ".D01".
  const struct {
    const char* path;
    const char* expected;
  } cases[] = {
      {"C:\\dot.dir\\setup", "C:\\dot.dir\\setup.D01"},
      {"/tmp/dot.dir/setup", "/tmp/dot.dir/setup.D01"},
      {"/tmp/dot.dir/setup.exe", "/tmp/dot.dir/setup.D01"},
      {"dot.dir\\sub.x\\setup.bin", "dot.dir\\sub.x\\setup.D01"},
      {"C:\\a\\.hidden", "C:\\a\\.D01"},
  };
  for (const auto& c : cases) {
    char p[kPathCapacity];
    CopyText(p, c.path, kPathCapacity);
    EXPECT_TRUE(ReplaceExtension(p, kPathCapacity, ".D01"));
    EXPECT_STREQ(p, c.expected);
  }
}

// Paths of 259, 260 and 520 characters in buffers of exactly their size (AddressSanitizer sees any byte
// written past them): a helper either fits its result or leaves the path as it was and says so.
TEST(PathText, HelpersStayInsideTheirBuffers) {
  // 259 characters is the longest text a path buffer holds with its NUL; the other two lengths are
  // beyond it, so a helper that relied on that fixed size instead of the capacity it is given
  // would be caught.
  for (uint32_t length : {259u, 260u, 520u}) {
    SCOPED_TRACE(length);
    // Builds a path of exactly the wanted length that ends in the given tail, with a backslash at
    // every twentieth character so that it has folders. The buffer starts as zeros, so any
    // capacity above the length leaves the text terminated.
    auto make = [length](uint32_t capacity, const char* tail) {
      std::vector<char> b(capacity, 0);
      std::string s = "C:\\";
      while (s.size() + TextLength(tail) < length) s += (s.size() % 20 == 19) ? '\\' : 'd';
      s += tail;
      s.resize(length);
      std::copy(s.begin(), s.end(), b.begin());
      return b;
    };
    // This buffer holds the text and its NUL with nothing to spare, so one more backslash cannot
    // fit. The next buffer has one byte more, which is just enough.
    std::vector<char> full = make(length + 1, "file");
    const std::string before(full.data());
    EXPECT_FALSE(AddTrailingBackslash(full.data(), length + 1));
    EXPECT_EQ(std::string(full.data()), before);
    std::vector<char> room = make(length + 2, "file");
    EXPECT_TRUE(AddTrailingBackslash(room.data(), length + 2));
    EXPECT_EQ(TextLength(room.data()), length + 1);

    EXPECT_FALSE(ReplaceExtension(full.data(), length + 1, ".$$A"));  // no extension: appended, no room
    EXPECT_EQ(std::string(full.data()), before);
    std::vector<char> withExtension = make(length + 1, "f.exe");
    EXPECT_TRUE(ReplaceExtension(withExtension.data(), length + 1, ".D01"));  // same length: fits
    EXPECT_EQ(std::string(withExtension.data()).substr(length - 4), ".D01");
    // Appending the four characters of ".$$A" needs the length, four more and the NUL, which is
    // exactly this capacity.
    std::vector<char> roomy = make(length + 5, "file");
    EXPECT_TRUE(ReplaceExtension(roomy.data(), length + 5, ".$$A"));
    EXPECT_EQ(TextLength(roomy.data()), length + 4);

    std::vector<char> shortened = make(length + 1, "file.dll");
    ShortenPath(shortened.data(), 30);
    EXPECT_LE(TextLength(shortened.data()), 33u);

    // The length returned is that of the uncut path, while the text is held to 259 characters by
    // the capacity of 260.
    std::vector<char> expanded(kPathCapacity);
    EXPECT_EQ(ExpandMacros(expanded.data(), before.c_str(), kPathCapacity), length);
    EXPECT_EQ(TextLength(expanded.data()), 259u);

    std::vector<char> longForm = make(length + 1, "x");
    LongPathForm(longForm.data(), length + 1);  // nothing of it exists: unchanged
    EXPECT_EQ(TextLength(longForm.data()), length);
  }
}

struct ShortenCase {
  const char* path;
  uint32_t width;
  const char* expected;
};
class Shorten : public ::testing::TestWithParam<ShortenCase> {};

TEST_P(Shorten, KeepsStartAndFileName) {
  char p[kPathCapacity];
  CopyText(p, GetParam().path, kPathCapacity);
  ShortenPath(p, GetParam().width);
  EXPECT_STREQ(p, GetParam().expected);
}

// The full path has 45 characters, so it stays at a width of 45. At 44, "data" becomes "..." and
// saves the one character needed. Smaller widths drop more folders from the right, but the drive
// and the file name are kept whole, so the result can exceed the width, as it does at 10. Putting
// dots in place of the folder "a" would only make that path longer, and a name without a backslash
// has no folder to drop.
INSTANTIATE_TEST_SUITE_P(Examples, Shorten,
                         ::testing::Values(ShortenCase{"C:\\Program Files\\Vendor\\Product\\data\\file.dll", 30,
                                                       "C:\\Program Files\\...\\file.dll"},
                                           ShortenCase{"C:\\Program Files\\Vendor\\Product\\data\\file.dll", 20,
                                                       "C:\\...\\file.dll"},
                                           ShortenCase{"C:\\Program Files\\Vendor\\Product\\data\\file.dll", 45,
                                                       "C:\\Program Files\\Vendor\\Product\\data\\file.dll"},
                                           ShortenCase{"C:\\Program Files\\Vendor\\Product\\data\\file.dll", 44,
                                                       "C:\\Program Files\\Vendor\\Product\\...\\file.dll"},
                                           ShortenCase{"C:\\Short\\path.txt", 30, "C:\\Short\\path.txt"},
                                           ShortenCase{"C:\\a\\averyveryverylongfilenamethatgoesonandon.txt", 30,
                                                       "C:\\a\\averyveryverylongfilenamethatgoesonandon.txt"},
                                           ShortenCase{"averyveryverylongfilenamewithoutanybackslash.txt", 30,
                                                       "averyveryverylongfilenamewithoutanybackslash.txt"},
                                           ShortenCase{"C:\\dir1\\dir2\\averyveryverylongfilename.txt", 10,
                                                       "C:\\...\\averyveryverylongfilename.txt"}));

// What follows the last backslash is taken as a file name and is not created, so "C:\x\y" makes
// only C:\x, while "C:\x\y\" makes y as well. Callers who mean a folder must end it with a
// backslash. 0 means that the folders are there at the end, whether they were made now or existed
// before.
TEST_F(Paths, CreateFolderTreeMakesTheFoldersOfAFilePath) {
  EXPECT_EQ(CreateFolderTree("C:\\a\\b\\file.txt"), 0);
  EXPECT_TRUE(IsFolder("C:\\a"));
  EXPECT_TRUE(IsFolder("C:\\a\\b"));
  EXPECT_FALSE(Exists("C:\\a\\b\\file.txt"));
  EXPECT_EQ(CreateFolderTree("C:\\x\\y"), 0);
  EXPECT_TRUE(IsFolder("C:\\x"));
  EXPECT_FALSE(Exists("C:\\x\\y"));
  EXPECT_EQ(CreateFolderTree("C:\\x\\y\\"), 0);
  EXPECT_TRUE(IsFolder("C:\\x\\y"));
  EXPECT_EQ(CreateFolderTree("C:\\"), 0);
  EXPECT_EQ(CreateFolderTree("Q:\\"), 1);  // a drive root is tested, never made
  EXPECT_FALSE(FolderExists("Q:\\"));
  EXPECT_EQ(CreateFolderTree("C:\\file.txt"), 0);
}

TEST_F(Paths, CreateFolderTreeLeavesExistingFoldersAlone) {
  MakeFile("C:\\a\\keep.txt");
  EXPECT_EQ(CreateFolderTree("C:\\a\\b\\"), 0);
  EXPECT_TRUE(Exists("C:\\a\\keep.txt"));
  EXPECT_TRUE(IsFolder("C:\\a\\b"));
}

TEST_F(Paths, CreateFolderTreeReportsAFolderThatCannotBeMade) {
  // A plain file stands where the first folder should be, so nothing can be made below it. The
  // result is 1, apart from the -1 for lack of memory.
  MakeFile("C:\\blocker");
  EXPECT_EQ(CreateFolderTree("C:\\blocker\\b\\c\\"), 1);
  EXPECT_FALSE(Exists("C:\\blocker\\b"));
}

// Failing the first and then the second allocation gives -1 both times, with no folder left
// behind: both buffers are obtained before the first folder is made.
TEST_F(Paths, CreateFolderTreeOutOfMemory) {
  FailNextAllocation();
  EXPECT_EQ(CreateFolderTree("C:\\a\\b\\"), -1);
  EXPECT_FALSE(Exists("C:\\a"));
  host::machine().failAllocationAt = host::machine().allocations + 2;  // the folder buffer
  EXPECT_EQ(CreateFolderTree("C:\\a\\b\\"), -1);
  EXPECT_FALSE(Exists("C:\\a"));
}

// Paths without a drive letter are host paths as they stand: run them in a folder of their own.
class InWorkingFolder : public Paths {
 protected:
  std::string saved;
  void SetUp() override {
    Paths::SetUp();
    // The working folder belongs to the whole process. It is remembered here and put back in
    // TearDown, or later tests would run inside this test's folder.
    saved = fs::current_path().string();
    fs::current_path(dir.path);
  }
  void TearDown() override {
    fs::current_path(saved);
    Paths::TearDown();
  }
};

TEST_F(InWorkingFolder, CreateFolderTreeNeverMakesServerOrShare) {
  // On this host a backslash is an ordinary character in a name, so each of these paths is a
  // single entry in the working folder. That is what lets the test see separately which levels
  // were created: those below the share, but not the server or the share.
  EXPECT_EQ(CreateFolderTree("\\\\srv\\share\\a\\b\\"), 0);
  EXPECT_TRUE(fs::is_directory("\\\\srv\\share\\a"));
  EXPECT_TRUE(fs::is_directory("\\\\srv\\share\\a\\b"));
  EXPECT_FALSE(fs::exists("\\\\srv"));
  EXPECT_FALSE(fs::exists("\\\\srv\\share"));
  // The share alone is tested, not made.
  EXPECT_EQ(CreateFolderTree("\\\\other\\share\\"), 1);
  EXPECT_FALSE(fs::exists("\\\\other\\share"));
  EXPECT_EQ(CreateFolderTree("\\\\other\\share"), 1);
  EXPECT_FALSE(fs::exists("\\\\other"));
}

TEST_F(InWorkingFolder, CreateFolderTreeOfANameWithoutBackslash) {
  // A name with no backslash at all is created as a folder itself, unlike the last part of a
  // longer path, which is taken as a file name.
  EXPECT_EQ(CreateFolderTree("plain"), 0);
  EXPECT_TRUE(fs::is_directory("plain"));
}

// Sizes are in KB, so the disk's 10 GB are 10 * 1024 * 1024, and the cluster of 4096 bytes is 4.
// Parts of a KB are dropped: 5000 bytes count as 4. The cluster pointer may be null.
TEST_F(Paths, FreeSpaceFromTheExtendedQuery) {
  uint32_t cluster = 0;
  EXPECT_EQ(FreeSpaceKB("C:\\Program Files\\Sample\\", &cluster), 10u * 1024 * 1024);
  EXPECT_EQ(cluster, 4u);
  EXPECT_EQ(FreeSpaceKB("C:\\Program Files\\Sample\\", nullptr), 10u * 1024 * 1024);
  host::machine().disks['C'].freeBytes = 5000;
  EXPECT_EQ(FreeSpaceKB("C:\\", nullptr), 4u);
}

// 4 TB is 2^32 KB, one more than 32 bits can hold, so from there on a fixed marker is returned
// instead of a wrapped figure. One MB below the limit the result is still exact: 2^32 - 1024 is
// 0xFFFFFC00.
TEST_F(Paths, FreeSpaceOf4TBOrMore) {
  auto& disk = host::machine().disks['C'];
  disk.freeBytes = uint64_t{5} << 40;
  uint32_t cluster = 0;
  EXPECT_EQ(FreeSpaceKB("C:\\x", &cluster), kSpace4TB);
  EXPECT_EQ(cluster, 4u);
  disk.freeBytes = uint64_t{1} << 42;
  EXPECT_EQ(FreeSpaceKB("C:\\x", nullptr), kSpace4TB);
  disk.freeBytes = (uint64_t{1} << 42) - 1024 * 1024;
  EXPECT_EQ(FreeSpaceKB("C:\\x", nullptr), 0xFFFFFC00u);
}

TEST_F(Paths, FreeSpaceFromClustersWithoutTheExtendedQuery) {
  auto& disk = host::machine().disks['C'];
  disk.extendedQuery = false;
  disk.freeBytes = uint64_t{100} << 30;
  uint32_t cluster = 0;
  EXPECT_EQ(FreeSpaceKB("C:\\x", &cluster), 100u * 1024 * 1024);
  EXPECT_EQ(cluster, 4u);
  // Computed in 32 bits, as the plain query's own figures are: 3 TB wraps to 0.
  disk.freeBytes = uint64_t{3} << 40;
  EXPECT_EQ(FreeSpaceKB("C:\\x", nullptr), 0u);
  disk.freeBytes = uint64_t{1} << 20;
  disk.sectorsPerCluster = 3;  // 1536-byte clusters: 2 KB
  // 682 whole clusters of 1536 bytes fit in 1 MB, which is 1047552 bytes or 1023 KB. The free
  // space is rounded down, but the cluster size is rounded up from 1.5 to 2 KB.
  EXPECT_EQ(FreeSpaceKB("C:\\x", &cluster), (uint32_t{1 << 20} / 1536) * 1536 / 1024);
  EXPECT_EQ(cluster, 2u);
  disk.sectorsPerCluster = 64;
  EXPECT_EQ(FreeSpaceKB("C:\\x", &cluster), 1024u);
  EXPECT_EQ(cluster, 32u);
}

TEST_F(Paths, FreeSpaceUnknown) {
  // 99 shows that the call overwrites the value. Where the space is unknown the cluster size
  // becomes 1, so a caller that rounds sizes up to clusters never divides by zero.
  uint32_t cluster = 99;
  EXPECT_EQ(FreeSpaceKB("", &cluster), kSpaceUnknown);
  EXPECT_EQ(cluster, 1u);
  EXPECT_EQ(FreeSpaceKB(nullptr, nullptr), kSpaceUnknown);
  host::machine().disks['C'].known = false;
  cluster = 99;
  EXPECT_EQ(FreeSpaceKB("C:\\x", &cluster), kSpaceUnknown);
  EXPECT_EQ(cluster, 1u);
  EXPECT_EQ(FreeSpaceKB("\\\\srv\\share\\x", nullptr), kSpaceUnknown);
}

TEST_F(Paths, IsLockedFile) {
  // A file that does not exist is not locked, so a new file can be written without a special case.
  EXPECT_EQ(IsLockedFile("C:\\missing.dll"), 0);
  MakeFile("C:\\free.dll");
  EXPECT_EQ(IsLockedFile("C:\\free.dll"), 0);
  EXPECT_EQ(FileAttributes("C:\\free.dll"), uint32_t{kAttrNormal});
  MakeFile("C:\\busy.dll");
  // The table of files in use is keyed by host path, so the name has to go through Host first;
  // with the setup program's spelling the entry would not be found.
  host::machine().filesInUse[Host("C:\\busy.dll")] = kErrorSharingViolation;
  EXPECT_EQ(IsLockedFile("C:\\busy.dll"), 1);
  EXPECT_EQ(FileAttributes("C:\\busy.dll"), uint32_t{kAttrNormal});
}

// The read-only attribute alone does not count as a lock. The attribute must be the same
// afterwards on both outcomes, including the one where access is denied, which counts as locked
// just like a sharing violation.
TEST_F(Paths, IsLockedFileLeavesAReadOnlyFileReadOnly) {
  MakeFile("C:\\ro.dll");
  ASSERT_TRUE(SetAttributes("C:\\ro.dll", kAttrReadOnly));
  EXPECT_EQ(IsLockedFile("C:\\ro.dll"), 0);
  EXPECT_EQ(FileAttributes("C:\\ro.dll"), uint32_t{kAttrReadOnly});
  host::machine().filesInUse[Host("C:\\ro.dll")] = kErrorAccessDenied;
  EXPECT_EQ(IsLockedFile("C:\\ro.dll"), 1);
  EXPECT_EQ(FileAttributes("C:\\ro.dll"), uint32_t{kAttrReadOnly});
}

TEST_F(Paths, ChecksumOfFile) {
  MakeFile("C:\\abc.txt", 0);
  std::ofstream(Host("C:\\abc.txt"), std::ios::binary) << "abc";
  File f = OpenFile("C:\\abc.txt", kOpenRead);
  ASSERT_TRUE(IsValidFile(f));
  EXPECT_EQ(ChecksumOfFile(f), 0x2ABu);
  CloseFile(f);

  // The file's checksum must equal the one the archive writer computes over the same bytes in
  // memory, since the two are meant to be compared. The shifted term changes the pattern every 256
  // bytes, so a block skipped or read twice is unlikely to go unnoticed.
  Bytes data(40000);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7 + (i >> 8));
  std::ofstream(Host("C:\\big.bin"), std::ios::binary)
      .write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
  f = OpenFile("C:\\big.bin", kOpenRead);
  EXPECT_EQ(ChecksumOfFile(f), writer::Checksum(data.data(), data.size()));
  CloseFile(f);

  MakeFile("C:\\empty.txt", 0);
  f = OpenFile("C:\\empty.txt", kOpenRead);
  EXPECT_EQ(ChecksumOfFile(f), 0u);
  CloseFile(f);

  // Without a buffer the result is 0, the same as for an empty file, so a caller cannot tell the
  // two apart by this value.
  f = OpenFile("C:\\big.bin", kOpenRead);
  FailNextAllocation();
  EXPECT_EQ(ChecksumOfFile(f), 0u);
  CloseFile(f);
}

// ---- Install-folder checks -----------------------------------------------------------------------

// Loads an archive with one part (the given partFlags, items and question (7, 6)) and drive C: here.
class Checks : public Paths {
 protected:
  // Builds a complete archive in memory, writes it to the temporary folder and loads it the way
  // the program does, so the checks run on real records. It asserts, so a failed load ends only
  // this function and not the test. isNT is set after loading, whatever the load leaves there.
  void Load(const std::vector<writer::Item>& items, uint16_t partFlags = 0, const std::string& question = "") {
    writer::ArchiveWriter w;
    w.SetStub(test::FakeStub());
    w.AddRecord(kTagSetupSettings, writer::BuildSetupSettings({}));
    writer::Part p = test::SamplePart();
    p.partFlags = partFlags;
    (*p.stringGroups[7])[6] = question;
    w.AddRecord(kTagPartRecord, writer::BuildPartRecord(p));
    w.AddRecord(kTagItemList, writer::BuildItemList(items));
    std::string path = dir.Write("setup.exe", w.Finish());
    ASSERT_TRUE(test::LoadFrom(path, dir.path));
    state.isNT = true;
  }
  // The size is only a figure in the record and no file data is packed, so items of 1 GB or more
  // cost nothing here.
  static writer::Item FileItem(const std::string& name, uint32_t size, uint32_t target = item::kFolderInstall,
                               uint32_t flags = 0) {
    writer::Item it;
    it.itemFlags = item::kOsMask | flags;
    it.fileSize = size;
    it.targetFolder = target;
    it.strings[0] = name;
    return it;
  }
  // Records are reached by stepping from one to the next, since there is no index. The index is
  // not checked, so it must be below the number of items loaded.
  static uint8_t* Nth(uint32_t index) {
    uint8_t* r = state.currentItems;
    for (uint32_t i = 0; i < index; ++i) r = NextItem(r);
    return r;
  }
  static void SetFree(uint64_t bytes) { host::machine().disks['C'].freeBytes = bytes; }
  static void SetFolder(const char* folder) { CopyText(state.currentFolder, folder, kPathCapacity); }
};

// The folder is changed in place to a full path with a trailing backslash, the form the later path
// building starts from. A second call changes nothing, so the check can be repeated when the user
// goes back and forth.
TEST_F(Checks, PrepareInstallFolderOfAnExistingFolder) {
  Load({});
  MakeFolder("C:\\App");
  SetFolder("C:\\App");
  EXPECT_EQ(PrepareInstallFolder(), 0);
  EXPECT_STREQ(state.currentFolder, "C:\\App\\");
  EXPECT_EQ(PrepareInstallFolder(), 0);
  EXPECT_STREQ(state.currentFolder, "C:\\App\\");
  // A relative folder is made full from the working folder.
  host::machine().workingFolder = "C:\\";
  SetFolder("App\\");
  EXPECT_EQ(PrepareInstallFolder(), 0);
  EXPECT_STREQ(state.currentFolder, "C:\\App\\");
  EXPECT_TRUE(host::machine().messageBoxes.empty());
}

TEST_F(Checks, PrepareInstallFolderOfAnEmptyFolder) {
  Load({});
  // An empty folder is refused with 5 and not taken as the working folder.
  SetFolder("");
  EXPECT_EQ(PrepareInstallFolder(), 5);
  // "\\" is the root of the working folder's drive.
  host::machine().workingFolder = "C:\\Work";
  SetFolder("\\");
  EXPECT_EQ(PrepareInstallFolder(), 0);
  EXPECT_STREQ(state.currentFolder, "C:\\");
}

TEST_F(Checks, PrepareInstallFolderAsksBeforeCreating) {
  Load({}, 0, "The destination directory doesn't exist. Do you want it to be created?");
  SetFolder("C:\\New\\App\\");
  // Answering no gives -1, which is distinct from the failure code 5, so a caller can tell a
  // refusal from an error. Nothing is created, and the folder text stays for another try.
  host::machine().answers = {kAnswerNo};
  EXPECT_EQ(PrepareInstallFolder(), -1);
  EXPECT_FALSE(Exists("C:\\New"));
  ASSERT_EQ(host::machine().messageBoxes.size(), 1u);
  EXPECT_EQ(host::machine().messageBoxes[0].type, 0x24u);
  EXPECT_EQ(host::machine().messageBoxes[0].text,
            "The destination directory doesn't exist. Do you want it to be created?");
  EXPECT_EQ(host::machine().messageBoxes[0].caption, "Sample Install Program");
  EXPECT_STREQ(state.currentFolder, "C:\\New\\App\\");

  host::machine().answers = {kAnswerYes};
  EXPECT_EQ(PrepareInstallFolder(), 0);
  EXPECT_TRUE(IsFolder("C:\\New\\App"));
  EXPECT_STREQ(state.currentFolder, "C:\\New\\App\\");
  // The list of message boxes keeps growing, so 2 means that the second call asked exactly once.
  EXPECT_EQ(host::machine().messageBoxes.size(), 2u);
}

// Silent mode suppresses a question that exists, and an empty question has nothing to ask. Either
// way the folder is created as if the answer had been yes.
TEST_F(Checks, PrepareInstallFolderCreatesWithoutAskingWhenSilentOrWithoutQuestion) {
  Load({}, 0, "Create it?");
  state.silentMode = true;
  SetFolder("C:\\Silent\\App");
  EXPECT_EQ(PrepareInstallFolder(), 0);
  EXPECT_TRUE(IsFolder("C:\\Silent\\App"));
  EXPECT_STREQ(state.currentFolder, "C:\\Silent\\App\\");
  Load({}, 0, "");
  SetFolder("C:\\Quiet");
  EXPECT_EQ(PrepareInstallFolder(), 0);
  EXPECT_TRUE(IsFolder("C:\\Quiet"));
  EXPECT_TRUE(host::machine().messageBoxes.empty());
}

// The call succeeds and still completes the path with its backslash, so later steps can use it,
// but the disk is left untouched.
TEST_F(Checks, PrepareInstallFolderInPreviewModeCreatesNothing) {
  Load({});
  state.previewMode = true;
  SetFolder("C:\\Preview\\App");
  EXPECT_EQ(PrepareInstallFolder(), 0);
  EXPECT_FALSE(Exists("C:\\Preview"));
  EXPECT_STREQ(state.currentFolder, "C:\\Preview\\App\\");
}

// A folder that cannot be made and a path too long for the buffer share the code 5 with an empty
// folder, so the caller handles all three alike.
TEST_F(Checks, PrepareInstallFolderThatCannotBeCreated) {
  Load({});
  MakeFile("C:\\blocker");
  SetFolder("C:\\blocker\\App\\");
  EXPECT_EQ(PrepareInstallFolder(), 5);
  SetFolder(("C:\\" + std::string(256, 'n')).c_str());  // 259 characters: no room for the backslash
  EXPECT_EQ(PrepareInstallFolder(), 5);
}

TEST_F(Checks, DiskSpaceCountsClustersAndTheLargestItemTwice) {
  // 4096-byte clusters: 1 -> 4096, 5000 -> 8192, 10000 -> 12288; sum 24576 + largest 12288 = 36 KB.
  Load({FileItem("a", 1), FileItem("b", 5000), FileItem("c", 10000), FileItem("src", 1 << 30, 0, item::kSourceItem),
        FileItem("dir\\", 1 << 30, 0, item::kFolderItem)});
  // The free space must be greater than the need: 37 KB passes and exactly 36 fails. The source
  // and folder items of 1 GB each are left out of the sum, or no figure near this would pass.
  SetFolder("C:\\Target\\");
  SetFree(37 * 1024);
  EXPECT_EQ(CheckDiskSpace(), 0);
  SetFree(36 * 1024);
  EXPECT_EQ(CheckDiskSpace(), 1);
  // 32 KB clusters: 3 items of 32 KB each, plus 32 KB again.
  host::machine().disks['C'].sectorsPerCluster = 64;
  SetFree(129 * 1024);
  EXPECT_EQ(CheckDiskSpace(), 0);
  SetFree(128 * 1024);
  EXPECT_EQ(CheckDiskSpace(), 1);
}

// An existing file is rounded up to clusters as well and its space is taken off the new file's:
// 12288 - 8192 leaves 4096. Where the old file is larger the difference counts as 0, not as a
// gain. The extra room for the largest item is still its full 12288.
TEST_F(Checks, DiskSpaceCountsOnlyWhatAnExistingFileDoesNotCover) {
  Load({FileItem("big.dat", 10000), FileItem("small.dat", 100)});
  SetFolder("C:\\Target\\");
  MakeFile("C:\\Target\\big.dat", 5000);    // 8192 of the 12288 are there
  MakeFile("C:\\Target\\small.dat", 9000);  // bigger than the new file: nothing more
  // 4096 + 0 + largest 12288 = 16 KB.
  SetFree(17 * 1024);
  EXPECT_EQ(CheckDiskSpace(), 0);
  SetFree(16 * 1024);
  EXPECT_EQ(CheckDiskSpace(), 1);
}

// The part's flag skips the search for existing files, but an item with kCheckExisting is looked
// for all the same.
TEST_F(Checks, DiskSpaceWithAssumeNewFilesCountsEveryFileInFull) {
  Load({FileItem("big.dat", 10000), FileItem("checked.dat", 10000, 0, item::kCheckExisting)}, part::kAssumeNewFiles);
  SetFolder("C:\\Target\\");
  MakeFile("C:\\Target\\big.dat", 10000);
  MakeFile("C:\\Target\\checked.dat", 10000);
  // big.dat in full (12288), checked.dat looked for (0), largest 12288: 24 KB.
  SetFree(25 * 1024);
  EXPECT_EQ(CheckDiskSpace(), 0);
  SetFree(24 * 1024);
  EXPECT_EQ(CheckDiskSpace(), 1);
}

TEST_F(Checks, DiskSpaceMarksExistingFontsNotLogged) {
  Load({FileItem("old.ttf", 100, item::kFolderFonts), FileItem("new.ttf", 100, item::kFolderFonts),
        FileItem("ro.ttf", 100, item::kFolderFonts)},
       part::kAssumeNewFiles);
  SetFolder("C:\\Target\\");
  MakeFile("C:\\Windows\\Fonts\\old.ttf", 100);
  MakeFile("C:\\Windows\\Fonts\\ro.ttf", 100);
  SetAttributes("C:\\Windows\\Fonts\\ro.ttf", kAttrReadOnly);
  // The check writes into the loaded item list itself. Comparing with the earlier flags plus the
  // one bit shows that no other flag of the record changes. Fonts are looked for even though the
  // part assumes new files, because a font that was there before must be marked.
  uint32_t before = item::itemFlags(Nth(0));
  EXPECT_EQ(CheckDiskSpace(), 0);
  EXPECT_EQ(item::itemFlags(Nth(0)), before | item::kNotLogged);
  EXPECT_EQ(item::itemFlags(Nth(1)) & item::kNotLogged, 0u);
  EXPECT_NE(item::itemFlags(Nth(2)) & item::kNotLogged, 0u);
  EXPECT_FALSE(state.readOnlySeen);  // a read-only font is no write-protected file
  // The list is still valid and walks as before.
  EXPECT_STREQ(ItemString(Nth(2), 0), "ro.ttf");
}

TEST_F(Checks, DiskSpaceNotesExistingReadOnlyFiles) {
  Load({FileItem("a.txt", 10), FileItem("b.txt", 10)});
  SetFolder("C:\\Target\\");
  MakeFile("C:\\Target\\b.txt");
  // Set beforehand to show that each check starts by clearing it, so the answer for an earlier
  // folder does not stick.
  state.readOnlySeen = true;
  CheckDiskSpace();
  EXPECT_FALSE(state.readOnlySeen);
  SetAttributes("C:\\Target\\b.txt", kAttrReadOnly);
  CheckDiskSpace();
  EXPECT_TRUE(state.readOnlySeen);
}

// Files are not looked for in such a part, so the read-only one goes unnoticed and the flag stays
// clear.
TEST_F(Checks, DiskSpaceWithAssumeNewFilesDoesNotLookForReadOnlyFiles) {
  Load({FileItem("b.txt", 10)}, part::kAssumeNewFiles);
  SetFolder("C:\\Target\\");
  MakeFile("C:\\Target\\b.txt");
  SetAttributes("C:\\Target\\b.txt", kAttrReadOnly);
  CheckDiskSpace();
  EXPECT_FALSE(state.readOnlySeen);
}

TEST_F(Checks, DiskSpaceOf4TBOrUnknownIsAlwaysEnough) {
  Load({FileItem("huge", 0xFFFFFFF0u), FileItem("huge2", 0xFFFFFFF0u)});
  SetFolder("C:\\Target\\");
  SetFree(uint64_t{5} << 40);
  EXPECT_EQ(CheckDiskSpace(), 0);
  host::machine().disks['C'].known = false;
  EXPECT_EQ(CheckDiskSpace(), 0);
  host::machine().disks['C'].known = true;
  // Each size rounds up to 2^32 bytes, which would be 0 in 32 bits and make 1 GB look like enough.
  // The result of 1 needs a sum that does not wrap.
  SetFree(uint64_t{1} << 30);
  EXPECT_EQ(CheckDiskSpace(), 1);
}

TEST_F(Checks, DiskSpaceOfAnEmptyPart) {
  Load({});
  SetFolder("C:\\Target\\");
  SetFree(0);
  EXPECT_EQ(CheckDiskSpace(), 1);  // 0 KB needed, 0 KB free: needed >= free
  SetFree(1024);
  EXPECT_EQ(CheckDiskSpace(), 0);
}

// Unlike CheckDiskSpace these figures include source and folder items. Both are rounded up to
// whole MB: 1056768 bytes need 2, and 1025 KB free show as 2. Unknown space is shown as 0,
// although the check itself lets it pass, and 4 TB or more is shown as 4194304 MB.
TEST_F(Checks, SpaceFiguresCountEveryItem) {
  Load({FileItem("a", 1), FileItem("src", 1 << 20, 0, item::kSourceItem), FileItem("dir\\", 1, 0, item::kFolderItem)});
  SetFolder("C:\\Target\\");
  SpaceFigures f = ComputeSpaceFigures();
  EXPECT_EQ(f.availableMB, 10240u);
  EXPECT_EQ(f.neededMB, 2u);  // 4096 + 1 MB + 4096
  SetFree(1025 * 1024);
  EXPECT_EQ(ComputeSpaceFigures().availableMB, 2u);
  host::machine().disks['C'].known = false;
  EXPECT_EQ(ComputeSpaceFigures().availableMB, 0u);
  SetFree(uint64_t{5} << 40);
  host::machine().disks['C'].known = true;
  EXPECT_EQ(ComputeSpaceFigures().availableMB, 4194304u);
  Load({});
  EXPECT_EQ(ComputeSpaceFigures().neededMB, 0u);
}

// ---- Target paths --------------------------------------------------------------------------------

class Targets : public Paths {
 protected:
  // Kept as a member so that the record's bytes stay alive after Resolve returns.
  Bytes record;
  void SetUp() override {
    Paths::SetUp();
    CopyText(state.currentFolder, "C:\\Target\\", kPathCapacity);
    CopyText(state.archivePath, "C:\\dist\\setup.exe", kPathCapacity);
  }
  // Wraps the arguments in a one-item record and returns the result of ResolveTargetPath: 0, or 1
  // when the target is in use. The path itself lands in state.targetPath, which Target reads. The
  // macro text is string 9 and is used by target folder 8.
  int Resolve(uint32_t targetFolder, const std::string& name, uint32_t flags = 0, const std::string& macro = "") {
    writer::Item it;
    it.itemFlags = item::kOsMask | flags;
    it.targetFolder = targetFolder;
    it.strings[0] = name;
    it.strings[9] = macro;
    record = writer::BuildItemRecord(it);
    return ResolveTargetPath(record.data());
  }
  static std::string Target() { return state.targetPath; }
  // Only registers the path as in use and creates no file, so tests that need one call MakeFile
  // too.
  static void Hold(const std::string& path) { host::machine().filesInUse[Host(path)] = kErrorSharingViolation; }
};

struct TargetCase {
  uint32_t targetFolder;
  const char* name;
  const char* expected;
};
class TargetTable : public Targets, public ::testing::WithParamInterface<TargetCase> {};

TEST_P(TargetTable, ByTargetFolder) {
  // Every case gets the macro folder, which shows that all kinds but 8 ignore it.
  EXPECT_EQ(Resolve(GetParam().targetFolder, GetParam().name, 0, "#AppData#\\Macro"), 0);
  EXPECT_EQ(Target(), GetParam().expected);
}

// Kinds 0, 9 and 10 keep the folders in the item's name; the others use only the file name, so
// "data\file.txt" becomes C:\Windows\file.txt for kind 1. Kinds 4, 6, 7 and 11 and the value with
// all bits set end up in the install folder.
INSTANTIATE_TEST_SUITE_P(
    Kinds, TargetTable,
    ::testing::Values(TargetCase{0, "data\\file.txt", "C:\\Target\\data\\file.txt"},
                      TargetCase{1, "data\\file.txt", "C:\\Windows\\file.txt"},
                      TargetCase{2, "data\\file.dll", "C:\\Windows\\System32\\file.dll"},
                      TargetCase{3, "fonts\\f.ttf", "C:\\Windows\\Fonts\\f.ttf"},
                      TargetCase{4, "data\\file.txt", "C:\\Target\\file.txt"},
                      TargetCase{5, "data\\file.txt", "C:\\Users\\user\\Desktop\\file.txt"},
                      TargetCase{6, "data\\file.txt", "C:\\Target\\file.txt"},
                      TargetCase{7, "data\\file.txt", "C:\\Target\\file.txt"},
                      TargetCase{8, "data\\file.txt", "C:\\Users\\user\\AppData\\Roaming\\Macro\\file.txt"},
                      TargetCase{9, "Samples\\a.txt", "C:\\Users\\user\\Documents\\Samples\\a.txt"},
                      TargetCase{10, "Vendor\\cfg.ini", "C:\\Users\\user\\AppData\\Roaming\\Vendor\\cfg.ini"},
                      TargetCase{11, "data\\file.txt", "C:\\Target\\file.txt"},
                      TargetCase{0xFFFFFFFFu, "file.txt", "C:\\Target\\file.txt"},
                      TargetCase{1, "a.txt", "C:\\Windows\\a.txt"}));

TEST_F(Targets, SourceItemLiesNextToTheSetupProgram) {
  EXPECT_EQ(Resolve(0, "docs\\readme.txt", item::kSourceItem), 0);
  EXPECT_EQ(Target(), "C:\\dist\\docs\\readme.txt");
  Hold("C:\\dist\\docs\\readme.txt");
  MakeFile("C:\\dist\\docs\\readme.txt");
  // The source flag wins over the target folder: although 3 is the fonts folder, the path is still
  // next to the setup program.
  EXPECT_EQ(Resolve(3, "readme.txt", item::kSourceItem), 0);  // never tested
  EXPECT_EQ(Target(), "C:\\dist\\readme.txt");
  // An archive path without a backslash has no folder part, so the item's name is left relative.
  CopyText(state.archivePath, "setup.exe", kPathCapacity);
  EXPECT_EQ(Resolve(0, "readme.txt", item::kSourceItem), 0);
  EXPECT_EQ(Target(), "readme.txt");
}

// Only the folder is replaced. Whether the name keeps its own folders still depends on the kind:
// fonts and desktop items lose them, while kinds 9 and 10 keep them below the install folder.
TEST_F(Targets, MissingSpecialFolderFallsBackToTheInstallFolder) {
  auto& folders = host::machine().specialFolders;
  folders.clear();
  EXPECT_EQ(Resolve(3, "fonts\\f.ttf"), 0);
  EXPECT_EQ(Target(), "C:\\Target\\f.ttf");
  EXPECT_EQ(Resolve(5, "d\\x.lnk"), 0);
  EXPECT_EQ(Target(), "C:\\Target\\x.lnk");
  EXPECT_EQ(Resolve(9, "Samples\\a.txt"), 0);
  EXPECT_EQ(Target(), "C:\\Target\\Samples\\a.txt");
  EXPECT_EQ(Resolve(10, "Vendor\\cfg.ini"), 0);
  EXPECT_EQ(Target(), "C:\\Target\\Vendor\\cfg.ini");
}

// A backslash is put between the expanded folder and the name where it is missing. An empty macro
// gives the bare name without one, so it stays relative and does not point to the root.
TEST_F(Targets, MacroFolderIsExpanded) {
  EXPECT_EQ(Resolve(8, "x\\tool.exe", 0, "#Windows#\\Sub"), 0);
  EXPECT_EQ(Target(), "C:\\Windows\\Sub\\tool.exe");
  EXPECT_EQ(Resolve(8, "tool.exe", 0, "#InstallDir#"), 0);
  EXPECT_EQ(Target(), "C:\\Target\\tool.exe");
  EXPECT_EQ(Resolve(8, "tool.exe", 0, ""), 0);
  EXPECT_EQ(Target(), "tool.exe");
}

// The folder named by the version service replaces the system folder, and its trailing backslash
// is optional.
TEST_F(Targets, SharedSystemFileFolderFromTheVersionService) {
  host::machine().verFindFileFolder = "C:\\Shared";
  EXPECT_EQ(Resolve(2, "bin\\common.dll"), 0);
  EXPECT_EQ(Target(), "C:\\Shared\\common.dll");
  host::machine().verFindFileFolder = "C:\\Shared\\";
  EXPECT_EQ(Resolve(2, "bin\\common.dll"), 0);
  EXPECT_EQ(Target(), "C:\\Shared\\common.dll");
}

// The service's in-use flag alone makes the result 1, even with no file there. Its other flag does
// not count as busy, and then the file itself decides: missing or free gives 0, held gives 1. The
// path is filled in either way, so the caller knows which file is busy.
TEST_F(Targets, SharedSystemFileInUseIsBusy) {
  host::machine().verFindFileFlags = kVffFileInUse;
  EXPECT_EQ(Resolve(2, "common.dll"), 1);
  EXPECT_EQ(Target(), "C:\\Windows\\System32\\common.dll");
  // Otherwise the file there is tested.
  host::machine().verFindFileFlags = kVffCurNeDest;
  EXPECT_EQ(Resolve(2, "common.dll"), 0);
  MakeFile("C:\\Windows\\System32\\common.dll");
  EXPECT_EQ(Resolve(2, "common.dll"), 0);
  Hold("C:\\Windows\\System32\\common.dll");
  EXPECT_EQ(Resolve(2, "common.dll"), 1);
}

// Without memory the version service's answer is not used at all: neither its folder nor its
// in-use flag has any effect. The lock test is left out too, so even a held file gives 0, and a
// caller cannot take 0 as proof that the file is free.
TEST_F(Targets, SharedSystemFileWithoutBuffersGoesToTheSystemFolderUntested) {
  host::machine().verFindFileFolder = "C:\\Shared";
  host::machine().verFindFileFlags = kVffFileInUse;
  FailNextAllocation();
  EXPECT_EQ(Resolve(2, "common.dll"), 0);
  EXPECT_EQ(Target(), "C:\\Windows\\System32\\common.dll");
  host::machine().verFindFileFlags = 0;
  MakeFile("C:\\Windows\\System32\\common.dll");
  Hold("C:\\Windows\\System32\\common.dll");
  FailNextAllocation();
  EXPECT_EQ(Resolve(2, "common.dll"), 0);
}

TEST_F(Targets, OnlyFontsAndSharedFilesAreTested) {
  MakeFile("C:\\Windows\\Fonts\\f.ttf");
  EXPECT_EQ(Resolve(3, "f.ttf"), 0);
  Hold("C:\\Windows\\Fonts\\f.ttf");
  EXPECT_EQ(Resolve(3, "f.ttf"), 1);
  // These files are all held, yet the calls below return 0. For these kinds a busy target is not
  // found here but only when the file is written.
  for (const char* path : {"C:\\Target\\f.ttf", "C:\\Windows\\f.ttf", "C:\\Users\\user\\Desktop\\f.ttf"}) {
    MakeFile(path);
    Hold(path);
  }
  EXPECT_EQ(Resolve(0, "f.ttf"), 0);
  EXPECT_EQ(Resolve(1, "f.ttf"), 0);
  EXPECT_EQ(Resolve(5, "f.ttf"), 0);
  EXPECT_EQ(Resolve(4, "f.ttf"), 0);
}

// An empty folder adds no backslash, so the name alone is the path. A folder without its final
// backslash gets one, or the name would run on into "NoSlasha.txt".
TEST_F(Targets, EmptyOnlyWhenFolderAndNameAreEmpty) {
  state.currentFolder[0] = 0;
  EXPECT_EQ(Resolve(0, ""), 0);
  EXPECT_EQ(Target(), "");
  EXPECT_EQ(Resolve(0, "a.txt"), 0);
  EXPECT_EQ(Target(), "a.txt");
  CopyText(state.currentFolder, "C:\\NoSlash", kPathCapacity);
  EXPECT_EQ(Resolve(0, "a.txt"), 0);
  EXPECT_EQ(Target(), "C:\\NoSlash\\a.txt");
}

// The folder's 254 characters and the name's 401 do not fit together. The path is cut at the end
// to the buffer's size less the NUL, and the folder comes through whole, so a cut path still lies
// in the install folder.
TEST_F(Targets, LongNamesFitTheTargetBuffer) {
  std::string folder = "C:\\" + std::string(250, 'f') + "\\";
  CopyText(state.currentFolder, folder.c_str(), kPathCapacity);
  std::string name = std::string(200, 's') + "\\" + std::string(200, 'n');
  EXPECT_EQ(Resolve(0, name), 0);
  EXPECT_EQ(Target().size(), sizeof state.targetPath - 1);
  EXPECT_EQ(Target().substr(0, folder.size()), folder);
}

}  // namespace
}  // namespace kestrin
