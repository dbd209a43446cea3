// kestrin build on the full example project, then the real setup.exe installing it silently under Wine:
// every file of the start part lands in the install folder with the bytes of its source.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "builder/build.h"
#include "builder/verify.h"
#include "tests/unit/fixtures.h"
#include "tests/win32/wine_harness.h"

namespace kestrin {
namespace {

namespace fs = std::filesystem;
using writer::Bytes;

// Three parent_path calls drop the file name, win32 and tests, which leaves the project root, so
// the source tree must be present when the test runs.
const fs::path kExample = fs::path(__FILE__).parent_path().parent_path().parent_path() / "examples" / "full";
const char kInstallFolder[] = "C:\\Program Files\\Kestrin Examples\\Full Example";

TEST(BuildThenInstallUnderWine, FullExampleInstallsSilentlyWithEveryFileInPlace) {
  ASSERT_FALSE(wine::ReadBytes(wine::StubPath()).empty())
      << "setup.exe is missing at " << wine::StubPath() << ": build the target first";
  ASSERT_TRUE(fs::exists(kExample / "setup.toml")) << kExample;

  // The example as it stands, made silent: a copy of the project with that one key changed.
  test::TempDir dir;
  fs::copy(kExample, dir.path + "/full", fs::copy_options::recursive);
  std::string project = dir.path + "/full/setup.toml";
  std::string toml;
  {
    // The inner scope closes the reading stream before the same path is truncated for writing
    // below.
    std::ifstream f(project);
    toml.assign(std::istreambuf_iterator<char>(f), {});
  }
  // The leading newline ties the match to the start of a line, so a commented-out key such as "#
  // silent = false" is passed over.
  size_t at = toml.find("\nsilent = false");
  ASSERT_NE(at, std::string::npos) << "the example no longer has 'silent = false' in [setup]";
  // 15 is the length of the text searched for: the newline, 6 for the key, 3 for " = " and 5 for
  // "false".
  toml.replace(at, 15, "\nsilent = true");
  // The temporary stream is flushed and closed at the end of this statement, so the build reads
  // the complete file.
  std::ofstream(project, std::ios::trunc) << toml;

  const std::string output = dir.path + "/dist/full-setup.exe";
  ASSERT_TRUE(wine::BuildProject(project, output));
  std::ostringstream vout, verr;
  // Verifying first makes a bad archive fail here, with its messages, before Wine is started.
  ASSERT_EQ(builder::RunVerify(output, false, vout, verr), 0) << vout.str() << verr.str();

  wine::Session session;
  ASSERT_EQ(session.error(), "") << "the Wine session could not be set up";
  session.Write("C:\\kestrin\\full-setup.exe", wine::ReadBytes(output));
  wine::RunResult r = session.Run("C:\\kestrin\\full-setup.exe", {}, wine::Seconds(120));
  ASSERT_TRUE(r.finished) << "setup was still running after 120 s; output:\n" << r.output;
  EXPECT_EQ(r.exitCode, 0) << r.output;

  // Target below the install folder, then source below the example: "app/" is dropped on
  // installation, "data/" is kept.
  const std::vector<std::pair<std::string, std::string>> files = {
      {"readme.txt", "app/readme.txt"},          {"docs\\faq.txt", "app/docs/faq.txt"},
      {"docs\\guide.txt", "app/docs/guide.txt"}, {"data\\settings.ini", "data/settings.ini"},
      {"register.reg", "app/register.reg"},
  };
  for (const auto& [target, source] : files) {
    Bytes installed = wine::ReadBytes(session.HostPath(std::string(kInstallFolder) + "\\" + target));
    EXPECT_EQ(installed, wine::ReadBytes((kExample / source).string())) << target;
    // Two empty reads would compare equal above.
    EXPECT_FALSE(installed.empty()) << target;
  }
  Bytes uninstaller = wine::ReadBytes(session.HostPath(std::string(kInstallFolder) + "\\uninstall.exe"));
  // Stops the test before the two index accesses below could run past the end.
  ASSERT_GE(uninstaller.size(), 2u) << "uninstall.exe is missing";
  EXPECT_EQ(uninstaller[0], 'M');
  EXPECT_EQ(uninstaller[1], 'Z');
  EXPECT_TRUE(fs::is_directory(session.HostPath(std::string(kInstallFolder) + "\\logs")));
}

}  // namespace
}  // namespace kestrin
