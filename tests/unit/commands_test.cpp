// Command lines handed to other programs, and the RunOnce values that carry some of them over a restart.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "integration/commands.h"
#include "integration/run_once.h"
#include "platform/host/host.h"
#include "tests/unit/fixtures.h"

namespace kestrin {
namespace {

// Path below the root key; the tests put HKLM or HKCU in front. Windows runs the values stored
// here once, at a following logon.
const char kRunOnce[] = "Software\\Microsoft\\Windows\\CurrentVersion\\RunOnce";

// The program is always put in quotes, and a space with the arguments follows only when there are
// some, so null and "" give the same command.
TEST(Commands, ProgramsArePathsInQuotesAndAQuoteInAPathIsRefused) {
  char out[520];
  struct Case {
    const char* program;
    const char* arguments;
    const char* command;  // nullptr: refused
  } cases[] = {
      {"C:\\Program Files\\App\\app.exe", "", "\"C:\\Program Files\\App\\app.exe\""},
      {"C:\\App\\app.exe", "/x \"a b\"", "\"C:\\App\\app.exe\" /x \"a b\""},
      {"C:\\App\\app.exe", nullptr, "\"C:\\App\\app.exe\""},
      // Closing the quotes early would start calc.exe as the program and the rest as its arguments.
      {"C:\\x\" & calc.exe & \"", "", nullptr},
      {"C:\\App\\a\"b.exe", "", nullptr},
  };
  for (const Case& c : cases) {
    bool ok = ProgramCommand(c.program, c.arguments, out, sizeof out);
    EXPECT_EQ(ok, c.command != nullptr) << c.program;
    // A refused command must leave an empty string, not a half-built one, so a caller that
    // overlooks the result has nothing to run.
    EXPECT_STREQ(out, c.command ? c.command : "") << c.program;
  }
}

// The result holds just the arguments for msiexec, without the program itself. A quote inside the
// path is refused because it would end the quoted part early: in the last case /x would become a
// switch of its own.
TEST(Commands, APackageGoesToMsiexecQuotedWithTheItemsArguments) {
  char out[520];
  ASSERT_TRUE(PackageArguments("C:\\My Files\\tool.msi", "/qn", out, sizeof out));
  EXPECT_STREQ(out, "/i \"C:\\My Files\\tool.msi\" /qn");
  ASSERT_TRUE(PackageArguments("C:\\tool.msi", "", out, sizeof out));
  EXPECT_STREQ(out, "/i \"C:\\tool.msi\"");
  EXPECT_FALSE(PackageArguments("C:\\t\" /x \"y.msi", "", out, sizeof out));
  EXPECT_STREQ(out, "");
}

// The open command is cut at %1, along with a quote right before it, and what follows is dropped,
// so /tail and -x vanish. A space and the path are then added, which explains the two spaces:
// "notepad.exe " keeps its own. Without a placeholder the path is simply appended after one space.
TEST(Commands, DocumentCommandCutsAtThePlaceholderAndQuotesPathsWithSpaces) {
  char out[520];
  struct Case {
    const char* open;
    const char* path;
    const char* command;
  } cases[] = {
      {"notepad.exe \"%1\" /tail", "C:\\DOCS\\README.TXT", "notepad.exe  C:\\DOCS\\README.TXT"},
      {"\"C:\\Program Files\\Viewer\\v.exe\" %1 -x", "C:\\A.TXT", "\"C:\\Program Files\\Viewer\\v.exe\"  C:\\A.TXT"},
      {"write.exe", "C:\\A.TXT", "write.exe C:\\A.TXT"},
      // A short form could not be had: the long path stays one argument.
      {"viewer.exe %1", "C:\\My Docs\\a.txt", "viewer.exe  \"C:\\My Docs\\a.txt\""},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(DocumentCommand(c.open, c.path, out, sizeof out)) << c.open;
    EXPECT_STREQ(out, c.command) << c.open;
  }
  EXPECT_FALSE(DocumentCommand("viewer.exe %1", "C:\\a\" & calc \".txt", out, sizeof out));
  EXPECT_STREQ(out, "");
}

TEST(Commands, TooLongCommandsAreRefusedWhole) {
  char out[40];
  // The quoted program alone takes 38 characters and would fit in the 40 bytes; the arguments
  // bring it to 54. The call must fail rather than return the program without its arguments.
  EXPECT_FALSE(ProgramCommand("C:\\a-rather-long-folder-name\\app.exe", "--and-arguments", out, sizeof out));
  EXPECT_STREQ(out, "");
  EXPECT_FALSE(DocumentCommand("C:\\a-rather-long-folder-name\\viewer.exe %1", "C:\\X.TXT", out, sizeof out));
  EXPECT_STREQ(out, "");
  char exact[11];
  EXPECT_TRUE(ProgramCommand("C:\\a.exe", "", exact, sizeof exact));  // 10 characters and the NUL
  EXPECT_STREQ(exact, "\"C:\\a.exe\"");
  // With 10 bytes the text itself fits but its NUL does not, so the size passed in has to count
  // the terminator.
  EXPECT_FALSE(ProgramCommand("C:\\a.exe", "", exact, sizeof exact - 1));
}

TEST(Commands, RegistrationScreenSaverRelaunchAndContinuationLines) {
  char out[520];
  ASSERT_TRUE(ToolCommand("C:\\Windows\\System32\\regsvr32.exe", "/s", "C:\\Program Files\\A\\s.dll", out, sizeof out));
  EXPECT_STREQ(out, "\"C:\\Windows\\System32\\regsvr32.exe\" /s \"C:\\Program Files\\A\\s.dll\"");
  EXPECT_FALSE(ToolCommand("C:\\Windows\\regedit.exe", "-s", "C:\\a\" x.reg", out, sizeof out));

  // The saver's path stays unquoted even with a space in it, since rundll32 hands the rest of the
  // line to the called function as one string. A quote in the path is refused all the same.
  ASSERT_TRUE(ScreenSaverCommand("C:\\Windows\\System32\\rundll32.exe", "C:\\Windows\\My Saver.scr", out, sizeof out));
  EXPECT_STREQ(out, "\"C:\\Windows\\System32\\rundll32.exe\" desk.cpl,InstallScreenSaver C:\\Windows\\My Saver.scr");
  EXPECT_FALSE(ScreenSaverCommand("C:\\Windows\\System32\\rundll32.exe", "C:\\a\" b.scr", out, sizeof out));

  // The new copy learns the original archive's path through /S, written directly against the
  // quoted value, a form the command line parser accepts. /DEL sets its deleteSelf.
  ASSERT_TRUE(RelaunchCommand("C:\\Temp Files\\_inst1.exe", "D:\\Setup Disk\\setup.exe", out, sizeof out));
  EXPECT_STREQ(out, "\"C:\\Temp Files\\_inst1.exe\" /S\"D:\\Setup Disk\\setup.exe\" /DEL");

  // Part numbers must survive the trip through /B, which reads at most two digits: 100 would come
  // back as 10, and 0 looks the same as no /B at all. Both are refused. /N is added when
  // launchAtEnd is false, as the new process would otherwise start with it true.
  struct Case {
    uint32_t part;
    bool launchAtEnd;
    const char* command;
  } cases[] = {
      {3, false, "\"C:\\Temp\\_inst2.exe\" /B3 /DEL /N"},
      {1, true, "\"C:\\Temp\\_inst2.exe\" /B1 /DEL"},
      {16, true, "\"C:\\Temp\\_inst2.exe\" /B16 /DEL"},
      {0, true, nullptr},
      {100, true, nullptr},
  };
  for (const Case& c : cases) {
    bool ok = ContinuationCommand("C:\\Temp\\_inst2.exe", c.part, c.launchAtEnd, out, sizeof out);
    EXPECT_EQ(ok, c.command != nullptr) << c.part;
    EXPECT_STREQ(out, c.command ? c.command : "") << c.part;
  }
}

TEST(Commands, SystemToolsComeFromTheSystemFolderThenTheWindowsFolderNeverTheSearchPath) {
  test::TempDir dir;
  host::Reset(dir.path + "/c");
  namespace fs = std::filesystem;
  fs::create_directories(dir.path + "/c/Windows/System32");
  dir.Write("c/Windows/System32/msiexec.exe", {'M', 'Z'});
  dir.Write("c/Windows/regedit.exe", {'M', 'Z'});
  // A folder carrying a program's name: the lookup has to check for a file, not just that the path
  // exists.
  fs::create_directories(dir.path + "/c/Windows/System32/folder.exe");
  SetWorkingFolder("C:\\");
  dir.Write("c/regsvr32.exe", {'M', 'Z'});  // planted in the current folder: never taken

  char out[260];
  EXPECT_TRUE(SystemToolPath("msiexec.exe", out, sizeof out));
  EXPECT_STREQ(out, "C:\\Windows\\System32\\msiexec.exe");
  EXPECT_TRUE(SystemToolPath("regedit.exe", out, sizeof out));
  EXPECT_STREQ(out, "C:\\Windows\\regedit.exe");
  EXPECT_FALSE(SystemToolPath("regsvr32.exe", out, sizeof out));
  EXPECT_STREQ(out, "");
  EXPECT_FALSE(SystemToolPath("folder.exe", out, sizeof out));
}

// Starting at 0, number 000 is taken, so 001 is stored; the second call starts at 2, finds 002
// taken and stores 003, leaving the counter at 4.
TEST(RunOnce, NamesCountUpSkippingTakenOnesAndTheCounterIsShared) {
  host::Reset();
  // The counter is global and outlives a test, so it is set here before any name is expected.
  runOnceCounter = 0;
  const std::string key = std::string("HKLM\\") + kRunOnce;
  host::machine().SetString(key, "ZvLaunch000", "left from an earlier run");
  // A copy of the bytes, not a pointer, so the later comparison would notice an overwrite.
  const std::vector<uint8_t> earlier = host::machine().Value(key, "ZvLaunch000")->data;
  host::machine().SetString(key, "ZvLaunch002", std::string(400, 'x'));  // longer than the query buffer

  // Exactly enough for the eight letters of "ZvLaunch", three digits and the NUL.
  char name[12];
  ASSERT_EQ(AddRunOnceValue("\"C:\\Temp\\_inst1.exe\" /B1 /DEL", name), kRunOnceStored);
  EXPECT_STREQ(name, "ZvLaunch001");
  ASSERT_EQ(AddRunOnceValue("second", name), kRunOnceStored);
  EXPECT_STREQ(name, "ZvLaunch003");
  const host::RegValue* v = host::machine().Value(key, "ZvLaunch001");
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(v->type, kRegSz);
  // Stored without its terminating NUL.
  EXPECT_EQ(std::string(v->data.begin(), v->data.end()), "\"C:\\Temp\\_inst1.exe\" /B1 /DEL");
  EXPECT_EQ(runOnceCounter, 4u);
  EXPECT_EQ(host::machine().Value(key, "ZvLaunch000")->data, earlier);  // untouched
}

TEST(RunOnce, MachineKeyRefusedGoesToTheUserAndNumbersRunOutAt100) {
  host::Reset();
  runOnceCounter = 0;
  // With writes to the machine key refused, the value must land under HKCU and the call still
  // report success.
  host::machine().refuseMachineKeyWrites = true;
  ASSERT_EQ(AddRunOnceValue("cmd"), kRunOnceStored);
  EXPECT_NE(host::machine().Value(std::string("HKCU\\") + kRunOnce, "ZvLaunch000"), nullptr);
  EXPECT_EQ(host::machine().Value(std::string("HKLM\\") + kRunOnce, "ZvLaunch000"), nullptr);

  // 99 is the last usable number. After it the counter stays at 100 and the call reports that no
  // name is left, instead of wrapping round to 000 and replacing a value.
  runOnceCounter = 99;
  ASSERT_EQ(AddRunOnceValue("last", nullptr), kRunOnceStored);
  EXPECT_NE(host::machine().Value(std::string("HKCU\\") + kRunOnce, "ZvLaunch099"), nullptr);
  EXPECT_EQ(AddRunOnceValue("one too many"), kRunOnceNoName);
  EXPECT_EQ(runOnceCounter, 100u);
}

}  // namespace
}  // namespace kestrin
