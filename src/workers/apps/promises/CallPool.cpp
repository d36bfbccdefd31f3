#include "CallPool.h"

#include <algorithm>
#include <memory>
#include <utility>

#include "../../../platform/win32.h"
#include "Caller.h"

namespace promises {

namespace {

DWORD WINAPI RunBody(LPVOID parameter) {
  std::unique_ptr<std::function<void()>> body(static_cast<std::function<void()>*>(parameter));
  (*body)();
  return 0;
}

}  // namespace

// The system's own thread rather than std::thread: under Wine one made by
// the C++ runtime's threads library ran 1.5 to 3.4 ms after it was asked
// for, the system's own 1.1 to 1.3 ms, and the caller was held longer.
bool MakeDetachedThread(std::function<void()> body) {
  auto owned = std::make_unique<std::function<void()>>(std::move(body));
  HANDLE thread = CreateThread(nullptr, 0, &RunBody, owned.get(), 0, nullptr);
  if (thread == nullptr) return false;
  owned.release();  // the thread's now
  CloseHandle(thread);
  return true;
}

CallPool::CallPool(PoolShape shape, ThreadMaker make) : shape(shape), make(std::move(make)) {}

CallPool::~CallPool() {
  std::unique_lock<std::mutex> lock(mutex);
  closing = true;
  wake.notify_all();
  ended.wait(lock, [&] { return alive == 0; });
}

bool CallPool::Submit(std::shared_ptr<Call> call) {
  Call* const mine = call.get();
  {
    std::lock_guard<std::mutex> lock(mutex);
    queue.push_back(std::move(call));
    if (idle > claimed) {
      ++claimed;
      wake.notify_one();
      return true;
    }
    // Every thread is busy: the call waits for the first one free, unless
    // another may be made.
    if (alive >= shape.threads) return true;
    ++alive;
    most = std::max(most, alive);
  }
  if (make([this] { Work(); })) return true;

  std::lock_guard<std::mutex> lock(mutex);
  --alive;
  ended.notify_all();
  // While another thread of the pool lives it takes the call in its turn.
  if (alive > 0) return true;
  auto at = std::find_if(queue.begin(), queue.end(),
                         [&](const std::shared_ptr<Call>& queued) { return queued.get() == mine; });
  if (at != queue.end()) queue.erase(at);
  return false;
}

size_t CallPool::Withdraw(const Caller* caller) {
  std::deque<std::shared_ptr<Call>> withdrawn;
  {
    std::lock_guard<std::mutex> lock(mutex);
    auto kept = std::stable_partition(
        queue.begin(), queue.end(), [&](const auto& call) { return call->caller.get() != caller; });
    std::move(kept, queue.end(), std::back_inserter(withdrawn));
    queue.erase(kept, queue.end());
  }
  // Released here, outside the lock.
  return withdrawn.size();
}

CallPool::Threads CallPool::Count() {
  std::lock_guard<std::mutex> lock(mutex);
  return {alive, most};
}

void CallPool::Work() {
  std::unique_lock<std::mutex> lock(mutex);
  for (;;) {
    if (!queue.empty()) {
      std::shared_ptr<Call> call = std::move(queue.front());
      queue.pop_front();
      lock.unlock();
      call->Run();
      Caller::Finish(std::move(call));
      lock.lock();
      continue;
    }
    if (closing || idle >= shape.keepIdle) break;
    ++idle;
    wake.wait_for(lock, shape.idleFor, [&] { return claimed > 0 || closing; });
    --idle;
    // A call handed to an idle thread is taken by whichever looks first.
    if (claimed == 0) {
      if (queue.empty()) break;
      continue;
    }
    --claimed;
  }
  --alive;
  ended.notify_all();
}

}  // namespace promises
