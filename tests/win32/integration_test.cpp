// The full example installed silently by the real setup.exe under Wine, every system effect checked with
// an outside tool (lnkinfo for the shortcuts, reg query for the COM, type-library, font, script and
// package entries), then uninstalled, and the prefix compared with its state before.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "builder/build.h"
#include "tests/unit/fixtures.h"
#include "tests/win32/prefix_snapshot.h"
#include "tests/win32/wine_harness.h"

namespace kestrin {
namespace {

namespace fs = std::filesystem;
using wine::Bytes;
using wine::Seconds;

const Seconds kRunTimeout{120};
const fs::path kExample = fs::path(__FILE__).parent_path().parent_path().parent_path() / "examples" / "full";
const std::string kFolder = "C:\\Program Files\\Kestrin Examples\\Full Example";
const char kSetup[] = "C:\\kestrin\\full-setup.exe";
const char kProbe[] = "C:\\kestrin\\file_probe.exe";
const char kClassKey[] = "HKCR\\CLSID\\{7B3E2A10-5C4D-4E6F-8A9B-0C1D2E3F4A5B}\\InprocServer32";
const char kTypeLibKey[] = "HKCR\\TypeLib\\{7B3E2A11-5C4D-4E6F-8A9B-0C1D2E3F4A5B}\\1.0";
const char kFontsKey[] = "HKLM\\Software\\Microsoft\\Windows NT\\CurrentVersion\\Fonts";
const char kPackageKey[] = "HKLM\\Software\\Kestrin Examples\\Sample Package";
const char kScriptKey[] = "HKCU\\Software\\Kestrin Examples\\Full Example";
const char kRunOnceKey[] = "HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\RunOnce";
constexpr int kExitRestartNeeded = 254;  // -2 in the low 8 bits

struct Snapshot {
  std::set<std::string> tree, machine, user;
};

std::vector<std::string> Missing(const std::set<std::string>& a, const std::set<std::string>& b) {
  std::vector<std::string> out;
  std::set_difference(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(out));
  return out;
}

std::string Describe(const char* what, const std::set<std::string>& before, const std::set<std::string>& after) {
  std::string s = std::string(what) + " gone:\n";
  for (const std::string& l : Missing(before, after)) s += "  " + l + "\n";
  s += std::string(what) + " added:\n";
  for (const std::string& l : Missing(after, before)) s += "  " + l + "\n";
  return s;
}

class IntegrationUnderWine : public ::testing::Test {
 protected:
  void SetUp() override {
    const Bytes stub = wine::ReadBytes(wine::StubPath());
    ASSERT_FALSE(stub.empty()) << "setup.exe is missing at " << wine::StubPath();
    ASSERT_TRUE(fs::exists(fs::path(KESTRIN_SYSTEM_FILES) / "sample_server.dll"))
        << "the test system files were not built: " << KESTRIN_SYSTEM_FILES;
    // The example as it stands, silent, with the system files freshly built from tests/win32.
    fs::copy(kExample, work_.path + "/full", fs::copy_options::recursive);
    for (const char* f :
         {"sample_server.dll", "sample_library.tlb", "sample_package.msi", "kestrin_sample.ttf", "sample_saver.scr"})
      fs::copy_file(fs::path(KESTRIN_SYSTEM_FILES) / f, work_.path + "/full/system/" + f,
                    fs::copy_options::overwrite_existing);
    setup_ = Build("/dist", "");
    ASSERT_FALSE(setup_.empty());
    if (WithDisplay()) {
      display_ = std::make_unique<wine::Display>();
      ASSERT_NE(display_->name(), "") << display_->error();
    }
    session_ = std::make_unique<wine::Session>(display_ ? display_->name() : "");
    ASSERT_EQ(session_->error(), "");
    session_->Write(kSetup, wine::ReadBytes(setup_));
    session_->Write(kProbe, wine::ReadBytes(KESTRIN_FILE_PROBE));
    // Wine has no desk.cpl: the stand-in records what the screen-saver step hands over.
    session_->Write("C:\\windows\\system32\\desk.cpl",
                    wine::ReadBytes((fs::path(KESTRIN_SYSTEM_FILES) / "desk.cpl").string()));
    for (const fs::directory_entry& e : fs::directory_iterator(session_->HostPath("C:\\users")))
      if (e.path().filename() != "Public") user_ = e.path().filename().string();
    ASSERT_FALSE(user_.empty());
    const std::string roaming = "C:\\users\\" + user_ + "\\AppData\\Roaming\\Microsoft\\Windows\\Start Menu\\Programs";
    programs_ = roaming;
    menu_ = roaming + "\\Kestrin Examples\\Full Example";
    desktop_ = "C:\\users\\" + user_ + "\\Desktop";
  }

  virtual bool WithDisplay() const { return false; }

  std::string H(const std::string& windowsPath) const { return session_->HostPath(windowsPath); }

  // The example built with a volume file (volumes a little smaller than the one-file setup, so the last
  // payload bytes go to it) into work_.path/cd, which drive D: maps as a CD-ROM; the setup file's host
  // path, or empty (with a test failure).
  std::string MakeCdRom() {
    const std::string media = Build("/cd", std::to_string((fs::file_size(setup_) - 4096) / 1024) + "KB");
    if (media.empty()) return "";
    EXPECT_TRUE(fs::exists(work_.path + "/cd/full-setup.D01")) << "the build made no volume file";
    const std::string prefix = fs::path(H("C:\\")).parent_path().parent_path().string();
    fs::create_symlink(work_.path + "/cd", prefix + "/dosdevices/d:");
    wine::RunResult add =
        session_->Run("reg", {"add", "HKLM\\Software\\Wine\\Drives", "/v", "d:", "/d", "cdrom", "/f"}, kRunTimeout);
    EXPECT_TRUE(add.finished && add.exitCode == 0) << add.output;
    // The mount manager reads the drive types when the session starts.
    for (const char* step : {"-k", "-w", "-p"}) session_->Tool({KESTRIN_WINESERVER_PROGRAM, step}, kRunTimeout);
    return add.finished && add.exitCode == 0 ? media : "";
  }

  // Builds the example, silent, into work_.path + folder; volumeSize "" keeps one file. The setup
  // file's host path, or empty (with a test failure) when the build failed.
  std::string Build(const std::string& folder, const std::string& volumeSize) {
    const std::string project = work_.path + "/full/setup.toml";
    std::string toml;
    {
      std::ifstream f(project);
      toml.assign(std::istreambuf_iterator<char>(f), {});
    }
    std::vector<std::pair<std::string, std::string>> edits = {{"\nsilent = false", "\nsilent = true"}};
    if (!volumeSize.empty()) edits.push_back({"\nvolume_size = \"0\"", "\nvolume_size = \"" + volumeSize + "\""});
    for (const auto& [from, to] : edits) {
      const size_t at = toml.find(from);
      EXPECT_NE(at, std::string::npos) << "the example no longer has " << from;
      if (at != std::string::npos) toml.replace(at, from.size(), to);
    }
    std::ofstream(work_.path + "/full/built.toml", std::ios::trunc) << toml;
    const std::string output = work_.path + folder + "/full-setup.exe";
    return wine::BuildProject(work_.path + "/full/built.toml", output) ? output : "";
  }

  // The data of a value as `reg query` prints it, or "<none>".
  std::string Query(const std::string& key, const std::string& name) {
    std::vector<std::string> args = {"query", key};
    if (name.empty()) {
      args.push_back("/ve");
    } else {
      args.push_back("/v");
      args.push_back(name);
    }
    wine::RunResult r = session_->Run("reg", args, kRunTimeout);
    if (!r.finished || r.exitCode != 0) return "<none>";
    std::istringstream in(r.output);
    for (std::string line; std::getline(in, line);) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      const size_t type = line.find("    REG_");
      if (line.rfind("    ", 0) != 0 || type == std::string::npos) continue;
      const size_t data = line.find("    ", type + 4);
      return data == std::string::npos ? "" : line.substr(data + 4);
    }
    return "<none>";
  }

  // lnkinfo's "name : value" lines for a link in the prefix.
  std::map<std::string, std::string> LnkInfo(const std::string& windowsPath) {
    const std::string out = work_.path + "/lnkinfo.txt";
    wine::RunResult r = session_->Tool({"sh", "-c", "lnkinfo \"$0\" > \"$1\" 2>&1", H(windowsPath), out}, kRunTimeout);
    std::map<std::string, std::string> fields;
    std::ifstream f(out);
    for (std::string line; std::getline(f, line);) {
      const size_t colon = line.find(':');
      if (colon == std::string::npos || colon + 2 > line.size()) continue;
      const size_t a = line.find_first_not_of(" \t"), e = line.find_last_not_of(" \t", colon - 1);
      if (a == std::string::npos || e == std::string::npos || a > e) continue;
      fields[line.substr(a, e - a + 1)] = line.substr(colon + 2);
    }
    fields["(exit)"] = std::to_string(r.exitCode);
    return fields;
  }

  struct Link {
    std::string path, target, folder, arguments, icon;
    int iconIndex, show;
  };
  void ExpectLink(const Link& l) {
    ASSERT_TRUE(fs::exists(H(l.path))) << "no shortcut " << l.path;
    auto info = LnkInfo(l.path);
    EXPECT_EQ(info["(exit)"], "0") << l.path;
    EXPECT_EQ(info["Local path"], l.target) << l.path;
    EXPECT_EQ(info["Working directory"], l.folder) << l.path;
    EXPECT_EQ(info["Command line arguments"], l.arguments) << l.path;
    EXPECT_EQ(info["Icon location"], l.icon) << l.path;
    EXPECT_EQ(info["Icon index"], std::to_string(l.iconIndex)) << l.path;
    // lnkinfo 20181227 prints the show value as 0 whatever the file holds; the header field is read.
    const Bytes bytes = wine::ReadBytes(H(l.path));
    ASSERT_GE(bytes.size(), 0x40u);
    EXPECT_EQ(bytes[0x3C], l.show) << l.path;
  }

  std::set<std::string> ExportKey(const char* root) {
    return wine::ExportedLines(*session_, work_.path, root, Ignored);
  }

  // What others write in the session: Wine's display driver and services, and Windows Installer's own
  // records of the package that msiexec installed for the launch item (its product stays installed:
  // it is not part of what the uninstaller removes).
  static bool Ignored(const std::string& key) {
    static const char* const kPrefixes[] = {
        "[HKEY_LOCAL_MACHINE\\Hardware\\",
        "[HKEY_LOCAL_MACHINE\\System\\CurrentControlSet\\Control\\Class\\",
        "[HKEY_LOCAL_MACHINE\\System\\CurrentControlSet\\Control\\DeviceClasses\\",
        "[HKEY_LOCAL_MACHINE\\System\\CurrentControlSet\\Control\\Video",
        "[HKEY_LOCAL_MACHINE\\System\\CurrentControlSet\\Control\\ServiceCurrent]",
        "[HKEY_LOCAL_MACHINE\\System\\CurrentControlSet\\Hardware Profiles\\",
        "[HKEY_CURRENT_USER\\Software\\Wine\\Temporary System Parameters\\",
        "[HKEY_LOCAL_MACHINE\\Software\\Kestrin Examples\\Sample Package",
        "[HKEY_LOCAL_MACHINE\\Software\\Microsoft\\Windows\\CurrentVersion\\Installer",
        "[HKEY_LOCAL_MACHINE\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\{7B3E2A13",
        "[HKEY_LOCAL_MACHINE\\Software\\Classes\\Installer",
        "[HKEY_CURRENT_USER\\Software\\Microsoft\\Installer",
        "[HKEY_LOCAL_MACHINE\\Software\\Kestrin Examples]",
    };
    for (const char* p : kPrefixes)
      if (key.rfind(p, 0) == 0) return true;
    return false;
  }

  Snapshot Take() {
    Snapshot s;
    const fs::path root = H("C:\\");
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
      const std::string rel = fs::relative(it->path(), root).string();
      // Windows Installer's cache of the package, and the screen-saver stand-in's record.
      if (rel.rfind("windows/Installer", 0) == 0 || rel == "kestrin/saver.txt") continue;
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

  bool WaitFor(const std::function<bool()>& done) {
    for (auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
         std::chrono::steady_clock::now() < end;) {
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    return false;
  }

  test::TempDir work_;
  std::string setup_;
  std::unique_ptr<wine::Display> display_;  // before the session: it outlives the session's programs
  std::unique_ptr<wine::Session> session_;
  std::string user_, programs_, menu_, desktop_;
};

TEST_F(IntegrationUnderWine, FullExampleIntegratesEveryItemAndItsUninstallLeavesThePrefixAsItWas) {
  const Snapshot before = Take();
  wine::RunResult r = session_->Run(kSetup, {}, kRunTimeout);
  ASSERT_TRUE(r.finished) << r.output;
  ASSERT_EQ(r.exitCode, 0) << r.output;

  // Shortcuts, read by lnkinfo: target, working folder, arguments, icon and show command as each item asks.
  const std::string readme = kFolder + "\\readme.txt";
  const std::string saver = "C:\\windows\\system32\\sample_saver.scr";
  const Link links[] = {
      {menu_ + "\\Readme.lnk", readme, kFolder, "", readme, 1, 3},
      {desktop_ + "\\Full Example Readme.lnk", readme, kFolder, "", "", 0, 1},
      {programs_ + "\\StartUp\\Sample Screen Saver.lnk", saver, "C:\\windows\\system32", "/s", "", 0, 7},
      {menu_ + "\\Uninstall Full Example.lnk", kFolder + "\\uninstall.exe", kFolder, "", "", 0, 1},
      // Beside the setup program, where the medium would be; it need not exist for its link.
      {menu_ + "\\Manual (on the CD).lnk", "C:\\kestrin\\extras\\manual.txt", "C:\\kestrin\\extras", "", "", 0, 1},
  };
  for (const Link& l : links) ExpectLink(l);

  // Self-registration: the COM server by its entry point, the type library, the registry script.
  EXPECT_EQ(Query(kClassKey, ""), kFolder + "\\sample_server.dll");
  EXPECT_EQ(Query(kTypeLibKey, ""), "Kestrin Sample Type Library");
  EXPECT_EQ(Query(kScriptKey, "Registered"), "yes");
  // The font: in the fonts folder, listed under its own name.
  EXPECT_TRUE(fs::exists(H("C:\\windows\\Fonts\\kestrin_sample.ttf")));
  EXPECT_EQ(Query(kFontsKey, "Kestrin Sample (TrueType)"), "kestrin_sample.ttf");
  // The package, installed by msiexec from the launch item, and the screen saver handed to desk.cpl.
  EXPECT_EQ(Query(kPackageKey, "Installed"), "yes");
  EXPECT_EQ(wine::ReadBytes(H("C:\\kestrin\\saver.txt")), Bytes(saver.begin(), saver.end()));

  wine::RunResult u = session_->Run(kFolder + "\\uninstall.exe", {"/S"}, kRunTimeout);
  ASSERT_TRUE(u.finished) << u.output;
  EXPECT_EQ(u.exitCode, 0) << u.output;
  EXPECT_TRUE(WaitFor([&] { return !fs::exists(H(kFolder)); })) << "the install folder is still there";
  wine::RunResult boot = session_->Run("wineboot.exe", {"-r"}, kRunTimeout);
  ASSERT_TRUE(boot.finished && boot.exitCode == 0) << boot.output;

  // What the uninstaller leaves by design, none of it made by the integration steps: the remembered
  // install folder (registry value and INI file, kept for a later installation) and the vendor key
  // above the part's listed key. The vendor folders above the two folders the part installs into go:
  // the install made them, and with rollback (on in builder-made files) it logs that.
  Snapshot expected = before;
  for (const fs::directory_entry& e : fs::directory_iterator(H("C:\\windows")))
    if (e.path().filename() == "kestrin-full.ini")
      expected.tree.insert("file windows/kestrin-full.ini " + std::to_string(e.file_size()));
  expected.machine.insert(
      {"[HKEY_LOCAL_MACHINE\\Software\\Kestrin Examples\\Full Example]",
       "[HKEY_LOCAL_MACHINE\\Software\\Kestrin Examples\\Full Example] \"InstallDir\"=\"C:\\\\Program "
       "Files\\\\Kestrin Examples\\\\Full Example\""});
  expected.user.insert("[HKEY_CURRENT_USER\\Software\\Kestrin Examples]");
  const Snapshot after = Take();
  EXPECT_TRUE(after.tree == expected.tree) << Describe("files", expected.tree, after.tree);
  EXPECT_TRUE(after.machine == expected.machine) << Describe("HKLM lines", expected.machine, after.machine);
  EXPECT_TRUE(after.user == expected.user) << Describe("HKCU lines", expected.user, after.user);
  EXPECT_EQ(Query(kTypeLibKey, ""), "<none>") << "the type library was not unregistered";
  EXPECT_EQ(Query(kClassKey, ""), "<none>") << "the server was not unregistered";
  EXPECT_EQ(Query(kFontsKey, "Kestrin Sample (TrueType)"), "<none>");
}

// The COM server's target is held open: it can only be replaced at the restart, so its registration
// waits in RunOnce and the package item, which asked to run after a restart, becomes the continuation.
// The restart (wineboot -r, which runs HKLM RunOnce) registers the server and installs the package.
TEST_F(IntegrationUnderWine, BusyServerRegistersAfterTheRestartAndTheContinuationRunsTheLaunchItem) {
  const std::string server = kFolder + "\\sample_server.dll";
  session_->Write(server, wine::ReadBytes((fs::path(KESTRIN_SYSTEM_FILES) / "sample_server.dll").string()));
  const std::string ready = "C:\\kestrin\\held", release = "C:\\kestrin\\release";
  pid_t holder = session_->Start(kProbe, {"hold", server, ready, release});
  ASSERT_TRUE(WaitFor([&] { return fs::exists(H(ready)); })) << "the holder did not open the server";

  wine::RunResult r = session_->Run(kSetup, {}, kRunTimeout);
  ASSERT_TRUE(r.finished) << r.output;
  EXPECT_EQ(r.exitCode, kExitRestartNeeded) << r.output;
  EXPECT_EQ(Query(kPackageKey, "Installed"), "<none>") << "the package ran before the restart";
  const std::string regsvr32 = Query(kRunOnceKey, "ZvLaunch000");
  EXPECT_EQ(regsvr32, "\"C:\\windows\\system32\\regsvr32.exe\" /s \"" + server + "\"");
  const std::string continuation = Query(kRunOnceKey, "ZvLaunch001");
  EXPECT_NE(continuation.find("\\_inst1.exe\" /B1 /DEL"), std::string::npos) << continuation;
  EXPECT_EQ(Query(kRunOnceKey, "ZvLaunch002"), "<none>") << "registered twice";

  session_->Write(release, Bytes{'g', 'o'});
  wine::RunResult held = session_->Finish(holder, kRunTimeout);
  EXPECT_TRUE(held.finished) << held.output;
  wine::RunResult boot = session_->Run("wineboot.exe", {"-r"}, kRunTimeout);
  ASSERT_TRUE(boot.finished && boot.exitCode == 0) << boot.output;
  EXPECT_TRUE(WaitFor([&] { return Query(kPackageKey, "Installed") == "yes"; }))
      << "the continuation did not install the package";
  EXPECT_EQ(Query(kClassKey, ""), server) << "the server was not registered after the restart";
  EXPECT_EQ(Query(kRunOnceKey, "ZvLaunch000"), "<none>");
  EXPECT_EQ(Query(kRunOnceKey, "ZvLaunch001"), "<none>");
}

}  // namespace
}  // namespace kestrin

namespace kestrin {
namespace {

// Started from a CD-ROM drive, setup.exe copies its image and records to the temporary folder and
// ends; the copy, started with /S and /DEL, reads the payload and its volume file from the medium,
// installs, and is deleted at the next start of Windows.
TEST_F(IntegrationUnderWine, FromACdRomTheCopyInstallsFromTheMediumAndGoesAtTheRestart) {
  const std::string media = MakeCdRom();
  ASSERT_FALSE(media.empty());

  wine::RunResult r = session_->Run("D:\\full-setup.exe", {}, kRunTimeout);
  ASSERT_TRUE(r.finished) << r.output;
  EXPECT_EQ(r.exitCode, 0) << r.output;
  const std::string temp = "C:\\users\\" + user_ + "\\Temp\\_inst1.exe";
  EXPECT_TRUE(WaitFor([&] {
    return fs::exists(H(kFolder + "\\uninstall.exe")) && fs::exists(H("C:\\kestrin\\saver.txt"));
  })) << "the copy did not install";
  ASSERT_TRUE(fs::exists(H(temp))) << "no copy in the temporary folder";
  EXPECT_LT(fs::file_size(H(temp)), fs::file_size(media)) << "the copy carries the payload";
  EXPECT_EQ(Query(kPackageKey, "Installed"), "yes");
  EXPECT_TRUE(fs::exists(H("C:\\windows\\Fonts\\kestrin_sample.ttf")));  // its payload lies in the volume file
  wine::RunResult boot = session_->Run("wineboot.exe", {"-r"}, kRunTimeout);
  ASSERT_TRUE(boot.finished && boot.exitCode == 0) << boot.output;
  EXPECT_FALSE(fs::exists(H(temp))) << "the copy was not deleted at the restart";
}

}  // namespace
}  // namespace kestrin

namespace kestrin {
namespace {

constexpr int kExitCancelled = 15;
const char kDriver[] = "C:\\kestrin\\gui_driver.exe";
const char kDiskPrompt[] = "Please insert disk number 2.";

// The same medium without its volume file, as if the second disk were still in the drawer: the copy
// asks for it in a message box, worked through our own driver.
class NextDiskUnderWine : public IntegrationUnderWine {
 protected:
  bool WithDisplay() const override { return true; }

  void SetUp() override {
    IntegrationUnderWine::SetUp();
    if (HasFatalFailure()) return;
    const Bytes driver = wine::ReadBytes(KESTRIN_GUI_DRIVER);
    ASSERT_FALSE(driver.empty()) << "the GUI driver was not built: " << KESTRIN_GUI_DRIVER;
    session_->Write(kDriver, driver);
    ASSERT_FALSE(MakeCdRom().empty());
    fs::create_directories(work_.path + "/drawer");
    fs::rename(work_.path + "/cd/full-setup.D01", drawer_);
    temp_ = "C:\\users\\" + user_ + "\\Temp\\_inst1.exe";
  }

  // gui_driver args...; its output, with a test failure when it did not succeed.
  std::string Drive(const std::vector<std::string>& args) {
    wine::RunResult r = session_->Run(kDriver, args, Seconds(60));
    EXPECT_TRUE(r.finished && r.exitCode == 0) << "gui_driver " << args[0] << " " << args[1] << " failed:\n"
                                               << r.output;
    return r.output;
  }

  // Starts the setup file from the CD-ROM (it ends once its copy runs), waits for the copy's first disk
  // prompt and starts watching the copy, which no one else waits for; the watcher's id.
  pid_t StartFromTheMedium() {
    wine::RunResult r = session_->Run("D:\\full-setup.exe", {}, kRunTimeout);
    EXPECT_TRUE(r.finished && r.exitCode == 0) << r.output;
    EXPECT_NE(Drive({"box", "-"}).find(kDiskPrompt), std::string::npos) << "no disk prompt";
    return session_->Start(kDriver, {"exit", "_inst1.exe"});
  }

  // The copy's exit code as the watcher saw it, or -1.
  int CopyExitCode(pid_t watcher) {
    wine::RunResult w = session_->Finish(watcher, kRunTimeout);
    const size_t at = w.output.find("exit=");
    EXPECT_TRUE(w.finished && w.exitCode == 0 && at != std::string::npos) << w.output;
    return at == std::string::npos ? -1 : std::atoi(w.output.c_str() + at + 5);
  }

  std::string drawer_ = work_.path + "/drawer/full-setup.D01";
  std::string temp_;
};

// OK with the drive still empty asks again; once the disk is in, OK goes on and the install completes
// from the medium. The copy is gone after the next start of Windows.
TEST_F(NextDiskUnderWine, CopyAsksForTheNextDiskAndInstallsFromItOnceItIsIn) {
  const pid_t watcher = StartFromTheMedium();
  Drive({"box", "1"});
  EXPECT_NE(Drive({"box", "-"}).find(kDiskPrompt), std::string::npos) << "OK without the disk did not ask again";
  EXPECT_FALSE(fs::exists(H("C:\\windows\\Fonts\\kestrin_sample.ttf"))) << "the run went on without the disk";
  fs::rename(drawer_, work_.path + "/cd/full-setup.D01");  // the disk is changed
  Drive({"box", "1"});
  EXPECT_EQ(CopyExitCode(watcher), 0);
  EXPECT_TRUE(fs::exists(H(kFolder + "\\uninstall.exe")));
  EXPECT_TRUE(fs::exists(H("C:\\windows\\Fonts\\kestrin_sample.ttf")));  // its payload lies on the second disk
  EXPECT_EQ(Query(kFontsKey, "Kestrin Sample (TrueType)"), "kestrin_sample.ttf");
  EXPECT_TRUE(WaitFor([&] { return Query(kPackageKey, "Installed") == "yes"; }));
  ASSERT_TRUE(fs::exists(H(temp_))) << "no copy in the temporary folder";
  wine::RunResult boot = session_->Run("wineboot.exe", {"-r"}, kRunTimeout);
  ASSERT_TRUE(boot.finished && boot.exitCode == 0) << boot.output;
  EXPECT_FALSE(fs::exists(H(temp_))) << "the copy was not deleted at the restart";
}

// Cancel asks whether to give up: No shows the prompt again, Yes ends the copy as cancelled. What the
// run had installed from the first disk is taken back; after the next start not even the copy is left.
TEST_F(NextDiskUnderWine, CancelAtTheCopysDiskPromptEndsAsCancelledAndLeavesThePrefixAsItWas) {
  const wine::PrefixSnapshot before = wine::TakeSnapshot(*session_);
  const pid_t watcher = StartFromTheMedium();
  EXPECT_TRUE(fs::exists(H(kFolder + "\\uninstall.exe"))) << "nothing came from the first disk to take back";
  Drive({"box", "2"});
  Drive({"box", "7"});  // not sure after all
  EXPECT_NE(Drive({"box", "-"}).find(kDiskPrompt), std::string::npos) << "No did not show the disk prompt again";
  Drive({"box", "2"});
  Drive({"box", "6"});
  EXPECT_EQ(CopyExitCode(watcher), kExitCancelled);
  EXPECT_FALSE(fs::exists(H(kFolder)));
  ASSERT_TRUE(fs::exists(H(temp_))) << "no copy in the temporary folder";
  wine::RunResult boot = session_->Run("wineboot.exe", {"-r"}, kRunTimeout);
  ASSERT_TRUE(boot.finished && boot.exitCode == 0) << boot.output;
  EXPECT_FALSE(fs::exists(H(temp_))) << "the copy was not deleted at the restart";
  std::vector<std::string> changes = wine::Differences(before, wine::TakeSnapshot(*session_));
  std::string lines;
  for (const std::string& l : changes) lines += "  " + l + "\n";
  EXPECT_TRUE(changes.empty()) << "the machine changed:\n" << lines;
}

}  // namespace
}  // namespace kestrin
