// The listing of the installed applications (getAllAppList): each Uninstall
// location's subkeys with a display name, in enumeration order, the three
// locations in their order. The live inventory lists one location at a time.
#pragma once

#include <string>
#include <vector>

#include "../common/RegistryListing.h"
#include "../platform/win32.h"

// [display name, display version] of one listed subkey; the name is never
// empty.
using AppListEntry = std::vector<std::string>;
// The entries of one location, in enumeration order, listed within limits.
std::vector<AppListEntry> RegFindAllApps(HKEY root, const std::string& keyPathPara,
                                         const ListingLimits& limits = {});
// The entries of the three locations in their order (getAllAppList).
std::vector<AppListEntry> ListInstalledApps();
