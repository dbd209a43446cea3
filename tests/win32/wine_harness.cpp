#include "tests/win32/wine_harness.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "builder/build.h"

extern char** environ;

namespace kestrin::wine {

namespace fs = std::filesystem;

namespace {

// Bump when the recipe below changes, so that an older template is made again.
constexpr const char* kTemplateRecipe = "kestrin wine template 1: win32, Managed=N, real user folders, wine fonts";

std::string WineDir() { return KESTRIN_WINE_DIR; }

// A file that is missing or cannot be opened reads as an empty string. TemplateValid and Display's
// polling loop rely on that instead of testing for the file first.
std::string ReadText(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// The caller's environment without anything that would point Wine or X elsewhere.
std::vector<std::string> BaseEnvironment() {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    std::string v = *e;
    // rfind with position 0 is a prefix test. "WINE" drops a whole family (WINEPREFIX, WINEDEBUG
    // and so on), while "DISPLAY=" and "HOME=" match just that one name.
    if (v.rfind("WINE", 0) == 0 || v.rfind("DISPLAY=", 0) == 0 || v.rfind("HOME=", 0) == 0) continue;
    env.push_back(v);
  }
  return env;
}

// Starts argv with stdin from /dev/null and stdout and stderr appended to log. extraFd, when given,
// becomes the child's descriptor 3.
pid_t Spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env, const std::string& log,
            int extraFd = -1) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  // O_APPEND lets several commands share one log: the steps of MakeTemplate all write to
  // template.log and none wipes out what an earlier one said.
  posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  // The file actions run in the order they were added, so descriptor 1 must be the log before it
  // is duplicated to 2.
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  if (extraFd >= 0) posix_spawn_file_actions_adddup2(&actions, extraFd, 3);
  // These arrays point into the strings of argv and env, so both must stay unchanged until
  // posix_spawnp has returned. Each array ends with a null pointer, as exec requires.
  std::vector<char*> args, vars;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  for (const std::string& v : env) vars.push_back(const_cast<char*>(v.c_str()));
  vars.push_back(nullptr);
  pid_t pid = -1;
  // A name without a slash, such as "cp", is looked up in PATH. A failed start becomes -1, which
  // Collect and Display test for.
  if (posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), vars.data()) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

// True with the wait status when the process ended before the deadline.
bool WaitFor(pid_t pid, Seconds timeout, int* status) {
  // The process is checked before the clock, so even a zero timeout notices one that has already
  // ended. False means either that the deadline passed or that waitpid failed.
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    pid_t r = waitpid(pid, status, WNOHANG);
    if (r == pid) return true;
    if (r < 0) return false;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

// Waits for pid; at the deadline calls onTimeout (when given) and kills it.
RunResult Collect(pid_t pid, Seconds timeout, const std::string& log, const std::function<void()>& onTimeout = {}) {
  // The defaults, finished false and exitCode -1, stand for a program that never started. A
  // process ended by a signal gives finished true but keeps exitCode -1.
  RunResult r;
  if (pid < 0) {
    r.output = "could not start the program";
    return r;
  }
  int status = 0;
  r.finished = WaitFor(pid, timeout, &status);
  if (!r.finished) {
    // The callback runs while pid still exists, which gives Session::Finish the chance to end the
    // whole Wine session before the one process is killed.
    if (onTimeout) onTimeout();
    kill(pid, SIGKILL);
    // Collects the killed child, which would otherwise stay behind as a zombie.
    waitpid(pid, &status, 0);
  } else if (WIFEXITED(status)) {
    r.exitCode = WEXITSTATUS(status);
  }
  r.output = ReadText(log);
  return r;
}

// The output is the whole log file. When commands share a log, the result of a later one also
// holds the text of the earlier ones.
RunResult RunTool(const std::vector<std::string>& argv, const std::vector<std::string>& env, const std::string& log,
                  Seconds timeout) {
  return Collect(Spawn(argv, env, log), timeout, log);
}

// With an empty display there is no DISPLAY at all, since BaseEnvironment has removed the
// caller's. HOME lies under WineDir(), so Wine does not work in the real home folder of whoever
// runs the tests.
std::vector<std::string> WineEnvironment(const std::string& prefix, const std::string& display,
                                         const std::string& overrides) {
  std::vector<std::string> env = BaseEnvironment();
  env.push_back("WINEPREFIX=" + prefix);
  env.push_back("WINEARCH=win32");
  env.push_back("WINEDEBUG=-all");
  env.push_back("WINEDLLOVERRIDES=" + overrides);
  env.push_back("HOME=" + WineDir() + "/home");
  if (!display.empty()) env.push_back("DISPLAY=" + display);
  return env;
}

std::string Describe(const char* what, const RunResult& r) {
  std::string s = std::string(what) + (r.finished ? " exited with " + std::to_string(r.exitCode) : " did not finish");
  return s + "; its output:\n" + r.output;
}

// The stamp must equal kTemplateRecipe exactly, so changing that text makes every existing
// template invalid. MakeTemplate writes the stamp after its other steps.
bool TemplateValid(const std::string& dir) {
  return ReadText(dir + "/.kestrin-template") == kTemplateRecipe && fs::exists(dir + "/system.reg") &&
         fs::exists(dir + "/drive_c/windows/system32/kernel32.dll");
}

// Makes the template prefix; empty on success, otherwise what failed.
std::string MakeTemplate(const std::string& dir) {
  // The work goes on in a sibling folder that is renamed at the end. A run that is broken off
  // leaves just "template.new", which the next attempt deletes first.
  std::string work = dir + ".new", log = WineDir() + "/template.log";
  std::error_code ec;
  fs::remove_all(work, ec);
  fs::remove(log, ec);
  fs::create_directories(WineDir() + "/home", ec);
  // No Mono or Gecko: their installers would only ask to download.
  std::vector<std::string> env = WineEnvironment(work, "", "winemenubuilder.exe=d;mscoree,mshtml=");
  RunResult r = RunTool({KESTRIN_WINE_PROGRAM, "wineboot", "-i"}, env, log, Seconds(300));
  if (!r.finished || r.exitCode != 0) return Describe("wineboot -i", r);
  // Override-redirect windows: no window manager is needed and hiding a window does not wait for one.
  r = RunTool({KESTRIN_WINE_PROGRAM, "reg", "add", "HKCU\\Software\\Wine\\X11 Driver", "/v", "Managed", "/t", "REG_SZ",
               "/d", "N", "/f"},
              env, log, Seconds(120));
  if (!r.finished || r.exitCode != 0) return Describe("wine reg add", r);
  // Waits until the prefix's wineserver has ended. By then the registry is in its files and no
  // Wine process is using the folder that is about to be renamed.
  r = RunTool({KESTRIN_WINESERVER_PROGRAM, "-w"}, env, log, Seconds(120));
  if (!r.finished) return Describe("wineserver -w", r);
  // The user folders are links into HOME; programs must see folders of the prefix.
  for (const fs::directory_entry& user : fs::directory_iterator(work + "/drive_c/users", ec)) {
    for (const fs::directory_entry& entry : fs::directory_iterator(user.path(), ec)) {
      if (!entry.is_symlink()) continue;
      fs::path p = entry.path();
      // Removing a symbolic link leaves its target alone, so the contents of HOME are not touched.
      fs::remove(p, ec);
      fs::create_directory(p, ec);
    }
  }
  // Wine does not load its own fonts from /usr/share/wine/fonts; dialogs need Tahoma and Marlett.
  for (const fs::directory_entry& font : fs::directory_iterator("/usr/share/wine/fonts", ec))
    if (font.path().extension() == ".ttf")
      fs::copy_file(font.path(), work + "/drive_c/windows/Fonts/" + font.path().filename().string(),
                    fs::copy_options::overwrite_existing, ec);
  // The temporary stream is closed at the end of this statement, so the stamp is written before
  // the folder moves.
  std::ofstream(work + "/.kestrin-template") << kTemplateRecipe;
  // A rename cannot replace a folder that has contents, so the old template goes first. The rename
  // sets ec anew, so the check below sees its result and not that of an earlier step.
  fs::remove_all(dir, ec);
  fs::rename(work, dir, ec);
  if (ec) return "cannot move the new template into place: " + ec.message();
  return TemplateValid(dir) ? "" : "the new template is incomplete; see " + log;
}

// The template prefix, made when missing or from an older recipe. Concurrent tests wait for one
// another here, so it is made once.
std::string EnsureTemplate(std::string* error) {
  std::string dir = WineDir() + "/template";
  std::error_code ec;
  fs::create_directories(WineDir(), ec);
  // A flock belongs to the open file, which a child would share. O_CLOEXEC keeps the descriptor
  // out of the Wine processes started by MakeTemplate; one that lived on would otherwise hold the
  // lock.
  int lock = open((WineDir() + "/template.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (lock < 0 || flock(lock, LOCK_EX) != 0) {
    *error = "cannot lock " + WineDir() + "/template.lock";
    if (lock >= 0) close(lock);
    return "";
  }
  // Checked with the lock held: a test that waited here finds the template the other one made. The
  // path is returned even after a failure, so the caller has to look at *error.
  if (!TemplateValid(dir)) *error = MakeTemplate(dir);
  close(lock);
  return dir;
}

// Why this machine cannot run 32-bit x86 programs (Wine's loader for setup.exe is one), or empty when
// it can: some virtual machines refuse them outright, and then no test here can run.
std::string I386Refusal() {
  std::error_code ec;
  fs::create_directories(WineDir(), ec);
  RunResult r = RunTool({KESTRIN_I386_CHECK}, BaseEnvironment(), WineDir() + "/i386-check.log", Seconds(60));
  if (!r.finished || r.exitCode != 1) return "";
  std::string why = r.output;
  while (!why.empty() && why.back() == '\n') why.pop_back();
  return why.empty() ? "this machine refuses 32-bit x86 programs" : why;
}

// Every test here runs the 32-bit setup program or its uninstaller under Wine: on a machine that cannot
// run such programs they are skipped, each with the reason, instead of failing on the template prefix.
class I386Machine : public ::testing::Environment {
 public:
  void SetUp() override {
    static const std::string refusal = I386Refusal();
    if (!refusal.empty()) GTEST_SKIP() << refusal;
  }
};
const ::testing::Environment* const i386Machine = ::testing::AddGlobalTestEnvironment(new I386Machine);

}  // namespace

std::string StubPath() { return KESTRIN_STUB_PATH; }

bool BuildProject(const std::string& project, const std::string& output) {
  builder::BuildOptions o;
  o.project = project;
  o.output = output;
  o.setupStub = StubPath();
  o.uninstallerStub = KESTRIN_UNINSTALLER_PATH;
  o.quiet = true;
  std::ostringstream warn;
  // The build counts as done when it reports the very path that was asked for; the collected
  // warnings are shown otherwise.
  const bool built = builder::Build(o, warn).output == output;
  EXPECT_TRUE(built) << warn.str();
  return built;
}

Bytes ReadBytes(const std::string& path) {
  std::string text = ReadText(path);
  return Bytes(text.begin(), text.end());
}

// ---- Display -----------------------------------------------------------------------------------

Display::Display() {
  char tmpl[] = "/tmp/kestrin-xvfb-XXXXXX";
  if (!mkdtemp(tmpl)) {
    error_ = "mkdtemp failed";
    return;
  }
  dir_ = tmpl;
  std::string numberFile = dir_ + "/display";
  int fd = open(numberFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  // -displayfd: Xvfb picks a free display and writes its number once it accepts clients.
  pid_ = Spawn({KESTRIN_XVFB_PROGRAM, "-displayfd", "3", "-screen", "0", "1024x768x24", "-nolisten", "tcp"},
               BaseEnvironment(), dir_ + "/xvfb.log", fd);
  // The child has its own copy as descriptor 3, so the parent's is no longer needed.
  close(fd);
  if (pid_ < 0) {
    error_ = std::string("cannot start ") + KESTRIN_XVFB_PROGRAM;
    return;
  }
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < deadline) {
    std::string text = ReadText(numberFile);
    // The newline shows that the number is complete. Without this test a poll could catch half of
    // it; "99\n" gives the name ":99".
    if (text.find('\n') != std::string::npos) {
      name_ = ":" + text.substr(0, text.find('\n'));
      return;
    }
    int status;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      // The process has been reaped here and its id may be used again, so the destructor must not
      // send it a signal.
      pid_ = -1;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  error_ = "Xvfb did not report a display; its output:\n" + ReadText(dir_ + "/xvfb.log");
}

Display::~Display() {
  if (pid_ > 0) {
    // SIGTERM lets Xvfb remove its lock file and socket; SIGKILL follows when it has not ended
    // after five seconds.
    kill(pid_, SIGTERM);
    int status;
    if (!WaitFor(pid_, Seconds(5), &status)) {
      kill(pid_, SIGKILL);
      waitpid(pid_, &status, 0);
    }
  }
  std::error_code ec;
  if (!dir_.empty()) fs::remove_all(dir_, ec);
}

// ---- Session -----------------------------------------------------------------------------------

Session::Session(const std::string& display) : display_(display) {
  if (!fs::exists(KESTRIN_WINE_PROGRAM) || !fs::exists(KESTRIN_WINESERVER_PROGRAM)) {
    error_ = "wine or wineserver was not found when the tests were configured (scripts/bootstrap installs them)";
    return;
  }
  std::string templateDir = EnsureTemplate(&error_);
  if (!error_.empty()) return;
  std::error_code ec;
  fs::create_directories(WineDir() + "/runs", ec);
  std::string tmpl = WineDir() + "/runs/session-XXXXXX";
  if (!mkdtemp(tmpl.data())) {
    error_ = "mkdtemp failed under " + WineDir() + "/runs";
    return;
  }
  // Set once the folder exists. The destructor takes an empty dir_ to mean that there is nothing
  // to stop or remove.
  dir_ = tmpl;
  prefix_ = dir_ + "/prefix";
  // -a keeps symbolic links as links, which matters because a prefix maps its drives through links
  // in dosdevices.
  RunResult r = RunTool({"cp", "-a", templateDir, prefix_}, BaseEnvironment(), dir_ + "/copy.log", Seconds(300));
  if (!r.finished || r.exitCode != 0) {
    error_ = Describe("cp -a of the template", r);
    return;
  }
  // One session for the whole test: no restart (and so no start-up work of Wine) between runs.
  r = RunTool({KESTRIN_WINESERVER_PROGRAM, "-p"}, Environment(), dir_ + "/wineserver.log", Seconds(60));
  if (!r.finished) error_ = Describe("wineserver -p", r);
}

Session::~Session() {
  if (dir_.empty()) return;
  // The server is stopped before its files are deleted, as it works in the prefix until then.
  if (!prefix_.empty() && fs::exists(prefix_))
    RunTool({KESTRIN_WINESERVER_PROGRAM, "-k"}, Environment(), dir_ + "/wineserver.log", Seconds(60));
  std::error_code ec;
  fs::remove_all(dir_, ec);
}

std::vector<std::string> Session::Environment() const {
  std::vector<std::string> env = WineEnvironment(prefix_, display_, "winemenubuilder.exe=d");
  for (const auto& [name, value] : variables_) {
    // The match includes the "=", so setting FOO replaces FOO but leaves FOOBAR. The list is built
    // anew for each start, so a later SetVariable does not reach programs already running.
    std::erase_if(env, [&name](const std::string& v) { return v.rfind(name + "=", 0) == 0; });
    env.push_back(name + "=" + value);
  }
  return env;
}

// A fresh file per run (run-1.log, run-2.log and so on) keeps the appended outputs apart.
std::string Session::NextLog() { return dir_ + "/run-" + std::to_string(++runs_) + ".log"; }

std::string Session::HostPath(const std::string& windowsPath) const {
  // "C:\\kestrin\\go" becomes "<prefix>/drive_c/kestrin/go". The drive letter is dropped without
  // being looked at, and a path with no leading separator gets one.
  std::string rest = windowsPath.size() >= 2 && windowsPath[1] == ':' ? windowsPath.substr(2) : windowsPath;
  for (char& c : rest)
    if (c == '\\') c = '/';
  return prefix_ + "/drive_c" + (rest.empty() || rest[0] != '/' ? "/" : "") + rest;
}

void Session::Write(const std::string& windowsPath, const Bytes& data) const {
  fs::path p = HostPath(windowsPath);
  fs::create_directories(p.parent_path());
  std::ofstream f(p, std::ios::binary);
  f.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
}

pid_t Session::Start(const std::string& program, const std::vector<std::string>& args) {
  std::vector<std::string> argv{KESTRIN_WINE_PROGRAM, program};
  argv.insert(argv.end(), args.begin(), args.end());
  std::string log = NextLog();
  pid_t pid = Spawn(argv, Environment(), log);
  // Finish finds the log through this entry, so it must be given a pid that came from Start on the
  // same Session.
  logs_[pid] = log;
  return pid;
}

RunResult Session::Finish(pid_t pid, Seconds timeout) {
  // A program that hangs in Wine is ended with everything else of the session.
  return Collect(pid, timeout, logs_[pid], [this] {
    RunTool({KESTRIN_WINESERVER_PROGRAM, "-k"}, Environment(), dir_ + "/wineserver.log", Seconds(60));
  });
}

RunResult Session::Run(const std::string& program, const std::vector<std::string>& args, Seconds timeout) {
  return Finish(Start(program, args), timeout);
}

RunResult Session::Tool(const std::vector<std::string>& argv, Seconds timeout) {
  return RunTool(argv, Environment(), NextLog(), timeout);
}

}  // namespace kestrin::wine
