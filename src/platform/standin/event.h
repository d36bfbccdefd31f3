// The event object behind CreateEventW handles, shared with the change
// notification, which signals events of its own accord.
#pragma once

#include <condition_variable>
#include <mutex>
#include <string>

#include "handles.h"

namespace standin {

class Event : public KernelObject {
 public:
  Event(bool manualReset, bool initialState, std::u16string name);
  ~Event() override;

  DWORD Wait(DWORD milliseconds) override;
  bool TryAcquire() override;
  void Set();

  // The event of a live handle, retained for the caller; null (and
  // ERROR_INVALID_HANDLE) when the handle is closed or is not an event.
  static Event* FromEventHandle(HANDLE handle);

 private:
  std::mutex mutex;
  std::condition_variable signalled;
  const bool manualReset;
  bool state;
  const std::u16string name;  // with its namespace; empty when unnamed
};

}  // namespace standin
