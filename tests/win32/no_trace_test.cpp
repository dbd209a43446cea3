// Setup files that fail, are cancelled or are hostile leave the machine exactly as it was: the prefix
// (files with their contents, the registry) is compared before and after each run.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "archive/layout.h"
#include "builder/build.h"
#include "tests/unit/fixtures.h"
#include "tests/unit/hostile_fixtures.h"
#include "tests/unit/uninstall_fixtures.h"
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

class NoTraceUnderWine : public wine::StubTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(StubTest::SetUp());
    ASSERT_NO_FATAL_FAILURE(StartSession());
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

// ---- Failed and cancelled runs of archives with rollback ------------------------------------------

constexpr int kExitCancelled = 15, kExitCannotCreate = 17, kExitUnreadable = 18, kExitCannotWrite = 19,
              kExitChecksum = 21;
const char kFolder[] = "C:\\Program Files\\Kestrin Publisher\\Product";

// Content that does not compress, so a payload is as long as its file.
Bytes Noise(size_t size, uint32_t seed) {
  Bytes b(size);
  for (uint8_t& v : b) {
    seed = seed * 1103515245u + 12345u;
    v = static_cast<uint8_t>(seed >> 24);
  }
  return b;
}

// A product as a builder would make it: rollback on, an uninstaller, an Add/Remove entry, a remembered
// folder, a shared count; files in new folders and one that replaces a file already there.
wine::SilentSetupFile Product(const Bytes& stub, const std::string& folder = kFolder) {
  wine::SilentSetupFile setup(stub, folder, "Kestrin Rollback Test");
  setup.AddArchiveRecord(kTagRunOptions, Bytes{1, 0, 0, 0});
  writer::Part& p = setup.part();
  p.partFlags = part::kAddRemoveEntry | part::kSaveFolderToRegistry | part::kSaveFolderToIni;
  p.folderRegRoot = 2;
  p.folderRegKey = "Software\\Kestrin Publisher\\Product";
  p.folderRegValue = "InstallDir";
  p.folderIniFile = "kestrin-rollback.ini";
  p.folderIniSection = "Install";
  p.folderIniKey = "Folder";
  (*p.stringGroups[7])[28] = "Please insert disk number %d.";
  setup.SetUninstallerImage(Text("MZ stand-in uninstaller image"));
  setup.Add({"uninstall.exe", Text("texts")}).inputStatus = item::kUninstallerItem;
  setup.Add({"bin\\app.exe", Noise(40000, 1)});
  setup.Add({"existing.txt", Text("the new version")});
  setup.Add({"kestrin_rb.dll", Noise(3000, 2), item::kFolderWindows, item::kSharedFile});
  return setup;
}

class RollbackUnderWine : public NoTraceUnderWine {
 protected:
  void SetUp() override {
    NoTraceUnderWine::SetUp();
    if (HasFatalFailure()) return;
    // What was there before the run: a file the run replaces, and a shared count it raises.
    session_->Write(std::string(kFolder) + "\\existing.txt", Text("the version before"));
    session_->Run("reg",
                  {"add", "HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\SharedDLLs", "/v",
                   "C:\\windows\\kestrin_rb.dll", "/t", "REG_DWORD", "/d", "3", "/f"},
                  kRunTimeout);
  }
};

TEST_F(RollbackUnderWine, MissingVolumeTakesBackEverything) {
  wine::SilentSetupFile setup = Product(stub_);
  setup.Add({"in-volume.bin", Noise(30000, 3)});
  const uint32_t before = setup.Ref(setup.RefCount() - 1).offset;
  writer::VolumeSplit split;
  split.payloadSizes = {before + 100};
  writer::SetupFiles files = setup.Finish(split);
  std::vector<std::string> changes;
  EXPECT_EQ(RunAndCompare(files.setup, {}, &changes), kExitUnreadable);
  EXPECT_TRUE(changes.empty()) << "the machine changed:\n" << Lines(changes);
}

TEST_F(RollbackUnderWine, UnwritableTargetTakesBackEverything) {
  // A file stands where the run needs a folder: its temporary file cannot be made.
  session_->Write(std::string(kFolder) + "\\blocked", Text("a file, not a folder"));
  wine::SilentSetupFile setup = Product(stub_);
  setup.Add({"blocked\\late.txt", Text("never")});
  std::vector<std::string> changes;
  EXPECT_EQ(RunAndCompare(setup.Finish(), {}, &changes), kExitCannotCreate);
  EXPECT_TRUE(changes.empty()) << "the machine changed:\n" << Lines(changes);
}

// The free-space check counts files, not the uninstaller's image: a drive of 512 KiB passes it and
// then fills while the uninstaller is written.
TEST_F(RollbackUnderWine, FullDiskTakesBackEverything) {
  const std::string mount = session_->HostPath("C:\\") + "/../small-drive";
  fs::create_directories(mount);
  const std::string command = "mount -t tmpfs -o size=512k kestrin-small " + mount;
  if (std::system(command.c_str()) != 0) GTEST_SKIP() << "cannot mount a small drive here: " << command;
  struct Unmount {
    std::string at;
    ~Unmount() { (void)!std::system(("umount " + at).c_str()); }
  } unmount{mount};
  fs::create_symlink(mount, session_->HostPath("C:\\") + "/../dosdevices/k:");
  drives_.push_back({'K', mount});

  wine::SilentSetupFile setup(stub_, "K:\\Product", "Kestrin Rollback Test");
  setup.AddArchiveRecord(kTagRunOptions, Bytes{1, 0, 0, 0});
  setup.Add({"data\\a.bin", Noise(100000, 4)});
  setup.Add({"data\\b.bin", Noise(100000, 5)});
  setup.SetUninstallerImage(Noise(600000, 6));
  setup.Add({"uninstall.exe", Text("texts")}).inputStatus = item::kUninstallerItem;
  std::vector<std::string> changes;
  EXPECT_EQ(RunAndCompare(setup.Finish(), {}, &changes), kExitCannotWrite);
  EXPECT_TRUE(changes.empty()) << "the machine changed:\n" << Lines(changes);
}

TEST_F(RollbackUnderWine, PayloadsLongerThanTheirItemsAreRefusedAndTakenBack) {
  const struct {
    const char* what;
    uint64_t inflates;
    uint32_t declared;
  } cases[] = {{"0 bytes declared, 4 GiB stream", uint64_t{4} << 30, 0}, {"72 bytes declared, 1 GiB", 1u << 30, 72}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    wine::SilentSetupFile setup = Product(stub_);
    setup.AddStored({"bomb.bin", {}}, test::hostile::ZerosPayload(c.inflates), c.declared, 0);
    std::vector<std::string> changes;
    EXPECT_EQ(RunAndCompare(setup.Finish(), {}, &changes), kExitChecksum);
    EXPECT_TRUE(changes.empty()) << "the machine changed:\n" << Lines(changes);
  }
}

// The disk prompt of a run from a temporary copy (/DEL), answered Cancel and then Yes: the run ends
// as cancelled and takes back what it did. Only the deletion of the copy itself at the next start stays.
TEST_F(RollbackUnderWine, CancelAtTheDiskPromptTakesBackEverything) {
  wine::Display display;
  ASSERT_NE(display.name(), "") << display.error();
  session_ = std::make_unique<wine::Session>(display.name());
  ASSERT_EQ(session_->error(), "");
  session_->Write(kSetup, stub_);
  session_->Run(kSetup, {}, kRunTimeout);
  session_->Write(std::string(kFolder) + "\\existing.txt", Text("the version before"));

  wine::SilentSetupFile setup = Product(stub_);
  setup.Add({"in-volume.bin", Noise(30000, 7)});
  writer::VolumeSplit split;
  split.payloadSizes = {setup.Ref(setup.RefCount() - 1).offset + 100};
  session_->Write(kSetup, setup.Finish(split).setup);
  wine::PrefixSnapshot before = wine::TakeSnapshot(*session_);
  pid_t pid = session_->Start(kSetup, {"/DEL"});
  // The prompt (OK, Cancel): Escape. Then "Are you sure you want to cancel?" (Yes, No): Return.
  for (const char* key : {"Escape", "Return"}) {
    wine::RunResult found = session_->Tool({KESTRIN_XDOTOOL_PROGRAM, "search", "--sync", "--onlyvisible", "--name",
                                            "^Kestrin Rollback Test Install Program$"},
                                           Seconds(30));
    ASSERT_TRUE(found.finished && found.exitCode == 0) << "no message box: " << found.output;
    std::string id = found.output.substr(0, found.output.find('\n'));
    session_->Tool({KESTRIN_XDOTOOL_PROGRAM, "windowfocus", "--sync", id}, Seconds(10));
    session_->Tool({KESTRIN_XDOTOOL_PROGRAM, "key", "--window", id, key}, Seconds(10));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
  }
  wine::RunResult r = session_->Finish(pid, kRunTimeout);
  ASSERT_TRUE(r.finished) << r.output;
  EXPECT_EQ(r.exitCode, kExitCancelled);
  std::vector<std::string> changes = wine::Differences(before, wine::TakeSnapshot(*session_));
  std::erase_if(changes, [](const std::string& line) {
    return line.find("Session Manager] now has \"PendingFileRenameOperations\"") != std::string::npos;
  });
  EXPECT_TRUE(changes.empty()) << "the machine changed:\n" << Lines(changes);
}

// ---- The wizard ------------------------------------------------------------------------------------

// A builder-made setup file (rollback is on by default) cancelled on its progress page while a large
// file is being decompressed: the question is answered Yes and the run ends as cancelled, leaving
// nothing behind. A first run cancelled on the welcome page does Wine's own start-up work for windows.
TEST_F(NoTraceUnderWine, CancelOnTheWizardsProgressPageTakesBackEverything) {
  const Bytes driver = wine::ReadBytes(KESTRIN_GUI_DRIVER);
  ASSERT_FALSE(driver.empty()) << "the GUI driver was not built: " << KESTRIN_GUI_DRIVER;
  wine::Display display;
  ASSERT_NE(display.name(), "") << display.error();
  session_ = std::make_unique<wine::Session>(display.name());
  ASSERT_EQ(session_->error(), "");
  const char kDriver[] = "C:\\kestrin\\gui_driver.exe";
  session_->Write(kDriver, driver);
  auto drive = [this, &kDriver](const std::vector<std::string>& args) {
    wine::RunResult r = session_->Run(kDriver, args, Seconds(60));
    EXPECT_TRUE(r.finished && r.exitCode == 0) << "gui_driver " << args[0] << " failed:\n" << r.output;
    return r.finished && r.exitCode == 0;
  };

  test::TempDir dir;
  fs::create_directories(dir.path + "/files");
  std::ofstream(dir.path + "/files/a.txt") << "first";
  {
    Bytes big = Noise(24u << 20, 11);
    std::ofstream f(dir.path + "/files/big.bin", std::ios::binary);
    f.write(reinterpret_cast<const char*>(big.data()), static_cast<std::streamsize>(big.size()));
  }
  std::ofstream(dir.path + "/setup.toml")
      << "[setup]\nname = \"Kestrin Cancel Test\"\nversion = \"1\"\ncompression = \"bzip2\"\n"
         "[wizard]\npages = [\"welcome\", \"progress\", \"finish\"]\n"
         "[[part]]\nfolder = '#Program Files#\\Kestrin Publisher\\Cancel'\n"
         "[[part.files]]\nsource = \"files/*\"\n";
  ASSERT_TRUE(wine::BuildProject(dir.path + "/setup.toml", dir.path + "/dist/setup.exe"));
  session_->Write(kSetup, wine::ReadBytes(dir.path + "/dist/setup.exe"));

  pid_t pid = session_->Start(kSetup, {});
  ASSERT_TRUE(drive({"click", "2"}));  // Cancel on the welcome page
  ASSERT_TRUE(drive({"box", "6"}));
  ASSERT_TRUE(drive({"box", "1"}));
  session_->Finish(pid, kRunTimeout);

  wine::PrefixSnapshot before = wine::TakeSnapshot(*session_);
  pid = session_->Start(kSetup, {});
  ASSERT_TRUE(drive({"click", "1"}));  // Next: the progress page starts the install
  ASSERT_TRUE(drive({"box", "6"}));    // Yes to creating the install folder (the run makes it)
  ASSERT_TRUE(drive({"click", "2"}));  // Cancel while the large file is decompressed
  ASSERT_TRUE(drive({"box", "6"}));    // "Are you sure you want to cancel?" Yes
  ASSERT_TRUE(drive({"box", "1"}));    // the notice that the install did not complete ends the program
  wine::RunResult r = session_->Finish(pid, kRunTimeout);
  ASSERT_TRUE(r.finished) << r.output;
  EXPECT_EQ(r.exitCode, kExitCancelled);
  std::vector<std::string> changes = wine::Differences(before, wine::TakeSnapshot(*session_));
  EXPECT_TRUE(changes.empty()) << "the machine changed:\n" << Lines(changes);
}

// ---- After an uninstall ---------------------------------------------------------------------------

// The install made "Kestrin Publisher" above its folder; with rollback it knows that and logs it, so
// the uninstaller takes it away once it is empty. Nothing of the product stays after the next start.
TEST_F(NoTraceUnderWine, UninstallRemovesTheParentFoldersTheInstallMade) {
  const Bytes uninstaller = wine::ReadBytes(KESTRIN_UNINSTALLER_PATH);
  ASSERT_FALSE(uninstaller.empty()) << KESTRIN_UNINSTALLER_PATH;
  const std::string folder = "C:\\Program Files\\Kestrin Publisher\\Product";
  wine::SilentSetupFile setup(stub_, folder, "Kestrin Parent Test");
  setup.AddArchiveRecord(kTagRunOptions, Bytes{1, 0, 0, 0});
  setup.part().partFlags = part::kAddRemoveEntry;
  setup.SetUninstallerImage(uninstaller);
  setup.Add({"uninst.exe", test::UninstallerPayload()}).inputStatus = item::kUninstallerItem;
  setup.Add({"bin\\app.exe", Noise(5000, 9)});
  // The RegistryList names the Add/Remove entry, as the builder writes it.
  setup.AddPartRecord(
      kTagRegistryList,
      writer::BuildRegistryList(
          {{0x80000002u, "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Kestrin Parent Test"}}));
  session_->Write(kSetup, setup.Finish());
  wine::PrefixSnapshot before = wine::TakeSnapshot(*session_);
  wine::RunResult r = session_->Run(kSetup, {}, kRunTimeout);
  ASSERT_TRUE(r.finished && r.exitCode == 0) << r.output;
  ASSERT_TRUE(fs::exists(session_->HostPath(folder + "\\bin\\app.exe")));
  r = session_->Run(folder + "\\uninst.exe", {"/S"}, kRunTimeout);
  ASSERT_TRUE(r.finished && r.exitCode == 0) << r.output;
  const std::string publisher = session_->HostPath("C:\\Program Files\\Kestrin Publisher");
  for (auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
       fs::exists(publisher) && std::chrono::steady_clock::now() < end;)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(fs::exists(publisher)) << "the parent folder the install made is still there";
  r = session_->Run("wineboot.exe", {"-r"}, kRunTimeout);  // takes the uninstaller's waiting copy
  ASSERT_TRUE(r.finished && r.exitCode == 0) << r.output;
  std::vector<std::string> changes = wine::Differences(before, wine::TakeSnapshot(*session_));
  EXPECT_TRUE(changes.empty()) << "the machine changed:\n" << Lines(changes);
}

}  // namespace
}  // namespace kestrin
