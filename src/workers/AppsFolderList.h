// The Apps folder's entries in its order (getAppsFolderInfo), with the
// inventory's record of how many there are.
#pragma once

#include <vector>

#include "../common/AppsFolder.h"

std::vector<AppsFolderEntry> ListAppsFolder();
