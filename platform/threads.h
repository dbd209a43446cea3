// Helper threads for work that only waits on the system (writing finished files); the one user-interface
// thread keeps every decision and every window.
#pragma once
#include <stdint.h>

namespace kestrin {

typedef struct PlatformThread* Thread;
typedef uint32_t (*ThreadMain)(void* argument);

// A running thread with a small stack, or null when none can be started (the host model starts none:
// its callers' one-thread path is what host tests see).
Thread StartThread(ThreadMain main, void* argument);
// Waits until the thread has ended and releases it.
void JoinThread(Thread thread);
// Gives the processor to another ready thread; no call into the system's server.
void YieldThread();

// A counting wake-up for a thread that waits idle: every call to it costs a request to the system's
// server, so callers raise it only for a thread known to wait.
typedef struct PlatformSignal* Signal;
Signal CreateSignal();  // null when none can be made
void RaiseSignal(Signal signal);
// Waits until the signal was raised (true) or the time is up (false).
bool WaitForSignal(Signal signal, uint32_t milliseconds);
void CloseSignal(Signal signal);

}  // namespace kestrin
