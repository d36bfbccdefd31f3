// The registry inventory: Uninstall keys, application lookup, enumeration,
// machine identity and the key watcher.
#pragma once

#include <napi.h>

#include <string>
#include <unordered_map>
#include <vector>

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

// [display name, display version] of each listed subkey, in enumeration order.
std::vector<std::vector<std::string>> RegFindAllApps(HKEY root, const std::string& keyPathPara);

Napi::Value GetAllAppList(Napi::Env env);
std::string GetAppVersion(const std::string& applicationName, const std::string& regPath);
Napi::Value GetMultiAppInfo(Napi::Env env, Napi::Object query);
Napi::Value GetAppsFolderInfo(Napi::Env env);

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
