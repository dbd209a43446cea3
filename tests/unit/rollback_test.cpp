/*
 * Runs the rollback journal against a simulated machine whose drive is a temporary folder. The
 * fixture lays down one read-only file and one registry count, then arms the journal; the tests
 * make changes, note them, and end in a roll back or a commit. Success is judged from the disk and
 * the registry, by comparing whole snapshots or reading single files back. The journal and the
 * machine are shared state reached through free functions, so set-up resets the machine and
 * tear-down disarms the journal.
 */
#include "integration/rollback.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "archive/bytes.h"
#include "archive/layout.h"
#include "platform/host/host.h"
#include "tests/unit/fixtures.h"

namespace kestrin {
namespace {

namespace fs = std::filesystem;

// Every file and folder under the drive with its contents and read-only mark, and the registry.
std::string MachineState(const std::string& drive) {
  std::ostringstream s;
  // A directory iterator gives its entries in no fixed order. The sorted map makes two snapshots
  // of the same state equal as strings.
  std::map<std::string, std::string> entries;
  for (const auto& e : fs::recursive_directory_iterator(drive)) {
    std::string rel = fs::relative(e.path(), drive).string();
    if (e.is_directory()) {
      entries[rel] = "<dir>";
    } else {
      std::ifstream f(e.path(), std::ios::binary);
      std::stringstream c;
      c << f.rdbuf();
      entries[rel] = c.str();
    }
  }
  for (const auto& [name, what] : entries) s << name << " = " << what << "\n";
  // A mark can outlast its file: ChangeEverything makes added.txt read-only and a roll back
  // deletes it. Without the existence test such a leftover would make equal drives look different.
  for (const auto& [path, ro] : host::machine().readOnly)
    if (ro && fs::exists(path)) s << "read-only " << fs::relative(path, drive).string() << "\n";
  s << host::machine().DumpRegistry();
  return s.str();
}

// The ASSERT macros need a void function and leave only this helper when they fail, so a caller
// goes on unless it checks for fatal failures itself.
void WriteFile(const char* path, const std::string& text) {
  File f = CreateNewFile(path);
  ASSERT_TRUE(IsValidFile(f)) << path;
  ASSERT_EQ(WriteExact(f, text.data(), static_cast<uint32_t>(text.size())), 0);
  CloseFile(f);
}

// Maps the C: path to the real folder first. A missing file reads as the empty text, so a match
// with non-empty text also proves that the file exists.
std::string ReadFile(const char* path) {
  std::ifstream f(host::HostPath(path), std::ios::binary);
  std::stringstream c;
  c << f.rdbuf();
  return c.str();
}

class RollbackJournal : public ::testing::Test {
 protected:
  void SetUp() override {
    host::Reset(dir_.path);
    fs::create_directories(dir_.path + "/Windows");
    fs::create_directories(dir_.path + "/App");
    WriteFile("C:\\App\\old.txt", "old contents");
    // The mark is part of the snapshot, so a roll back that restored the contents but not the
    // attributes would be noticed.
    SetAttributes("C:\\App\\old.txt", kAttrReadOnly);
    host::machine().SetDword("HKLM\\Software\\Counts", "C:\\App\\old.txt", 3);
    ArmRollback(true);
  }
  void TearDown() override { ArmRollback(false); }

  // What an install does, each change noted first as the engine notes it.
  void ChangeEverything() {
    ASSERT_TRUE(CreateFolder("C:\\App\\New"));
    ASSERT_TRUE(NoteFolderCreated("C:\\App\\New"));
    WriteFile("C:\\App\\New\\added.txt", "new file");
    ASSERT_TRUE(NoteFileAdded("C:\\App\\New\\added.txt"));
    SetAttributes("C:\\App\\New\\added.txt", kAttrReadOnly);  // makeReadOnly does this after the move

    char aside[kPathCapacity];
    // Read before the move, because afterwards no file has this name. The journal gets the value
    // with the note.
    uint32_t attributes = FileAttributes("C:\\App\\old.txt");
    ASSERT_TRUE(MoveAside("C:\\App\\old.txt", aside, sizeof aside));
    EXPECT_STREQ(aside, "C:\\App\\old.$R0");
    ASSERT_TRUE(NoteFileReplaced("C:\\App\\old.txt", aside, attributes));
    WriteFile("C:\\App\\old.txt", "replacement");

    RegKey key;
    ASSERT_EQ(RegOpen(kHKeyLocalMachine, "Software\\Counts", kKeyAllAccess, &key), 0);
    for (const char* name : {"C:\\App\\old.txt", "C:\\App\\New\\added.txt"}) {
      // Noted while the old data can still be read. The two names cover both ways back: old.txt
      // has the count 3 to return to, added.txt has no value and must lose the one set here.
      ASSERT_TRUE(NoteRegistryValue(kHKeyLocalMachine, "Software\\Counts", name));
      uint32_t count = 9;
      RegSet(key, name, kRegDword, &count, 4);
    }
    RegClose(key);
    ASSERT_TRUE(QueueDelayedMove("C:\\App\\busy.$$A", "C:\\App\\busy.dll"));
  }

  test::TempDir dir_;
};

TEST_F(RollbackJournal, RollBackPutsFilesFoldersAndRegistryValuesBackAsTheyWere) {
  const std::string before = MachineState(dir_.path);
  // A failed ASSERT inside the helper would only end the helper; this wrapper ends the test as
  // well.
  ASSERT_NO_FATAL_FAILURE(ChangeEverything());
  // Without this, the comparison after RollBack would also pass if nothing had been changed.
  EXPECT_NE(MachineState(dir_.path), before);
  EXPECT_TRUE(RollbackPending());
  RollBack();
  EXPECT_FALSE(RollbackPending());
  EXPECT_EQ(MachineState(dir_.path), before);
  EXPECT_TRUE(host::machine().delayedMoves.empty()) << "a queued move reached the system";
}

TEST_F(RollbackJournal, CommitKeepsTheChangesHandsOverMovesAndDropsTheOldCopies) {
  ASSERT_NO_FATAL_FAILURE(ChangeEverything());
  // The callback is a lambda without captures, so it can reach the list only if that is static.
  // Being static, it keeps its contents when the test is repeated in one process, hence the clear.
  static std::vector<std::string> scheduled;
  scheduled.clear();
  const char* failed = nullptr;
  ASSERT_TRUE(CommitDelayedMoves(
      [](const char* target, const char* source) {
        scheduled.push_back(std::string(source) + " -> " + (target ? target : ""));
        return 1;
      },
      &failed));
  EXPECT_EQ(scheduled, std::vector<std::string>{"C:\\App\\busy.$$A -> C:\\App\\busy.dll"});
  CommitRollback();
  EXPECT_FALSE(RollbackPending());
  EXPECT_EQ(ReadFile("C:\\App\\old.txt"), "replacement");
  EXPECT_EQ(ReadFile("C:\\App\\New\\added.txt"), "new file");
  EXPECT_FALSE(PathExists("C:\\App\\old.$R0")) << "the old copy stayed after success";
  RollBack();  // nothing is left to undo
  EXPECT_EQ(ReadFile("C:\\App\\old.txt"), "replacement");
}

TEST_F(RollbackJournal, RefusedDelayedMoveNamesItsTarget) {
  ASSERT_TRUE(QueueDelayedMove("C:\\App\\a.$$A", "C:\\App\\a.dll"));
  const char* failed = nullptr;
  // The callback answers 0 for a refusal, where the commit test answers 1. The name handed back is
  // the destination, a.dll, not the waiting a.$$A.
  EXPECT_FALSE(CommitDelayedMoves([](const char*, const char*) { return 0; }, &failed));
  ASSERT_NE(failed, nullptr);
  EXPECT_STREQ(failed, "C:\\App\\a.dll");
}

TEST_F(RollbackJournal, UnarmedJournalRecordsNothing) {
  ArmRollback(false);
  const std::string before = MachineState(dir_.path);
  ASSERT_TRUE(CreateFolder("C:\\App\\New"));
  // Unarmed notes still answer true, so callers carry on as usual while nothing becomes pending.
  EXPECT_TRUE(NoteFolderCreated("C:\\App\\New"));
  EXPECT_TRUE(NoteRegistryValue(kHKeyLocalMachine, "Software\\Counts", "x"));
  EXPECT_FALSE(RollbackPending());
  RollBack();
  EXPECT_TRUE(FolderExists("C:\\App\\New"));
}

TEST_F(RollbackJournal, MoveAsideTakesTheNextFreeNameAndFailsWhenNoneIsLeft) {
  WriteFile("C:\\App\\old.$R0", "someone else's");
  char aside[kPathCapacity];
  ASSERT_TRUE(MoveAside("C:\\App\\old.txt", aside, sizeof aside));
  EXPECT_STREQ(aside, "C:\\App\\old.$R1");
  EXPECT_FALSE(PathExists("C:\\App\\old.txt"));
  EXPECT_EQ(ReadFile("C:\\App\\old.$R0"), "someone else's");

  WriteFile("C:\\App\\full.txt", "x");
  // These 36 characters are all the endings MoveAside can try, so taking each one leaves it no
  // free name.
  for (char c : std::string("0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ"))
    WriteFile(("C:\\App\\full.$R" + std::string(1, c)).c_str(), "taken");
  EXPECT_FALSE(MoveAside("C:\\App\\full.txt", aside, sizeof aside));
  EXPECT_EQ(ReadFile("C:\\App\\full.txt"), "x") << "the target must stay when it cannot move aside";
  // A name that leaves no room for the new extension is refused before anything moves.
  EXPECT_FALSE(MoveAside("C:\\App\\full.txt", aside, 16));
}

TEST_F(RollbackJournal, FolderThatGainedForeignFilesStaysOnRollBack) {
  ASSERT_TRUE(CreateFolder("C:\\App\\Shared"));
  ASSERT_TRUE(NoteFolderCreated("C:\\App\\Shared"));
  // Never noted, so the roll back may not delete it, and the noted folder around it has to stay
  // too.
  WriteFile("C:\\App\\Shared\\theirs.txt", "not ours");
  RollBack();
  EXPECT_EQ(ReadFile("C:\\App\\Shared\\theirs.txt"), "not ours");
}

TEST_F(RollbackJournal, JournalThatCannotGrowRefusesTheChange) {
  // Makes just the next allocation fail; the same note succeeds when repeated below.
  host::machine().failAllocationAt = host::machine().allocations + 1;
  EXPECT_FALSE(NoteFileAdded("C:\\App\\x.txt"));
  EXPECT_FALSE(RollbackPending()) << "a part-written entry stayed";
  EXPECT_TRUE(NoteFileAdded("C:\\App\\x.txt"));
}

}  // namespace
}  // namespace kestrin
