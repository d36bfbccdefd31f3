// The JavaScript results of the inventory queries, built from the native
// answers of the inventory (src/workers: AppLookup, AppListing,
// AppsFolderList): the synchronous forms and the promise forms build theirs
// with the same functions.
#pragma once

#include <napi.h>

#include <string>
#include <vector>

#include "../common/AppRecord.h"
#include "../common/AppsFolder.h"
#include "../workers/AppListing.h"

// getAllAppList: [{DisplayName, DisplayVersion}, ...].
Napi::Value GetAllAppList(Napi::Env env);
Napi::Value AppListValue(Napi::Env env, const std::vector<AppListEntry>& entries);

// getMultiAppInfo: {name: {Result, DisplayName, DisplayVersion,
// AppExecutePath, AppUninstallPath}, ...} for each property name of query.
Napi::Value GetMultiAppInfo(Napi::Env env, Napi::Object query);
// One name of a query and its hint, read as the host reads strings (anything
// else throws its TypeError).
struct QueryEntry {
  std::string name;
  std::string hint;
};
QueryEntry ReadQueryEntry(Napi::Object query, Napi::Value key);
// The answer object: each key, in order, with its record's result.
Napi::Value MultiAppInfoValue(Napi::Env env, const std::vector<Napi::Value>& keys,
                              std::vector<AppRecord> records);

// getAppsFolderInfo: [{DisplayName, ParsingName}, ...].
Napi::Value GetAppsFolderInfo(Napi::Env env);
Napi::Value AppsFolderValue(Napi::Env env, const std::vector<AppsFolderEntry>& entries);
