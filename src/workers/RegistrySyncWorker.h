// The registry inventory: Uninstall keys, application lookup, enumeration,
// machine identity and the key watcher. Native results only: the JavaScript
// values are built in src/interface/inventory_results.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "../common/AppsFolder.h"
#include "../common/RegistryWatch.h"
#include "../platform/win32.h"

// The facts of one application; empty means "not found".
using AppRecord = std::unordered_map<std::string, std::string>;

// The value of key, or the empty string when the record lacks it.
const std::string& RecordValue(const AppRecord& record, const std::string& key);

struct UninstallLocation {
  HKEY root;
  const char* keyPath;  // ends with a backslash
};

extern const char* const UninstallKeyPath;
extern const char* const Wow64UninstallKeyPath;
// The three places searched, in their fixed order.
extern const UninstallLocation UninstallLocations[3];

std::string RootKeyName(HKEY root);
HKEY RootKeyFromName(const std::string& name);

std::string RegGetKeyValue(HKEY key, const std::string& valueName);
bool RegWriteToResult(HKEY key, const std::string& applicationName, AppRecord& record);

AppRecord RegInquryInstallInfo(const std::string& applicationName, const std::string& regPath);
AppRecord RegFindApplication(const std::string& applicationName, const std::string& regPath);
AppRecord RegFindApplication(HKEY root, const std::string& keyPathPara,
                             const std::string& applicationName);

// [display name, display version] of one listed subkey; the name is never
// empty.
using AppListEntry = std::vector<std::string>;
// The entries of one location, in enumeration order.
std::vector<AppListEntry> RegFindAllApps(HKEY root, const std::string& keyPathPara);
// The entries of the three locations in their order (getAllAppList).
std::vector<AppListEntry> ListInstalledApps();

std::string GetAppVersion(const std::string& applicationName, const std::string& regPath);

// The lookups of one getMultiAppInfo call of count names, one Find each in
// the query's order; records what it is asked when it is made. Many names
// share one pass over the locations (UninstallIndex) and still get the
// results and records of a lookup each.
class UninstallIndex;
class MultiAppLookup {
 public:
  explicit MultiAppLookup(size_t count);
  MultiAppLookup(const MultiAppLookup&) = delete;
  MultiAppLookup& operator=(const MultiAppLookup&) = delete;
  ~MultiAppLookup();
  AppRecord Find(const std::string& applicationName, const std::string& regPath);

 private:
  std::unique_ptr<UninstallIndex> index;  // null for a single name
};

// The Apps folder's entries in its order (getAppsFolderInfo).
std::vector<AppsFolderEntry> ListAppsFolder();

std::string GetDeviceId();
std::string GetProductName();

// How long RegWatcher waits for the key to go, and how often it looks at the
// key itself in case a notification was missed.
struct WatchLimits {
  DWORD boundMs;
  DWORD recheckMs;
};
// What an uninstallation waits with (the reasons are at its definition).
extern const WatchLimits kUninstallWatchLimits;

// Blocks until the application's key at uninstallRegPath is gone, the bound
// has passed or stop ends it; false when the watch cannot be set up.
bool RegWatcher(HKEY root, const std::string& uninstallRegPath,
                const WatchLimits& limits = kUninstallWatchLimits, WatchStop* stop = nullptr);
