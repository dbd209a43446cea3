// Running the real setup.exe under Wine: one template prefix per machine (made once, kept under build/),
// a copy of it per test, a persistent wineserver for the test's session, and an optional Xvfb display.
// Wine's output always goes to files: its services inherit pipes and would keep them open.
#pragma once
#include <sys/types.h>

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "archive/writer.h"

namespace kestrin::wine {

using writer::Bytes;
using Seconds = std::chrono::duration<double>;

// The target build's setup.exe.
std::string StubPath();
// `kestrin build` of project into output with the stubs under test; false (and a test failure with the
// builder's warnings) when no output was written.
bool BuildProject(const std::string& project, const std::string& output);
// A host file's bytes; empty when it is missing.
Bytes ReadBytes(const std::string& path);

struct RunResult {
  bool finished = false;  // false: still running at the deadline, and killed
  int exitCode = -1;      // the low 8 bits of the Windows exit code, as Wine passes them on
  std::string output;     // what the program and Wine wrote
};

// An X server of its own for the tests that show windows.
class Display {
 public:
  Display();
  ~Display();
  Display(const Display&) = delete;
  Display& operator=(const Display&) = delete;
  // ":N", or empty when Xvfb did not start (error() says why).
  const std::string& name() const { return name_; }
  const std::string& error() const { return error_; }

 private:
  pid_t pid_ = -1;
  std::string name_, error_, dir_;
};

// One test's copy of the template prefix with its own wineserver, ended and removed at destruction.
class Session {
 public:
  // display: the X display the programs see; empty for none.
  explicit Session(const std::string& display = "");
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // Empty when the session is usable; otherwise what went wrong.
  const std::string& error() const { return error_; }
  // The host path of a Windows path on drive C: ("C:\\dir\\file").
  std::string HostPath(const std::string& windowsPath) const;
  // Writes data at a Windows path on drive C:, creating its folders.
  void Write(const std::string& windowsPath, const Bytes& data) const;
  // wine program args...; the program is a Windows path.
  RunResult Run(const std::string& program, const std::vector<std::string>& args, Seconds timeout);
  // Starts wine program args... without waiting; Finish waits for it.
  pid_t Start(const std::string& program, const std::vector<std::string>& args);
  RunResult Finish(pid_t pid, Seconds timeout);
  // A host tool (xdotool, ...) with the session's display.
  RunResult Tool(const std::vector<std::string>& argv, Seconds timeout);
  // An environment variable for the programs started from now on, in place of the session's own.
  void SetVariable(const std::string& name, const std::string& value) { variables_[name] = value; }

 private:
  std::vector<std::string> Environment() const;
  std::string NextLog();

  std::string dir_, prefix_, display_, error_;
  int runs_ = 0;
  std::map<pid_t, std::string> logs_;
  std::map<std::string, std::string> variables_;
};

// A test of the target build's setup.exe (stub_), with a Wine session of its own once StartSession ran.
class StubTest : public ::testing::Test {
 protected:
  void SetUp() override {
    stub_ = ReadBytes(StubPath());
    ASSERT_FALSE(stub_.empty()) << "setup.exe is missing at " << StubPath()
                                << ": build the target first (cmake -S . -B build/target -G Ninja "
                                   "-DCMAKE_TOOLCHAIN_FILE=cmake/mingw-i686.cmake && ninja -C build/target)";
  }

  // display empty: no X server.
  void StartSession(const std::string& display = "") {
    session_ = std::make_unique<Session>(display);
    ASSERT_EQ(session_->error(), "") << "the Wine session could not be set up";
  }

  // Writes the file at path and runs it with args; the run must end within the timeout.
  RunResult RunSetup(const std::string& path, const Bytes& file, const std::vector<std::string>& args = {},
                     Seconds timeout = Seconds(60)) {
    session_->Write(path, file);
    RunResult r = session_->Run(path, args, timeout);
    EXPECT_TRUE(r.finished) << path << " was still running after " << timeout.count() << " s; output:\n" << r.output;
    return r;
  }

  Bytes stub_;
  std::unique_ptr<Session> session_;
};

}  // namespace kestrin::wine
