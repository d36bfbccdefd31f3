#include "InstallQueue.h"

#include "../../../common/Threads.h"

InstallQueue& InstallQueue::Instance() {
  // Never destroyed, and its thread never joined: it may be following an
  // installer while the process exits.
  static InstallQueue* const queue = new InstallQueue();
  return *queue;
}

bool InstallQueue::Push(std::function<void()> job) {
  std::lock_guard<std::mutex> lock(mutex);
  if (!started) {
    if (!StartDetachedThread([this] { Loop(); })) return false;
    started = true;
  }
  jobs.push_back(std::move(job));
  wake.notify_one();
  return true;
}

void InstallQueue::Loop() {
  for (;;) {
    std::function<void()> job;
    {
      std::unique_lock<std::mutex> lock(mutex);
      wake.wait(lock, [this] { return !jobs.empty(); });
      job = std::move(jobs.front());
      jobs.pop_front();
    }
    job();
  }
}
