// One environment's share of the promise pools: the calls it has submitted
// and not yet settled, and whether their answers still have somewhere to go.
// A finished call waits in the caller's list of answers, and the caller's
// wake function asks the environment's thread to Take them; it is called once
// for as many answers as arrive before the next Take empties the list.
#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <set>

#include "../../../common/Sync.h"
#include "Call.h"
#include "CallPool.h"

namespace promises {

class Caller : public std::enable_shared_from_this<Caller> {
 public:
  // wake runs on a pool thread, outside every lock of ours, and never waits;
  // it is not called once Close has returned.
  explicit Caller(std::function<void()> wake);
  Caller(const Caller&) = delete;
  Caller& operator=(const Caller&) = delete;

  // On the environment's thread: hands call to pool (CallPool::Submit). False
  // when it cannot run, or the caller is closed.
  bool Submit(CallPool& pool, std::shared_ptr<Call> call);
  // On the environment's thread: the next finished call, in the order they
  // finished; null when none is waiting, and the next to finish wakes again.
  std::shared_ptr<Call> Take();
  // Calls submitted and not yet taken.
  size_t Pending();

  // The environment ends: its calls still queued are withdrawn, those
  // running get up to grace together to finish; none is woken for or taken
  // after. Gives how many were still running when it returned (they end on
  // their own and are dropped).
  size_t Close(std::chrono::milliseconds grace);

 private:
  friend class CallPool;
  // On the pool thread that ran call.
  static void Finish(std::shared_ptr<Call> call);

  const std::function<void()> wake;
  Lock mutex;
  Condition changed;
  std::set<CallPool*> pools;  // those it submitted to
  std::deque<std::shared_ptr<Call>> answers;
  size_t submitted = 0;  // queued or running
  size_t waking = 0;     // wake calls in progress
  bool wakeAsked = false;
  bool open = true;
};

}  // namespace promises
