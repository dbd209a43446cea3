#include "builder/stubs.h"

#include <filesystem>

namespace kestrin::builder {

std::string FindStub(const std::string& name) {
  namespace fs = std::filesystem;
  std::error_code ec;
#if defined(_WIN32)
  fs::path self = kestrin::win64::ExecutablePath();
  if (self.empty()) return "";
#else
  fs::path self = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return "";
#endif
  fs::path dir = self.parent_path();
  for (const fs::path& candidate : {dir / ".." / "stubs" / name, dir / ".." / "share" / "kestrin" / "stubs" / name}) {
    if (fs::is_regular_file(candidate, ec)) return fs::weakly_canonical(candidate, ec).string();
  }
  return "";
}

}  // namespace kestrin::builder
