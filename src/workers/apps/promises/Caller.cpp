/*
 * Carries finished calls from pool threads back to the environment's thread. Submit counts a call
 * and hands it to a pool; Finish, on the pool thread, turns that count into a waiting answer and
 * wakes the environment, which drains the answers with Take. After Close, answers are dropped.
 */
#include "Caller.h"

#include <utility>

namespace promises {

Caller::Caller(std::function<void()> wake) : wake(std::move(wake)) {}

bool Caller::Submit(CallPool& pool, std::shared_ptr<Call> call) {
  {
    std::lock_guard<Lock> lock(mutex);
    if (!open) return false;
    // Counted before the pool has the call: Finish may take it off again before pool.Submit
    // returns.
    ++submitted;
    pools.insert(&pool);
  }
  call->caller = shared_from_this();
  if (pool.Submit(call)) return true;
  call->caller.reset();
  std::lock_guard<Lock> lock(mutex);
  --submitted;
  changed.notify_all();
  return false;
}

std::shared_ptr<Call> Caller::Take() {
  std::lock_guard<Lock> lock(mutex);
  if (!open || answers.empty()) {
    // Reset under the lock that found the list empty, so an answer pushed just after wakes again.
    wakeAsked = false;
    return nullptr;
  }
  std::shared_ptr<Call> call = std::move(answers.front());
  answers.pop_front();
  return call;
}

size_t Caller::Pending() {
  std::lock_guard<Lock> lock(mutex);
  return submitted + answers.size();
}

void Caller::Finish(std::shared_ptr<Call> call) {
  // An answer waiting to be taken does not hold its caller (which holds
  // it).
  const std::shared_ptr<Caller> self = std::move(call->caller);
  bool wakeNow = false;
  std::shared_ptr<Call> dropped;
  {
    std::lock_guard<Lock> lock(self->mutex);
    --self->submitted;
    if (self->open) {
      self->answers.push_back(std::move(call));
      wakeNow = !std::exchange(self->wakeAsked, true);
      // Counted under the lock, so that Close cannot return between here and the wake.
      if (wakeNow) ++self->waking;
    } else {
      dropped = std::move(call);
    }
  }
  dropped.reset();
  if (wakeNow) {
    self->wake();
    std::lock_guard<Lock> lock(self->mutex);
    --self->waking;
  }
  self->changed.notify_all();
}

size_t Caller::Close(std::chrono::milliseconds grace) {
  std::set<CallPool*> used;
  {
    std::lock_guard<Lock> lock(mutex);
    open = false;
    used = pools;
  }
  size_t withdrawn = 0;
  for (CallPool* pool : used) withdrawn += pool->Withdraw(this);
  std::deque<std::shared_ptr<Call>> unanswered;
  std::unique_lock<Lock> lock(mutex);
  // Withdrawn calls never reach Finish. With 5 submitted, 2 withdrawn and 1 finished within grace,
  // 2 are returned.
  submitted -= withdrawn;
  // A wake in progress never waits: this wait is short, and the environment's
  // thread-safe machinery is still there until it ends.
  changed.wait_for(lock, grace, [&] { return submitted == 0 && waking == 0; });
  changed.wait(lock, [&] { return waking == 0; });
  const size_t running = submitted;
  unanswered.swap(answers);
  lock.unlock();
  // Released outside the lock.
  unanswered.clear();
  return running;
}

}  // namespace promises
