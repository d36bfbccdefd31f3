// The one thread on which the process's runInstaller and runUninstaller
// calls run, one at a time, in the order they were made: entries read
// before and after an installer tell what it did only while no other
// installer runs, and Windows Installer runs one installation at a time
// anyway. An installer may run for many minutes, so it has a thread of its
// own rather than a place in a pool.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>

class InstallQueue {
 public:
  static InstallQueue& Instance();

  // Runs job on the queue's thread after every job pushed before it; false
  // when the thread cannot be started.
  bool Push(std::function<void()> job);

 private:
  InstallQueue() = default;
  void Loop();

  std::mutex mutex;
  std::condition_variable wake;
  std::deque<std::function<void()>> jobs;
  bool started = false;
};
