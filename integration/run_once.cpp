/*
 * Stores a command under a numbered value name in the machine's RunOnce key, or in the user's when
 * the first cannot be opened. The search resumes at the shared counter, which is not wound back
 * here, so a number once tried is not tried again, even if writing its value failed.
 */
#include "integration/run_once.h"

#include "archive/bytes.h"
#include "platform/platform.h"

namespace kestrin {

uint32_t runOnceCounter = 0;

namespace {
const char kRunOnceKey[] = "Software\\Microsoft\\Windows\\CurrentVersion\\RunOnce";
}

int AddRunOnceValue(const char* command, char* name) {
  RegKey key;
  if (RegCreate(kHKeyLocalMachine, kRunOnceKey, &key) != 0 && RegCreate(kHKeyCurrentUser, kRunOnceKey, &key) != 0)
    return kRunOnceNoKey;
  int result = kRunOnceNoName;
  while (runOnceCounter < kRunOnceNumbers) {
    char value[12] = "ZvLaunch";
    const uint32_t n = runOnceCounter++;
    // Three digits with leading zeros: 7 gives "ZvLaunch007".
    value[8] = static_cast<char>('0' + n / 100);
    value[9] = static_cast<char>('0' + n / 10 % 10);
    value[10] = static_cast<char>('0' + n % 10);
    value[11] = 0;
    char existing[260];
    uint32_t type = 0, size = sizeof existing;
    const int query = RegQuery(key, value, &type, existing, &size);
    if (query == 0 || query == 234) continue;  // taken (a value too long for the buffer is taken too)
    result = RegSet(key, value, kRegSz, command, TextLength(command)) == 0 ? kRunOnceStored : kRunOnceNotSet;
    if (name) CopyText(name, value, sizeof value);
    break;
  }
  RegClose(key);
  return result;
}

}  // namespace kestrin
