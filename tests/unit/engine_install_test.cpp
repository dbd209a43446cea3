// The install run end to end on the host machine: archives made by the writer on drive C:, run item
// by item or through RunInstall, with faults injected through the host model.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cctype>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "archive/archive.h"
#include "archive/items.h"
#include "archive/records.h"
#include "engine/engine.h"
#include "engine/finish.h"
#include "engine/messages.h"
#include "integration/rollback.h"
#include "integration/run_log.h"
#include "platform/host/host.h"
#include "platform/host/uninstall.h"
#include "tests/unit/fixtures.h"
#include "tests/unit/hostile_fixtures.h"

namespace kestrin {
namespace {

namespace fs = std::filesystem;
using test::Bytes;
using test::TempDir;
using writer::Method;

// The key that holds the use counts of shared files. Each value is named after a file's full path,
// so the tests search the registry dump for this text plus the path.
const char kSharedDlls[] = "HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\SharedDLLs";

Bytes B(const std::string& s) { return Bytes(s.begin(), s.end()); }

// In every 50 bytes, 30 are letters that do not depend on the seed and 20 come from it. Contents
// of equal size with different seeds therefore differ only from byte 30 on, which all sizes used
// here exceed.
Bytes Content(size_t size, uint32_t seed) {
  Bytes b(size);
  for (size_t i = 0; i < size; ++i) {
    seed = seed * 1103515245u + 12345u;
    b[i] = (i % 50 < 30) ? static_cast<uint8_t>('a' + i % 7) : static_cast<uint8_t>(seed >> 24);
  }
  return b;
}

// Takes a host path, so callers pass Windows paths through H first. A file that cannot be opened
// gives empty bytes, which fails any comparison with real content.
Bytes ReadAll(const std::string& hostPath) {
  std::ifstream f(hostPath, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(f), {});
}

std::string H(const std::string& windowsPath) { return host::HostPath(windowsPath.c_str()); }
bool Exists(const std::string& windowsPath) { return fs::exists(H(windowsPath)); }

// These two are globals because the progress hooks are set to lambdas without captures, which
// cannot reach the fixture's members. SetUp clears them, so a test sees the calls of its own run.
std::vector<int> progressSeen;
std::vector<std::string> filesShown;

// Fixture for whole install runs. A test adds items with AddFile, changes part or item fields,
// calls Load to write and load the archive, prepares files and faults on the host machine, and
// then runs RunInstall or the single steps StartInstallRun, InstallNextItem and FinishPart.
// Results are read from the state, the item records, the files on drive C: and the host's logs.
class InstallTest : public ::testing::Test {
 protected:
  void SetUp() override {
    writer::Settings s;
    archive.SetStub(test::FakeStub());
    archive.AddRecord(kTagSetupSettings, writer::BuildSetupSettings(s));
    part = test::SamplePart();
    // A reference into the sample part, so the texts end up in the record that Load builds later.
    // The indexes are the ones the engine asks for: 28 for the disk prompt, 29 and 30 for the
    // version and language questions, 32 for a data error.
    std::vector<std::string>& g7 = *part.stringGroups[7];
    g7[5] = "Invalid directory.";
    g7[16] = "Cannot open the following file:\n%s";
    g7[17] = "Cannot create the following file:\n%s";
    g7[28] = "Please insert disk number %d.";
    g7[29] = "A newer %s exists. Overwrite?";
    g7[30] = "%s has another language. Overwrite?";
    g7[32] = "Data error in the following file:\n%s\n\nDo you want to continue anyway?";
    // The third text is the label shown beside the current file. Without it the engine does not
    // call showCurrentFile, as the second part of the shared-file test relies on.
    part.stringGroups[5] = std::vector<std::string>{"", "", "Installing:"};
    progressSeen.clear();
    filesShown.clear();
  }
  void TearDown() override {
    // The names of deferred temporary files hang on the item records, so they have to be removed
    // before FreeArchive releases those records.
    RemoveDeferredTemps();  // names a failed assertion may have left
    if (IsValidFile(state.payloadSource)) CloseFile(state.payloadSource);
    state.payloadSource = KESTRIN_INVALID_FILE;
    FreeArchive();
    // The hooks outlive the fixture, so they are cleared here; a hook left in place, such as one
    // that cancels the run, would act in the next test.
    progressHooks = {};
    readerHooks.pumpMessages = nullptr;
  }

  // A file item in the install folder (or where folder says), its payload stored with method.
  writer::Item& AddFile(const std::string& name, const Bytes& content, Method method = Method::Zlib,
                        std::vector<writer::Item>* list = nullptr) {
    // The payload goes into the archive at once, but the item is only collected and written by
    // Load, so the caller can still change its fields through the returned reference. That
    // reference points into a vector and must not be used after the next AddFile on the same list.
    writer::PayloadRef ref = archive.AddPayload(content, method);
    writer::Item it;
    it.payloadOffset = ref.offset;
    it.payloadLength = ref.length;
    it.fileSize = ref.size;
    it.fileChecksum = ref.checksum;
    // All system bits are set, so the item suits whatever system Load puts into the state. A test
    // that wants it skipped sets a single system instead.
    it.itemFlags = item::kOsMask;
    it.strings[0] = name;
    (list ? *list : items).push_back(it);
    return (list ? *list : items).back();
  }

  // Builds the archive and loads it; the payload area split over volume files when sizes are given.
  // setupName: the setup file's path below drive C:, '/' between folders.
  void Load(std::vector<uint32_t> volumeSizes = {}, const std::string& setupName = "setup.exe") {
    // Every item list must directly follow the record of its part. The records are added here and
    // not earlier, so changes a test makes to part and items before Load still reach the archive.
    if (!uninstallerImage.empty()) archive.AddRecord(kTagUninstallerImage, uninstallerImage);
    archive.AddRecord(kTagPartRecord, writer::BuildPartRecord(part));
    archive.AddRecord(kTagItemList, writer::BuildItemList(items));
    if (!secondPart.empty()) {
      archive.AddRecord(kTagPartRecord, writer::BuildPartRecord(test::SamplePart("Second")));
      archive.AddRecord(kTagItemList, writer::BuildItemList(secondPart));
    }
    if (volumeSizes.empty()) {
      dir.Write(setupName, archive.Finish());
    } else {
      // The caller gives the size of every volume, the last included, and their sum must match the
      // payload area. The writer needs the sizes without the last one: {100, rest} is passed on as
      // {100}, and what is left over forms setup.D01.
      uint64_t sum = 0;
      for (uint32_t n : volumeSizes) sum += n;
      ASSERT_EQ(sum, archive.payloadSize()) << "volume sizes must cover the payload area";
      volumeSizes.pop_back();  // the bytes left form the last volume
      writer::SetupFiles files = archive.Finish(writer::VolumeSplit{volumeSizes, 0});
      const std::string setup = dir.Write(setupName, files.setup);
      for (size_t v = 0; v < files.volumes.size(); ++v)
        dir.Write(fs::relative(writer::VolumeFileName(setup, static_cast<int>(v + 1)), dir.path).string(),
                  files.volumes[v]);
    }
    // One name serves both sides: dir.Write takes it with '/' as a path on the host, and the
    // loader gets the same file as a Windows path on drive C:.
    std::string windowsName = "C:\\" + setupName;
    std::replace(windowsName.begin(), windowsName.end(), '/', '\\');
    ASSERT_TRUE(test::LoadFrom(windowsName, dir.path));
    CopyText(state.currentFolder, "C:\\App\\", kPathCapacity);
    state.folderChecked = true;
    state.isNT = true;
    state.osClass = kOsVista;
    progressHooks.reportProgress = [](int p) { progressSeen.push_back(p); };
    progressHooks.showCurrentFile = [](const char* p) { filesShown.push_back(p); };
  }

  // Records follow each other in memory, so an item is reached by stepping from the first one. The
  // index must name an existing item of the selected part; after SelectPart the same index means
  // an item of the other part.
  uint8_t* Item(uint32_t index) {
    uint8_t* r = state.currentItems;
    for (uint32_t i = 0; i < index; ++i) r = NextItem(r);
    return r;
  }
  uint16_t Status(uint32_t index) { return item::itemStatus(Item(index)); }

  // Every temporary file under drive C:.
  std::vector<std::string> TempFiles() const {
    // The mark ".$$" is part of the temporary names next to a target as well as of the writers'
    // own "~queue.$$A" folder, so an empty list means that both are gone.
    std::vector<std::string> found;
    for (const auto& e : fs::recursive_directory_iterator(dir.path))
      if (e.path().filename().string().find(".$$") != std::string::npos) found.push_back(e.path().string());
    return found;
  }
  std::string FailedPath() const { return state.failedPath; }

  TempDir dir;
  writer::ArchiveWriter archive;
  writer::Part part;
  std::vector<writer::Item> items, secondPart;
  Bytes uninstallerImage;
};

// ---- Ordinary run --------------------------------------------------------------------------------

TEST_F(InstallTest, InstallsEveryFileAndReportsProgressPerItem) {
  // Covers both methods, a target in a sub-folder that has to be created, and the percentages:
  // with three items, 1*100/3, 2*100/3 and 3*100/3 give 33, 66 and 100. After the run the payload
  // source must be closed and the run marked as ended.
  Bytes a = Content(70000, 1), b = Content(100, 2), c = Content(40000, 3);
  AddFile("a.txt", a);
  AddFile("b.bin", b, Method::Bzip2);
  AddFile("data\\c.dat", c);
  Load();
  RunInstall();
  EXPECT_EQ(state.installResult, 0);
  EXPECT_EQ(ReadAll(H("C:\\App\\a.txt")), a);
  EXPECT_EQ(ReadAll(H("C:\\App\\b.bin")), b);
  EXPECT_EQ(ReadAll(H("C:\\App\\data\\c.dat")), c);
  for (uint32_t i = 0; i < 3; ++i) EXPECT_EQ(Status(i), item::kStatusInstalled);
  EXPECT_EQ(progressSeen, (std::vector<int>{33, 66, 100}));
  EXPECT_EQ(filesShown, (std::vector<std::string>{"C:\\App\\a.txt", "C:\\App\\b.bin", "C:\\App\\data\\c.dat"}));
  EXPECT_TRUE(TempFiles().empty());
  EXPECT_FALSE(state.runActive);
  EXPECT_FALSE(IsValidFile(state.payloadSource));
  EXPECT_GT(host::machine().pumps, 0);
}

// More small new files than the writers take at once, in two folders, finished out of order (the host
// model writes the waiting files newest first): everything a run shows still comes in item order.
TEST_F(InstallTest, ManySmallNewFilesComeOutInItemOrder) {
  // The sizes grow from 50 to 2,603 bytes, so the files stay small enough for the queue, and the
  // two methods and two folders are mixed to disturb the order of completion.
  const uint32_t count = 70;
  std::vector<Bytes> contents;
  for (uint32_t i = 0; i < count; ++i) {
    contents.push_back(Content(50 + 37 * i, static_cast<int>(i)));
    writer::Item& it = AddFile((i < 40 ? "one\\f" : "two\\f") + std::to_string(i) + ".txt", contents.back(),
                               i % 3 ? Method::Zlib : Method::Bzip2);
    it.itemFlags |= item::kHasFileTimes;
    // File times count in steps of 100 nanoseconds, so 10,000,000 is one second. Every file gets a
    // time of its own, which would expose a time set on the wrong file.
    it.writeTime = 0x01C78970CEAAF000ull + i * 10000000ull;  // 28 April 2007, 08:40:00 UTC + i s
    it.accessTime = it.writeTime;
  }
  Load();
  ASSERT_TRUE(OpenRunLog("C:\\run.log"));
  RunInstall();
  CloseRunLog();
  ASSERT_EQ(state.installResult, 0);
  std::vector<int> percents;
  std::string lines;
  for (uint32_t i = 0; i < count; ++i) {
    const std::string target = std::string("C:\\App\\") + (i < 40 ? "one\\f" : "two\\f") + std::to_string(i) + ".txt";
    EXPECT_EQ(ReadAll(H(target)), contents[i]) << target;
    EXPECT_EQ(Status(i), item::kStatusInstalled);
    struct stat st {};
    ASSERT_EQ(stat(H(target).c_str(), &st), 0);
    EXPECT_EQ(st.st_mtime, 1177749600 + static_cast<time_t>(i));
    // Integer division as the engine rounds it: with 70 items the first two steps give 100/70 = 1
    // and 200/70 = 2.
    percents.push_back(static_cast<int>((i + 1) * 100 / count));
    lines += "item " + std::to_string(i) + ": " + target + ": installed\r\n";
  }
  EXPECT_EQ(progressSeen, percents);
  const Bytes logBytes = ReadAll(H("C:\\run.log"));
  const std::string log(logBytes.begin(), logBytes.end());
  // The whole block of lines is compared from "item 0:" on, so a missing line, a wrong order or
  // another line in between fails the test.
  const size_t first = log.find("item 0:");
  ASSERT_NE(first, std::string::npos);
  EXPECT_EQ(log.substr(first, lines.size()), lines);
  EXPECT_TRUE(TempFiles().empty());  // the writers' own folder is gone too
}

// A queued file whose name turns out to be taken is replaced on the run's thread, in its turn; the files
// after it still come in order.
TEST_F(InstallTest, AQueuedFileWhoseNameIsTakenIsReplacedInItsTurn) {
  // Only f2.txt exists beforehand, so it alone must end as updated while its neighbours end as
  // installed. The progress list shows that its different treatment does not move it out of its
  // turn.
  for (int i = 0; i < 6; ++i) AddFile("f" + std::to_string(i) + ".txt", B("new " + std::to_string(i)));
  Load();
  fs::create_directories(H("C:\\App"));
  dir.Write("App/f2.txt", B("old"));
  RunInstall();
  ASSERT_EQ(state.installResult, 0);
  for (uint32_t i = 0; i < 6; ++i) {
    EXPECT_EQ(ReadAll(H("C:\\App\\f" + std::to_string(i) + ".txt")), B("new " + std::to_string(i)));
    EXPECT_EQ(Status(i), i == 2 ? item::kStatusUpdated : item::kStatusInstalled) << i;
  }
  EXPECT_EQ(progressSeen, (std::vector<int>{16, 33, 50, 66, 83, 100}));
  EXPECT_TRUE(TempFiles().empty());
}

// The disk fills up while queued files, each in a folder of its own, are written out of order: the run
// fails at the same file as a one-file-after-the-other run would, with the files and folders before it
// in place and none after it.
TEST_F(InstallTest, ADiskFullAmongQueuedFilesFailsWhereItWouldInItemOrder) {
  // Twenty files of 1,000 bytes against a budget of 15,500: files 0 to 14 use 15,000, and number
  // 15 needs 1,000 where 500 are left. Its folder d15 is made before the write fails and stays,
  // while d16 and later must not appear.
  auto name = [](uint32_t i) { return "d" + std::to_string(i) + "\\f" + std::to_string(i) + ".txt"; };
  for (uint32_t i = 0; i < 20; ++i) AddFile(name(i), Content(1000, static_cast<int>(i)));
  Load();
  host::machine().writeBudget = 15500;
  RunInstall();
  EXPECT_EQ(state.installResult, kResultCannotWrite);
  EXPECT_EQ(FailedPath(), name(15));
  for (uint32_t i = 0; i < 20; ++i) {
    EXPECT_EQ(Exists("C:\\App\\" + name(i)), i < 15) << i;
    EXPECT_EQ(FolderExists(("C:\\App\\d" + std::to_string(i)).c_str()), i <= 15) << i;
    if (i > 15) {
      EXPECT_EQ(Status(i), 0) << i;  // never reached
    }
  }
  EXPECT_TRUE(TempFiles().empty());
}

// With rollback the same failure takes back every file placed: the journal heard of each in its turn.
TEST_F(InstallTest, RollbackTakesBackEveryQueuedFile) {
  // These run options turn rollback on; the tests without this record keep what a failed run has
  // done. C:\App was created by the run itself, so after the rollback the folder must be gone as
  // well.
  archive.AddRecord(kTagRunOptions, Bytes{1, 0, 0, 0}, Method::Stored);
  for (int i = 0; i < 20; ++i) AddFile("f" + std::to_string(i) + ".txt", Content(1000, i));
  Load();
  host::machine().writeBudget = 15500;
  RunInstall();
  EXPECT_EQ(state.installResult, kResultCannotWrite);
  EXPECT_FALSE(fs::exists(H("C:\\App")));
}

// Shows the order of the single steps: StartInstallRun returns 1 when the run may go on,
// InstallNextItem returns 1 while there is more to do and 0 at the end, and FinishPart closes the
// run. With no items the first step already returns 0.
TEST_F(InstallTest, PartWithoutItemsEndsAtOnceWithSuccess) {
  Load();
  ASSERT_EQ(StartInstallRun(), 1);
  EXPECT_EQ(InstallNextItem(), 0);
  FinishPart();
  EXPECT_EQ(state.installResult, 0);
  EXPECT_FALSE(state.runActive);
}

// A read-only target must not stop the replacement, and the attribute has to be put back on the
// new file. The plain file beside it checks that the attribute is not given to files that did not
// have it.
TEST_F(InstallTest, ExistingFileIsReplacedAndReadOnlyStaysReadOnly) {
  AddFile("plain.txt", B("new plain"));
  AddFile("locked.txt", B("new locked"));
  Load();
  fs::create_directories(H("C:\\App"));
  dir.Write("App/plain.txt", B("old"));
  dir.Write("App/locked.txt", B("old"));
  SetAttributes("C:\\App\\locked.txt", kAttrReadOnly);
  RunInstall();
  EXPECT_EQ(state.installResult, 0);
  EXPECT_EQ(Status(0), item::kStatusUpdated);
  EXPECT_EQ(Status(1), item::kStatusUpdated);
  EXPECT_EQ(ReadAll(H("C:\\App\\plain.txt")), B("new plain"));
  EXPECT_EQ(ReadAll(H("C:\\App\\locked.txt")), B("new locked"));
  EXPECT_FALSE(FileAttributes("C:\\App\\plain.txt") & kAttrReadOnly);
  EXPECT_TRUE(FileAttributes("C:\\App\\locked.txt") & kAttrReadOnly);
}

// One item per option: file times, the read-only mark and the screen saver flag. The screen saver
// is remembered as a pointer to its item record, so it is compared with the address of item 2.
TEST_F(InstallTest, ItemOptionsTakeEffect) {
  writer::Item& timed = AddFile("timed.txt", B("times"));
  timed.itemFlags |= item::kHasFileTimes;
  timed.writeTime = 0x01C78970CEAAF000ull;  // 28 April 2007, 08:40:00 UTC
  timed.accessTime = timed.writeTime;
  AddFile("ro.txt", B("read-only")).itemFlags2 = item::kMakeReadOnly;
  AddFile("saver.scr", B("saver")).itemFlags |= item::kScreenSaver;
  Load();
  RunInstall();
  ASSERT_EQ(state.installResult, 0);
  struct stat st {};
  ASSERT_EQ(stat(H("C:\\App\\timed.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mtime, 1177749600);
  EXPECT_TRUE(FileAttributes("C:\\App\\ro.txt") & kAttrReadOnly);
  EXPECT_EQ(state.screenSaverItem, Item(2));
}

// The item is meant for Windows 2000 alone while the state says Vista. Skipping it must not create
// the install folder, but it still counts as a finished item, so the progress reaches 100.
TEST_F(InstallTest, ItemsForAnotherSystemAreSkippedWithProgress) {
  AddFile("nt-only.dll", B("x")).itemFlags = kOsWin2000;
  Load();
  RunInstall();
  EXPECT_EQ(state.installResult, 0);
  EXPECT_EQ(Status(0), 0);
  EXPECT_FALSE(Exists("C:\\App\\nt-only.dll"));
  EXPECT_FALSE(Exists("C:\\App"));
  EXPECT_EQ(progressSeen, std::vector<int>{100});
}

// For a folder item the trailing backslash decides: "logs\" is created, while "cache" ends in a
// name without one and creates nothing. None of the three gets a status, since no file was placed.
TEST_F(InstallTest, SourceAndFolderItemsWriteNoFile) {
  AddFile("readme.txt", B("beside setup")).itemFlags |= item::kSourceItem;
  AddFile("logs\\", Bytes{}).itemFlags |= item::kFolderItem;
  AddFile("cache", Bytes{}).itemFlags |= item::kFolderItem;
  Load();
  RunInstall();
  EXPECT_EQ(state.installResult, 0);
  for (uint32_t i = 0; i < 3; ++i) EXPECT_EQ(Status(i), 0);
  EXPECT_TRUE(fs::is_directory(H("C:\\App\\logs")));
  EXPECT_FALSE(Exists("C:\\App\\cache"));
  EXPECT_FALSE(Exists("C:\\App\\readme.txt"));
  EXPECT_EQ(progressSeen, (std::vector<int>{33, 66, 100}));
}

// Keeping an existing file does not skip the shared count: the part uses shared.dll although it
// did not write it, so the count starts at 1. Where the target is absent, the same flag installs
// normally.
TEST_F(InstallTest, KeepExistingLeavesAPresentFileAndStillCountsASharedOne) {
  AddFile("keep.txt", B("new")).itemFlags |= item::kKeepExisting;
  AddFile("absent.txt", B("new")).itemFlags |= item::kKeepExisting;
  writer::Item& shared = AddFile("shared.dll", B("new dll"));
  shared.itemFlags |= item::kKeepExisting | item::kSharedFile;
  shared.targetFolder = item::kFolderSharedSystem;
  Load();
  dir.Write("App/keep.txt", B("old"));
  dir.Write("Windows/System32/shared.dll", B("old dll"));
  RunInstall();
  EXPECT_EQ(state.installResult, 0);
  EXPECT_EQ(Status(0), item::kStatusUnchanged);
  EXPECT_EQ(ReadAll(H("C:\\App\\keep.txt")), B("old"));
  EXPECT_EQ(Status(1), item::kStatusInstalled);
  EXPECT_EQ(Status(2), item::kStatusUnchanged);
  EXPECT_EQ(ReadAll(H("C:\\Windows\\System32\\shared.dll")), B("old dll"));
  EXPECT_NE(
      host::machine().DumpRegistry().find(std::string(kSharedDlls) + "\\C:\\Windows\\System32\\shared.dll = dword:1"),
      std::string::npos);
}

// The shared flag alone is not enough for a count; a file in the install folder belongs to the
// program and is left out of SharedDLLs.
TEST_F(InstallTest, SharedFileInTheInstallFolderGetsNoCount) {
  AddFile("local.dll", B("dll")).itemFlags |= item::kSharedFile;
  Load();
  RunInstall();
  EXPECT_EQ(Status(0), item::kStatusInstalled);
  EXPECT_EQ(host::machine().DumpRegistry().find("SharedDLLs\\"), std::string::npos);
}

// ---- The uninstaller item ------------------------------------------------------------------------

TEST_F(InstallTest, UninstallerIsTheImageFollowedByItsPayloadAndEndsWithStatusZero) {
  // The written file is the image record directly followed by the decompressed payload of the
  // item. Its checksum is set to 0 in the item, and the status stays 0 although the file was
  // written, so status alone does not tell that the uninstaller exists.
  uninstallerImage = B("MZ uninstaller image");
  writer::Item& u = AddFile("Uninstall\\uninst.exe", B("payload behind the image"));
  u.inputStatus = item::kUninstallerItem;
  u.fileChecksum = 0;
  part.partFlags |= part::kReuseUninstaller;  // no completed log yet: written anew
  Load();
  // An old uninstaller stands at the target, so the test also shows that it is replaced and not
  // kept or added to.
  dir.Write("App/Uninstall/uninst.exe", B("an old uninstaller"));
  RunInstall();
  EXPECT_EQ(state.installResult, 0);
  EXPECT_EQ(Status(0), 0);
  EXPECT_EQ(ReadAll(H("C:\\App\\Uninstall\\uninst.exe")), B("MZ uninstaller imagepayload behind the image"));
  EXPECT_STREQ(state.uninstallerPath, "C:\\App\\Uninstall\\uninst.exe");
  EXPECT_STREQ(state.uninstallerFolder, "C:\\App\\Uninstall\\");
}

// ---- Failures --------------------------------------------------------------------------------------

// Each failure names its file, leaves no temporary file, and stops the run before the next item.
struct FailureCase {
  // The name does more than label the case: Prepare and the test body compare it to choose the
  // fault, so a changed name in the table needs the same change there. With the default mask 0 the
  // detail check compares 0 with 0 and always passes.
  const char* name;
  int32_t result;
  const char* failedPath;
  uint32_t detailMask = 0, detail = 0;  // decompressDetail, where it matters
};

class InstallFailure : public InstallTest, public ::testing::WithParamInterface<FailureCase> {
 protected:
  // Item 0 installs, item 1 is the one that fails, item 2 must never be reached.
  void Prepare() {
    const std::string n = GetParam().name;
    // Where memory runs out after the first step, that step must be done with it: a bzip2 payload is
    // decoded on the run's thread at once, where a queued zlib one would be decoded by its writer later.
    AddFile("first.txt", B("first"), n == "out of memory" ? Method::Bzip2 : Method::Zlib);
    Method method = n == "corrupt bzip2" ? Method::Bzip2 : Method::Zlib;
    if (n == "truncated zlib") {
      Bytes whole = Content(100000, 9);
      // This payload is put together by hand because AddFile cannot store a broken stream: the
      // method byte 1, then the first half of the zlib data. The item keeps the size and checksum
      // of the whole content, so the stream's early end is the error that shows.
      Bytes stored{1};
      Bytes z = writer::Compress(Method::Zlib, whole.data(), whole.size());
      stored.insert(stored.end(), z.begin(), z.begin() + static_cast<std::ptrdiff_t>(z.size() / 2));
      writer::PayloadRef ref = archive.AddStoredPayload(stored, 100000, writer::Checksum(whole.data(), whole.size()));
      writer::Item it;
      it.payloadOffset = ref.offset;
      it.payloadLength = ref.length;
      it.fileSize = ref.size;
      it.fileChecksum = ref.checksum;
      it.itemFlags = item::kOsMask;
      it.strings[0] = "second.txt";
      items.push_back(it);
    } else {
      writer::Item& it =
          AddFile(n == "folder is a file" ? "sub\\second.txt" : "second.txt", Content(100000, 7), method);
      if (n == "checksum declined") it.fileChecksum ^= 1;
      if (n == "uninstaller without image") it.inputStatus = item::kUninstallerItem;
    }
    AddFile("third.txt", B("third"));
    // The second payload starts in the first volume file, or crosses into it.
    const uint32_t split = items[1].payloadOffset + (n == "volume missing mid payload" ? 20 : 0);
    if (n == "missing volume" || n == "volume missing mid payload")
      Load({split, static_cast<uint32_t>(archive.payloadSize() - split)});
    else
      Load();
    host::Machine& m = host::machine();
    if (n == "corrupt bzip2") {
      // The second payload's bzip2 stream, damaged inside its first block.
      std::string setup = H("C:\\setup.exe");
      Bytes file = ReadAll(setup);
      // Offsets in an item count from the start of the payload area, so payloadDataStart turns
      // them into a position in the setup file. This and the faults below are made after Load, so
      // loading itself still succeeds.
      file[state.payloadDataStart + item::payloadOffset(Item(1)) + 60] ^= 0x55;
      dir.Write("setup.exe", file);
    }
    if (n == "missing volume" || n == "volume missing mid payload") fs::remove(H("C:\\setup.D01"));
    if (n == "setup file vanished") fs::remove(H("C:\\setup.exe"));
    // The file ends 50 bytes into the second payload: the first item can still be read completely,
    // the second cannot.
    if (n == "truncated source")
      fs::resize_file(H("C:\\setup.exe"), state.payloadDataStart + item::payloadOffset(Item(1)) + 50);
    if (n == "folder is a file") dir.Write("App/sub", B("a file where a folder should be"));
    if (n == "temp name busy") {
      // No temporary name at all: neither beside the target nor among the helper writers' own.
      m.filesInUse[H("C:\\App\\second.$$A")] = kErrorSharingViolation;
      // The writers' slots are named with two digits, so slot 7 gives "~queue.$$A\07.$$A". All 32
      // are blocked, since one free name would let the file be written.
      for (int slot = 0; slot < 32; ++slot)
        m.filesInUse[H("C:\\App\\~queue.$$A\\" + std::string{char('0' + slot / 10), char('0' + slot % 10)} + ".$$A")] =
            kErrorSharingViolation;
    }
    // The first file takes 5 bytes ("first"), which leaves 50,000 for the 100,000 bytes of the
    // second, so the disk fills up halfway through it.
    if (n == "disk full") m.writeBudget = 5 + 50000;
    if (n == "checksum declined") m.answers = {kAnswerNo};
    if (n == "busy and not schedulable") {
      dir.Write("App/second.txt", B("old and busy"));
      // The target cannot be opened and a move at the next start is refused too, so no way is left
      // to replace the file.
      m.filesInUse[H("C:\\App\\second.txt")] = kErrorSharingViolation;
      m.refuseDelayedMoves = true;
    }
  }
};

// What holds for every fault: the expected result and path, no temporary file, no third file, and
// the run closed. Files placed before the failure stay, as these archives carry no rollback
// option.
TEST_P(InstallFailure, EndsTheRunWithItsResultAndLeavesNothingHalfWritten) {
  Prepare();
  const std::string n = GetParam().name;
  if (n == "out of memory") {
    // The 32 KiB output buffer of the extraction cannot be had; smaller blocks still can.
    ASSERT_EQ(StartInstallRun(), 1);
    ASSERT_EQ(InstallNextItem(), 1);
    // One byte less than the extraction's output buffer needs. The limit is set after the first
    // item is finished, so the shortage hits the second one.
    host::machine().allocationLimit = 32767;
    // A queued file's failure shows when its result is taken, at the latest after the last item.
    for (int steps = 0; InstallNextItem() == 1; ++steps) ASSERT_LT(steps, 3);
    FinishPart();
  } else {
    RunInstall();
  }
  EXPECT_EQ(state.installResult, GetParam().result);
  EXPECT_EQ(FailedPath(), GetParam().failedPath);
  EXPECT_EQ(state.decompressDetail & GetParam().detailMask, GetParam().detail);
  EXPECT_TRUE(TempFiles().empty());
  EXPECT_FALSE(Exists("C:\\App\\third.txt"));
  // When the setup file itself is gone, not even the first item can be read, so the checks on
  // single files do not apply.
  if (n != "setup file vanished") {
    EXPECT_EQ(ReadAll(H("C:\\App\\first.txt")), B("first"));  // what is in place stays
    if (n == "busy and not schedulable")
      EXPECT_EQ(ReadAll(H("C:\\App\\second.txt")), B("old and busy"));
    else
      EXPECT_FALSE(Exists("C:\\App\\second.txt"));
  }
  EXPECT_FALSE(state.runActive);
  EXPECT_FALSE(IsValidFile(state.payloadSource));
}

// The failed path depends on the step that failed: the temporary file when creating, the volume or
// setup file when opening, the item's own name when its data cannot be read, decoded or written,
// and the full target when the question or the final move fails.
INSTANTIATE_TEST_SUITE_P(
    Faults, InstallFailure,
    ::testing::Values(FailureCase{"setup file vanished", kResultCannotOpen, "C:\\setup.exe"},
                      FailureCase{"folder is a file", kResultCannotCreate, "C:\\App\\sub\\second.$$A"},
                      FailureCase{"temp name busy", kResultCannotCreate, "C:\\App\\second.$$A"},
                      FailureCase{"missing volume", kResultUnreadable, "C:\\setup.D01"},
                      FailureCase{"volume missing mid payload", kResultUnreadable, "C:\\setup.D01"},
                      FailureCase{"truncated source", kResultUnreadable, "second.txt"},
                      FailureCase{"disk full", kResultCannotWrite, "second.txt"},
                      FailureCase{"out of memory", kResultNoMemory, "second.txt"},
                      FailureCase{"checksum declined", kResultChecksum, "C:\\App\\second.txt"},
                      FailureCase{"busy and not schedulable", kResultDenied, "C:\\App\\second.txt"},
                      FailureCase{"uninstaller without image", kResultCannotWrite, "second.txt"},
                      FailureCase{"truncated zlib", kResultInvalidData, "second.txt", 0xFFFF, 0x11FB},
                      FailureCase{"corrupt bzip2", kResultInvalidData, "second.txt", 0xFF00, 0x2100}),
    [](const ::testing::TestParamInfo<FailureCase>& param) {
      // GoogleTest wants test names made of letters, digits and underscores, so the spaces of the
      // case name are replaced.
      std::string s = param.param.name;
      for (char& c : s)
        if (c == ' ') c = '_';
      return s;
    });

TEST_F(InstallTest, FolderChecksRunWhenTheFolderIsNotCheckedYet) {
  (*part.stringGroups[7])[6] = "The folder does not exist. Create it?";
  AddFile("a.txt", B("a"));
  Load();
  host::Machine& m = host::machine();

  // Clearing folderChecked makes StartInstallRun go through its checks, which Load normally turns
  // off. The three refusals follow one another on the same loaded archive: a declined creation, an
  // empty folder name, and a disk without free space.
  state.folderChecked = false;
  CopyText(state.currentFolder, "C:\\New\\", kPathCapacity);
  m.answers = {kAnswerNo};
  EXPECT_EQ(StartInstallRun(), 0);
  EXPECT_EQ(state.installResult, kResultDeclined);
  EXPECT_FALSE(Exists("C:\\New"));

  CopyText(state.currentFolder, "", kPathCapacity);
  EXPECT_EQ(StartInstallRun(), 0);
  EXPECT_EQ(state.installResult, kResultInvalidFolder);

  CopyText(state.currentFolder, "C:\\New\\", kPathCapacity);
  m.disks['C'].freeBytes = 0;
  m.answers = {kAnswerYes};
  EXPECT_EQ(StartInstallRun(), 0);
  EXPECT_EQ(state.installResult, kResultNoSpace);
  // A refused start must leave the flag clear, or the next attempt would skip the checks. The run
  // below then passes with enough space and sets it.
  EXPECT_FALSE(state.folderChecked);
  EXPECT_FALSE(state.runActive);

  m.disks['C'].freeBytes = uint64_t{1} << 30;
  RunInstall();
  EXPECT_EQ(state.installResult, 0);
  EXPECT_TRUE(state.folderChecked);
  EXPECT_EQ(ReadAll(H("C:\\New\\a.txt")), B("a"));
}

// ---- Data errors and version checks ----------------------------------------------------------------

struct DataErrorCase {
  // The three switches come from the command line or the run mode, answer is what the scripted
  // user would say, and boxes is how many questions may appear. An answer in a row with 0 boxes is
  // there to show that it is not used.
  bool acceptDataErrors;
  bool silent;
  bool neverAsk;
  int answer;
  int32_t result;
  size_t boxes;
};
class DataError : public InstallTest, public ::testing::WithParamInterface<DataErrorCase> {};

TEST_P(DataError, AsksUnlessAcceptedAndInstallsTheDamagedFileOnYes) {
  // The stored checksum is wrong while the data itself decodes cleanly, so this error is found by
  // comparing and not by the decoder.
  AddFile("damaged.txt", B("content")).fileChecksum = 12345;
  Load();
  state.acceptDataErrors = GetParam().acceptDataErrors;
  state.silentMode = GetParam().silent;
  state.neverAsk = GetParam().neverAsk;
  host::machine().answers = {GetParam().answer};
  RunInstall();
  EXPECT_EQ(state.installResult, GetParam().result);
  const auto& boxes = host::machine().messageBoxes;
  ASSERT_EQ(boxes.size(), GetParam().boxes);
  if (!boxes.empty()) {
    EXPECT_EQ(boxes[0].text,
              "Data error in the following file:\nC:\\App\\damaged.txt\n\nDo you want to continue anyway?");
    // 0x24 is MB_YESNO with MB_ICONQUESTION (0x04 + 0x20), without a changed default button.
    EXPECT_EQ(boxes[0].type, 0x24u);
  }
  EXPECT_EQ(Exists("C:\\App\\damaged.txt"), GetParam().result == 0);
  EXPECT_TRUE(TempFiles().empty());
}

// Accepting data errors wins over everything else, even over neverAsk. Without it, neverAsk counts
// as No, as the row with answer Yes and result kResultChecksum shows.
INSTANTIATE_TEST_SUITE_P(Answers, DataError,
                         ::testing::Values(DataErrorCase{false, false, false, kAnswerNo, kResultChecksum, 1},
                                           DataErrorCase{false, false, false, kAnswerYes, 0, 1},
                                           DataErrorCase{true, false, false, kAnswerNo, 0, 0},
                                           // A silent run asks too; /R answers Yes, /Q No, neither with a box.
                                           DataErrorCase{false, true, false, kAnswerYes, 0, 1},
                                           DataErrorCase{false, true, false, kAnswerNo, kResultChecksum, 1},
                                           DataErrorCase{true, true, false, kAnswerNo, 0, 0},
                                           DataErrorCase{false, true, true, kAnswerYes, kResultChecksum, 0},
                                           DataErrorCase{true, true, true, kAnswerNo, 0, 0}));

// An item whose stream inflates far beyond its declared size is a data error, found as soon as the output
// passes that size: refused in a silent run, and with /R installed only as long as the item says.
TEST_F(InstallTest, PayloadLongerThanItsItemIsADataErrorFoundAtTheDeclaredSize) {
  for (bool accept : {false, true}) {
    SCOPED_TRACE(accept ? "/R" : "silent");
    items.clear();
    archive = writer::ArchiveWriter();
    // SetUp and TearDown are called by hand because each round needs an archive of its own within
    // a single test. The item list and the writer are emptied first, as SetUp adds records to the
    // existing writer.
    SetUp();
    const Bytes stored = test::hostile::ZerosPayload(uint64_t{1} << 30);
    writer::PayloadRef ref = archive.AddStoredPayload(stored, 72, 0);
    writer::Item it;
    it.payloadOffset = ref.offset;
    it.payloadLength = ref.length;
    it.fileSize = 72;
    it.itemFlags = item::kOsMask;
    it.strings[0] = "bomb.bin";
    items.push_back(it);
    ASSERT_NO_FATAL_FAILURE(Load());
    state.silentMode = true;
    state.acceptDataErrors = accept;
    // 1 MiB is far more than the declared 72 bytes and far less than the 1 GiB the stream holds,
    // so it separates stopping at the declared size from writing everything first.
    host::machine().writeBudget = 1 << 20;  // a full write first would fail this run as a write error
    RunInstall();
    EXPECT_EQ(state.installResult, accept ? 0 : kResultChecksum);
    EXPECT_EQ(Exists("C:\\App\\bomb.bin"), accept);
    if (accept) {
      EXPECT_EQ(fs::file_size(dir.path + "/App/bomb.bin"), 72u);
    }
    EXPECT_TRUE(TempFiles().empty());
    TearDown();
  }
}

// ---- Rollback ---------------------------------------------------------------------------------------

// What the machine holds: every file and folder under drive C: with contents and read-only marks, the
// registry, and the moves asked for the next start.
std::string MachineState(const std::string& drive) {
  std::ostringstream s;
  // A map sorts the entries by path, so two snapshots can be compared as text no matter in which
  // order the host lists its folders. Folders are noted as well, which makes an empty folder left
  // behind visible.
  std::map<std::string, std::string> entries;
  for (const auto& e : fs::recursive_directory_iterator(drive)) {
    const std::string rel = fs::relative(e.path(), drive).string();
    entries[rel] = e.is_directory() ? "<dir>"
                                    : std::string(reinterpret_cast<const char*>(ReadAll(e.path().string()).data()),
                                                  ReadAll(e.path().string()).size());
  }
  for (const auto& [name, what] : entries) s << name << " = " << what << "\n";
  // Marks are listed only for files that still exist, so a mark remembered for a removed file does
  // not make two equal machines look different.
  for (const auto& [path, ro] : host::machine().readOnly)
    if (ro && fs::exists(path)) s << "read-only " << fs::relative(path, drive).string() << "\n";
  s << host::machine().DumpRegistry();
  for (const auto& m : host::machine().delayedMoves) s << "move " << m.source << " -> " << m.target << "\n";
  return s.str();
}

// Rollback runs over as many kinds of change as one archive can hold. Prepare builds the archive,
// loads it and sets the scene; the test then takes a snapshot with MachineState where it needs
// one, runs, and compares.
class RollbackRun : public InstallTest {
 protected:
  // A run that adds files in new folders, replaces a read-only file, raises a shared count, writes an
  // uninstaller and meets a busy file; lastItemDamaged makes it fail at its last item.
  void Prepare(bool lastItemDamaged) {
    // This record turns rollback on, so it has to be added before Load finishes the archive.
    archive.AddRecord(kTagRunOptions, Bytes{1, 0, 0, 0}, Method::Stored);
    uninstallerImage = B("MZ uninstaller image");
    writer::Item& u = AddFile("uninst.exe", B("texts"));
    u.inputStatus = item::kUninstallerItem;
    u.fileChecksum = 0;
    AddFile("sub\\deep\\new.txt", B("new file"));
    AddFile("old.txt", B("replacement"));
    AddFile("busy.dll", B("new busy"));
    writer::Item& shared = AddFile("shared.dll", B("shared"));
    shared.targetFolder = item::kFolderWindows;
    shared.itemFlags |= item::kSharedFile;
    writer::Item& last = AddFile("last.txt", B("last"));
    // The last item fails by its checksum, after every other item had its turn, so the rollback
    // has the most to take back.
    if (lastItemDamaged) last.fileChecksum ^= 1;
    part.partFlags |= part::kAddRemoveEntry;
    ASSERT_NO_FATAL_FAILURE(Load());
    CopyText(state.currentFolder, "C:\\Programs\\Vendor\\App\\", kPathCapacity);
    fs::create_directories(dir.path + "/Windows");
    fs::create_directories(dir.path + "/Programs");
    dir.Write("Programs/Vendor/App/old.txt", B("old contents"));
    SetAttributes("C:\\Programs\\Vendor\\App\\old.txt", kAttrReadOnly);
    dir.Write("Programs/Vendor/App/busy.dll", B("old busy"));
    fs::remove_all(dir.path + "/Programs/Vendor/App/unused");
    // The busy file can only be replaced at the next start, which adds a pending move to what has
    // to be undone or handed over.
    host::machine().filesInUse[H("C:\\Programs\\Vendor\\App\\busy.dll")] = kErrorSharingViolation;
    // The count starts at 4, so a successful run must leave 5 and a rolled-back one 4 again.
    host::machine().SetDword(kSharedDlls, "C:\\Windows\\shared.dll", 4);
    state.silentMode = true;
  }
};

TEST_F(RollbackRun, FailedRunLeavesTheMachineAsItWas) {
  ASSERT_NO_FATAL_FAILURE(Prepare(true));
  // Vendor existed before with the old files; App's sub-folders did not.
  const std::string before = MachineState(dir.path);
  // The snapshot was taken after Prepare and directly before the run, so it holds the old files,
  // the read-only mark and the count of 4. Equality afterwards covers files, folders, registry and
  // pending moves in one comparison.
  RunInstall();
  EXPECT_EQ(state.installResult, kResultChecksum);
  EXPECT_EQ(MachineState(dir.path), before);
  EXPECT_EQ(state.restartState, 0) << "a rolled-back run asks for no restart";
  EXPECT_FALSE(RollbackPending());
}

TEST_F(RollbackRun, SucceedingRunKeepsEverythingAndDropsTheOldCopies) {
  ASSERT_NO_FATAL_FAILURE(Prepare(false));
  RunInstall();
  EXPECT_EQ(state.installResult, 0);
  EXPECT_EQ(ReadAll(H("C:\\Programs\\Vendor\\App\\old.txt")), B("replacement"));
  EXPECT_EQ(FileAttributes("C:\\Programs\\Vendor\\App\\old.txt") & kAttrReadOnly, kAttrReadOnly);
  EXPECT_EQ(ReadAll(H("C:\\Programs\\Vendor\\App\\sub\\deep\\new.txt")), B("new file"));
  // While the run can still fail, the replaced file waits under this name. Once the run succeeds
  // it must be deleted, as nothing would need it any more.
  EXPECT_FALSE(Exists("C:\\Programs\\Vendor\\App\\old.$R0")) << "the old copy stayed after success";
  ASSERT_EQ(host::machine().delayedMoves.size(), 1u) << "the busy file's move was not handed over";
  EXPECT_EQ(host::machine().delayedMoves[0].target, "C:\\Programs\\Vendor\\App\\busy.dll");
  EXPECT_EQ(state.restartState, 1);
  EXPECT_EQ(le32(host::machine().Value(kSharedDlls, "C:\\Windows\\shared.dll")->data.data()), 5u);
  EXPECT_FALSE(RollbackPending());
}

TEST_F(RollbackRun, RefusedDelayedMoveFailsAndRollsBackTheRun) {
  ASSERT_NO_FATAL_FAILURE(Prepare(false));
  const std::string before = MachineState(dir.path);
  // The refusal shows when the busy file's move is handed to the system, which a rollback run does
  // not do until its items are through. Even then everything must be taken back, and the failed
  // path names the target of that move.
  host::machine().refuseDelayedMoves = true;
  RunInstall();
  EXPECT_EQ(state.installResult, kResultDenied);
  EXPECT_EQ(FailedPath(), "C:\\Programs\\Vendor\\App\\busy.dll");
  EXPECT_EQ(MachineState(dir.path), before);
}

// Prepare is not called, so the archive has no run options. The second file fails on its checksum,
// and the first one stays where it was put.
TEST_F(RollbackRun, WithoutTheRunOptionsAFailedRunKeepsWhatItDidAsBefore) {
  AddFile("kept.txt", B("kept"));
  AddFile("bad.txt", B("bad")).fileChecksum ^= 1;
  ASSERT_NO_FATAL_FAILURE(Load());
  state.silentMode = true;
  RunInstall();
  EXPECT_EQ(state.installResult, kResultChecksum);
  EXPECT_EQ(ReadAll(H("C:\\App\\kept.txt")), B("kept"));
}

// One row describes the file already in place, how the run may ask, and what should follow.
// Versions are pairs of 32-bit numbers, compared as MS first and then LS; question is null where
// no box may appear.
struct VersionCase {
  const char* what;
  uint32_t flags;
  bool hasInfo;
  uint32_t existingMS, existingLS;
  uint16_t existingLanguage;
  bool silent;
  bool emptyQuestion;
  int answer;
  uint16_t status;
  const char* question;  // the box shown, or none
};
class VersionCheck : public InstallTest, public ::testing::WithParamInterface<VersionCase> {};

TEST_P(VersionCheck, KeepsTheExistingFileUnlessTheUserAgrees) {
  const VersionCase& c = GetParam();
  // The texts become part of the archive in Load, so the question has to be emptied before that
  // call.
  if (c.emptyQuestion) (*part.stringGroups[7])[29] = "";
  writer::Item& it = AddFile("lib.dll", B("new library"));
  it.itemFlags |= c.flags;
  it.fileVersionMS = 0x00020003;
  it.fileVersionLS = 0x00040005;
  it.languageId = 0x0409;
  Load();
  dir.Write("App/lib.dll", B("existing library"));
  host::Machine& m = host::machine();
  if (c.hasInfo) m.fileVersions[H("C:\\App\\lib.dll")] = {true, c.existingMS, c.existingLS, true, c.existingLanguage};
  state.silentMode = c.silent;
  m.answers = {c.answer};
  RunInstall();
  EXPECT_EQ(state.installResult, 0);
  EXPECT_EQ(Status(0), c.status);
  EXPECT_EQ(ReadAll(H("C:\\App\\lib.dll")), B(c.status == item::kStatusUnchanged ? "existing library" : "new library"));
  if (c.question) {
    ASSERT_EQ(m.messageBoxes.size(), 1u);
    EXPECT_EQ(m.messageBoxes[0].text, c.question);
    // 0x124 is MB_YESNO with MB_ICONQUESTION and MB_DEFBUTTON2 (0x04 + 0x20 + 0x100), so pressing
    // Enter keeps the existing file.
    EXPECT_EQ(m.messageBoxes[0].type, 0x124u);
  } else {
    EXPECT_TRUE(m.messageBoxes.empty());
  }
}

const char kNewerQuestion[] = "A newer C:\\App\\lib.dll exists. Overwrite?";
const char kLanguageQuestion[] = "C:\\App\\lib.dll has another language. Overwrite?";
INSTANTIATE_TEST_SUITE_P(
    Cases, VersionCheck,
    ::testing::Values(VersionCase{"newer, No", item::kVersionCheck, true, 0x00020003, 0x00040006, 0x409, false, false,
                                  kAnswerNo, item::kStatusUnchanged, kNewerQuestion},
                      VersionCase{"newer, Yes", item::kVersionCheck, true, 0x00030000, 0, 0x409, false, false,
                                  kAnswerYes, item::kStatusUpdated, kNewerQuestion},
                      VersionCase{"equal", item::kVersionCheck, true, 0x00020003, 0x00040005, 0x409, false, false,
                                  kAnswerNo, item::kStatusUpdated, nullptr},
                      VersionCase{"older", item::kVersionCheck, true, 0x00020002, 0xFFFFFFFF, 0x409, false, false,
                                  kAnswerNo, item::kStatusUpdated, nullptr},
                      VersionCase{"newer, silent", item::kVersionCheck, true, 0x00030000, 0, 0x409, true, false,
                                  kAnswerYes, item::kStatusUnchanged, nullptr},
                      VersionCase{"newer, no question text", item::kVersionCheck, true, 0x00030000, 0, 0x409, false,
                                  true, kAnswerYes, item::kStatusUnchanged, nullptr},
                      VersionCase{"no version information", item::kVersionCheck | item::kLanguageCheck, false, 0, 0, 0,
                                  false, false, kAnswerNo, item::kStatusUpdated, nullptr},
                      VersionCase{"other language, No", item::kLanguageCheck, true, 0, 0, 0x407, false, false,
                                  kAnswerNo, item::kStatusUnchanged, kLanguageQuestion},
                      VersionCase{"other language, Yes", item::kLanguageCheck, true, 0, 0, 0x407, false, false,
                                  kAnswerYes, item::kStatusUpdated, kLanguageQuestion},
                      VersionCase{"same language", item::kLanguageCheck, true, 0, 0, 0x409, false, false, kAnswerNo,
                                  item::kStatusUpdated, nullptr},
                      VersionCase{"other language, silent", item::kLanguageCheck, true, 0, 0, 0x407, true, false,
                                  kAnswerNo, item::kStatusUpdated, nullptr}),
    [](const ::testing::TestParamInfo<VersionCase>& param) {
      std::string s;
      // The case names contain commas and spaces, which test names may not, so every character
      // that is no letter or digit becomes an underscore.
      for (const char* p = param.param.what; *p; ++p) s += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
      return s;
    });

// ---- Files in use ----------------------------------------------------------------------------------

TEST_F(InstallTest, BusyIdenticalFileIsUpdatedWithoutRestart) {
  // The target cannot be written but already holds the same bytes, so there is nothing left to
  // replace at a restart. The item still counts as updated, and the temporary file is removed.
  AddFile("busy.dll", B("same bytes"));
  Load();
  dir.Write("App/busy.dll", B("same bytes"));
  host::machine().filesInUse[H("C:\\App\\busy.dll")] = kErrorSharingViolation;
  RunInstall();
  EXPECT_EQ(state.installResult, 0);
  EXPECT_EQ(Status(0), item::kStatusUpdated);
  EXPECT_EQ(state.restartState, 0);
  EXPECT_TRUE(host::machine().delayedMoves.empty());
  EXPECT_TRUE(TempFiles().empty());
}

TEST_F(InstallTest, BusySystemFileWithTheNewContentIsKeptWithoutAnyQuestion) {
  writer::Item& it = AddFile("inuse.dll", B("same library"));
  it.itemFlags |= item::kSharedFile | item::kVersionCheck;
  it.targetFolder = item::kFolderSharedSystem;
  it.fileVersionMS = 1;
  Load();
  dir.Write("Windows/System32/inuse.dll", B("same library"));
  host::Machine& m = host::machine();
  m.filesInUse[H("C:\\Windows\\System32\\inuse.dll")] = kErrorSharingViolation;
  // The existing file claims version 9 against the item's 1, which would normally bring up the
  // question about a newer file. Equal content must be found first, so no box appears; the shared
  // count is raised all the same.
  m.fileVersions[H("C:\\Windows\\System32\\inuse.dll")] = {true, 9, 0, false, 0};  // newer, but identical
  RunInstall();
  EXPECT_EQ(state.installResult, 0);
  EXPECT_EQ(Status(0), item::kStatusUnchanged);
  EXPECT_TRUE(m.messageBoxes.empty());
  EXPECT_TRUE(m.delayedMoves.empty());
  EXPECT_EQ(state.restartState, 0);
  EXPECT_TRUE(TempFiles().empty());
  EXPECT_NE(m.DumpRegistry().find("inuse.dll = dword:1"), std::string::npos);
}

TEST_F(InstallTest, BusyDifferentFileIsReplacedAtRestart) {
  AddFile("busy.dll", B("new bytes")).itemFlags2 = item::kMakeReadOnly;
  Load();
  dir.Write("App/busy.dll", B("old bytes"));
  host::machine().filesInUse[H("C:\\App\\busy.dll")] = kErrorSharingViolation;
  RunInstall();
  EXPECT_EQ(state.installResult, 0);
  EXPECT_EQ(Status(0), item::kStatusAtRestart);
  EXPECT_EQ(state.restartState, 1);
  const auto& moves = host::machine().delayedMoves;
  ASSERT_EQ(moves.size(), 1u);
  EXPECT_EQ(moves[0].source, "C:\\App\\busy.$$A");
  EXPECT_EQ(moves[0].target, "C:\\App\\busy.dll");
  // 5 is MOVEFILE_REPLACE_EXISTING (1) with MOVEFILE_DELAY_UNTIL_REBOOT (4): the old file is still
  // there when the move takes place.
  EXPECT_EQ(moves[0].flags, 5u);
  // The waiting file is complete and carries the attribute the target will have.
  EXPECT_EQ(ReadAll(H("C:\\App\\busy.$$A")), B("new bytes"));
  EXPECT_TRUE(FileAttributes("C:\\App\\busy.$$A") & kAttrReadOnly);
  EXPECT_EQ(ReadAll(H("C:\\App\\busy.dll")), B("old bytes"));
}

// The payload gives 3 bytes where the record says 6, and the busy file begins with the same 3. A
// comparison over the shorter length would call them equal and drop the update, so the lengths
// have to count too.
TEST_F(InstallTest, AcceptedDamagedFileIsNotTakenForTheBusyOneByItsFirstBytes) {
  writer::Item& it = AddFile("busy.dll", B("abc"));
  it.fileSize = 6;  // the damaged payload decompresses to less than the record says
  Load();
  state.acceptDataErrors = true;
  dir.Write("App/busy.dll", B("abcdef"));
  host::machine().filesInUse[H("C:\\App\\busy.dll")] = kErrorSharingViolation;
  RunInstall();
  EXPECT_EQ(state.installResult, 0);
  EXPECT_EQ(Status(0), item::kStatusAtRestart);
  ASSERT_EQ(host::machine().delayedMoves.size(), 1u);
  EXPECT_EQ(ReadAll(H(host::machine().delayedMoves[0].source)), B("abc"));
}

// The name has no extension, so ".$$A" is added to it. That name is in use by another file, which
// must keep its content, and the last letter moves on to B.
TEST_F(InstallTest, TemporaryNameSkipsNamesThatAreTaken) {
  AddFile("readme", B("new readme"));
  Load();
  dir.Write("App/readme", B("old readme"));
  dir.Write("App/readme.$$A", B("somebody else's"));
  host::machine().filesInUse[H("C:\\App\\readme")] = kErrorSharingViolation;
  RunInstall();
  ASSERT_EQ(host::machine().delayedMoves.size(), 1u);
  EXPECT_EQ(host::machine().delayedMoves[0].source, "C:\\App\\readme.$$B");
  EXPECT_EQ(ReadAll(H("C:\\App\\readme.$$A")), B("somebody else's"));
}

// ---- Deferred items and shared counts ----------------------------------------------------------------

TEST_F(InstallTest, SharedSystemFileWaitsForTheFinishingStepAndCountsPerPart) {
  // A file for the shared system folder is unpacked during the run but moved into place by
  // FinishPart. Between the two its status is deferred and the record holds the name of the
  // temporary file.
  writer::Item& shared = AddFile("common.dll", B("common"));
  shared.itemFlags |= item::kSharedFile;
  shared.targetFolder = item::kFolderSharedSystem;
  // The second part gets a copy of the same item, pointing at the same payload, so both parts
  // install the same target.
  secondPart.push_back(shared);
  Load();
  ASSERT_EQ(StartInstallRun(), 1);
  ASSERT_EQ(InstallNextItem(), 1);
  EXPECT_EQ(Status(0), item::kStatusDeferred);
  EXPECT_NE(le32(Item(0) + item::kPendingTempName), 0u);
  EXPECT_FALSE(Exists("C:\\Windows\\System32\\common.dll"));
  EXPECT_EQ(TempFiles().size(), 1u);
  EXPECT_EQ(InstallNextItem(), 0);
  FinishPart();
  EXPECT_EQ(state.installResult, 0);
  EXPECT_EQ(Status(0), item::kStatusInstalled);
  EXPECT_EQ(le32(Item(0) + item::kPendingTempName), 0u);
  EXPECT_EQ(ReadAll(H("C:\\Windows\\System32\\common.dll")), B("common"));
  const std::string value = "C:\\Windows\\System32\\common.dll";
  const host::RegValue* count = host::machine().Value(kSharedDlls, value);
  ASSERT_NE(count, nullptr);
  EXPECT_EQ(count->type, kRegDword);
  EXPECT_EQ(le32(count->data.data()), 1u);

  // The second part finds the file already there, so its status is updated and not installed. The
  // count goes from 1 to 2, one for each part that uses the file.
  SelectPart(1);
  CopyText(state.currentFolder, "C:\\App\\", kPathCapacity);
  RunInstall();
  EXPECT_EQ(state.installResult, 0);
  EXPECT_EQ(Status(0), item::kStatusUpdated);
  EXPECT_EQ(le32(host::machine().Value(kSharedDlls, value)->data.data()), 2u);
  EXPECT_TRUE(TempFiles().empty());
  EXPECT_EQ(filesShown.size(), 1u) << "the second part has no label text for the current file";
}

// Registration needs the file in its final place together with everything else, so the flag alone
// defers the item, whatever its folder.
TEST_F(InstallTest, SelfRegisteringFileIsDeferredEvenInTheInstallFolder) {
  AddFile("server.dll", B("server")).itemFlags |= item::kSelfRegister;
  Load();
  ASSERT_EQ(StartInstallRun(), 1);
  ASSERT_EQ(InstallNextItem(), 1);
  EXPECT_EQ(Status(0), item::kStatusDeferred);
  EXPECT_FALSE(Exists("C:\\App\\server.dll"));
  EXPECT_EQ(InstallNextItem(), 0);
  FinishPart();
  EXPECT_EQ(Status(0), item::kStatusInstalled);
  EXPECT_EQ(ReadAll(H("C:\\App\\server.dll")), B("server"));
  EXPECT_TRUE(TempFiles().empty());
}

// Four situations in turn: a binary value of 4 becomes 5 and stays binary; a text value is
// replaced by a DWORD of 1; a missing key is not created; and a key that refuses writes stays
// without the value.
TEST_F(InstallTest, SharedCountKeepsTheTypeOfAnExistingValueAndNeedsTheKey) {
  Load();
  host::Machine& m = host::machine();
  m.SetValue(kSharedDlls, "C:\\x.dll", kRegBinary, {4, 0, 0, 0});
  AddSharedReference("C:\\x.dll");
  EXPECT_EQ(m.Value(kSharedDlls, "C:\\x.dll")->type, kRegBinary);
  EXPECT_EQ(le32(m.Value(kSharedDlls, "C:\\x.dll")->data.data()), 5u);
  m.SetString(kSharedDlls, "C:\\y.dll", "text");
  AddSharedReference("C:\\y.dll");
  EXPECT_EQ(m.Value(kSharedDlls, "C:\\y.dll")->type, kRegDword);
  EXPECT_EQ(le32(m.Value(kSharedDlls, "C:\\y.dll")->data.data()), 1u);
  m.registry.erase(kSharedDlls);
  AddSharedReference("C:\\z.dll");
  EXPECT_EQ(m.registry.count(kSharedDlls), 0u);
  // Naming the entry through operator[] creates the key without values, so the next call fails at
  // the write and not at the missing key.
  m.registry[kSharedDlls];
  m.refuseMachineKeyWrites = true;
  AddSharedReference("C:\\z.dll");
  EXPECT_EQ(m.Value(kSharedDlls, "C:\\z.dll"), nullptr);
}

// All three wait as deferred items, and FinishPart takes them in order: one.dll is placed and
// counted, two.dll is busy and cannot be scheduled, three.dll is discarded. Its status stays
// deferred, but its temporary file and the name in the record must be gone.
TEST_F(InstallTest, FailedDeferredItemDiscardsTheRestOfTheDeferredItems) {
  for (const char* name : {"one.dll", "two.dll", "three.dll"}) {
    writer::Item& it = AddFile(name, B(std::string("new ") + name));
    it.itemFlags |= item::kSharedFile;
    it.targetFolder = item::kFolderSharedSystem;
  }
  Load();
  dir.Write("Windows/System32/two.dll", B("old and busy"));
  host::machine().filesInUse[H("C:\\Windows\\System32\\two.dll")] = kErrorSharingViolation;
  host::machine().refuseDelayedMoves = true;
  RunInstall();
  EXPECT_EQ(state.installResult, kResultDenied);
  EXPECT_EQ(FailedPath(), "C:\\Windows\\System32\\two.dll");
  EXPECT_EQ(Status(0), item::kStatusInstalled);
  EXPECT_EQ(Status(2), item::kStatusDeferred);
  EXPECT_EQ(ReadAll(H("C:\\Windows\\System32\\one.dll")), B("new one.dll"));
  EXPECT_EQ(ReadAll(H("C:\\Windows\\System32\\two.dll")), B("old and busy"));
  EXPECT_FALSE(Exists("C:\\Windows\\System32\\three.dll"));
  EXPECT_TRUE(TempFiles().empty());
  for (uint32_t i = 0; i < 3; ++i) EXPECT_EQ(le32(Item(i) + item::kPendingTempName), 0u);
  const std::string dump = host::machine().DumpRegistry();
  EXPECT_NE(dump.find("System32\\one.dll = dword:1"), std::string::npos);
  EXPECT_EQ(dump.find("three.dll"), std::string::npos);
}

// The move at the next start goes from the temporary file straight to the system folder, so that
// file must stay after FinishPart. The shared count is raised now, not at the restart.
TEST_F(InstallTest, BusyDeferredItemIsScheduledForRestart) {
  writer::Item& it = AddFile("busy.dll", B("new"));
  it.itemFlags |= item::kSharedFile;
  it.targetFolder = item::kFolderSharedSystem;
  Load();
  dir.Write("Windows/System32/busy.dll", B("old"));
  host::machine().filesInUse[H("C:\\Windows\\System32\\busy.dll")] = kErrorSharingViolation;
  RunInstall();
  EXPECT_EQ(state.installResult, 0);
  EXPECT_EQ(Status(0), item::kStatusAtRestart);
  EXPECT_EQ(state.restartState, 1);
  ASSERT_EQ(host::machine().delayedMoves.size(), 1u);
  EXPECT_EQ(host::machine().delayedMoves[0].target, "C:\\Windows\\System32\\busy.dll");
  EXPECT_EQ(ReadAll(H(host::machine().delayedMoves[0].source)), B("new"));
  EXPECT_NE(host::machine().DumpRegistry().find("busy.dll = dword:1"), std::string::npos);
}

// ---- Fonts and self-registration in the run ----------------------------------------------------------

TEST_F(InstallTest, AReplacedFontLeavesTheTableAndTheListBeforeTheNewOneIsListed) {
  // Real fonts are needed because the registry value is named after the font's own name, not its
  // file name: tahoma.ttf stored as face.ttf is listed as "Tahoma (TrueType)". The old font must
  // therefore be identified before its file is overwritten.
  const Bytes courier = ReadAll("/usr/share/wine/fonts/courier.ttf"),
              tahoma = ReadAll("/usr/share/wine/fonts/tahoma.ttf");
  ASSERT_FALSE(courier.empty());
  AddFile("face.ttf", courier).targetFolder = item::kFolderFonts;
  Load();
  host::ResetUninstallModel();
  fs::create_directories(H("C:\\Windows\\Fonts"));
  dir.Write("Windows/Fonts/face.ttf", tahoma);  // an older font under the same file name
  const std::string key = "HKLM\\Software\\Microsoft\\Windows NT\\CurrentVersion\\Fonts";
  host::machine().SetString(key, "Tahoma (TrueType)", "face.ttf");
  RunInstall();
  EXPECT_EQ(state.installResult, 0);
  EXPECT_EQ(ReadAll(H("C:\\Windows\\Fonts\\face.ttf")), courier);
  const host::UninstallModel& u = host::uninstallModel();
  EXPECT_EQ(u.fontsRemoved, std::vector<std::string>{"C:\\Windows\\Fonts\\face.ttf"});
  EXPECT_EQ(u.fontsAdded, std::vector<std::string>{"C:\\Windows\\Fonts\\face.ttf"});
  EXPECT_EQ(host::machine().Value(key, "Tahoma (TrueType)"), nullptr) << "the old font's value stayed";
  const host::RegValue* v = host::machine().Value(key, "Courier (TrueType)");
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(std::string(v->data.begin(), v->data.end()), "face.ttf");
}

TEST_F(InstallTest, BusyServerIsUnregisteredNowAndRegisteredAtTheRestartThroughRunOnce) {
  AddFile("server.dll", B("new server")).itemFlags |= item::kSelfRegister;
  // Two ways of registering are compared: the library goes through regsvr32, the script through
  // regedit because of its second flag. Both targets are busy, so neither new file can be in place
  // during this run.
  AddFile("script.reg", B("REGEDIT4")).itemFlags |= item::kSelfRegister;
  items.back().itemFlags2 = item::kRegisterByRegedit;
  Load();
  host::ResetUninstallModel();
  dir.Write("Windows/System32/regsvr32.exe", B("MZ"));
  dir.Write("Windows/regedit.exe", B("MZ"));
  dir.Write("App/server.dll", B("old server"));
  dir.Write("App/script.reg", B("old script"));
  host::machine().filesInUse[H("C:\\App\\server.dll")] = kErrorSharingViolation;
  host::machine().filesInUse[H("C:\\App\\script.reg")] = kErrorSharingViolation;
  RunInstall();
  EXPECT_EQ(state.installResult, 0);
  EXPECT_EQ(Status(0), item::kStatusAtRestart);
  // The new library cannot be registered until it has been moved in, so the command is left in
  // RunOnce with the final path. The old one, still in place, is unregistered during the run.
  const host::RegValue* v =
      host::machine().Value("HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\RunOnce", "ZvLaunch000");
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(std::string(v->data.begin(), v->data.end()),
            "\"C:\\Windows\\System32\\regsvr32.exe\" /s \"C:\\App\\server.dll\"");
  const host::UninstallModel& u = host::uninstallModel();
  EXPECT_EQ(u.entriesCalled, std::vector<std::string>{"C:\\App\\server.dll|DllUnregisterServer"});
  // The script waits for the restart too, but is merged now from its waiting copy.
  ASSERT_EQ(u.processes.size(), 1u);
  const std::string& merge = u.processes[0].commandLine;
  // Searching backwards from position 0 can match only at the start, so this checks the beginning
  // of the command line. The rest holds a temporary name that the next line looks for.
  EXPECT_EQ(merge.rfind("\"C:\\Windows\\regedit.exe\" -s \"C:\\App\\", 0), 0u) << merge;
  EXPECT_NE(merge.find(".$$"), std::string::npos) << merge;
}

// The deferred file takes 8 bytes ("deferred"), which leaves 30,000 for a file of 100,000. The run
// fails while later.dll waits under its temporary name, and cleaning up must remove that file and
// clear its name in the record.
TEST_F(InstallTest, FailureAfterADeferredItemRemovesItsTemporaryFile) {
  writer::Item& it = AddFile("later.dll", B("deferred"));
  it.targetFolder = item::kFolderSharedSystem;
  AddFile("big.txt", Content(100000, 3));
  Load();
  host::machine().writeBudget = 8 + 30000;
  RunInstall();
  EXPECT_EQ(state.installResult, kResultCannotWrite);
  EXPECT_EQ(Status(0), item::kStatusDeferred);
  EXPECT_EQ(le32(Item(0) + item::kPendingTempName), 0u);
  EXPECT_FALSE(Exists("C:\\Windows\\System32\\later.dll"));
  EXPECT_TRUE(TempFiles().empty());
}

// ---- Volumes -----------------------------------------------------------------------------------

TEST_F(InstallTest, PayloadsRunAcrossVolumeFiles) {
  Bytes a = Content(30000, 11), b = Content(80000, 12), c = Content(5000, 13);
  AddFile("a.txt", a);
  AddFile("b.txt", b, Method::Bzip2);
  AddFile("c.txt", c);
  const uint32_t total = static_cast<uint32_t>(archive.payloadSize());
  const uint32_t bStart = items[1].payloadOffset, bLength = items[1].payloadLength;
  // Volume 0 ends inside b's payload, volume 1 inside b's too, volume 2 holds the rest.
  const uint32_t size0 = bStart + bLength / 3, size1 = bLength / 3;
  Load({size0, size1, total - size0 - size1});
  RunInstall();
  EXPECT_EQ(state.installResult, 0);
  EXPECT_EQ(ReadAll(H("C:\\App\\a.txt")), a);
  EXPECT_EQ(ReadAll(H("C:\\App\\b.txt")), b);
  EXPECT_EQ(ReadAll(H("C:\\App\\c.txt")), c);
  EXPECT_EQ(state.volumeNumber, 2);
  EXPECT_STREQ(state.volumePath, "C:\\setup.D02");
}

// A setup file without an extension in a folder with a dot finds its volumes beside it; one whose path
// leaves no room for the volume extension ends with the missing-volume result, its buffers intact.
TEST_F(InstallTest, VolumeNamesComeFromTheFileNameAndFitTheirBuffer) {
  const Bytes a = Content(20000, 21), b = Content(20000, 22);
  AddFile("a.txt", a);
  AddFile("b.txt", b);
  const uint32_t total = static_cast<uint32_t>(archive.payloadSize());
  // The dot belongs to the folder and the file has no extension. Cutting at the last dot of the
  // whole path would give "C:\dot.D01", so the extension has to be looked for in the file name
  // alone.
  Load({items[0].payloadLength, total - items[0].payloadLength}, "dot.dir/setup");
  RunInstall();
  EXPECT_EQ(state.installResult, 0);
  EXPECT_STREQ(state.volumePath, "C:\\dot.dir\\setup.D01");
  EXPECT_EQ(ReadAll(H("C:\\App\\b.txt")), b);

  // The second half needs a setup file under another name, so the fixture is torn down and set up
  // again by hand, and the files of the first half are removed.
  TearDown();
  fs::remove_all(H("C:\\App"));
  items.clear();
  archive = writer::ArchiveWriter();
  SetUp();
  AddFile("a.txt", a);
  AddFile("b.txt", b);
  // 200 letters, a slash and 55 letters make 256 characters, and "C:\" brings them to 259. No room
  // is left to append ".D01", while the path itself still loads.
  std::string longName = std::string(200, 'f') + "/" + std::string(259 - 3 - 201, 's');  // 259 with "C:\\"
  ASSERT_EQ(longName.size() + 3, 259u);
  Load({items[0].payloadLength, total - items[0].payloadLength}, longName);
  const std::string folderBefore = state.currentFolder;
  RunInstall();
  EXPECT_EQ(state.installResult, kResultUnreadable);
  EXPECT_EQ(TextLength(state.volumePath), 259u) << "the volume path ran past its buffer";
  // The current folder is compared as a sign that building the volume name did not write beyond
  // its own buffer. The first file lies in the setup file and is still installed; the second needs
  // the volume and is not.
  EXPECT_EQ(std::string(state.currentFolder), folderBefore);
  EXPECT_EQ(ReadAll(H("C:\\App\\a.txt")), a);
  EXPECT_FALSE(Exists("C:\\App\\b.txt"));
}

TEST_F(InstallTest, PayloadStartingInALaterVolumeIsFoundThere) {
  Bytes a = Content(3000, 21), b = Content(3000, 22);
  AddFile("a.txt", a);
  AddFile("b.txt", b);
  const uint32_t total = static_cast<uint32_t>(archive.payloadSize());
  // The cut lies exactly between the two payloads, so the second one has no byte in the setup
  // file. Its offset has to be carried over into setup.D01 before reading begins.
  Load({items[1].payloadOffset, total - items[1].payloadOffset});
  RunInstall();
  EXPECT_EQ(state.installResult, 0);
  EXPECT_EQ(ReadAll(H("C:\\App\\b.txt")), b);
}

TEST_F(InstallTest, PayloadWithoutStoredLengthEndsWithItsStream) {
  Bytes content = Content(50000, 31);
  AddFile("a.txt", B("first"));
  // A length of 0 in the record means that it is not known; the decoder then stops at the end of
  // the stream and must not take the bytes of whatever follows.
  AddFile("nolength.txt", content, Method::Bzip2).payloadLength = 0;
  Load();
  RunInstall();
  EXPECT_EQ(state.installResult, 0);
  EXPECT_EQ(ReadAll(H("C:\\App\\nolength.txt")), content);
}

// The volume exists but holds 2 bytes where its size says more, and this is treated like a missing
// file, with the same result and path. As deleteSelf is not set, no disk is asked for.
TEST_F(InstallTest, VolumeTooShortForItsSizeCountsAsMissing) {
  AddFile("a.txt", Content(3000, 21));
  Load({100, static_cast<uint32_t>(archive.payloadSize() - 100)});
  dir.Write("setup.D01", Bytes{1, 2});
  RunInstall();
  EXPECT_EQ(state.installResult, kResultUnreadable);
  EXPECT_EQ(FailedPath(), "C:\\setup.D01");
  EXPECT_TRUE(host::machine().messageBoxes.empty());
}

TEST_F(InstallTest, DiskPromptRepeatsUntilTheUserGivesUp) {
  AddFile("a.txt", Content(3000, 21));
  Load({100, static_cast<uint32_t>(archive.payloadSize() - 100)});
  fs::remove(H("C:\\setup.D01"));
  // With this flag set the engine asks for the missing disk, where the other volume tests fail at
  // once without a box.
  state.deleteSelf = true;
  // Cancel, No: the prompt again; OK with the disk still missing: again; Cancel, Yes: give up.
  host::machine().answers = {kAnswerCancel, kAnswerNo, kAnswerOk, kAnswerCancel, kAnswerYes};
  RunInstall();
  EXPECT_EQ(state.installResult, kResultCancelled);
  EXPECT_EQ(state.pageResult, 2);
  EXPECT_TRUE(state.installIncomplete);
  const auto& boxes = host::machine().messageBoxes;
  ASSERT_EQ(boxes.size(), 5u);
  for (size_t i : {0u, 2u, 3u}) {
    // Disks are counted from 1 with the setup file as the first, so setup.D01 is on disk number 2.
    EXPECT_EQ(boxes[i].text, "Please insert disk number 2.");
    // 0x41 is MB_OKCANCEL with MB_ICONINFORMATION (0x01 + 0x40).
    EXPECT_EQ(boxes[i].type, 0x41u);
  }
  EXPECT_EQ(boxes[1].text, "Are you sure you want to cancel?");
  EXPECT_EQ(boxes[4].text, "Are you sure you want to cancel?");
  EXPECT_TRUE(TempFiles().empty());
  EXPECT_FALSE(Exists("C:\\App\\a.txt"));
}

TEST_F(InstallTest, CancelWhileReadingEndsTheStepWithTheCancelResult) {
  AddFile("first.txt", B("first"));
  // A file of this size is read on the run's own thread, which is where the message hook is
  // called; a queued file would not give the hook its chance.
  AddFile("long.txt", Content(2 * 1024 * 1024, 5));  // beyond what the helper writers take
  Load();
  ASSERT_EQ(StartInstallRun(), 1);
  ASSERT_EQ(InstallNextItem(), 1);
  readerHooks.pumpMessages = [] { CancelRun(); };  // the user presses Cancel while the file is read
  // The step returns 0 as at the normal end, so the caller learns of the cancel from
  // installResult. FinishPart must then leave that result as it is and still clean up.
  EXPECT_EQ(InstallNextItem(), 0);
  EXPECT_EQ(state.installResult, kResultCancelled);
  EXPECT_EQ(state.pageResult, 2);
  EXPECT_TRUE(state.installIncomplete);
  EXPECT_FALSE(IsValidFile(state.payloadSource));
  FinishPart();
  EXPECT_EQ(state.installResult, kResultCancelled);
  EXPECT_TRUE(TempFiles().empty());
  EXPECT_FALSE(Exists("C:\\App\\long.txt"));
  EXPECT_EQ(ReadAll(H("C:\\App\\first.txt")), B("first"));
}

// A queued file whose writer found its data damaged is read again on the run's thread, and a Cancel
// handled inside that read ends the run there: the file before it stays, the one queued after it goes.
TEST_F(InstallTest, CancelWhileAQueuedFileIsReadAgainDropsTheFilesQueuedAfterIt) {
  // The wrong checksum sends b.bin back to the run's thread, and the hook that cancels fires
  // there. It is set before the run starts, yet a.txt is installed, so the queued files are
  // decoded without calling it.
  AddFile("a.txt", B("first"));
  AddFile("b.bin", Content(300000, 8)).fileChecksum ^= 1;
  AddFile("c.txt", B("third"));
  Load();
  readerHooks.pumpMessages = [] { CancelRun(); };
  RunInstall();
  readerHooks.pumpMessages = nullptr;
  EXPECT_EQ(state.installResult, kResultCancelled);
  EXPECT_EQ(ReadAll(H("C:\\App\\a.txt")), B("first"));
  EXPECT_FALSE(Exists("C:\\App\\b.bin"));
  EXPECT_FALSE(Exists("C:\\App\\c.txt"));
  EXPECT_TRUE(host::machine().messageBoxes.empty());  // the run ended before the question
  EXPECT_TRUE(TempFiles().empty());
}

// ---- Restart list --------------------------------------------------------------------------------

TEST_F(InstallTest, DeletionAtRestartOnNtUsesDelayedMoveWithoutTarget) {
  // Without a new file the call asks for a deletion: the move gets an empty target and flag 4,
  // MOVEFILE_DELAY_UNTIL_REBOOT. It returns 1 when the system accepts the request and 0 when it
  // refuses.
  Load();
  dir.Write("Temp/_inst1.exe", B("copy"));
  EXPECT_EQ(ReplaceAtRestart(nullptr, "C:\\Temp\\_inst1.exe"), 1);
  ASSERT_EQ(host::machine().delayedMoves.size(), 1u);
  EXPECT_EQ(host::machine().delayedMoves[0].target, "");
  EXPECT_EQ(host::machine().delayedMoves[0].flags, 4u);
  host::machine().refuseDelayedMoves = true;
  EXPECT_EQ(ReplaceAtRestart(nullptr, "C:\\Temp\\_inst1.exe"), 0);
}

std::string ReadText(const std::string& hostPath) {
  Bytes b = ReadAll(hostPath);
  return std::string(b.begin(), b.end());
}

TEST_F(InstallTest, DeletionsAtRestartOn9xBecomeNulLinesInWininit) {
  Load();
  // With isNT off the request goes into the file that Windows 9x reads at its start, where a line
  // NUL=path deletes that path. Two such lines share one key, so the second must be added and not
  // replace the first.
  state.isNT = false;
  fs::create_directories(H("C:\\Windows"));
  dir.Write("Windows/WININIT.INI", B("[Other]\r\nxyz=C:\\Temp\\A.EXE\r\n"));
  dir.Write("Temp/A.EXE", B("a"));
  dir.Write("Temp/B.EXE", B("b"));
  EXPECT_EQ(ReplaceAtRestart(nullptr, "C:\\Temp\\A.EXE"), 1);
  EXPECT_EQ(ReplaceAtRestart(nullptr, "C:\\Temp\\B.EXE"), 1);
  std::string ini = ReadText(H("C:\\Windows\\WININIT.INI"));
  EXPECT_NE(ini.find("\nNUL=C:\\Temp\\A.EXE\r\n"), std::string::npos) << ini;
  EXPECT_NE(ini.find("\nNUL=C:\\Temp\\B.EXE\r\n"), std::string::npos) << ini;
  // "[Other]" and its line end are 9 characters, so this says that the first "xyz=" in the file is
  // the one already there. The next check makes sure that no such line is left in the [Rename]
  // section.
  EXPECT_EQ(ini.find("xyz="), ini.find("[Other]\r\nxyz=") + 9) << ini;  // only the other section's line
  EXPECT_EQ(ini.find("xyz=", ini.find("[Rename]")), std::string::npos) << ini;
  EXPECT_TRUE(host::machine().delayedMoves.empty());
}

TEST_F(InstallTest, BusyFileOn9xGoesToTheRenameSection) {
  AddFile("busy.dll", B("new"));
  Load();
  // Both fields are changed after Load, which sets them for Vista, so the rest of the run takes
  // the Windows 9x way.
  state.isNT = false;
  state.osClass = kOsWin98;
  fs::create_directories(H("C:\\Windows"));
  dir.Write("App/busy.dll", B("old"));
  SetAttributes("C:\\App\\busy.dll", kAttrReadOnly);
  host::machine().filesInUse[H("C:\\App\\busy.dll")] = kErrorSharingViolation;
  RunInstall();
  EXPECT_EQ(state.installResult, 0);
  EXPECT_EQ(Status(0), item::kStatusAtRestart);
  EXPECT_EQ(state.restartState, 1);
  std::string ini = ReadText(H("C:\\Windows\\WININIT.INI"));
  // In this section the target stands before the equals sign and the waiting file behind it, the
  // reverse of the order of source and target in a delayed move.
  EXPECT_NE(ini.find("[Rename]\r\nC:\\App\\busy.dll=C:\\App\\busy.$$A\r\n"), std::string::npos) << ini;
  // The file to be replaced must not stay read-only, or the replacement would fail at the start.
  EXPECT_FALSE(FileAttributes("C:\\App\\busy.dll") & kAttrReadOnly);
}

}  // namespace
}  // namespace kestrin
