#include "CallPool.h"

#include <algorithm>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "../../../common/Logger.h"
#include "Caller.h"

namespace promises {

CallPool::CallPool(PoolShape shape, ThreadMaker make) : shape(shape), make(std::move(make)) {}

CallPool::~CallPool() {
  std::unique_lock<Lock> lock(mutex);
  closing = true;
  wake.notify_all();
  ended.wait(lock, [&] { return alive == 0; });
}

bool CallPool::Submit(std::shared_ptr<Call> call) {
  Call* const mine = call.get();
  {
    std::lock_guard<Lock> lock(mutex);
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

  std::lock_guard<Lock> lock(mutex);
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
    std::lock_guard<Lock> lock(mutex);
    auto kept = std::stable_partition(
        queue.begin(), queue.end(), [&](const auto& call) { return call->caller.get() != caller; });
    std::move(kept, queue.end(), std::back_inserter(withdrawn));
    queue.erase(kept, queue.end());
  }
  // Released here, outside the lock.
  return withdrawn.size();
}

CallPool::Threads CallPool::Count() {
  std::lock_guard<Lock> lock(mutex);
  return {alive, most};
}

namespace {
thread_local Batch* tCurrentBatch = nullptr;
}  // namespace

Batch* CurrentBatch() { return tCurrentBatch; }

std::vector<CallPool::Group> CallPool::TakeWith(std::shared_ptr<Call> call) {
  // Those that wait for the same answer were asked before this run starts:
  // its answer is as new as a run of their own would be. So were the calls
  // of its batch key, each with those that share its answer, before the
  // batch's context is made.
  std::vector<Group> groups;
  std::unordered_map<std::string, size_t> byShareKey;  // their group
  auto open = [&](std::shared_ptr<Call> leader) {
    if (!leader->shareKey.empty()) byShareKey.emplace(leader->shareKey, groups.size());
    groups.push_back(Group{std::move(leader), {}});
  };
  const std::string batchKey = call->batchKey;
  open(std::move(call));
  std::deque<std::shared_ptr<Call>> others;
  for (auto& queued : queue) {
    auto at = queued->shareKey.empty() ? byShareKey.end() : byShareKey.find(queued->shareKey);
    if (at != byShareKey.end())
      groups[at->second].same.push_back(std::move(queued));
    else if (!batchKey.empty() && queued->batchKey == batchKey)
      open(std::move(queued));
    else
      others.push_back(std::move(queued));
  }
  queue.swap(others);
  return groups;
}

void CallPool::RunShared(std::shared_ptr<Call> call, std::vector<std::shared_ptr<Call>> same) {
  if (same.empty()) {
    call->Run();
  } else {
    // Each sharer leaves the records it would have left running.
    auto tap = std::make_shared<LogTap>();
    Logger::SetTap(tap);
    call->Run();
    Logger::SetTap(nullptr);
    const std::vector<LogTap::Record> records = tap->Records();
    for (const auto& other : same) {
      other->Adopt(*call);
      for (const LogTap::Record& record : records) Logger::GetInstance().Rewrite(record);
    }
  }
  Caller::Finish(std::move(call));
  for (auto& other : same) Caller::Finish(std::move(other));
}

void CallPool::Work() {
  std::unique_lock<Lock> lock(mutex);
  for (;;) {
    if (!queue.empty()) {
      std::shared_ptr<Call> call = std::move(queue.front());
      queue.pop_front();
      std::vector<Group> groups = TakeWith(std::move(call));
      lock.unlock();
      // A call alone does without: a lookup of one name stops at its match.
      Batch shared;
      if (groups.size() > 1) tCurrentBatch = &shared;
      for (Group& group : groups) RunShared(std::move(group.call), std::move(group.same));
      tCurrentBatch = nullptr;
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
