// Threads made by the system (CreateThread) rather than by the C++ runtime's
// threads library (std::thread, on mingw-w64's pthreads). Under Wine one of
// the library's ran 1.5 to 3.4 ms after it was asked for, the system's own
// 1.1 to 1.3 ms, and the caller was held longer making it. And on a loaded
// machine a detached std::thread there now and then faults as it ends: its
// routine calls through the vtable of a block already freed (processes that
// made promise-form threads, twelve at a time beside 20 busy loops, x64 and
// ia32: 18 of 800 faulted, none of 800 on these threads).
#pragma once

#include <cstddef>
#include <functional>

#include "../platform/win32.h"

// Runs work on up to `threads` threads at once, this one among them, and
// returns once this one's run and every other that began have ended; it
// throws what this one's run threw, else the first a helper's run threw. The
// others are helpers shared by the module's callers, which wait a little for
// the next run once theirs ends: waking one took about a tenth of a
// millisecond here, while a thread made anew took 0.2 to 2 ms to begin (Linux
// often put it on its maker's processor, where it waited for the maker's run
// to end). A helper that has not begun by the time this thread's run ends is
// not waited for: work must be such that fewer threads can do all of it. Each
// run keeps the caller's log tap.
void RunOnThreads(int threads, const std::function<void()>& work);

// The helpers of RunOnThreads alive: running work or waiting for more.
size_t HelperThreads();

// Runs body on a thread of its own that nobody waits for, without the maker's
// log tap: a thread that serves a queue rather than a part of its maker's
// work. False (and the system's error) when no thread can be made. body must
// not throw.
bool StartDetachedThread(std::function<void()> body);

// How many processors this process may run on (its affinity, which a job
// or a start with an affinity narrows); at least 1.
int ProcessorsToRunOn();
