// The run log's own share of an install: the item lines of a 10,000-file run written through the run
// log to a file on tmpfs (the host platform's file layer, the same code the setup program runs). The
// time per run, set beside the seconds that installing 10,000 files takes under Wine (log_cost.sh),
// bounds what /LOG can cost.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>
#include <vector>

#include "integration/run_log.h"
#include "platform/host/host.h"

namespace {

void BM_LogTenThousandItems(benchmark::State& s, bool ansi) {
  const std::string dir = "/dev/shm/kestrin-log-line-bench";
  std::filesystem::create_directories(dir);
  kestrin::host::Reset(dir);
  std::vector<std::string> paths;
  for (int i = 0; i < 10000; ++i)
    paths.push_back("C:\\Program Files\\Kestrin Bench\\dir" + std::to_string(i % 12) + "\\sub" + std::to_string(i % 8) +
                    (ansi ? "\\caf\xE9" : "\\cafe") + std::to_string(i) + ".txt");
  for (auto _ : s) {
    kestrin::OpenRunLog("C:\\setup.log");
    for (int i = 0; i < 10000; ++i)
      kestrin::LogLine("item ", kestrin::DecimalText(i), ": ", paths[static_cast<size_t>(i)].c_str(), ": ",
                       "installed");
    kestrin::CloseRunLog();
  }
  std::filesystem::remove_all(dir);
}

BENCHMARK_CAPTURE(BM_LogTenThousandItems, ascii_paths, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_LogTenThousandItems, ansi_paths, true)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
