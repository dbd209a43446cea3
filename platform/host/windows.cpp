// The host model of windows: message boxes are recorded and answered from the machine's script.

#include "platform/host/internal.h"

namespace kestrin {

using namespace host;

void CommonControlsStart() {}

int MessageBox(Window owner, const char* text, const char* caption, uint32_t type) {
  host::Machine& m = host::machine();
  m.messageBoxes.push_back({text ? text : "", caption ? caption : "", type, owner != nullptr});
  if (m.answers.empty()) return m.defaultAnswer;
  int a = m.answers.front();
  m.answers.pop_front();
  return a;
}

Window FindWindowOfClass(const char*) { return nullptr; }

intptr_t SendWindowMessage(Window, uint32_t, uintptr_t, intptr_t) { return 0; }

void BringToFront(Window) {}

void PumpWaitingMessages() { ++M().pumps; }

}  // namespace kestrin
