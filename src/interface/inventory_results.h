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

// The list answers are made empty, of their length, then filled a range of
// rows at a time: the synchronous forms fill them whole, the promise forms a
// part a turn, with the same rows.

// getAllAppList: [{DisplayName, DisplayVersion}, ...].
Napi::Value GetAllAppList(Napi::Env env);
Napi::Value AppListValue(Napi::Env env, const std::vector<AppListEntry>& entries);
void FillAppList(Napi::Array list, const std::vector<AppListEntry>& entries, size_t from,
                 size_t to);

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
void SetMultiAppInfo(Napi::Object result, Napi::Value key, AppRecord record);

// getAppsFolderInfo: [{DisplayName, ParsingName}, ...].
Napi::Value GetAppsFolderInfo(Napi::Env env);
Napi::Value AppsFolderValue(Napi::Env env, const std::vector<AppsFolderEntry>& entries);
void FillAppsFolder(Napi::Array list, const std::vector<AppsFolderEntry>& entries, size_t from,
                    size_t to);
