// Change notification on a registry key: one application's subkey while it is
// uninstalled, or a whole location (an Uninstall key and everything below it)
// for an inventory that follows the machine.
#pragma once

#include <mutex>

#include "../platform/win32.h"
#include "Owners.h"

// What a watch reports: the key alone or its whole subtree, and which changes.
struct WatchScope {
  bool subtree;
  DWORD filter;  // REG_NOTIFY_CHANGE_* flags
};
// Subkeys added or deleted anywhere below the key; values are not watched.
constexpr WatchScope kSubkeyNameChanges = {true, REG_NOTIFY_CHANGE_NAME};
// Subkeys added or deleted and values set anywhere below the key: every
// change that can alter what an inventory of the location reads.
constexpr WatchScope kLocationChanges = {true, REG_NOTIFY_CHANGE_NAME | REG_NOTIFY_CHANGE_LAST_SET};

// One key opened for notification and the auto-reset event its registrations
// signal, both owned. A registration reports one change and is then spent:
// Arm() again BEFORE reading what changed, as a change between the wake and a
// new registration is never reported. Closing the key (destruction) ends its
// registration.
class KeyWatch {
 public:
  // How far Open got: the event is made first, then the key is opened.
  enum class Setup { Ready, NoEvent, NoKey };

  KeyWatch() = default;
  KeyWatch(const KeyWatch&) = delete;
  KeyWatch& operator=(const KeyWatch&) = delete;

  // Opens root\path with KEY_NOTIFY in view (KEY_WOW64_64KEY or
  // KEY_WOW64_32KEY); not yet armed. A failure leaves nothing open.
  Setup Open(HKEY root, const WString& path, REGSAM view, WatchScope scope);
  // Registers for the next change; the status of RegNotifyChangeKeyValue.
  LSTATUS Arm();
  // Signalled once per armed registration that saw a change; auto-reset.
  HANDLE Event() const { return event.Get(); }

 private:
  // Declared before the event so that the event is released first.
  RegKey key;
  Handle event;
  WatchScope scope = kSubkeyNameChanges;
};

// Lets another thread end a wait on a watch at once: the request it serves is
// being abandoned because its host is shutting down.
class WatchStop {
 public:
  void Stop() {
    std::lock_guard<std::mutex> lock(mutex);
    stopped = true;
    if (armed != nullptr) SetEvent(armed);
  }
  bool Stopped() const {
    std::lock_guard<std::mutex> lock(mutex);
    return stopped;
  }
  // The event a Stop() signals, or null before it is closed.
  void Arm(HANDLE event) {
    std::lock_guard<std::mutex> lock(mutex);
    armed = event;
  }

 private:
  mutable std::mutex mutex;
  bool stopped = false;
  HANDLE armed = nullptr;
};

// Points a WatchStop (which may be null) at an event for as long as the
// event is open: declare it after the watch that owns the event.
class StopArm {
 public:
  StopArm(WatchStop* stop, HANDLE event) : stop(stop) {
    if (stop != nullptr) stop->Arm(event);
  }
  StopArm(const StopArm&) = delete;
  StopArm& operator=(const StopArm&) = delete;
  ~StopArm() {
    if (stop != nullptr) stop->Arm(nullptr);
  }

 private:
  WatchStop* stop;
};
