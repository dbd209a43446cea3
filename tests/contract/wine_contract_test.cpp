// The platform contract's Win32 program (built by the target build) run under Wine: every check it
// makes must hold, as the same checks hold for the host model (platform_contract_host).
#include <gtest/gtest.h>

#include <iostream>
#include <string>

#include "tests/win32/wine_harness.h"

namespace kestrin {
namespace {

TEST(PlatformContract, HoldsForTheWin32LayerUnderWine) {
  wine::Bytes program = wine::ReadBytes(KESTRIN_CONTRACT_PROGRAM);
  ASSERT_FALSE(program.empty()) << KESTRIN_CONTRACT_PROGRAM << " is missing: build the target first (scripts/build)";
  wine::Session session;
  ASSERT_EQ(session.error(), "") << "the Wine session could not be set up";
  session.Write("C:\\kestrin\\platform_contract.exe", program);
  wine::RunResult r = session.Run("C:\\kestrin\\platform_contract.exe", {"C:\\contract"}, wine::Seconds(120));
  ASSERT_TRUE(r.finished) << r.output;
  EXPECT_EQ(r.exitCode, 0) << r.output;
  EXPECT_NE(r.output.find("win32 under wine: "), std::string::npos) << r.output;
  EXPECT_NE(r.output.find(" checks, 0 failed"), std::string::npos) << r.output;
  std::cout << r.output;
}

}  // namespace
}  // namespace kestrin
