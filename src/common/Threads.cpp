#include "Threads.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "Logger.h"
#include "Sync.h"

namespace {

DWORD WINAPI RunBody(LPVOID parameter) {
  std::unique_ptr<std::function<void()>> body(static_cast<std::function<void()>*>(parameter));
  (*body)();
  return 0;
}

HANDLE Start(std::function<void()> body) {
  auto owned = std::make_unique<std::function<void()>>(std::move(body));
  HANDLE thread = CreateThread(nullptr, 0, &RunBody, owned.get(), 0, nullptr);
  if (thread != nullptr) owned.release();  // the thread's now
  return thread;
}

// How long a helper waits for the next run: enough for the listings of one
// call and of calls made one after another, while a live thread holds about
// a megabyte under Wine.
constexpr std::chrono::milliseconds kHelperIdleFor{50};

// One call of RunOnThreads: lives on its caller's stack until its helpers
// that began have ended and those that did not are taken off the queue.
struct Run {
  const std::function<void()>* work;
  std::shared_ptr<LogTap> tap;
  size_t running = 0;  // helpers in it
  std::exception_ptr failed;
};

// Never destroyed: a helper may still wait in it as the process exits.
class Helpers {
 public:
  static Helpers& Get() {
    static Helpers* const helpers = new Helpers();
    return *helpers;
  }

  // Asks for `count` helpers for run: idle ones are woken, the rest made.
  void Ask(Run& run, size_t count) {
    size_t make = 0;
    {
      std::lock_guard<Lock> lock(mutex);
      queue.insert(queue.end(), count, &run);
      const size_t woken = std::min(count, idle - claimed);
      claimed += woken;
      for (size_t i = 0; i < woken; ++i) wake.notify_one();
      make = count - woken;
      alive += make;
    }
    for (size_t made = 0; made < make; ++made) {
      if (StartDetachedThread([this] { Serve(); })) continue;
      // No more threads to be had: those there are take the run in turn, or
      // the caller does it alone.
      std::lock_guard<Lock> lock(mutex);
      alive -= make - made;
      break;
    }
  }

  // Once the caller's own part of run is done: takes the helpers that have
  // not begun off the queue and waits for those that have.
  void Finish(Run& run) {
    std::unique_lock<Lock> lock(mutex);
    queue.erase(std::remove(queue.begin(), queue.end(), &run), queue.end());
    ended.wait(lock, [&] { return run.running == 0; });
  }

  size_t Alive() {
    std::lock_guard<Lock> lock(mutex);
    return alive;
  }

 private:
  Helpers() = default;

  void Serve() {
    std::unique_lock<Lock> lock(mutex);
    for (;;) {
      if (!queue.empty()) {
        Run* run = queue.front();
        queue.erase(queue.begin());
        ++run->running;
        lock.unlock();
        Logger::SetTap(run->tap);
        std::exception_ptr failed;
        try {
          (*run->work)();
        } catch (...) {
          failed = std::current_exception();
        }
        Logger::SetTap(nullptr);
        lock.lock();
        if (failed && !run->failed) run->failed = failed;
        if (--run->running == 0) ended.notify_all();
        continue;
      }
      ++idle;
      wake.wait_for(lock, kHelperIdleFor, [&] { return claimed > 0; });
      --idle;
      // A run handed to an idle helper is taken by whichever looks first;
      // one woken for a run its caller has since finished waits again.
      if (claimed > 0) {
        --claimed;
        continue;
      }
      if (queue.empty()) break;
    }
    --alive;
  }

  Lock mutex;
  Condition wake;           // a run for an idle helper
  Condition ended;          // a helper's part of a run ended
  std::vector<Run*> queue;  // one entry a helper asked for, the oldest first
  size_t alive = 0;
  size_t idle = 0;
  size_t claimed = 0;  // idle helpers woken and not yet up
};

}  // namespace

bool StartDetachedThread(std::function<void()> body) {
  HANDLE thread = Start(std::move(body));
  if (thread == nullptr) return false;
  CloseHandle(thread);
  return true;
}

void RunOnThreads(int threads, const std::function<void()>& work) {
  Run run{&work, Logger::CurrentTap(), 0, nullptr};
  Helpers& helpers = Helpers::Get();
  if (threads > 1) helpers.Ask(run, static_cast<size_t>(threads - 1));
  std::exception_ptr failed;
  try {
    work();
  } catch (...) {
    failed = std::current_exception();
  }
  if (threads > 1) helpers.Finish(run);
  if (!failed) failed = run.failed;
  if (failed) std::rethrow_exception(failed);
}

size_t HelperThreads() { return Helpers::Get().Alive(); }

int ProcessorsToRunOn() {
  DWORD_PTR mine = 0;
  DWORD_PTR all = 0;
  if (!GetProcessAffinityMask(GetCurrentProcess(), &mine, &all)) return 1;
  int count = 0;
  for (; mine != 0; mine &= mine - 1) ++count;
  return count > 0 ? count : 1;
}
