// The uninstall wait: after the uninstaller starts, the flow waits for the
// application's key to go, within a bound, looking at the key itself now and
// then in case a notification was missed.
#pragma once

#include "../common/RegistryWatch.h"
#include "../platform/win32.h"
#include "AppLookup.h"

// How long RegWatcher waits for the key to go, and how often it looks at the
// key itself in case a notification was missed.
struct WatchLimits {
  DWORD boundMs;
  DWORD recheckMs;
};
// What an uninstallation waits with (the reasons are at its definition).
extern const WatchLimits kUninstallWatchLimits;

// Blocks until the application's key is gone, the bound has passed or stop
// ends it; false when the watch cannot be set up.
bool RegWatcher(const FoundKey& key, const WatchLimits& limits = kUninstallWatchLimits,
                WatchStop* stop = nullptr);
