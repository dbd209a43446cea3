// The real setup.exe installing silently under Wine: files with their folders, times and attributes,
// shared counts, payloads in volume files, damaged payloads, the remembered install folder, the
// Add/Remove Programs entry, and files in use replaced at the next start on both Windows families.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "archive/layout.h"
#include "tests/unit/fixtures.h"
#include "tests/win32/setup_file.h"
#include "tests/win32/wine_harness.h"

namespace kestrin {
namespace {

namespace fs = std::filesystem;
using wine::Seconds;
using writer::Bytes;
using writer::Method;

constexpr int kExitRestartNeeded = 254;  // -2 in the low 8 bits
constexpr int kExitUnreadable = 18, kExitChecksum = 21, kExitInvalidData = 31;
const Seconds kRunTimeout{60};
const char kAppFolder[] = "C:\\Program Files\\Kestrin Test\\App";
const char kSharedDlls[] = "HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\SharedDLLs";
const char kSessionManager[] = "HKLM\\System\\CurrentControlSet\\Control\\Session Manager";
const char kUninstallKey[] = "HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\";
const char kProbe[] = "C:\\kestrin\\file_probe.exe";
// The 9x version setting of Wine applies to programs of this base name only.
const char kSetup[] = "C:\\kestrin\\setup.exe";

Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }

// Content that compresses somewhat, different for every seed.
Bytes Content(size_t size, uint32_t seed) {
  Bytes b(size);
  for (size_t i = 0; i < size; ++i) {
    seed = seed * 1103515245u + 12345u;
    b[i] = (i % 64 < 40) ? static_cast<uint8_t>('a' + (i + seed % 3) % 11) : static_cast<uint8_t>(seed >> 24);
  }
  return b;
}

// Content that does not compress, so a payload is as long as its file.
Bytes Noise(size_t size, uint32_t seed) {
  Bytes b(size);
  for (uint8_t& v : b) {
    seed = seed * 1103515245u + 12345u;
    v = static_cast<uint8_t>(seed >> 24);
  }
  return b;
}

// FILETIME (100 ns units since 1601) of a Unix time.
uint64_t FileTimeOf(int64_t unixSeconds) {
  return static_cast<uint64_t>(unixSeconds) * 10000000u + 116444736000000000u;
}

bool EqualsIgnoringCase(const std::string& a, const std::string& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// One file of a part. name is string 0: a path below the install folder for folder 0; elsewhere only
// its base name counts.
using wine::FileSpec;

// The shared silent setup file, with the data-error question these tests answer.
class SetupFile : public wine::SilentSetupFile {
 public:
  SetupFile(const Bytes& stub, const std::string& folder, const std::string& name = "Kestrin Test App")
      : SilentSetupFile(stub, folder, name) {
    (*part().stringGroups[7])[32] = "Data error in the following file:\n%s\n\nDo you want to continue anyway?";
  }
  // A payload exactly as given (method byte and stream), claimed to decompress to f.content.
  writer::Item& AddStored(const FileSpec& f, const Bytes& stored, uint32_t checksum) {
    return SilentSetupFile::AddStored(f, stored, static_cast<uint32_t>(f.content.size()), checksum);
  }
};

// A value as `wine reg query` shows it.
struct RegValue {
  std::string type, data;
};

class InstallUnderWine : public wine::StubTest {
 protected:
  // A Wine tool (reg, wineboot, the probe) that must succeed.
  void Tool(const std::string& program, const std::vector<std::string>& args) {
    wine::RunResult r = session_->Run(program, args, kRunTimeout);
    EXPECT_TRUE(r.finished && r.exitCode == 0) << program << " failed (" << r.exitCode << "):\n" << r.output;
  }

  std::string Host(const std::string& windowsPath) const { return session_->HostPath(windowsPath); }
  Bytes Read(const std::string& windowsPath) const { return wine::ReadBytes(Host(windowsPath)); }
  bool Exists(const std::string& windowsPath) const { return fs::exists(Host(windowsPath)); }

  // The value from `wine reg query` (its output read from the file it was written to); none when the
  // key or the value does not exist.
  std::optional<RegValue> Query(const std::string& key, const std::string& name) {
    wine::RunResult r = session_->Run("reg", {"query", key, "/v", name}, kRunTimeout);
    if (!r.finished || r.exitCode != 0) return std::nullopt;
    const std::string lead = "    " + name + "    ";
    size_t start = 0;
    while (start < r.output.size()) {
      size_t end = r.output.find('\n', start);
      std::string line = r.output.substr(start, end == std::string::npos ? std::string::npos : end - start);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      start = end == std::string::npos ? r.output.size() : end + 1;
      if (line.size() < lead.size() || !EqualsIgnoringCase(line.substr(0, lead.size()), lead)) continue;
      std::string rest = line.substr(lead.size());
      size_t gap = rest.find("    ");
      if (gap == std::string::npos) return RegValue{rest, ""};
      return RegValue{rest.substr(0, gap), rest.substr(gap + 4)};
    }
    return std::nullopt;
  }

  void InstallProbe() {
    const Bytes probe = wine::ReadBytes(KESTRIN_FILE_PROBE);
    ASSERT_FALSE(probe.empty()) << "the probe program was not built: " << KESTRIN_FILE_PROBE;
    session_->Write(kProbe, probe);
  }

  // What the probe command wrote; empty when it failed.
  std::string Probe(const std::string& command, const std::string& windowsPath) {
    const std::string out = "C:\\kestrin\\probe-out.txt";
    fs::remove(Host(out));
    wine::RunResult r = session_->Run(kProbe, {command, windowsPath, out}, kRunTimeout);
    if (!r.finished || r.exitCode != 0) return "";
    Bytes b = Read(out);
    return std::string(b.begin(), b.end());
  }

  // GetFileAttributesA as a Windows program sees it; nullopt when the file cannot be asked.
  std::optional<uint32_t> Attributes(const std::string& windowsPath) {
    std::string hex = Probe("attrib", windowsPath);
    if (hex.empty()) return std::nullopt;
    return static_cast<uint32_t>(std::stoul(hex, nullptr, 16));
  }

  // Temporary files of the install run left under a folder.
  std::vector<std::string> TempFiles(const std::string& windowsFolder) const {
    std::vector<std::string> found;
    std::error_code ec;
    for (const auto& e : fs::recursive_directory_iterator(Host(windowsFolder), ec))
      if (e.path().filename().string().find(".$$") != std::string::npos) found.push_back(e.path().string());
    return found;
  }

  // Windows keeps this key; a Wine prefix has none, and the setup program never creates it.
  void CreateSharedDllsKey() { Tool("reg", {"add", kSharedDlls, "/f"}); }
};

// ---- Files, folders, times, attributes and shared counts ----------------------------------------

TEST_F(InstallUnderWine, SilentInstallPutsEveryFileInPlaceWithItsTimesAttributesAndSharedCount) {
  ASSERT_NO_FATAL_FAILURE(StartSession());
  ASSERT_NO_FATAL_FAILURE(InstallProbe());
  CreateSharedDllsKey();
  constexpr int64_t kWriteTime = 1000000000;  // 2001-09-09
  const std::string app = kAppFolder;
  const std::string shared = "C:\\windows\\system32\\kestrin_shared.dll";
  const std::vector<FileSpec> files = {
      {"app.exe", Content(70000, 1), 0, item::kHasFileTimes, 0, Method::Zlib},
      {"data\\config.ini", Text("[main]\r\nkey=value\r\n"), 0, 0, 0, Method::Zlib},
      {"data\\deep\\more\\blob.bin", Noise(300000, 2), 0, 0, 0, Method::Bzip2},
      {"empty.txt", {}, 0, 0, 0, Method::Zlib},
      {"readme.txt", Text("read me, version 1"), 0, 0, item::kMakeReadOnly, Method::Zlib},
      {"kestrin_shared.dll", Content(9000, 3), item::kFolderSharedSystem, item::kSharedFile, 0, Method::Bzip2},
  };
  SetupFile first(stub_, "#Program Files#\\Kestrin Test\\App");
  for (const FileSpec& f : files) {
    writer::Item& it = first.Add(f);
    it.creationTime = FileTimeOf(kWriteTime - 86400);
    it.accessTime = FileTimeOf(kWriteTime + 86400);
    it.writeTime = FileTimeOf(kWriteTime);
  }
  first.AddFolder("logs\\");
  wine::RunResult r = RunSetup("C:\\kestrin\\first.exe", first.Finish());
  EXPECT_EQ(r.exitCode, 0) << r.output;

  for (const FileSpec& f : files) {
    const std::string path = f.targetFolder == item::kFolderSharedSystem ? shared : app + "\\" + f.name;
    EXPECT_EQ(Read(path), f.content) << path;
  }
  EXPECT_TRUE(fs::is_directory(Host(app + "\\logs"))) << "the folder item made no folder";
  EXPECT_EQ(TempFiles(app), std::vector<std::string>{});
  EXPECT_EQ(TempFiles("C:\\windows\\system32"), std::vector<std::string>{});

  // Only the item that carries file times gets them.
  struct stat st {};
  ASSERT_EQ(stat(Host(app + "\\app.exe").c_str(), &st), 0);
  EXPECT_EQ(st.st_mtime, kWriteTime);
  ASSERT_EQ(stat(Host(app + "\\data\\config.ini").c_str(), &st), 0);
  EXPECT_GT(st.st_mtime, kWriteTime + 86400);

  std::optional<uint32_t> attributes = Attributes(app + "\\readme.txt");
  ASSERT_TRUE(attributes.has_value());
  EXPECT_TRUE(*attributes & 0x1) << "readme.txt is not read-only: " << std::hex << *attributes;
  attributes = Attributes(app + "\\app.exe");
  ASSERT_TRUE(attributes.has_value());
  EXPECT_FALSE(*attributes & 0x1) << "app.exe is read-only";

  std::optional<RegValue> count = Query(kSharedDlls, shared);
  ASSERT_TRUE(count.has_value()) << "no SharedDLLs value for " << shared;
  EXPECT_EQ(count->type, "REG_DWORD");
  EXPECT_EQ(count->data, "0x1");
  EXPECT_FALSE(Query(kSharedDlls, app + "\\app.exe").has_value()) << "a file of the install folder was counted";

  // A second product with the same shared file, installed over the first one's read-only file.
  SetupFile second(stub_, "#Program Files#\\Kestrin Test\\App", "Kestrin Test Second");
  const Bytes readme2 = Text("read me, version 2 - longer");
  second.Add({"readme.txt", readme2, 0, 0, item::kMakeReadOnly, Method::Zlib});
  second.Add(files.back());
  r = RunSetup("C:\\kestrin\\second.exe", second.Finish());
  EXPECT_EQ(r.exitCode, 0) << r.output;
  EXPECT_EQ(Read(app + "\\readme.txt"), readme2);
  attributes = Attributes(app + "\\readme.txt");
  ASSERT_TRUE(attributes.has_value());
  EXPECT_TRUE(*attributes & 0x1) << "the replaced readme.txt is no longer read-only";
  count = Query(kSharedDlls, shared);
  ASSERT_TRUE(count.has_value());
  EXPECT_EQ(count->data, "0x2");
}

// ---- Payload source ------------------------------------------------------------------------------

TEST_F(InstallUnderWine, PayloadsAreReadAcrossTheVolumeFile) {
  ASSERT_NO_FATAL_FAILURE(StartSession());
  const std::vector<FileSpec> files = {
      {"first.bin", Noise(20000, 11)}, {"crossing.bin", Noise(60000, 12)}, {"in-volume.bin", Noise(10000, 13)}};
  const struct {
    const char* name;
    bool volumePresent;
    int exitCode;
  } cases[] = {{"volume beside the setup file", true, 0}, {"volume file missing", false, kExitUnreadable}};
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string folder = "C:\\Volumes\\Run" + std::to_string(++n);
    SetupFile setup(stub_, folder);
    for (const FileSpec& f : files) setup.Add(f);
    // Volume 0 ends in the middle of the second payload.
    writer::VolumeSplit split;
    split.payloadSizes = {setup.Ref(0).length + setup.Ref(1).length / 2};
    writer::SetupFiles out = setup.Finish(split);
    ASSERT_EQ(out.volumes.size(), 1u);
    const std::string path = "C:\\kestrin\\vol" + std::to_string(n) + ".exe";
    if (c.volumePresent) session_->Write(writer::VolumeFileName(path, 1), out.volumes[0]);
    wine::RunResult r = RunSetup(path, out.setup);
    EXPECT_EQ(r.exitCode, c.exitCode) << r.output;
    // What lies wholly in the setup file arrives either way; the run stops at the first missing byte.
    EXPECT_EQ(Read(folder + "\\first.bin"), files[0].content);
    if (c.volumePresent) {
      EXPECT_EQ(Read(folder + "\\crossing.bin"), files[1].content);
      EXPECT_EQ(Read(folder + "\\in-volume.bin"), files[2].content);
    } else {
      EXPECT_FALSE(Exists(folder + "\\crossing.bin"));
      EXPECT_FALSE(Exists(folder + "\\in-volume.bin"));
    }
    EXPECT_EQ(TempFiles(folder), std::vector<std::string>{});
  }
}

TEST_F(InstallUnderWine, DamagedPayloadEndsTheRunWithInvalidData) {
  ASSERT_NO_FATAL_FAILURE(StartSession());
  const Bytes content = Content(50000, 21);
  const uint32_t checksum = writer::Checksum(content.data(), content.size());
  auto stored = [&content](Method m) {
    Bytes b{static_cast<uint8_t>(m)};
    Bytes stream = writer::Compress(m, content.data(), content.size());
    b.insert(b.end(), stream.begin(), stream.end());
    return b;
  };
  auto damaged = [](Bytes b) {
    for (size_t i = b.size() / 2; i < b.size() / 2 + 16; ++i) b[i] ^= 0x5A;
    return b;
  };
  Bytes unknownMethod = stored(Method::Zlib);
  unknownMethod[0] = 7;
  // The damaged bzip2 block decodes past the file's size before its checksum is reached: decoding
  // stops there, and that is the data error (21) rather than the decoder's own verdict (31).
  const struct {
    const char* name;
    Bytes payload;
    int exitCode;
  } cases[] = {
      {"unknown method", unknownMethod, kExitInvalidData},
      {"damaged zlib stream", damaged(stored(Method::Zlib)), kExitInvalidData},
      {"damaged bzip2 stream", damaged(stored(Method::Bzip2)), kExitChecksum},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string folder = "C:\\Damaged\\Run" + std::to_string(++n);
    SetupFile setup(stub_, folder);
    setup.Add({"before.txt", Text("installed before the damaged file")});
    setup.AddStored({"damaged.bin", content}, c.payload, checksum);
    setup.Add({"after.txt", Text("never reached")});
    wine::RunResult r = RunSetup("C:\\kestrin\\damaged" + std::to_string(n) + ".exe", setup.Finish());
    EXPECT_EQ(r.exitCode, c.exitCode) << r.output;
    EXPECT_TRUE(Exists(folder + "\\before.txt"));
    EXPECT_FALSE(Exists(folder + "\\damaged.bin"));
    EXPECT_FALSE(Exists(folder + "\\after.txt"));
    EXPECT_EQ(TempFiles(folder), std::vector<std::string>{});
  }
}

// A payload whose decompressed bytes do not match the stored checksum: with /R the file is installed
// as it came out (the question itself, asked in silent runs too, is tested with the unattended switches).
class ChecksumMismatchUnderWine : public InstallUnderWine {
 protected:
  Bytes MismatchedSetup(const std::string& folder) {
    SetupFile setup(stub_, folder);
    Bytes stream = writer::Compress(Method::Zlib, content_.data(), content_.size());
    Bytes stored{static_cast<uint8_t>(Method::Zlib)};
    stored.insert(stored.end(), stream.begin(), stream.end());
    setup.AddStored({"mismatch.bin", content_}, stored, writer::Checksum(content_.data(), content_.size()) ^ 1);
    return setup.Finish();
  }

  const Bytes content_ = Content(20000, 31);
};

TEST_F(ChecksumMismatchUnderWine, SwitchRInstallsTheFileAnyway) {
  ASSERT_NO_FATAL_FAILURE(StartSession());
  wine::RunResult r = RunSetup(kSetup, MismatchedSetup("C:\\Mismatch"), {"/R"});
  EXPECT_EQ(r.exitCode, 0) << r.output;
  EXPECT_EQ(Read("C:\\Mismatch\\mismatch.bin"), content_);
}

// ---- Finishing step: remembered folder, Add/Remove Programs entry ----------------------------------

TEST_F(InstallUnderWine, InstallFolderIsRememberedAndTakenByTheNextRun) {
  ASSERT_NO_FATAL_FAILURE(StartSession());
  const std::string key = "HKLM\\Software\\Kestrin Test", ini = "C:\\windows\\kestrin-test.ini";
  const std::string defaultFolder = "C:\\Program Files\\Kestrin Test\\Remember";
  SetupFile setup(stub_, "#Program Files#\\Kestrin Test\\Remember");
  writer::Part& p = setup.part();
  p.partFlags = part::kSaveFolderToRegistry | part::kSaveFolderToIni;
  p.folderRegRoot = 2;
  p.folderRegKey = "Software\\Kestrin Test";
  p.folderRegValue = "InstallDir";
  p.folderIniFile = "kestrin-test.ini";
  p.folderIniSection = "Install";
  p.folderIniKey = "Folder";
  const Bytes content = Text("remembered");
  setup.Add({"file.txt", content});
  const Bytes file = setup.Finish();

  fs::create_directories(Host("C:\\Elsewhere\\Chosen"));
  fs::create_directories(Host("C:\\Elsewhere\\From Ini"));
  const struct {
    const char* name;
    std::optional<std::string> registry, iniFolder;
    std::string expected;
  } cases[] = {
      {"nothing remembered: the default folder", std::nullopt, std::nullopt, defaultFolder},
      {"registry value names an existing folder", "C:\\Elsewhere\\Chosen", std::nullopt, "C:\\Elsewhere\\Chosen"},
      {"INI entry names an existing folder", std::nullopt, "C:\\Elsewhere\\From Ini", "C:\\Elsewhere\\From Ini"},
      {"registry value names a missing folder", "C:\\Gone\\Folder", std::nullopt, defaultFolder},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    session_->Run("reg", {"delete", key, "/f"}, kRunTimeout);  // absent the first time
    fs::remove(Host(ini));
    fs::remove_all(Host(defaultFolder));
    fs::remove(Host(c.expected + "\\file.txt"));
    if (c.registry) Tool("reg", {"add", key, "/v", "InstallDir", "/d", *c.registry, "/f"});
    if (c.iniFolder) session_->Write(ini, Text("[Install]\r\nFolder=" + *c.iniFolder + "\r\n"));

    wine::RunResult r = RunSetup(kSetup, file);
    EXPECT_EQ(r.exitCode, 0) << r.output;
    EXPECT_EQ(Read(c.expected + "\\file.txt"), content) << "not installed into " << c.expected;
    std::optional<RegValue> saved = Query(key, "InstallDir");
    ASSERT_TRUE(saved.has_value()) << "no remembered folder in the registry";
    EXPECT_EQ(saved->type, "REG_SZ");
    EXPECT_EQ(saved->data, c.expected);
    Bytes iniText = Read(ini);
    EXPECT_NE(std::string(iniText.begin(), iniText.end()).find("Folder=" + c.expected + "\r\n"), std::string::npos)
        << "INI file:\n"
        << std::string(iniText.begin(), iniText.end());
  }
}

TEST_F(InstallUnderWine, AddRemoveEntryNamesTheUninstaller) {
  ASSERT_NO_FATAL_FAILURE(StartSession());
  const Bytes image = Content(3000, 41), itemPayload = Content(500, 42);
  const struct {
    const char* name;
    const char* displayName;
    bool uninstaller;
  } cases[] = {{"with an uninstaller item", "Kestrin Test App", true},
               {"without an uninstaller item", "Kestrin Test Plain", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string folder = std::string("C:\\Program Files\\") + c.displayName;
    SetupFile setup(stub_, folder, c.displayName);
    setup.part().partFlags = part::kAddRemoveEntry;
    setup.Add({"app.txt", Text("the product")});
    if (c.uninstaller) {
      // The uninstaller program does not exist yet: any image shows how the file is put together.
      setup.SetUninstallerImage(image);
      setup.Add({"uninst.exe", itemPayload}).inputStatus = item::kUninstallerItem;
    }
    wine::RunResult r = RunSetup(kSetup, setup.Finish());
    EXPECT_EQ(r.exitCode, 0) << r.output;
    const std::string entry = kUninstallKey + std::string(c.displayName);
    std::optional<RegValue> name = Query(entry, "DisplayName"), command = Query(entry, "UninstallString");
    if (!c.uninstaller) {
      EXPECT_FALSE(name.has_value()) << "an entry without an uninstaller";
      EXPECT_FALSE(command.has_value());
      continue;
    }
    // The carried image, the item's payload behind it, and later the uninstall log.
    Bytes expected = image;
    expected.insert(expected.end(), itemPayload.begin(), itemPayload.end());
    Bytes uninstaller = Read(folder + "\\uninst.exe");
    ASSERT_GE(uninstaller.size(), expected.size()) << "uninst.exe is too short";
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), uninstaller.begin()))
        << "uninst.exe does not start with the image and the item's payload";
    ASSERT_TRUE(name.has_value()) << "no Add/Remove Programs entry " << entry;
    EXPECT_EQ(name->type, "REG_SZ");
    EXPECT_EQ(name->data, c.displayName);
    ASSERT_TRUE(command.has_value());
    EXPECT_EQ(command->type, "REG_SZ");
    // Quoted, so a path with spaces cannot start a planted C:\Program.exe.
    EXPECT_EQ(command->data, "\"" + folder + "\\uninst.exe\"");
  }
}

// ---- Files in use --------------------------------------------------------------------------------

// A file of the install folder held open by another program cannot be replaced now: the new file
// waits beside it, the run asks for a restart (-2), and the restart puts it in place. The program
// started with /DEL is deleted at the same restart.
class FileInUseUnderWine : public InstallUnderWine {
 protected:
  const std::string folder_ = "C:\\Program Files\\Kestrin Test\\Busy";
  const std::string target_ = folder_ + "\\busy.dll", temp_ = folder_ + "\\busy.$$A";
  const std::string ready_ = "C:\\kestrin\\held", release_ = "C:\\kestrin\\release";
  const Bytes old_ = Text("old library"), new_ = Content(30000, 51), free_ = Text("not in use");
  pid_t holder_ = -1;

  // Installs while the target is held; returns with the holder still running.
  void InstallWhileHeld() {
    ASSERT_NO_FATAL_FAILURE(InstallProbe());
    session_->Write(target_, old_);
    holder_ = session_->Start(kProbe, {"hold", target_, ready_, release_});
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!Exists(ready_) && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_TRUE(Exists(ready_)) << "the holder did not open " << target_;

    SetupFile setup(stub_, folder_);
    setup.Add({"busy.dll", new_});
    setup.Add({"free.txt", free_});
    wine::RunResult r = RunSetup(kSetup, setup.Finish(), {"/DEL"});
    EXPECT_EQ(r.exitCode, kExitRestartNeeded) << r.output;
    EXPECT_EQ(Read(target_), old_);
    EXPECT_EQ(Read(temp_), new_) << "the new file does not wait beside the busy one";
    EXPECT_EQ(Read(folder_ + "\\free.txt"), free_);
  }

  // Lets the holder go, restarts Wine's session services and checks that everything took place.
  void RestartAndCheck() {
    session_->Write(release_, Text("go"));
    wine::RunResult held = session_->Finish(holder_, kRunTimeout);
    EXPECT_TRUE(held.finished && held.exitCode == 0) << "holder: " << held.output;
    Tool("wineboot", {"-r"});
    EXPECT_EQ(Read(target_), new_) << "the restart did not replace the busy file";
    EXPECT_FALSE(Exists(temp_));
    EXPECT_FALSE(Exists(kSetup)) << "the program started with /DEL is still there";
  }

  // The short (8.3) form of a path as the running system gives it.
  std::string ShortPath(const std::string& windowsPath) {
    std::string s = Probe("short", windowsPath);
    EXPECT_NE(s, "") << "no short name for " << windowsPath;
    return s;
  }
};

// Splits the data of a REG_MULTI_SZ value as `reg query` writes it ("a\0b\0").
std::vector<std::string> MultiStrings(const std::string& data) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    size_t at = data.find("\\0", start);
    parts.push_back(data.substr(start, at == std::string::npos ? std::string::npos : at - start));
    if (at == std::string::npos) break;
    start = at + 2;
  }
  while (!parts.empty() && parts.back().empty()) parts.pop_back();
  return parts;
}

TEST_F(FileInUseUnderWine, NtRecordsDelayedMovesThatTheRestartCarriesOut) {
  ASSERT_NO_FATAL_FAILURE(StartSession());
  ASSERT_NO_FATAL_FAILURE(InstallWhileHeld());
  std::optional<RegValue> pending = Query(kSessionManager, "PendingFileRenameOperations");
  ASSERT_TRUE(pending.has_value()) << "no delayed move was recorded";
  EXPECT_EQ(pending->type, "REG_MULTI_SZ");
  // Pairs of source and destination; "!" asks to replace an existing destination, none to delete.
  std::vector<std::string> moves = MultiStrings(pending->data);
  std::vector<std::string> expected = {"\\??\\" + std::string(kSetup), "", "\\??\\" + temp_, "!\\??\\" + target_};
  EXPECT_EQ(moves.size(), expected.size()) << pending->data;
  for (size_t i = 0; i < std::min(moves.size(), expected.size()); ++i)
    EXPECT_TRUE(EqualsIgnoringCase(moves[i], expected[i])) << moves[i] << " instead of " << expected[i];
  ASSERT_NO_FATAL_FAILURE(RestartAndCheck());
  EXPECT_FALSE(Query(kSessionManager, "PendingFileRenameOperations").has_value());
}

TEST_F(FileInUseUnderWine, Win9xWritesTheRenameSectionThatTheRestartCarriesOut) {
  ASSERT_NO_FATAL_FAILURE(StartSession());
  Tool("reg", {"add", "HKCU\\Software\\Wine\\AppDefaults\\setup.exe", "/v", "Version", "/d", "win98", "/f"});
  ASSERT_NO_FATAL_FAILURE(InstallWhileHeld());
  // Wine would also take a delayed move under a 9x setting; the program must not have used it.
  EXPECT_FALSE(Query(kSessionManager, "PendingFileRenameOperations").has_value());

  const std::string wininit = "C:\\windows\\WININIT.INI";
  Bytes text = Read(wininit);
  ASSERT_FALSE(text.empty()) << wininit << " was not written";
  std::vector<std::pair<std::string, std::string>> lines;
  bool inRename = false;
  std::string all(text.begin(), text.end()), line;
  for (size_t start = 0; start < all.size();) {
    size_t end = all.find('\n', start);
    line = all.substr(start, end == std::string::npos ? std::string::npos : end - start);
    start = end == std::string::npos ? all.size() : end + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty() && line[0] == '[') {
      inRename = EqualsIgnoringCase(line, "[Rename]");
      continue;
    }
    size_t eq = line.find('=');
    if (inRename && eq != std::string::npos) lines.emplace_back(line.substr(0, eq), line.substr(eq + 1));
  }
  // The deletion of the program itself, then the replacement; short paths on both sides.
  const std::vector<std::pair<std::string, std::string>> expected = {{"NUL", ShortPath(kSetup)},
                                                                     {ShortPath(target_), ShortPath(temp_)}};
  ASSERT_EQ(lines.size(), expected.size()) << "[Rename] of WININIT.INI:\n" << all;
  for (size_t i = 0; i < lines.size(); ++i) {
    EXPECT_TRUE(EqualsIgnoringCase(lines[i].first, expected[i].first)) << lines[i].first;
    EXPECT_TRUE(EqualsIgnoringCase(lines[i].second, expected[i].second)) << lines[i].second;
  }
  ASSERT_NO_FATAL_FAILURE(RestartAndCheck());
  EXPECT_FALSE(Exists(wininit)) << "WININIT.INI was not carried out";
}

}  // namespace
}  // namespace kestrin
