#include "AppsFolderList.h"

#include "../common/Logger.h"

// The inventory's records name the file they have always named.
static constexpr const char* kLogFile = "RegistrySyncWorker";

std::vector<AppsFolderEntry> ListAppsFolder() {
  std::vector<AppsFolderEntry> entries;
  GetAppsFolderInfo(entries);
  HELLO_LOG(LogLevel::Info, "GetAppsFolderInfo", "total app number found: %d",
            static_cast<int>(entries.size()));
  return entries;
}
