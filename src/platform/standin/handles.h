// Kernel objects behind the stand-in's HANDLEs: processes and events. Each
// HANDLE is an entry of its own pointing to a counted KernelObject, so two
// handles can name one object (an event opened by name twice);
// CloseHandle, WaitForSingleObject and WaitForMultipleObjects dispatch on it.
#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "standin.h"

namespace standin {

// One WaitForMultipleObjects call: woken by any of its objects.
struct WaitBlock {
  std::mutex mutex;
  std::condition_variable wake;
  bool woken = false;
};

class KernelObject {
 public:
  virtual ~KernelObject() = default;
  // WAIT_OBJECT_0 when signalled within milliseconds (INFINITE: no bound),
  // WAIT_TIMEOUT otherwise.
  virtual DWORD Wait(DWORD milliseconds) = 0;
  // Whether it is signalled now; takes the signal as a wait does (an
  // automatic-reset event is reset).
  virtual bool TryAcquire() = 0;

  void AddWaiter(WaitBlock* block) {
    std::lock_guard<std::mutex> lock(waitersMutex);
    waiters.push_back(block);
  }
  void RemoveWaiter(WaitBlock* block) {
    std::lock_guard<std::mutex> lock(waitersMutex);
    for (auto at = waiters.begin(); at != waiters.end(); ++at) {
      if (*at != block) continue;
      waiters.erase(at);
      return;
    }
  }

  void Retain() { refs.fetch_add(1); }
  // For tables that name objects without owning them: a reference, unless
  // the last one is already gone and the object is being destroyed.
  bool TryRetain() {
    int seen = refs.load();
    while (seen > 0)
      if (refs.compare_exchange_weak(seen, seen + 1)) return true;
    return false;
  }
  void Release() {
    if (refs.fetch_sub(1) == 1) delete this;
  }

 protected:
  // After the object became signalled, with its own lock released.
  void WakeWaiters() {
    std::lock_guard<std::mutex> lock(waitersMutex);
    for (WaitBlock* block : waiters) {
      std::lock_guard<std::mutex> hold(block->mutex);
      block->woken = true;
      block->wake.notify_all();
    }
  }

 private:
  std::atomic<int> refs{1};
  std::mutex waitersMutex;
  std::vector<WaitBlock*> waiters;
};

// A new handle that owns one reference to object.
HANDLE ToHandle(KernelObject* object);
// The object of a live handle with a reference for the caller to Release();
// null (and ERROR_INVALID_HANDLE) for a closed or foreign handle.
KernelObject* FromHandle(HANDLE handle);

}  // namespace standin
