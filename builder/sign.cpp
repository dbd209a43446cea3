/*
 * Builds the user's signing command for one file, runs it through the shell and waits for it.
 * RunSignCommand gets the line from SignCommandFor, which quotes the path with ShellQuote, and
 * turns any result but exit status 0 into a runtime_error.
 */
#include "builder/sign.h"

#if !defined(_WIN32)
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace kestrin::builder {

std::string ShellQuote(const std::string& text) {
#if defined(_WIN32)
  // For cmd.exe: a Windows path holds no double quote.
  return "\"" + text + "\"";
#endif
  // it's becomes 'it'\''s'; nothing else is special to sh inside single quotes.
  std::string out = "'";
  for (char c : text) {
    if (c == '\'')
      out += "'\\''";
    else
      out += c;
  }
  return out + "'";
}

std::string SignCommandFor(const std::string& command, const std::string& path) {
  static const std::string kPlaceholder = "{file}";
  if (command.find(kPlaceholder) == std::string::npos)
    throw std::runtime_error("--sign: the command has no {file} to stand for the file to sign");
  std::string quoted = ShellQuote(path), out;
  // The scan runs over command, not out, so a path that itself holds {file} is not expanded again.
  // The path brings its own quotes, so the placeholder must stand unquoted in the command.
  for (size_t i = 0; i < command.size();) {
    if (command.compare(i, kPlaceholder.size(), kPlaceholder) == 0) {
      out += quoted;
      i += kPlaceholder.size();
    } else {
      out += command[i++];
    }
  }
  return out;
}

void RunSignCommand(const std::string& command, const std::string& path) {
  std::string line = SignCommandFor(command, path);
#if defined(_WIN32)
  int code = kestrin::win64::RunCommandLine(line.c_str());
  if (code < 0) throw std::runtime_error(std::string("--sign: cannot start cmd.exe: ") + std::strerror(errno));
  if (code == 0) return;
  throw std::runtime_error("--sign: the signing command exited with status " + std::to_string(code) + " on '" + path +
                           "': " + line);
#else
  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error(std::string("--sign: cannot start /bin/sh: ") + std::strerror(errno));
  if (pid == 0) {
    dup2(STDERR_FILENO, STDOUT_FILENO);
    execl("/bin/sh", "sh", "-c", line.c_str(), static_cast<char*>(nullptr));
    // Reached only if execl failed; _exit skips the exit handlers and the buffered output that the
    // child copied from the parent.
    _exit(127);
  }
  int status = 0;
  // A signal may interrupt the wait while the child still runs, so EINTR waits again.
  while (waitpid(pid, &status, 0) < 0)
    if (errno != EINTR)
      throw std::runtime_error(std::string("--sign: waiting for the command: ") + std::strerror(errno));
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return;
  std::string how = WIFEXITED(status) ? "exited with status " + std::to_string(WEXITSTATUS(status))
                                      : "was ended by signal " + std::to_string(WTERMSIG(status));
  throw std::runtime_error("--sign: the signing command " + how + " on '" + path + "': " + line);
#endif
}

}  // namespace kestrin::builder
