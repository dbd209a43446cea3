// The real setup.exe under Wine: start-up, finding and loading its archive, the exit codes of the run.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "archive/layout.h"
#include "tests/unit/fixtures.h"
#include "tests/win32/wine_harness.h"

namespace kestrin {
namespace {

using wine::Seconds;
using writer::Bytes;

constexpr int kExitArchiveUnusable = 255;  // -1 in the low 8 bits
const Seconds kRunTimeout{60};
const char* const kSetup = "C:\\kestrin\\setup.exe";

// The sample part's settings, part and empty item list behind stub, records packed with method.
writer::ArchiveWriter Archive(const Bytes& stub, bool silent, writer::Method method = writer::Method::Zlib,
                              const writer::Part& part = test::SamplePart()) {
  writer::ArchiveWriter w;
  w.SetStub(stub);
  writer::Settings s;
  if (silent) s.windowFlags |= settings::kSilentInstall;
  w.AddRecord(kTagSetupSettings, writer::BuildSetupSettings(s), method);
  w.AddRecord(kTagPartRecord, writer::BuildPartRecord(part), method);
  w.AddRecord(kTagItemList, writer::BuildItemList({}), method);
  return w;
}

// Bytes that do not compress, so the payload area is as long as the data.
Bytes Noise(size_t n) {
  Bytes b(n);
  uint32_t x = 0x12345678;
  for (uint8_t& v : b) {
    x = x * 1103515245u + 12345u;
    v = static_cast<uint8_t>(x >> 24);
  }
  return b;
}

Bytes Prefix(const Bytes& b, size_t n) { return Bytes(b.begin(), b.begin() + static_cast<std::ptrdiff_t>(n)); }

class SetupUnderWine : public wine::StubTest {};

// Each record method goes through the decoder that the stub links in.
TEST_F(SetupUnderWine, SilentArchiveBehindTheStubExitsZero) {
  ASSERT_NO_FATAL_FAILURE(StartSession());
  const struct {
    const char* name;
    writer::Method method;
  } cases[] = {{"zlib", writer::Method::Zlib}, {"bzip2", writer::Method::Bzip2}, {"stored", writer::Method::Stored}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    wine::RunResult r =
        RunSetup(std::string("C:\\kestrin\\") + c.name + ".exe", Archive(stub_, true, c.method).Finish());
    EXPECT_EQ(r.exitCode, 0) << r.output;
  }
}

TEST_F(SetupUnderWine, IncompleteSilentArchiveExitsMinusOne) {
  ASSERT_NO_FATAL_FAILURE(StartSession());
  writer::ArchiveWriter w = Archive(stub_, true);
  w.AddPayload(Noise(48 * 1024));
  const Bytes full = w.Finish();
  const size_t payload = static_cast<size_t>(w.payloadSize());
  ASSERT_GT(payload, 40u * 1024);
  const struct {
    const char* name;
    size_t keep;
    int exitCode;
  } cases[] = {
      {"complete", full.size(), 0},
      {"last payload byte missing", full.size() - 1, kExitArchiveUnusable},
      {"cut inside the payload area", full.size() - payload / 2, kExitArchiveUnusable},
      {"cut inside the first record header", w.MarkerOffset() + kMarkerSize + 4, kExitArchiveUnusable},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    wine::RunResult r = RunSetup("C:\\kestrin\\cut" + std::to_string(++n) + ".exe", Prefix(full, c.keep));
    EXPECT_EQ(r.exitCode, c.exitCode) << r.output;
  }
}

TEST_F(SetupUnderWine, ArchiveFileNamedBySwitchSIsRead) {
  ASSERT_NO_FATAL_FAILURE(StartSession());
  session_->Write("C:\\path with spaces\\other.exe", test::SampleArchive(true).Finish());
  const struct {
    const char* name;
    std::vector<std::string> args;
    int exitCode;
  } cases[] = {
      {"quoted path with spaces", {"/S", "C:\\path with spaces\\other.exe"}, 0},
      {"no switch: the bare stub has no archive", {}, kExitArchiveUnusable},
      {"a file that does not exist", {"/S", "C:\\path with spaces\\missing.exe"}, kExitArchiveUnusable},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    wine::RunResult r = RunSetup(kSetup, stub_, c.args);
    EXPECT_EQ(r.exitCode, c.exitCode) << r.output;
  }
}

// A setup program usually runs from a downloads folder: libraries found there under the names of
// system libraries must not be loaded, neither by the program nor by the system libraries it starts.
TEST_F(SetupUnderWine, LibrariesPlantedBesideTheProgramAreNotLoaded) {
  const Bytes planted = wine::ReadBytes(KESTRIN_PLANTED_DLL);
  ASSERT_FALSE(planted.empty()) << "the planted library was not built: " << KESTRIN_PLANTED_DLL;
  ASSERT_NO_FATAL_FAILURE(StartSession());
  // Native first, so that a library found on the search path would really be taken.
  const std::vector<std::string> names = {"RICHED20.DLL", "RICHED32.DLL", "uxtheme.dll", "comctl32.dll"};
  session_->SetVariable("WINEDLLOVERRIDES", "winemenubuilder.exe=d;riched20,riched32,uxtheme,comctl32=n,b");
  for (const std::string& name : names) session_->Write("C:\\kestrin\\" + name, planted);

  // The plant itself works: loaded from its path, it leaves its mark.
  session_->Write("C:\\probe\\uxtheme.dll", planted);
  wine::RunResult probe = session_->Run("rundll32.exe", {"C:\\probe\\uxtheme.dll,Probe"}, kRunTimeout);
  EXPECT_TRUE(std::filesystem::exists(session_->HostPath("C:\\probe\\uxtheme.dll.loaded"))) << probe.output;

  wine::RunResult r = RunSetup(kSetup, Archive(stub_, true).Finish());
  EXPECT_EQ(r.exitCode, 0) << r.output;
  for (const std::string& name : names)
    EXPECT_FALSE(std::filesystem::exists(session_->HostPath("C:\\kestrin\\" + name + ".loaded")))
        << name << " beside setup.exe was loaded";
}

// With a display, a message box would stay until answered, so a run that shows one does not end.
class IncompleteArchiveNotice : public SetupUnderWine {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(SetupUnderWine::SetUp());
    display_ = std::make_unique<wine::Display>();
    ASSERT_NE(display_->name(), "") << display_->error();
    ASSERT_NO_FATAL_FAILURE(StartSession(display_->name()));
  }

  // An ordinary (not silent) archive whose last payload byte is missing; notice is string (7, 31).
  Bytes TruncatedArchive(const std::string& notice) {
    writer::Part part = test::SamplePart();
    (*part.stringGroups[7])[31] = notice;
    writer::ArchiveWriter w = Archive(stub_, false, writer::Method::Zlib, part);
    w.AddPayload(Noise(4096));
    Bytes b = w.Finish();
    b.pop_back();
    return b;
  }

  std::unique_ptr<wine::Display> display_;
};

TEST_F(IncompleteArchiveNotice, EmptyTextShowsNothingAndExitsMinusOne) {
  wine::RunResult r = RunSetup(kSetup, TruncatedArchive(""));
  EXPECT_EQ(r.exitCode, kExitArchiveUnusable) << r.output;
}

TEST_F(IncompleteArchiveNotice, TextIsShownWithTheProgramTitleUntilAnswered) {
  session_->Write(kSetup, TruncatedArchive("This file contains invalid data."));
  pid_t setup = session_->Start(kSetup, {});
  // The caption is string (7, 0) of the sample part.
  wine::RunResult found = session_->Tool(
      {KESTRIN_XDOTOOL_PROGRAM, "search", "--sync", "--onlyvisible", "--name", "^Sample Install Program$"},
      Seconds(60));
  EXPECT_TRUE(found.finished && found.exitCode == 0) << "no window with the program title appeared:\n" << found.output;
  int status;
  EXPECT_EQ(waitpid(setup, &status, WNOHANG), 0) << "setup.exe ended while its message box should be open";
  wine::RunResult key = session_->Tool({KESTRIN_XDOTOOL_PROGRAM, "key", "Return"}, Seconds(30));
  EXPECT_TRUE(key.finished && key.exitCode == 0) << key.output;
  wine::RunResult r = session_->Finish(setup, Seconds(30));
  EXPECT_TRUE(r.finished) << "setup.exe did not end after the message box was answered:\n" << r.output;
  EXPECT_EQ(r.exitCode, kExitArchiveUnusable) << r.output;
}

}  // namespace
}  // namespace kestrin
