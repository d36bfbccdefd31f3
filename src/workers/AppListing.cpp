#include "AppListing.h"

#include <iterator>
#include <utility>

#include "../common/Logger.h"
#include "../common/Owners.h"
#include "../common/Text.h"
#include "InventoryKeys.h"

// The inventory's records name the file they have always named.
static constexpr const char* kLogFile = "RegistrySyncWorker";

std::vector<AppListEntry> RegFindAllApps(HKEY root, const std::string& keyPathPara) {
  std::vector<AppListEntry> apps;
  bool opened =
      ScanLocation("RegFindAllApps", root, keyPathPara, StringToWstring(keyPathPara),
                   [&](const WString& subPath) {
                     RegKey subkey;
                     if (!subkey.Open(root, subPath.c_str(), kReadAccess))
                       return true;  // skipped silently
                     std::string displayName = RegGetKeyValue(subkey.Get(), "DisplayName");
                     std::string displayVersion = RegGetKeyValue(subkey.Get(), "DisplayVersion");
                     if (!displayName.empty())
                       apps.push_back({std::move(displayName), std::move(displayVersion)});
                     return true;
                   });
  if (!opened) return apps;
  HELLO_LOG(LogLevel::Info, "RegFindAllApps", "keyPathPara=%s\\%s, find app number: %d",
            RootKeyName(root).c_str(), keyPathPara.c_str(), static_cast<int>(apps.size()));
  return apps;
}

std::vector<AppListEntry> ListInstalledApps() {
  std::vector<AppListEntry> apps;
  for (const UninstallLocation& where : UninstallLocations) {
    std::vector<AppListEntry> found = RegFindAllApps(where.root, where.keyPath);
    apps.insert(apps.end(), std::make_move_iterator(found.begin()),
                std::make_move_iterator(found.end()));
  }
  HELLO_LOG(LogLevel::Info, "GetAllAppList", "total app number found: %d",
            static_cast<int>(apps.size()));
  return apps;
}
