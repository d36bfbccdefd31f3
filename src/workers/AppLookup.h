// The lookup of an installed application by its display name: through the
// caller's registry-path hint, then in the three Uninstall locations in
// their order; and the batch of lookups of one getMultiAppInfo call. Native
// results only: the JavaScript values are built in
// src/interface/inventory_results.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "../common/AppRecord.h"
#include "../platform/win32.h"

// The key a lookup found the application in, typed, as the uninstall wait
// opens it again; the record shows it as "RegHkey" and "RegPath" text.
struct FoundKey {
  HKEY root = nullptr;  // null when nothing was found
  REGSAM view = 0;      // the registry view it was read in (KEY_WOW64_*)
  WString path;         // below root
};

// A lookup's answer: the record (empty: not found) and the key beside it.
struct FoundApp {
  AppRecord record;
  FoundKey key;
};

// Fills record from key when its "DisplayName" is applicationName.
bool RegWriteToResult(HKEY key, const std::string& applicationName, AppRecord& record);

FoundApp RegInquryInstallInfo(const std::string& applicationName, const std::string& regPath);
FoundApp RegFindApplication(const std::string& applicationName, const std::string& regPath);
FoundApp RegFindApplication(HKEY root, const std::string& keyPathPara,
                            const std::string& applicationName);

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
  FoundApp Find(const std::string& applicationName, const std::string& regPath);

 private:
  std::unique_ptr<UninstallIndex> index;  // null for a single name
};
