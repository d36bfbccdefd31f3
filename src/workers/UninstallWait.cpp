#include "UninstallWait.h"

#include <algorithm>
#include <chrono>

#include "../common/Logger.h"
#include "../common/Owners.h"

// The inventory's records name the file they have always named.
static constexpr const char* kLogFile = "RegistrySyncWorker";

// An uninstaller waits for the user's consent and then runs its own wizard,
// which takes a minute or two when the user clicks through it; ten minutes
// covers a slow reader without holding a cancelled uninstall's outcome (and
// its thread) for long. The re-check covers notifications that never come:
// Windows signals when the watched key is deleted, Wine only when a subkey
// of it is, and an uninstaller may remove the key before the watch is set.
const WatchLimits kUninstallWatchLimits = {10 * 60 * 1000, 1000};

namespace {

bool KeyExists(const FoundKey& key) {
  RegKey probe;
  return probe.Open(key.root, key.path.c_str(), KEY_NOTIFY | key.view);
}

}  // namespace

bool RegWatcher(const FoundKey& key, const WatchLimits& limits, WatchStop* stop) {
  HELLO_LOG(LogLevel::Info, "RegWatcher", "uninstallRegPath=%ws", key.path.c_str());
  KeyWatch watch;
  switch (watch.Open(key.root, key.path, key.view, kSubkeyNameChanges)) {
    case KeyWatch::Setup::NoEvent:
      HELLO_LOG(LogLevel::Error, "RegWatcher", "CreateEvent failed");
      return false;
    case KeyWatch::Setup::NoKey:
      HELLO_LOG(LogLevel::Error, "RegWatcher", "RegOpenKeyEx failed");
      return false;
    case KeyWatch::Setup::Ready:
      break;
  }
  if (watch.Arm() != ERROR_SUCCESS) {
    HELLO_LOG(LogLevel::Error, "RegWatcher", "RegNotifyChangeKeyValue failed");
    return false;
  }
  StopArm stopArm(stop, watch.Event());

  using Clock = std::chrono::steady_clock;
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(limits.boundMs);
  for (;;) {
    if (stop != nullptr && stop->Stopped()) break;
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) break;
    const DWORD slice = static_cast<DWORD>(std::min<long long>(left, limits.recheckMs));
    const DWORD waited = WaitForSingleObject(watch.Event(), slice);
    if (stop != nullptr && stop->Stopped()) break;
    // Watch again before looking, so that a change after the look signals
    // too; a registration that fails (the key went meanwhile) leaves it to
    // the look.
    if (waited == WAIT_OBJECT_0) watch.Arm();
    if (!KeyExists(key)) break;
  }
  return true;
}
