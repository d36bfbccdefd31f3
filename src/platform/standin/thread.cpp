// CreateThread: a detached host thread, and a handle that is signalled once
// the thread's function has returned.
#include <system_error>
#include <thread>

#include "handles.h"
#include "internal.h"

namespace standin {

namespace {

class ThreadObject : public KernelObject {
 public:
  DWORD Wait(DWORD milliseconds) override {
    std::unique_lock<std::mutex> lock(mutex);
    auto ended = [&] { return done; };
    if (milliseconds == INFINITE) {
      changed.wait(lock, ended);
      return WAIT_OBJECT_0;
    }
    return changed.wait_for(lock, std::chrono::milliseconds(milliseconds), ended) ? WAIT_OBJECT_0
                                                                                  : WAIT_TIMEOUT;
  }
  bool TryAcquire() override {
    std::lock_guard<std::mutex> lock(mutex);
    return done;
  }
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
  object->Retain();  // the thread's own reference
  try {
    std::thread([object, start, parameter] {
      start(parameter);
      object->End();
      object->Release();
    }).detach();
  } catch (const std::system_error&) {
    object->Release();
    object->Release();
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  if (threadId != nullptr) *threadId = 0;
  return standin::ToHandle(object);
}
