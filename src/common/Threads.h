// Threads made by the system (CreateThread) rather than by the C++ runtime's
// threads library, for the listings' readers, made many at a time: under
// Wine one of the library's ran 1.5 to 3.4 ms after it was asked for, the
// system's own 1.1 to 1.3 ms, and the caller was held longer making it. (The
// promise pools keep the library's: see CallPool.cpp.)
#pragma once

#include <functional>

#include "../platform/win32.h"

// Runs body on a thread of its own: the thread's handle, to wait on and to
// close; null (and the system's error) when no thread can be made. body must
// not throw.
HANDLE StartThread(std::function<void()> body);

// How many processors this process may run on (its affinity, which a job
// or a start with an affinity narrows); at least 1.
int ProcessorsToRunOn();
