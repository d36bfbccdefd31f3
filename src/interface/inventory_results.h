// The JavaScript results of the inventory queries, built from the native
// answers of the inventory (src/workers: AppLookup, AppListing, AppsFolderList).
#pragma once

#include <napi.h>

// getAllAppList: [{DisplayName, DisplayVersion}, ...].
Napi::Value GetAllAppList(Napi::Env env);
// getMultiAppInfo: {name: {Result, DisplayName, DisplayVersion,
// AppExecutePath, AppUninstallPath}, ...} for each property name of query.
Napi::Value GetMultiAppInfo(Napi::Env env, Napi::Object query);
// getAppsFolderInfo: [{DisplayName, ParsingName}, ...].
Napi::Value GetAppsFolderInfo(Napi::Env env);
