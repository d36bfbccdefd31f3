/*
 * Builds the list of installed applications from the registry's uninstall locations.
 * ListInstalledApps visits the locations in order, giving each a share of one common budget, and
 * joins what RegFindAllApps returns without removing duplicates. RegFindAllApps first collects the
 * subkey names, then reads their values on several threads into rows, and at last turns the rows
 * into entries on the calling thread. A location that cannot be opened is logged and adds nothing,
 * while the others are still listed.
 */
#include "AppListing.h"

#include <iterator>
#include <utility>

#include "../common/Logger.h"
#include "../common/Owners.h"
#include "../common/RegistryListing.h"
#include "../common/RegistryValue.h"
#include "../common/Text.h"
#include "InventoryKeys.h"

// The inventory's records name the file they have always named.
static constexpr const char* kLogFile = "RegistrySyncWorker";

namespace {

// One subkey's two values as read, on whichever thread read them.
struct ListRow {
  // Stays false when the subkey could not be opened, for instance because it was removed after the
  // names were listed.
  bool opened = false;
  LSTATUS nameStatus = ERROR_FILE_NOT_FOUND, versionStatus = ERROR_FILE_NOT_FOUND;
  WString name, version;
};

}  // namespace

std::vector<AppListEntry> RegFindAllApps(HKEY root, const std::string& keyPathPara,
                                         const ListingLimits& limits) {
  std::vector<AppListEntry> apps;
  const std::string rootName = RootKeyName(root);
  const WString keyPath = StringToWstring(keyPathPara);
  RegKey key;
  if (!key.Open(root, keyPath.c_str(), kReadAccess)) {
    LogLocationOpenFailed("RegFindAllApps", rootName, keyPathPara);
    return apps;
  }
  const SubkeyNames subkeys =
      ReadLocationNames("RegFindAllApps", key.Get(), rootName, keyPathPara, limits);
  // Read on several threads, used (and logged) here in the listing's order.
  const WString displayName = StringToWstring("DisplayName");
  const WString displayVersion = StringToWstring("DisplayVersion");
  // Sized before the threads start and never resized, so each call writes only its own row and
  // needs no lock.
  std::vector<ListRow> rows(subkeys.names.size());
  ReadEach(rows.size(), [&](size_t i) {
    RegKey subkey;
    // The path and the name are joined with no separator, so keyPathPara has to end with a
    // backslash.
    if (!subkey.Open(root, (keyPath + subkeys.names[i]).c_str(), kReadAccess)) return;
    ListRow& row = rows[i];
    row.opened = true;
    row.nameStatus = QueryText(subkey.Get(), displayName, row.name);
    row.versionStatus = QueryText(subkey.Get(), displayVersion, row.version);
  });
  for (const ListRow& row : rows) {
    if (!row.opened) continue;  // skipped silently
    std::string name = ValueText(row.nameStatus, row.name, "DisplayName");
    std::string version = ValueText(row.versionStatus, row.version, "DisplayVersion");
    // An entry without a display name is left out; one without a version is kept.
    if (!name.empty()) apps.push_back({std::move(name), std::move(version)});
  }
  // A listing cut short is logged, but the applications found up to then are still returned.
  if (subkeys.endStatus != ERROR_NO_MORE_ITEMS)
    LogEnumFailed("RegFindAllApps", rootName, keyPathPara, subkeys.endIndex, subkeys.endStatus);
  HELLO_LOG(LogLevel::Info, "RegFindAllApps", "keyPathPara=%s\\%s, find app number: %d",
            rootName.c_str(), keyPathPara.c_str(), static_cast<int>(apps.size()));
  return apps;
}

std::vector<AppListEntry> ListInstalledApps() {
  std::vector<AppListEntry> apps;
  // One bound for the three locations together.
  ListingBudget budget(3);
  for (const UninstallLocation& where : UninstallLocations) {
    std::vector<AppListEntry> found = RegFindAllApps(where.root, where.keyPath, budget.Next());
    apps.insert(apps.end(), std::make_move_iterator(found.begin()),
                std::make_move_iterator(found.end()));
  }
  HELLO_LOG(LogLevel::Info, "GetAllAppList", "total app number found: %d",
            static_cast<int>(apps.size()));
  return apps;
}
