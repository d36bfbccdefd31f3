// Kernel objects behind the stand-in's HANDLEs: processes and events. Each
// HANDLE is an entry of its own pointing to a counted KernelObject, so two
// handles can name one object (an event opened by name twice);
// CloseHandle and WaitForSingleObject dispatch on it.
#pragma once

#include <atomic>

#include "standin.h"

namespace standin {

class KernelObject {
 public:
  virtual ~KernelObject() = default;
  // WAIT_OBJECT_0 when signalled within milliseconds (INFINITE: no bound),
  // WAIT_TIMEOUT otherwise.
  virtual DWORD Wait(DWORD milliseconds) = 0;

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

 private:
  std::atomic<int> refs{1};
};

// A new handle that owns one reference to object.
HANDLE ToHandle(KernelObject* object);
// The object of a live handle with a reference for the caller to Release();
// null (and ERROR_INVALID_HANDLE) for a closed or foreign handle.
KernelObject* FromHandle(HANDLE handle);

}  // namespace standin
