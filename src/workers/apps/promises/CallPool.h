// Threads for the promise forms' native work: each pool runs the calls given
// to it in the order given, on at most a fixed number of threads. A thread is
// made when a call finds none free and ends once idle: keepIdle of them wait
// idleFor for the next call, the others end at once. Threads are detached and
// never touch a Caller's environment: a process may exit, or an environment
// end, under a call that still runs.
#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <vector>

#include "../../../common/Sync.h"
#include "../../../common/Threads.h"
#include "Call.h"

namespace promises {

struct PoolShape {
  size_t threads;   // at most this many at once
  size_t keepIdle;  // idle threads that wait for the next call
  std::chrono::milliseconds idleFor;
};

// What calls run together under one batch key share: the first that needs a
// context makes it, the others find it. Lives while the batch runs.
struct Batch {
  std::shared_ptr<void> context;
};
// The batch of the call that runs on this thread; null outside a batch.
Batch* CurrentBatch();

// Starts a thread that runs body, detached; false when the system makes none.
using ThreadMaker = std::function<bool(std::function<void()> body)>;

class CallPool {
 public:
  explicit CallPool(PoolShape shape, ThreadMaker make = StartDetachedThread);
  CallPool(const CallPool&) = delete;
  CallPool& operator=(const CallPool&) = delete;
  // Runs what is queued and waits for the pool's threads to end. The
  // module's own pools are never destroyed.
  ~CallPool();

  // Queues call behind those already waiting; call has its Caller. False when
  // no thread could be made for it and none of the pool is left to take it:
  // it is not queued then, and the next call tries again.
  bool Submit(std::shared_ptr<Call> call);
  // Takes the calls of caller that wait for a thread out of the queue; gives
  // how many.
  size_t Withdraw(const Caller* caller);

  struct Threads {
    size_t alive;  // started and not yet ended
    size_t most;   // the most alive at once so far
  };
  Threads Count();

 private:
  void Work();
  // A call to run and the calls that take its answer.
  struct Group {
    std::shared_ptr<Call> call;
    std::vector<std::shared_ptr<Call>> same;
  };
  // Under the lock: call, taken from the queue, and out of the queue those
  // that share its answer and, when it has a batch key, the other calls of
  // that key with theirs, in queue order.
  std::vector<Group> TakeWith(std::shared_ptr<Call> call);
  // Runs call and the calls of same, which take its answer; finishes them.
  static void RunShared(std::shared_ptr<Call> call, std::vector<std::shared_ptr<Call>> same);

  const PoolShape shape;
  const ThreadMaker make;
  Lock mutex;
  Condition wake;   // an idle thread is wanted
  Condition ended;  // a thread ended
  std::deque<std::shared_ptr<Call>> queue;
  size_t alive = 0;
  size_t most = 0;
  size_t idle = 0;     // threads waiting for a call
  size_t claimed = 0;  // of those, the ones a call has been handed to
  bool closing = false;
};

}  // namespace promises
