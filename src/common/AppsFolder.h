// The shell's Apps folder, read through COM.
#pragma once

#include <string>
#include <vector>

#include "../platform/win32.h"

// [display name, parsing name] of one Apps-folder item.
using AppsFolderEntry = std::vector<std::string>;
// entries emptied, then one entry per item in the shell's order; empty (with a
// record) when the folder cannot be opened or enumerated.
void GetAppsFolderInfo(std::vector<AppsFolderEntry>& entries);
// The item's name of that kind, or "" when the shell gives none.
std::string GetItemDisplayName(IShellItem* item, SIGDN kind);
