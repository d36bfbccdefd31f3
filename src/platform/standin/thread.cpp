// CreateThread: a detached host thread, and a handle that is signalled once
// the thread's function has returned. The slim locks and condition
// variables, on pthreads.
#include <errno.h>
#include <pthread.h>
#include <sched.h>
#include <time.h>
#include <unistd.h>

#include <system_error>
#include <thread>

#include "handles.h"
#include "internal.h"

namespace standin {

namespace {

// The state behind a thread's handle. The handle and the running thread each hold a reference, so
// it outlives whichever lets go first. Once done is set it stays set, and every later wait
// succeeds at once.
class ThreadObject : public KernelObject {
 public:
  DWORD Wait(DWORD milliseconds) override {
    std::unique_lock<std::mutex> lock(mutex);
    auto ended = [&] { return done; };
    if (milliseconds == INFINITE) {
      changed.wait(lock, ended);
      return WAIT_OBJECT_0;
    }
    // The predicate is tested before sleeping and after each wakeup, so 0 milliseconds is a plain
    // poll and a spurious wakeup does not end the wait.
    return changed.wait_for(lock, std::chrono::milliseconds(milliseconds), ended) ? WAIT_OBJECT_0
                                                                                  : WAIT_TIMEOUT;
  }
  // Takes nothing away, unlike acquiring an auto-reset event: an ended thread stays signalled for
  // all.
  bool TryAcquire() override {
    std::lock_guard<std::mutex> lock(mutex);
    return done;
  }
  // done changes under the mutex so that a waiter cannot miss it between its test and its sleep.
  // The mutex is released before WakeWaiters, since TryAcquire locks it too.
  void End() {
    {
      std::lock_guard<std::mutex> lock(mutex);
      done = true;
    }
    changed.notify_all();
    WakeWaiters();
  }

 private:
  std::mutex mutex;
  std::condition_variable changed;
  bool done = false;
};

}  // namespace

}  // namespace standin

HANDLE CreateThread(LPSECURITY_ATTRIBUTES, SIZE_T, LPTHREAD_START_ROUTINE start, LPVOID parameter,
                    DWORD, LPDWORD threadId) {
  auto* object = new standin::ThreadObject();
  // Taken before the thread starts, because a short thread could finish and release it before this
  // function returns.
  object->Retain();  // the thread's own reference
  try {
    std::thread([object, start, parameter] {
      start(parameter);
      object->End();
      object->Release();
    }).detach();
  } catch (const std::system_error&) {
    // No thread runs, so both its reference and the one meant for the handle are dropped here.
    object->Release();
    object->Release();
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  // No real ID is supplied: the caller gets 0, which does not match GetCurrentThreadId in the new
  // thread.
  if (threadId != nullptr) *threadId = 0;
  return standin::ToHandle(object);
}

HANDLE GetCurrentProcess() { return reinterpret_cast<HANDLE>(static_cast<intptr_t>(-1)); }

BOOL GetProcessAffinityMask(HANDLE process, PDWORD_PTR processMask, PDWORD_PTR systemMask) {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (process != GetCurrentProcess() || processMask == nullptr || systemMask == nullptr ||
      sched_getaffinity(0, sizeof set, &set) != 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  constexpr int kBits = static_cast<int>(sizeof(DWORD_PTR) * 8);
  DWORD_PTR mine = 0;
  // Processors 0 and 2 give 0b101 = 5. Those numbered beyond the mask's width are left out.
  for (int cpu = 0; cpu < kBits && cpu < CPU_SETSIZE; ++cpu)
    if (CPU_ISSET(cpu, &set)) mine |= DWORD_PTR{1} << cpu;
  const long online = sysconf(_SC_NPROCESSORS_ONLN);
  // Assumes that online processors are numbered from 0: four give 0xF. Adding mine below keeps the
  // process's mask a subset of the system's, even if sysconf failed with -1.
  DWORD_PTR all = 0;
  for (long cpu = 0; cpu < online && cpu < kBits; ++cpu) all |= DWORD_PTR{1} << cpu;
  *processMask = mine;
  *systemMask = all | mine;
  return TRUE;
}

void AcquireSRWLockExclusive(PSRWLOCK lock) { pthread_mutex_lock(&lock->mutex); }

void ReleaseSRWLockExclusive(PSRWLOCK lock) { pthread_mutex_unlock(&lock->mutex); }

void WakeConditionVariable(PCONDITION_VARIABLE condition) { pthread_cond_signal(&condition->cond); }

void WakeAllConditionVariable(PCONDITION_VARIABLE condition) {
  pthread_cond_broadcast(&condition->cond);
}

BOOL SleepConditionVariableSRW(PCONDITION_VARIABLE condition, PSRWLOCK lock, DWORD milliseconds,
                               ULONG) {
  if (milliseconds == INFINITE) {
    pthread_cond_wait(&condition->cond, &lock->mutex);
    return TRUE;
  }
  timespec until{};
  clock_gettime(CLOCK_MONOTONIC, &until);
  until.tv_sec += milliseconds / 1000;
  // For 1500 ms from a clock at .7 s, tv_sec gains 1 and tv_nsec reaches 1200000000; the carry
  // below makes that one more second and 200000000, as tv_nsec must stay under a second.
  until.tv_nsec += static_cast<long>(milliseconds % 1000) * 1000000L;
  if (until.tv_nsec >= 1000000000L) {
    until.tv_sec += 1;
    until.tv_nsec -= 1000000000L;
  }
  // Names the monotonic clock because a statically initialised condition otherwise measures by the
  // wall clock, which can be set while a thread waits.
  if (pthread_cond_clockwait(&condition->cond, &lock->mutex, CLOCK_MONOTONIC, &until) ==
      ETIMEDOUT) {
    SetLastError(ERROR_TIMEOUT);
    return FALSE;
  }
  return TRUE;
}
