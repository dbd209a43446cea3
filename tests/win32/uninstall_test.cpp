// The real uninst.exe under Wine: an installation is put on the machine, uninst.exe /S removes it, and the
// prefix's file tree and registry are compared with their state before the installation.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "archive/layout.h"
#include "integration/uninstall_log.h"
#include "tests/unit/fixtures.h"
#include "tests/unit/uninstall_fixtures.h"
#include "tests/win32/prefix_snapshot.h"
#include "tests/win32/wine_harness.h"
#include "uninstaller/log_reader.h"

namespace kestrin {
namespace {

namespace fs = std::filesystem;
using test::Bytes;
using test::Concat;
using wine::Seconds;

const Seconds kRunTimeout{60};
const char kFolder[] = "C:\\Program Files\\Kestrin Uninstall Test";
const char kUninstaller[] = "C:\\Program Files\\Kestrin Uninstall Test\\uninst.exe";
const char kExtras[] = "C:\\Kestrin Extras";  // the second part's folder
const char kSharedDll[] = "C:\\windows\\system32\\kestrin_shared.dll";
const char kAddRemove[] = "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Kestrin Uninstall Test";

constexpr int kExitRemoved = 0, kExitDeclined = 2, kExitInvalidLog = 3;

// What the machine looks like: every folder and file of drive C: (files with their size) and the
// exported HKEY_LOCAL_MACHINE and HKEY_CURRENT_USER.
struct Snapshot {
  std::set<std::string> tree, machine, user;
};

std::vector<std::string> Missing(const std::set<std::string>& a, const std::set<std::string>& b) {
  std::vector<std::string> out;
  std::set_difference(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(out));
  return out;
}

std::string Lines(const std::vector<std::string>& lines) {
  std::string s;
  for (const std::string& l : lines) s += "  " + l + "\n";
  return s.empty() ? "  (none)\n" : s;
}

std::string Describe(const char* what, const std::set<std::string>& before, const std::set<std::string>& after) {
  return std::string(what) + " gone:\n" + Lines(Missing(before, after)) + what + " added:\n" +
         Lines(Missing(after, before));
}

class UninstallUnderWine : public ::testing::Test {
 protected:
  void SetUp() override {
    uninstaller_ = wine::ReadBytes(KESTRIN_UNINSTALLER_PATH);
    ASSERT_FALSE(uninstaller_.empty()) << "uninst.exe is missing at " << KESTRIN_UNINSTALLER_PATH
                                       << ": build the target first (ninja -C build/target uninst)";
    if (WithDisplay()) {
      display_ = std::make_unique<wine::Display>();
      ASSERT_NE(display_->name(), "") << display_->error();
    }
    session_ = std::make_unique<wine::Session>(display_ ? display_->name() : "");
    ASSERT_EQ(session_->error(), "") << "the Wine session could not be set up";
    const fs::path users = fs::path(session_->HostPath("C:\\users"));
    for (const fs::directory_entry& e : fs::directory_iterator(users))
      if (e.path().filename() != "Public") user_ = e.path().filename().string();
    ASSERT_FALSE(user_.empty());
    programs_ = "C:\\users\\" + user_ + "\\AppData\\Roaming\\Microsoft\\Windows\\Start Menu\\Programs";
  }

  virtual bool WithDisplay() const { return false; }
  std::string H(const std::string& windowsPath) const { return session_->HostPath(windowsPath); }
  void Write(const std::string& windowsPath, const std::string& text) const {
    session_->Write(windowsPath, Bytes(text.begin(), text.end()));
  }

  // A REGEDIT4 text merged by Wine's regedit; the file lies outside the prefix.
  void Import(const std::string& text) {
    const std::string path = work_.path + "/import.reg";
    std::ofstream(path, std::ios::binary) << "REGEDIT4\r\n\r\n" << text;
    wine::RunResult r = session_->Run("regedit.exe", {"/s", "Z:" + Backslashes(path)}, kRunTimeout);
    ASSERT_TRUE(r.finished && r.exitCode == 0) << r.output;
  }

  static std::string Backslashes(std::string p) {
    std::replace(p.begin(), p.end(), '/', '\\');
    return p;
  }

  // Keys that Wine's display driver writes when a program first uses the screen in a session (devices,
  // video modes, a service counter); no program of ours writes there.
  static bool IsWineDeviceKey(const std::string& key) {
    static const char* const kPrefixes[] = {
        "[HKEY_LOCAL_MACHINE\\Hardware\\",
        "[HKEY_LOCAL_MACHINE\\System\\CurrentControlSet\\Control\\Class\\",
        "[HKEY_LOCAL_MACHINE\\System\\CurrentControlSet\\Control\\DeviceClasses\\",
        "[HKEY_LOCAL_MACHINE\\System\\CurrentControlSet\\Control\\Video",
        "[HKEY_LOCAL_MACHINE\\System\\CurrentControlSet\\Control\\ServiceCurrent]",
        "[HKEY_LOCAL_MACHINE\\System\\CurrentControlSet\\Hardware Profiles\\",
        "[HKEY_CURRENT_USER\\Software\\Wine\\Temporary System Parameters\\",
    };
    for (const char* p : kPrefixes)
      if (key.rfind(p, 0) == 0) return true;
    return false;
  }

  std::set<std::string> ExportKey(const char* root) {
    return wine::ExportedLines(*session_, work_.path, root, IsWineDeviceKey);
  }

  Snapshot Take() {
    Snapshot s;
    const fs::path root = H("C:\\");
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
      const std::string rel = fs::relative(it->path(), root).string();
      if (it->is_symlink()) {
        it.disable_recursion_pending();
        s.tree.insert("link " + rel);
      } else if (it->is_directory()) {
        s.tree.insert("dir  " + rel);
      } else {
        s.tree.insert("file " + rel + " " + std::to_string(it->file_size()));
      }
    }
    s.machine = ExportKey("HKLM");
    s.user = ExportKey("HKCU");
    return s;
  }

  // Until the uninstaller's copy has deleted it (it runs on its own after uninst.exe has ended).
  bool WaitUntilGone(const std::string& windowsPath) {
    for (auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
         std::chrono::steady_clock::now() < end;) {
      if (!fs::exists(H(windowsPath))) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
  }

  // Runs uninst.exe /S and waits for its copy; then a restart of Wine's session takes the copy, which
  // was left for the next start, out of the temporary folder.
  void Uninstall() {
    wine::RunResult r = session_->Run(kUninstaller, {"/S"}, kRunTimeout);
    ASSERT_TRUE(r.finished) << r.output;
    EXPECT_EQ(r.exitCode, kExitRemoved) << r.output;
    EXPECT_TRUE(WaitUntilGone(kUninstaller)) << "the temporary copy did not remove uninst.exe";
    wine::RunResult boot = session_->Run("wineboot.exe", {"-r"}, kRunTimeout);
    ASSERT_TRUE(boot.finished && boot.exitCode == 0) << boot.output;
  }

  // Another product already put the shared library there and counted it.
  void OtherProduct() {
    Write(kSharedDll, "a library two products share");
    ASSERT_NO_FATAL_FAILURE(
        Import("[HKEY_LOCAL_MACHINE\\Software\\Microsoft\\Windows\\CurrentVersion\\SharedDLLs]\r\n"
               "\"C:\\\\windows\\\\system32\\\\kestrin_shared.dll\"=dword:00000001\r\n"));
  }

  // The product as two install parts leave it: files, folders, a shortcut, the shared library counted
  // once more, registry keys, and uninst.exe with the log of both parts.
  void InstallProduct() {
    const std::string folder = kFolder;
    for (const char* f : {"app.exe", "readme.txt", "sub\\deep\\data.bin", "extras\\tool.exe"})
      Write(folder + "\\" + f, std::string("content of ") + f);
    fs::create_directories(H(folder + "\\logs"));
    Write(std::string(kExtras) + "\\extra.txt", "the second part's own folder");
    const std::string menu = programs_ + "\\Kestrin Test\\Tools";
    Write(menu + "\\Kestrin Test.lnk", "a shortcut");
    ASSERT_NO_FATAL_FAILURE(
        Import("[HKEY_LOCAL_MACHINE\\Software\\Microsoft\\Windows\\CurrentVersion\\SharedDLLs]\r\n"
               "\"C:\\\\windows\\\\system32\\\\kestrin_shared.dll\"=dword:00000002\r\n\r\n"
               "[HKEY_LOCAL_MACHINE\\" +
               std::string(kAddRemove) +
               "]\r\n"
               "\"DisplayName\"=\"Kestrin Uninstall Test\"\r\n"
               "\"UninstallString\"=\"\\\"C:\\\\Program Files\\\\Kestrin Uninstall Test\\\\uninst.exe\\\"\"\r\n\r\n"
               "[HKEY_LOCAL_MACHINE\\Software\\Kestrin Uninstall Test\\Settings\\Deep]\r\n\"level\"=\"3\"\r\n\r\n"
               "[HKEY_CURRENT_USER\\Software\\Kestrin Uninstall Test]\r\n\"window\"=\"maximised\"\r\n"));
    const Bytes first = Concat(
        {test::FilesRecord({{".", "app.exe", 0},
                            {".", "readme.txt", 0},
                            {".\\sub\\deep", "data.bin", 0},
                            {".\\logs", "", 0},
                            {"C:\\windows\\system32", "kestrin_shared.dll", kMarkShared}}),
         test::ShortcutsRecord({{1, menu, "", "Kestrin Test.lnk"}}),
         writer::BuildRegistryList({{0x80000002u, kAddRemove}, {0x80000002u, "Software\\Kestrin Uninstall Test"}})});
    const Bytes second = Concat({test::FilesRecord({{".\\extras", "tool.exe", 0}, {kExtras, "extra.txt", 0}}),
                                 writer::BuildRegistryList({{0x80000001u, "Software\\Kestrin Uninstall Test"}})});
    session_->Write(kUninstaller, Concat({uninstaller_, test::TextsRecord(), first, second, test::CompletedEnd()}));
  }

  void ExpectSame(const Snapshot& before, const Snapshot& after, const std::set<std::string>& addedFiles = {}) {
    std::set<std::string> expected = before.tree;
    expected.insert(addedFiles.begin(), addedFiles.end());
    // Compared as wholes; only the differences are printed.
    EXPECT_TRUE(after.tree == expected) << Describe("files", expected, after.tree);
    EXPECT_TRUE(after.machine == before.machine) << Describe("HKLM lines", before.machine, after.machine);
    EXPECT_TRUE(after.user == before.user) << Describe("HKCU lines", before.user, after.user);
  }

  Bytes uninstaller_;
  std::unique_ptr<wine::Display> display_;
  std::unique_ptr<wine::Session> session_;
  std::string user_, programs_;
  test::TempDir work_;
};

// ---- Installed by setup.exe ----------------------------------------------------------------------

const char kE2eFolder[] = "C:\\Program Files\\Kestrin E2E";
const char kE2eUninstaller[] = "C:\\Program Files\\Kestrin E2E\\uninst.exe";
const char kE2eAddRemove[] = "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Kestrin E2E";

struct SetupItem {
  std::string name;
  std::string content;
  uint32_t targetFolder, flags;
  uint16_t input;
};

// A silent setup file of one part behind the real setup.exe; it carries uninst.exe.
Bytes SetupFile(const Bytes& stub, const Bytes& uninstaller, uint16_t partFlags, const std::vector<SetupItem>& files,
                const Bytes& registryList) {
  writer::ArchiveWriter w;
  w.SetStub(stub);
  writer::Settings settings;
  settings.windowFlags |= settings::kSilentInstall;
  w.AddRecord(kTagSetupSettings, writer::BuildSetupSettings(settings));
  w.AddRecord(kTagUninstallerImage, uninstaller);
  writer::Part part = test::SamplePart("Kestrin E2E");
  part.partFlags = partFlags;
  part.defaultFolder = kE2eFolder;
  std::vector<writer::Item> items;
  for (const SetupItem& f : files) {
    const Bytes content = f.input ? test::UninstallerPayload() : Bytes(f.content.begin(), f.content.end());
    writer::PayloadRef ref = w.AddPayload(content);
    writer::Item it;
    it.inputStatus = f.input;
    it.payloadOffset = ref.offset;
    it.payloadLength = ref.length;
    it.fileSize = ref.size;
    it.fileChecksum = ref.checksum;
    it.itemFlags = item::kOsMask | f.flags;
    it.targetFolder = f.targetFolder;
    it.strings[0] = f.name;
    items.push_back(it);
  }
  w.AddRecord(kTagPartRecord, writer::BuildPartRecord(part));
  w.AddRecord(kTagItemList, writer::BuildItemList(items));
  w.AddRecord(kTagRegistryList, registryList);
  return w.Finish();
}

// Two setup files install two parts into one folder; the second reuses the first one's uninstaller and
// appends its own records. uninst.exe /S then takes both away, and the shared library's count goes back.
TEST_F(UninstallUnderWine, SetupInstalledPartsAreRemovedAgain) {
  const Bytes stub = wine::ReadBytes(wine::StubPath());
  ASSERT_FALSE(stub.empty()) << wine::StubPath();
  const SetupItem uninstallerItem{"uninst.exe", "", item::kFolderInstall, 0, item::kUninstallerItem};
  const Bytes first = SetupFile(
      stub, uninstaller_, part::kAddRemoveEntry,
      {uninstallerItem,
       {"app.exe", "the program", item::kFolderInstall, 0, 0},
       {"docs\\readme.txt", "read me", item::kFolderInstall, 0, 0},
       {"logs\\", "", item::kFolderInstall, item::kFolderItem, 0},
       {"kestrin_shared.dll", "a library two products share", item::kFolderSharedSystem, item::kSharedFile, 0}},
      writer::BuildRegistryList({{0x80000002u, kE2eAddRemove}}));
  const Bytes second = SetupFile(stub, uninstaller_, part::kReuseUninstaller,
                                 {uninstallerItem, {"extras\\tool.exe", "the second part", item::kFolderInstall, 0, 0}},
                                 writer::BuildRegistryList({{0x80000001u, "Software\\Kestrin E2E"}}));
  session_->Write("C:\\kestrin\\first.exe", first);
  session_->Write("C:\\kestrin\\second.exe", second);
  ASSERT_NO_FATAL_FAILURE(OtherProduct());
  const Snapshot before = Take();

  for (const char* setup : {"C:\\kestrin\\first.exe", "C:\\kestrin\\second.exe"}) {
    wine::RunResult r = session_->Run(setup, {}, kRunTimeout);
    ASSERT_TRUE(r.finished && r.exitCode == 0) << setup << ": " << r.output;
  }
  ASSERT_TRUE(fs::exists(H(std::string(kE2eFolder) + "\\extras\\tool.exe")));
  ASSERT_TRUE(IsCompletedLog(H(kE2eUninstaller).c_str()))
      << "setup.exe wrote no completed uninstall log (does FinishPart call WriteUninstallLog?)";
  const Bytes file = wine::ReadBytes(H(kE2eUninstaller));
  uninstall::LogView view;
  ASSERT_EQ(uninstall::ReadLog(file.data() + uninstaller_.size(),
                               static_cast<uint32_t>(file.size() - uninstaller_.size()), &view),
            uninstall::kLogValid);
  EXPECT_EQ(view.fileEntries, 5u) << "both parts' files and the folder, in one uninstaller";

  wine::RunResult r = session_->Run(kE2eUninstaller, {"/S"}, kRunTimeout);
  ASSERT_TRUE(r.finished) << r.output;
  EXPECT_EQ(r.exitCode, kExitRemoved) << r.output;
  EXPECT_TRUE(WaitUntilGone(kE2eFolder)) << "the temporary copy did not remove the install folder";
  wine::RunResult boot = session_->Run("wineboot.exe", {"-r"}, kRunTimeout);
  ASSERT_TRUE(boot.finished && boot.exitCode == 0) << boot.output;
  ExpectSame(before, Take());
}

TEST(UninstallerImage, LogStartsWhereTheImageEnds) {
  const Bytes image = wine::ReadBytes(KESTRIN_UNINSTALLER_PATH);
  ASSERT_FALSE(image.empty()) << KESTRIN_UNINSTALLER_PATH;
  const uint32_t size = static_cast<uint32_t>(image.size());
  EXPECT_EQ(uninstall::ImageEnd(image.data(), size, size), size)
      << "the records appended to uninst.exe would not be found behind its image";
}

// Two parts, a shortcut, keys under both roots, a library another product shares: afterwards the machine
// is as it was, but for that library, which stays with its count back at 1.
TEST_F(UninstallUnderWine, SilentUninstallLeavesTheMachineAsBeforeTheInstallation) {
  ASSERT_NO_FATAL_FAILURE(OtherProduct());
  const Snapshot before = Take();
  ASSERT_NO_FATAL_FAILURE(InstallProduct());
  ASSERT_NO_FATAL_FAILURE(Uninstall());
  const Snapshot after = Take();
  ExpectSame(before, after);
  EXPECT_TRUE(fs::exists(H(kSharedDll)));
  EXPECT_EQ(after.machine.count("[HKEY_LOCAL_MACHINE\\Software\\Microsoft\\Windows\\CurrentVersion\\SharedDLLs] "
                                "\"C:\\\\windows\\\\system32\\\\kestrin_shared.dll\"=dword:00000001"),
            1u);
}

TEST_F(UninstallUnderWine, FileTheUserAddedStaysWithItsFolder) {
  ASSERT_NO_FATAL_FAILURE(OtherProduct());
  const Snapshot before = Take();
  ASSERT_NO_FATAL_FAILURE(InstallProduct());
  Write(std::string(kFolder) + "\\my notes.txt", "mine");
  ASSERT_NO_FATAL_FAILURE(Uninstall());
  ExpectSame(before, Take(),
             {"dir  Program Files/Kestrin Uninstall Test", "file Program Files/Kestrin Uninstall Test/my notes.txt 4"});
}

TEST_F(UninstallUnderWine, InvalidLogChangesNothing) {
  ASSERT_NO_FATAL_FAILURE(InstallProduct());
  const Bytes cut = wine::ReadBytes(H(kUninstaller));
  session_->Write(kUninstaller, Bytes(cut.begin(), cut.end() - 3));
  const Snapshot before = Take();
  wine::RunResult r = session_->Run(kUninstaller, {"/S"}, kRunTimeout);
  ASSERT_TRUE(r.finished) << r.output;
  EXPECT_EQ(r.exitCode, kExitInvalidLog) << r.output;
  ExpectSame(before, Take());
}

// With a display: the question in the texts' own words first, then the progress window and the end message.
class InteractiveUninstall : public UninstallUnderWine {
 protected:
  bool WithDisplay() const override { return true; }

  // True when a visible window with the uninstaller's title shows up within the time.
  bool TitleShown(Seconds timeout) {
    wine::RunResult found = session_->Tool(
        {KESTRIN_XDOTOOL_PROGRAM, "search", "--sync", "--onlyvisible", "--name", "^Sample Uninstall$"}, timeout);
    return found.finished && found.exitCode == 0;
  }
  void Key(const char* key) {
    wine::RunResult r = session_->Tool({KESTRIN_XDOTOOL_PROGRAM, "key", key}, Seconds(30));
    EXPECT_TRUE(r.finished && r.exitCode == 0) << r.output;
  }
};

TEST_F(InteractiveUninstall, EnterAnswersYesAndTheEndMessageFollows) {
  ASSERT_NO_FATAL_FAILURE(OtherProduct());
  const Snapshot before = Take();
  ASSERT_NO_FATAL_FAILURE(InstallProduct());
  pid_t uninstaller = session_->Start(kUninstaller, {});
  ASSERT_TRUE(TitleShown(Seconds(60))) << "the question did not appear";
  int status;
  EXPECT_EQ(waitpid(uninstaller, &status, WNOHANG), 0) << "uninst.exe went on without an answer";
  Key("Return");
  // Then the message after success, with the same title as the progress window: answer whatever
  // window of that title stands until the program has ended (a key to the progress window does
  // nothing), so a slow machine cannot send the answer before the message is up.
  auto exited = [&] {
    siginfo_t info{};
    return waitid(P_PID, uninstaller, &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == uninstaller;
  };
  int answers = 0;
  for (int i = 0; i < 90 && !exited(); ++i) {
    if (!TitleShown(Seconds(1))) continue;
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    if (exited()) break;
    Key("Return");
    ++answers;
  }
  EXPECT_GE(answers, 1) << "the message after success never appeared";
  wine::RunResult r = session_->Finish(uninstaller, kRunTimeout);
  ASSERT_TRUE(r.finished) << r.output;
  EXPECT_EQ(r.exitCode, kExitRemoved) << r.output;
  EXPECT_TRUE(WaitUntilGone(kUninstaller));
  wine::RunResult boot = session_->Run("wineboot.exe", {"-r"}, kRunTimeout);
  ASSERT_TRUE(boot.finished && boot.exitCode == 0) << boot.output;
  ExpectSame(before, Take());
}

TEST_F(InteractiveUninstall, EscapeAnswersNoAndNothingChanges) {
  ASSERT_NO_FATAL_FAILURE(InstallProduct());
  const Snapshot before = Take();
  pid_t uninstaller = session_->Start(kUninstaller, {});
  ASSERT_TRUE(TitleShown(Seconds(60))) << "the question did not appear";
  Key("Escape");
  wine::RunResult r = session_->Finish(uninstaller, kRunTimeout);
  ASSERT_TRUE(r.finished) << r.output;
  EXPECT_EQ(r.exitCode, kExitDeclined) << r.output;
  ExpectSame(before, Take());
}

}  // namespace
}  // namespace kestrin
