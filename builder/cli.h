// The kestrin command line, callable from tests: the program's main only passes its arguments on.
#pragma once
#include <ostream>

namespace kestrin::builder {

// Parses the arguments and runs the command. Help and --version exit 0; a usage error (an unknown command
// or option, a missing or malformed argument) is one line on err and exit status 1; otherwise the command's
// own status.
int RunCommandLine(int argc, const char* const* argv, std::ostream& out, std::ostream& err);

}  // namespace kestrin::builder
