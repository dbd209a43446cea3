// The host model's .lnk files, read back by lnkinfo (liblnk-utils), an outside reader of the format.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>

#include "platform/host/shell_link.h"
#include "tests/unit/fixtures.h"

namespace kestrin {
namespace {

using host::ShellLinkBytes;
using host::ShellLinkFields;

// lnkinfo's "name : value" lines.
std::map<std::string, std::string> LnkInfo(const std::string& path, std::string* raw) {
  std::string out = path + ".txt";
  std::string cmd = "lnkinfo '" + path + "' > '" + out + "' 2>&1";
  // The exit status is only kept in the raw text for failure messages. A failed run shows up as
  // missing fields, which the comparisons then report.
  int rc = std::system(cmd.c_str());
  std::ifstream f(out);
  std::string text((std::istreambuf_iterator<char>(f)), {});
  *raw = "rc " + std::to_string(rc) + "\n" + text;
  std::map<std::string, std::string> fields;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    // Splitting at the first colon keeps later ones in the value: "Local path : C:\A\b.exe" gives
    // the name "Local path" and the value "C:\A\b.exe".
    size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    size_t a = line.find_first_not_of(" \t"), e = line.find_last_not_of(" \t", colon - 1);
    if (a == std::string::npos || e == std::string::npos || a > e) continue;
    // Skips the colon and one blank. The length test keeps substr from throwing on a line that
    // ends with its colon.
    std::string value = colon + 2 <= line.size() ? line.substr(colon + 2) : "";
    fields[line.substr(a, e - a + 1)] = value;
  }
  return fields;
}

bool HaveLnkInfo() { return std::system("command -v lnkinfo >/dev/null 2>&1") == 0; }

TEST(ShellLinkFile, LnkinfoReadsTargetArgumentsFolderAndIcon) {
  if (!HaveLnkInfo()) GTEST_SKIP() << "lnkinfo (liblnk-utils) is not installed: scripts/bootstrap";
  test::TempDir dir;
  struct Case {
    const char* what;
    ShellLinkFields link;
  } cases[] = {
      {"everything",
       {"C:\\Program Files\\Kestrin\\app.exe", "C:\\Program Files\\Kestrin", "/x \"y z\"",
        "C:\\Program Files\\Kestrin\\app.ico", 3, 3, 0x20, 1234}},
      {"a target that does not exist yet, no folder, no icon", {"C:\\Later\\tool.exe", "", "", "", 0, 1, 0, 0}},
      {"icon index without a file: the target's icon", {"C:\\A\\b.exe", "C:\\A", "", "", 2, 7, 0x20, 0}},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> bytes = ShellLinkBytes(c.link);
    std::string path = dir.Write("link.lnk", bytes);
    std::string raw;
    auto info = LnkInfo(path, &raw);
    EXPECT_EQ(info["Local path"], c.link.target) << c.what << "\n" << raw;
    EXPECT_EQ(info["Icon index"], std::to_string(c.link.iconIndex)) << c.what << "\n" << raw;
    EXPECT_EQ(info["File size"], std::to_string(c.link.targetSize) + " bytes") << c.what << "\n" << raw;
    // Absence is tested with count, because indexing the map would insert an empty entry and make
    // a missing line look like an empty value.
    if (c.link.workingFolder.empty())
      EXPECT_EQ(info.count("Working directory"), 0u) << c.what << "\n" << raw;
    else
      EXPECT_EQ(info["Working directory"], c.link.workingFolder) << c.what << "\n" << raw;
    if (c.link.arguments.empty())
      EXPECT_EQ(info.count("Command line arguments"), 0u) << c.what << "\n" << raw;
    else
      EXPECT_EQ(info["Command line arguments"], c.link.arguments) << c.what << "\n" << raw;
    // No location is expected only when file and index are both unset. The third case has index 2
    // but no file, so the target C:\A\b.exe must appear as the icon's location.
    if (c.link.iconFile.empty() && c.link.iconIndex == 0)
      EXPECT_EQ(info.count("Icon location"), 0u) << c.what << "\n" << raw;
    else
      EXPECT_EQ(info["Icon location"], c.link.iconFile.empty() ? c.link.target : c.link.iconFile) << c.what;
    // lnkinfo 20181227 prints "Show Window value" as 0 whatever the file holds (Wine's own links
    // too), so the show command is checked at its place in the header.
    ASSERT_GE(bytes.size(), 0x40u);
    // Compares the lowest byte of the field, which is enough for the small values in the table.
    // The size assertion above keeps the index inside the data.
    EXPECT_EQ(bytes[0x3C], c.link.showCommand) << c.what;
    // The mask ignores the other flag bits, which differ between cases with the texts a link has.
    EXPECT_EQ(bytes[0x14] & 0x2, 0x2) << c.what;  // has link information
  }
}

}  // namespace
}  // namespace kestrin
