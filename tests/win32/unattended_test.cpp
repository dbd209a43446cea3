// Unattended runs of the real setup.exe under Wine: the data-error question in a silent run, the
// switches /Q, /DIR and /LOG, the log's content on success and on each kind of failure, and the
// complete Add/Remove Programs entry as the registry, `wine uninstaller` and the uninstaller see it.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "archive/add_remove.h"
#include "archive/layout.h"
#include "builder/build.h"
#include "tests/unit/fixtures.h"
#include "tests/win32/wine_harness.h"

namespace kestrin {
namespace {

namespace fs = std::filesystem;
using wine::Seconds;
using writer::Bytes;
using writer::Method;

constexpr int kExitUnusable = 255;  // -1 in the low 8 bits
const Seconds kRunTimeout{60};
const char kSetup[] = "C:\\kestrin\\setup.exe";
const char kUninstallKey[] = "HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\";
const char kTitle[] = "Unattended Test Install Program";

Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }
std::string String(const Bytes& b) { return std::string(b.begin(), b.end()); }

Bytes Content(size_t size, uint32_t seed) {
  Bytes b(size);
  for (size_t i = 0; i < size; ++i) {
    seed = seed * 1103515245u + 12345u;
    b[i] = static_cast<uint8_t>('a' + (seed >> 24) % 26);
  }
  return b;
}

// A silent one-part setup file put together with the archive writer.
struct SetupSpec {
  struct File {
    std::string name;
    Bytes content;
    enum Fault { kNone, kChecksum, kStream } fault = kNone;
  };
  std::string folder = "C:\\Unattended";
  std::string displayName = "Unattended Test";
  std::vector<File> files;
  bool uninstaller = false;
  std::optional<std::pair<uint16_t, std::vector<std::string>>> details;
  uint64_t volumeAfter = 0;  // payload bytes of volume 0 when split; 0: no volume file

  writer::SetupFiles Build(const Bytes& stub) const {
    writer::ArchiveWriter w;
    w.SetStub(stub);
    writer::Part part = test::SamplePart(displayName);
    part.partFlags = uninstaller ? part::kAddRemoveEntry : 0;
    part.defaultFolder = folder;
    (*part.stringGroups[7])[0] = kTitle;
    std::vector<std::string>& messages = *part.stringGroups[7];
    messages[5] = "Invalid directory.";
    messages[18] = "File corrupt or unreadable:\n%s";
    messages[21] = "CRC error - cannot install the following file:\n%s";
    messages[28] = "Please insert disk number %d.";
    messages[32] = "Data error in the following file:\n%s\n\nDo you want to continue anyway?";
    std::vector<writer::Item> items;
    for (const File& f : files) {
      writer::PayloadRef ref;
      if (f.fault == File::kStream) {
        Bytes stored{static_cast<uint8_t>(Method::Zlib)};
        Bytes stream = writer::Compress(Method::Zlib, f.content.data(), f.content.size());
        // The Adler-32 trailer is damaged: the decoder itself finds the fault. Damage inside the
        // stream may instead make it decode past the file's size, which is the data error.
        for (size_t i = stream.size() >= 4 ? stream.size() - 4 : 0; i < stream.size(); ++i) stream[i] ^= 0x5A;
        stored.insert(stored.end(), stream.begin(), stream.end());
        ref = w.AddStoredPayload(stored, static_cast<uint32_t>(f.content.size()),
                                 writer::Checksum(f.content.data(), f.content.size()));
      } else {
        ref = w.AddPayload(f.content);
        if (f.fault == File::kChecksum) ref.checksum ^= 1;
      }
      writer::Item it;
      it.payloadOffset = ref.offset;
      it.payloadLength = ref.length;
      it.fileSize = ref.size;
      it.fileChecksum = ref.checksum;
      it.itemFlags = item::kOsMask;
      it.strings[0] = f.name;
      items.push_back(it);
    }
    if (uninstaller) {
      // Any image shows how the entry is made; the real uninstaller is run by the build test below.
      writer::PayloadRef ref = w.AddPayload(Content(400, 9));
      writer::Item it;
      it.inputStatus = item::kUninstallerItem;
      it.payloadOffset = ref.offset;
      it.payloadLength = ref.length;
      it.fileSize = ref.size;
      it.itemFlags = item::kOsMask;
      it.strings[0] = "uninst.exe";
      items.push_back(it);
    }
    writer::Settings s;
    s.windowFlags = settings::kSilentInstall;
    w.AddRecord(kTagSetupSettings, writer::BuildSetupSettings(s));
    if (uninstaller) w.AddRecord(kTagUninstallerImage, Content(2000, 7));
    w.AddRecord(kTagPartRecord, writer::BuildPartRecord(part));
    if (details) w.AddRecord(kTagAddRemoveDetails, writer::BuildAddRemoveDetails(details->first, details->second));
    w.AddRecord(kTagItemList, writer::BuildItemList(items));
    writer::VolumeSplit split;
    if (volumeAfter) split.payloadSizes = {static_cast<uint32_t>(volumeAfter)};
    return w.Finish(split);
  }
};

class Unattended : public wine::StubTest {
 protected:
  wine::RunResult Run(const std::string& program, const std::vector<std::string>& args) {
    wine::RunResult r = session_->Run(program, args, kRunTimeout);
    EXPECT_TRUE(r.finished) << program << " was still running after " << kRunTimeout.count() << " s:\n" << r.output;
    return r;
  }

  wine::RunResult RunSetup(const SetupSpec& spec, const std::vector<std::string>& args,
                           const std::string& path = kSetup) {
    writer::SetupFiles out = spec.Build(stub_);
    session_->Write(path, out.setup);
    return Run(path, args);
  }

  std::string Host(const std::string& windowsPath) const { return session_->HostPath(windowsPath); }
  Bytes Read(const std::string& windowsPath) const { return wine::ReadBytes(Host(windowsPath)); }
  bool Exists(const std::string& windowsPath) const { return fs::exists(Host(windowsPath)); }

  // The data of a value as `wine reg query` prints it; nullopt when the key or value is missing.
  std::optional<std::string> Query(const std::string& key, const std::string& name) {
    wine::RunResult r = session_->Run("reg", {"query", key, "/v", name}, kRunTimeout);
    if (!r.finished || r.exitCode != 0) return std::nullopt;
    std::istringstream lines(r.output);
    for (std::string line; std::getline(lines, line);) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      const std::string lead = "    " + name + "    ";
      if (line.compare(0, lead.size(), lead) != 0) continue;
      std::string rest = line.substr(lead.size());
      size_t gap = rest.find("    ");
      return gap == std::string::npos ? "" : rest.substr(gap + 4);
    }
    return std::nullopt;
  }

  bool KeyExists(const std::string& key) {
    wine::RunResult r = session_->Run("reg", {"query", key}, kRunTimeout);
    return r.finished && r.exitCode == 0;
  }

  // A silent run with a display: a message box would keep it running. True when a window with the
  // program's title showed up within the time; the run is then still waiting.
  bool BoxShown(pid_t setup, Seconds within) {
    auto deadline = std::chrono::steady_clock::now() + within;
    while (std::chrono::steady_clock::now() < deadline) {
      siginfo_t info{};
      if (waitid(P_PID, static_cast<id_t>(setup), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == setup)
        return false;
      wine::RunResult search = session_->Tool(
          {KESTRIN_XDOTOOL_PROGRAM, "search", "--onlyvisible", "--name", std::string("^") + kTitle + "$"}, Seconds(10));
      if (search.finished && search.exitCode == 0) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
  }
};

SetupSpec DamagedSpec(const std::string& folder) {
  SetupSpec s;
  s.folder = folder;
  s.files = {{"good.txt", Text("good")}, {"damaged.bin", Content(20000, 3), SetupSpec::File::kChecksum}};
  return s;
}

// ---- The data-error question -----------------------------------------------------------------

// A silent run asks it too (only /R and /Q answer it without a box); Enter takes the default button
// Yes, 'n' answers No.
TEST_F(Unattended, SilentRunAsksTheDataErrorQuestionAndTakesTheAnswer) {
  wine::Display display;
  ASSERT_NE(display.name(), "") << display.error();
  ASSERT_NO_FATAL_FAILURE(StartSession(display.name()));
  // Wine's desktop and services come up with the first program; on a loaded machine a message box
  // asked for during that start-up can fail. Start them before the question is due.
  wine::RunResult warm = Run("cmd", {"/c", "exit"});
  ASSERT_TRUE(warm.finished && warm.exitCode == 0) << warm.output;
  const struct {
    const char* name;
    const char* key;
    int exitCode;
  } cases[] = {{"answered Yes", "Return", 0}, {"answered No", "n", 21}};
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string folder = "C:\\Asked" + std::to_string(++n);
    session_->Write(kSetup, DamagedSpec(folder).Build(stub_).setup);
    pid_t setup = session_->Start(kSetup, {});
    if (!BoxShown(setup, Seconds(30))) {
      wine::RunResult ended = session_->Finish(setup, Seconds(30));
      FAIL() << "the silent run did not ask about the damaged file; it ended with " << ended.exitCode << ":\n"
             << ended.output;
    }
    wine::RunResult key = session_->Tool({KESTRIN_XDOTOOL_PROGRAM, "key", c.key}, Seconds(30));
    EXPECT_TRUE(key.finished && key.exitCode == 0) << key.output;
    wine::RunResult r = session_->Finish(setup, Seconds(30));
    ASSERT_TRUE(r.finished) << "setup.exe did not end after the answer";
    EXPECT_EQ(r.exitCode, c.exitCode) << r.output;
    EXPECT_EQ(Exists(folder + "\\damaged.bin"), c.exitCode == 0);
    EXPECT_TRUE(Exists(folder + "\\good.txt"));
  }
}

// /Q answers without a box: No (21) unless /R says Yes.
TEST_F(Unattended, SwitchQAnswersTheDataErrorQuestionWithoutABox) {
  wine::Display display;
  ASSERT_NE(display.name(), "") << display.error();
  ASSERT_NO_FATAL_FAILURE(StartSession(display.name()));
  const struct {
    const char* name;
    std::vector<std::string> args;
    int exitCode;
  } cases[] = {{"/Q stops", {"/Q"}, 21}, {"/Q /R installs", {"/Q", "/R"}, 0}, {"/R alone installs", {"/R"}, 0}};
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string folder = "C:\\NotAsked" + std::to_string(++n);
    session_->Write(kSetup, DamagedSpec(folder).Build(stub_).setup);
    pid_t setup = session_->Start(kSetup, c.args);
    EXPECT_FALSE(BoxShown(setup, Seconds(20))) << "a box was shown";
    wine::RunResult r = session_->Finish(setup, Seconds(10));
    ASSERT_TRUE(r.finished) << "the run did not end";
    EXPECT_EQ(r.exitCode, c.exitCode) << r.output;
    EXPECT_EQ(Exists(folder + "\\damaged.bin"), c.exitCode == 0);
  }
}

// Other installers take /S for "silent"; here it names the archive file, and without one nothing loads.
TEST_F(Unattended, SwitchSAloneEndsWithMinusOne) {
  ASSERT_NO_FATAL_FAILURE(StartSession());
  SetupSpec spec;
  spec.files = {{"a.txt", Text("a")}};
  wine::RunResult r = RunSetup(spec, {"/S"});
  EXPECT_EQ(r.exitCode, kExitUnusable) << r.output;
  EXPECT_FALSE(Exists(spec.folder + "\\a.txt"));
  r = RunSetup(spec, {});
  EXPECT_EQ(r.exitCode, 0) << "the same file without /S: " << r.output;
}

// ---- /DIR ------------------------------------------------------------------------------------

TEST_F(Unattended, SwitchDirInstallsIntoTheFolderGiven) {
  ASSERT_NO_FATAL_FAILURE(StartSession());
  SetupSpec spec;
  spec.files = {{"a.txt", Text("a")}, {"sub\\b.txt", Text("b")}};
  const std::string chosen = "C:\\Chosen Place\\my-app";
  // Wine quotes an argument with spaces: the program sees /DIR "C:\Chosen Place\my-app".
  wine::RunResult r = RunSetup(spec, {"/DIR", chosen});
  EXPECT_EQ(r.exitCode, 0) << r.output;
  EXPECT_EQ(Read(chosen + "\\a.txt"), Text("a"));
  EXPECT_EQ(Read(chosen + "\\sub\\b.txt"), Text("b"));
  EXPECT_FALSE(Exists(spec.folder)) << "the default folder was made as well";
}

// ---- /LOG ------------------------------------------------------------------------------------

class RunLog : public Unattended {
 protected:
  const std::string log_ = "C:\\logs\\run.log";

  // The log of the last run, as UTF-8 text without its byte-order mark.
  std::string Log() {
    Bytes b = Read(log_);
    std::string s = String(b);
    if (s.compare(0, 3, "\xEF\xBB\xBF") == 0) s.erase(0, 3);
    return s;
  }
};

TEST_F(RunLog, SuccessListsEveryItemAndEndsWithTheResult) {
  ASSERT_NO_FATAL_FAILURE(StartSession());
  fs::create_directories(Host("C:\\logs"));
  SetupSpec spec;
  // 0xE9 is e acute in the ANSI code page of the prefix (1252): the log holds it as UTF-8.
  spec.files = {{"a.txt", Text("a")}, {"caf\xE9.txt", Text("coffee")}};
  spec.uninstaller = true;
  spec.details = {{addremove::kNoModify | addremove::kEstimatedSize, {"2.5"}}};
  wine::RunResult r = RunSetup(spec, {"/LOG=" + log_});
  EXPECT_EQ(r.exitCode, 0) << r.output;
  const std::string log = Log();
  EXPECT_EQ(String(Read(log_)).substr(0, 3), "\xEF\xBB\xBF") << "no UTF-8 byte-order mark";
  for (const std::string& line : {
           std::string("command line: /LOG=") + log_,
           std::string("archive: ") + kSetup,
           std::string("mode: silent"),
           std::string("install folder: C:\\Unattended"),
           std::string("item 0: C:\\Unattended\\a.txt: installed"),
           std::string("item 1: C:\\Unattended\\caf\xC3\xA9.txt: installed"),
           std::string("item 2: C:\\Unattended\\uninst.exe: uninstaller written"),
           std::string("uninstall log written: C:\\Unattended\\uninst.exe"),
           std::string("Add/Remove entry: ") + kUninstallKey + "Unattended Test",
           std::string("  DisplayVersion = 2.5"),
           std::string("  NoModify = 1"),
           std::string("result: 0 (success)"),
           std::string("exit code: 0"),
       })
    EXPECT_NE(log.find(line + "\r\n"), std::string::npos) << "missing line '" << line << "' in:\n" << log;
}

// Each kind of failure ends the log with its result, its meaning and the file it concerns.
TEST_F(RunLog, FailureEndsWithItsResultMeaningAndFile) {
  ASSERT_NO_FATAL_FAILURE(StartSession());
  fs::create_directories(Host("C:\\logs"));
  struct Case {
    const char* name;
    SetupSpec spec;
    std::vector<std::string> args;
    bool cut;  // the setup file loses its last byte
    int exitCode;
    std::vector<std::string> lines;
  };
  SetupSpec checksum = DamagedSpec("C:\\Fail1");
  SetupSpec stream;
  stream.folder = "C:\\Fail2";
  stream.files = {{"bad.bin", Content(30000, 5), SetupSpec::File::kStream}};
  SetupSpec volume;
  volume.folder = "C:\\Fail3";
  volume.files = {{"first.bin", Content(3000, 1)}, {"second.bin", Content(3000, 2)}};
  volume.volumeAfter = 10;  // the second payload lies in the volume file, which is not there
  SetupSpec invalidFolder;
  invalidFolder.files = {{"a.txt", Text("a")}};
  SetupSpec cut = invalidFolder;
  const std::vector<Case> cases = {
      {"data error answered by /Q",
       checksum,
       {"/Q"},
       false,
       21,
       {"item 0: C:\\Fail1\\good.txt: installed", "data error in C:\\Fail1\\damaged.bin: not asked (/Q), answer No",
        "result: 21 (CRC error - cannot install the following file:) C:\\Fail1\\damaged.bin", "exit code: 21"}},
      {"damaged stream",
       stream,
       {},
       false,
       31,
       {"result: 31 (This file contains invalid data.) bad.bin", "exit code: 31"}},
      {"missing volume",
       volume,
       {},
       false,
       18,
       {"result: 18 (File corrupt or unreadable:) C:\\kestrin\\setup.D01", "exit code: 18"}},
      // Run as a temporary copy (/DEL) the program asks for the missing disk; /Q answers Cancel and
      // Yes to giving up.
      {"disk prompt under /Q",
       volume,
       {"/DEL", "/Q"},
       false,
       15,
       {"not shown (/Q), answer Cancel: Please insert disk number 2.",
        "not shown (/Q), answer Yes: Are you sure you want to cancel?",
        "result: 15 (The Install wizard did not complete the installation successfully.)", "exit code: 15"}},
      {"invalid install folder",
       invalidFolder,
       {"/DIR=C:\\bad|name"},
       false,
       5,
       {"result: 5 (Invalid directory.)", "exit code: 5"}},
      // A folder cut to fit would be some other folder: it is refused as invalid instead.
      {"/DIR longer than a path",
       invalidFolder,
       {"/DIR=C:\\" + std::string(300, 'd')},
       false,
       5,
       {"result: 5 (Invalid directory.)", "exit code: 5"}},
      {"incomplete setup file",
       cut,
       {},
       true,
       kExitUnusable,
       {std::string("the archive cannot be loaded: ") + kSetup, "exit code: -1"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(Host(log_));
    writer::SetupFiles out = c.spec.Build(stub_);
    if (c.cut) out.setup.pop_back();
    session_->Write(kSetup, out.setup);
    std::vector<std::string> args = c.args;
    args.push_back("/LOG=" + log_);
    wine::RunResult r = Run(kSetup, args);
    EXPECT_EQ(r.exitCode, c.exitCode) << r.output;
    const std::string log = Log();
    for (const std::string& line : c.lines)
      EXPECT_NE(log.find(line + "\r\n"), std::string::npos) << "missing line '" << line << "' in:\n" << log;
  }
}

// A file in use waits for the next start, then a later file fails: the run reports its failure, not
// the -2 that a deployment tool would take for "done, restart".
TEST_F(RunLog, FailedRunThatLeftAFileForTheRestartReportsItsFailure) {
  ASSERT_NO_FATAL_FAILURE(StartSession());
  fs::create_directories(Host("C:\\logs"));
  const Bytes probe = wine::ReadBytes(KESTRIN_FILE_PROBE);
  ASSERT_FALSE(probe.empty()) << "the probe program was not built: " << KESTRIN_FILE_PROBE;
  const std::string probePath = "C:\\kestrin\\file_probe.exe", held = "C:\\Busy\\busy.dll";
  session_->Write(probePath, probe);
  session_->Write(held, Text("old"));
  pid_t holder = session_->Start(probePath, {"hold", held, "C:\\kestrin\\held", "C:\\kestrin\\release"});
  for (int i = 0; i < 300 && !Exists("C:\\kestrin\\held"); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_TRUE(Exists("C:\\kestrin\\held")) << "the holder did not open " << held;

  SetupSpec spec;
  spec.folder = "C:\\Busy";
  spec.files = {{"busy.dll", Content(4000, 1)}, {"damaged.bin", Content(4000, 2), SetupSpec::File::kChecksum}};
  wine::RunResult r = RunSetup(spec, {"/Q", "/LOG=" + log_});
  EXPECT_EQ(r.exitCode, 21) << r.output;
  const std::string log = Log();
  for (const std::string& line : {std::string("item 0: C:\\Busy\\busy.dll: at restart"), std::string("restart needed"),
                                  std::string("exit code: 21")})
    EXPECT_NE(log.find(line + "\r\n"), std::string::npos) << "missing line '" << line << "' in:\n" << log;
  session_->Write("C:\\kestrin\\release", Text("go"));
  session_->Finish(holder, kRunTimeout);
}

TEST_F(RunLog, NothingIsWrittenWithoutTheSwitch) {
  ASSERT_NO_FATAL_FAILURE(StartSession());
  SetupSpec spec;
  spec.files = {{"a.txt", Text("a")}};
  wine::RunResult r = RunSetup(spec, {});
  EXPECT_EQ(r.exitCode, 0) << r.output;
  std::vector<std::string> names;
  for (const char* folder : {"C:\\kestrin", "C:\\Unattended"})
    for (const auto& e : fs::directory_iterator(Host(folder))) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"a.txt", "setup.exe"}));
}

// ---- The Add/Remove Programs entry -------------------------------------------------------------

TEST_F(Unattended, AddRemoveValuesAreWrittenWhenTheArchiveCarriesThem) {
  ASSERT_NO_FATAL_FAILURE(StartSession());
  SetupSpec spec;
  spec.folder = "C:\\Program Files\\Unattended Test";
  spec.files = {{"app.exe", Content(5000, 1)}, {"data\\big.bin", Content(200000, 2)}};
  spec.uninstaller = true;
  const uint16_t all = addremove::kNoModify | addremove::kNoRepair | addremove::kQuietUninstall |
                       addremove::kEstimatedSize | addremove::kInstallLocation;
  spec.details = {{all, {"3.1.4", "Kestrin Tests", "#InstallDir#\\app.exe,0", "https://example.com/app"}}};
  wine::RunResult r = RunSetup(spec, {});
  EXPECT_EQ(r.exitCode, 0) << r.output;
  const std::string key = kUninstallKey + spec.displayName;
  const std::string uninstaller = spec.folder + "\\uninst.exe";
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"DisplayName", "Unattended Test"},
      {"UninstallString", "\"" + uninstaller + "\""},
      {"DisplayVersion", "3.1.4"},
      {"Publisher", "Kestrin Tests"},
      {"DisplayIcon", spec.folder + "\\app.exe,0"},
      {"URLInfoAbout", "https://example.com/app"},
      {"InstallLocation", spec.folder},
      {"QuietUninstallString", "\"" + uninstaller + "\" /S"},
      {"NoModify", "0x1"},
      {"NoRepair", "0x1"},
      {"EstimatedSize", "0xc9"},  // 205,000 bytes of installed files, rounded up to 201 KB
  };
  for (const auto& [name, data] : expected) EXPECT_EQ(Query(key, name), data) << name;

  // The same entry through the registry export and Wine's own uninstaller list.
  Run("reg", {"export", key, "C:\\kestrin\\entry.reg", "/y"});
  Bytes exported = Read("C:\\kestrin\\entry.reg");
  std::string utf8;
  for (size_t i = 2; i + 1 < exported.size(); i += 2) utf8 += static_cast<char>(exported[i]);  // ASCII of UTF-16
  EXPECT_NE(utf8.find("\"DisplayVersion\"=\"3.1.4\""), std::string::npos) << utf8;
  EXPECT_NE(utf8.find("\"EstimatedSize\"=dword:000000c9"), std::string::npos) << utf8;
  wine::RunResult list = Run("uninstaller", {"--list"});
  EXPECT_NE(list.output.find("|||Unattended Test"), std::string::npos) << list.output;

  // An archive without the record gets the two values as before, and nothing else.
  SetupSpec plain = spec;
  plain.displayName = "Unattended Plain";
  plain.folder = "C:\\Program Files\\Unattended Plain";
  plain.details.reset();
  r = RunSetup(plain, {});
  EXPECT_EQ(r.exitCode, 0) << r.output;
  EXPECT_TRUE(Query(kUninstallKey + plain.displayName, "DisplayName").has_value());
  for (const char* name : {"DisplayVersion", "Publisher", "EstimatedSize", "QuietUninstallString", "NoModify"})
    EXPECT_FALSE(Query(kUninstallKey + plain.displayName, name).has_value()) << name;
}

// A name with a backslash would make the entry's key a path of two keys; no key is made at all.
TEST_F(Unattended, ProductNameWithABackslashWritesNoKey) {
  ASSERT_NO_FATAL_FAILURE(StartSession());
  fs::create_directories(Host("C:\\logs"));
  SetupSpec spec;
  spec.displayName = "Evil\\..\\..\\Run";
  spec.files = {{"a.txt", Text("a")}};
  spec.uninstaller = true;
  wine::RunResult r = RunSetup(spec, {"/LOG=C:\\logs\\evil.log"});
  EXPECT_EQ(r.exitCode, 0) << r.output;
  EXPECT_TRUE(Exists(spec.folder + "\\a.txt"));
  EXPECT_FALSE(KeyExists(std::string(kUninstallKey) + "Evil"));
  EXPECT_FALSE(KeyExists("HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Run\\Evil"));
  std::string log = String(Read("C:\\logs\\evil.log"));
  EXPECT_NE(log.find("Add/Remove entry refused, not one key name: "), std::string::npos) << log;
}

// The whole road: kestrin build fills the values from [setup], the run writes them, and the quiet
// uninstall command of the entry removes the product and the entry again.
TEST_F(Unattended, BuiltEntryIsCompleteAndItsQuietUninstallRemovesTheProduct) {
  ASSERT_NO_FATAL_FAILURE(StartSession());
  test::TempDir dir;
  fs::create_directories(dir.path + "/files");
  std::ofstream(dir.path + "/files/app.exe", std::ios::binary) << std::string(3000, 'x');
  std::ofstream(dir.path + "/setup.toml") << "[setup]\n"
                                             "name = \"Built Entry\"\n"
                                             "version = \"1.2.3\"\n"
                                             "publisher = \"Kestrin Examples\"\n"
                                             "url = \"https://example.com/built\"\n"
                                             "icon = \"app.exe\"\n"
                                             "silent = true\n"
                                             "[[part]]\n"
                                             "folder = 'C:\\Built Entry'\n"
                                             "[[part.files]]\n"
                                             "source = \"files/*\"\n";
  ASSERT_TRUE(wine::BuildProject(dir.path + "/setup.toml", dir.path + "/built-setup.exe"));
  session_->Write(kSetup, wine::ReadBytes(dir.path + "/built-setup.exe"));
  wine::RunResult r = Run(kSetup, {});
  ASSERT_EQ(r.exitCode, 0) << r.output;

  const std::string key = std::string(kUninstallKey) + "Built Entry";
  EXPECT_EQ(Query(key, "DisplayVersion"), "1.2.3");
  EXPECT_EQ(Query(key, "Publisher"), "Kestrin Examples");
  EXPECT_EQ(Query(key, "URLInfoAbout"), "https://example.com/built");
  EXPECT_EQ(Query(key, "DisplayIcon"), "C:\\Built Entry\\app.exe");
  EXPECT_EQ(Query(key, "InstallLocation"), "C:\\Built Entry");
  EXPECT_EQ(Query(key, "NoModify"), "0x1");
  EXPECT_EQ(Query(key, "NoRepair"), "0x1");
  EXPECT_EQ(Query(key, "EstimatedSize"), "0x3");
  std::optional<std::string> quiet = Query(key, "QuietUninstallString");
  ASSERT_EQ(quiet, "\"C:\\Built Entry\\uninstall.exe\" /S");
  wine::RunResult list = Run("uninstaller", {"--list"});
  EXPECT_NE(list.output.find("|||Built Entry"), std::string::npos) << list.output;

  // The quiet command, as a deployment tool runs it.
  wine::RunResult u = Run("C:\\Built Entry\\uninstall.exe", {"/S"});
  EXPECT_EQ(u.exitCode, 0) << u.output;
  for (int i = 0; i < 100 && Exists("C:\\Built Entry\\app.exe"); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(Exists("C:\\Built Entry\\app.exe"));
  EXPECT_FALSE(KeyExists(key));
}

}  // namespace
}  // namespace kestrin
