#include "integration/self_register.h"

#include "archive/bytes.h"
#include "archive/layout.h"
#include "archive/state.h"
#include "integration/commands.h"
#include "integration/launch.h"
#include "integration/run_once.h"
#include "platform/platform.h"

namespace kestrin {

namespace {

// Runs a system tool for one file and waits for it; a tool that is missing is passed over.
void RunTool(const char* tool, const char* switches, const char* path) {
  char program[kPathCapacity];
  char arguments[2 * kPathCapacity + 8];
  if (SystemToolPath(tool, program, sizeof program) &&
      FormatCommand(arguments, sizeof arguments, "%s %q", switches, path))
    RunProgram(program, arguments, true);
}

// The postponed registration: the tool and the target path as a RunOnce value. False only when the
// value could not be stored.
bool Postpone(const char* tool, const char* switches, const char* targetPath, bool library) {
  char program[kPathCapacity];
  char command[3 * kPathCapacity];
  // Without the tool there is nothing that could run at the restart; the file still goes in place.
  if (!SystemToolPath(tool, program, sizeof program)) return true;
  if (!ToolCommand(program, switches, targetPath, command, sizeof command)) return true;
  const int result = AddRunOnceValue(command);
  if (result == kRunOnceNoKey || result == kRunOnceNotSet) return false;
  if (result == kRunOnceStored && library) CallServerEntry(targetPath, false);
  return true;
}

}  // namespace

void CallServerEntry(const char* path, bool registerServer) {
  CallLibraryEntry(path, registerServer ? "DllRegisterServer" : "DllUnregisterServer");
}

bool RegisterItem(uint8_t* item, const char* registrationFile) {
  const uint32_t flags2 = item::itemFlags2(item);
  const uint16_t status = item::itemStatus(item);
  const char* target = state.targetPath;
  if (flags2 & item::kRegisterByRegedit) {
    RunTool("regedit.exe", "-s", registrationFile);
    return true;
  }
  if (flags2 & item::kRegisterTypeLib) {
    if (RegisterTypeLibrary(registrationFile)) return true;
    if (status != item::kStatusAtRestart) {
      RunTool("regtlib.exe", "-q", target);
      return true;
    }
    return Postpone("regtlib.exe", "-q", target, false);
  }
  if (status == item::kStatusUpdated || status == item::kStatusInstalled || status == item::kStatusUnchanged) {
    CallServerEntry(target, true);
    return true;
  }
  if (status == item::kStatusAtRestart) return Postpone("regsvr32.exe", "/s", target, true);
  return true;
}

}  // namespace kestrin
