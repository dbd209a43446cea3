// Signing during a build: the user's own command, run on a file before it is embedded or renamed into place.
#pragma once
#include <string>

namespace kestrin::builder {

// The text in single quotes for /bin/sh, any single quote in it closed, escaped and reopened.
std::string ShellQuote(const std::string& text);

// The command with every "{file}" replaced by the shell-quoted path. Throws std::runtime_error when the
// command holds no "{file}".
std::string SignCommandFor(const std::string& command, const std::string& path);

// Runs the command through /bin/sh -c for path (its standard output goes to standard error, so the build's
// own output stays clean). Throws std::runtime_error naming the exit status when it fails.
void RunSignCommand(const std::string& command, const std::string& path);

}  // namespace kestrin::builder
