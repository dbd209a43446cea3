// The host model runs no helper threads: its machine state is not shared between threads.
#include <sched.h>

#include "platform/threads.h"

namespace kestrin {

Thread StartThread(ThreadMain, void*) { return nullptr; }

void JoinThread(Thread) {}

void YieldThread() { sched_yield(); }

}  // namespace kestrin
