// A lock and a condition to wait on, of the system's own: slim locks and
// condition variables, which wait and wake inside the process. The C++
// runtime's std::mutex and std::condition_variable (mingw-w64's pthreads)
// wait on kernel semaphores and events, which Wine serves from its server
// process: a wake from one thread to another took about 190 us there
// against 40 us for these, and the listings' threads queue at the same
// server. For the locks that calls of the promise forms pass between
// threads. Usable with std::lock_guard and std::unique_lock.
#pragma once

#include <chrono>
#include <mutex>

#include "../platform/win32.h"

class Lock {
 public:
  Lock() = default;
  Lock(const Lock&) = delete;
  Lock& operator=(const Lock&) = delete;
  void lock() { AcquireSRWLockExclusive(&srw); }
  void unlock() { ReleaseSRWLockExclusive(&srw); }

 private:
  friend class Condition;
  SRWLOCK srw = SRWLOCK_INIT;
};

class Condition {
 public:
  Condition() = default;
  Condition(const Condition&) = delete;
  Condition& operator=(const Condition&) = delete;
  void notify_one() { WakeConditionVariable(&variable); }
  void notify_all() { WakeAllConditionVariable(&variable); }

  template <typename Ready>
  void wait(std::unique_lock<Lock>& held, Ready ready) {
    while (!ready()) SleepConditionVariableSRW(&variable, &held.mutex()->srw, INFINITE, 0);
  }

  // Waits until ready() or for at most duration; gives ready().
  template <typename Rep, typename Period, typename Ready>
  bool wait_for(std::unique_lock<Lock>& held, std::chrono::duration<Rep, Period> duration,
                Ready ready) {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point until = Clock::now() + duration;
    while (!ready()) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now());
      if (left.count() <= 0) return ready();
      // Below INFINITE, which would wait for good.
      const DWORD milliseconds =
          left.count() < 0x7fffffff ? static_cast<DWORD>(left.count()) : 0x7fffffffu;
      SleepConditionVariableSRW(&variable, &held.mutex()->srw, milliseconds, 0);
    }
    return true;
  }

 private:
  CONDITION_VARIABLE variable = CONDITION_VARIABLE_INIT;
};
