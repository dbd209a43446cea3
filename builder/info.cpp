#include <cstdio>

#include "builder/commands.h"

namespace kestrin::builder {
int RunInfo(const std::string& path, bool) {
  std::fprintf(stderr, "%s: not implemented yet\n", path.c_str());
  return 1;
}
}  // namespace kestrin::builder
