// The host model runs no helper threads: its machine state is not shared between threads.
#include <sched.h>

#include "platform/threads.h"

namespace kestrin {

Thread StartThread(ThreadMain, void*) { return nullptr; }

void JoinThread(Thread) {}

void YieldThread() { sched_yield(); }

// Nothing waits in the model: no signal is ever needed.
Signal CreateSignal() { return nullptr; }

void RaiseSignal(Signal) {}

bool WaitForSignal(Signal, uint32_t) { return false; }

void CloseSignal(Signal) {}

}  // namespace kestrin
