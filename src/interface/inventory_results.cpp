#include "inventory_results.h"

#include <string>
#include <vector>

#include "../common/Values.h"
#include "../workers/RegistrySyncWorker.h"

Napi::Value GetAllAppList(Napi::Env env) {
  const std::vector<AppListEntry> apps = ListInstalledApps();
  return values::MakeArray(env, apps.size(), [&](size_t i) -> napi_value {
    return values::MakeStringObject(
        env, {{"DisplayName", &apps[i][0]}, {"DisplayVersion", &apps[i][1]}});
  });
}

Napi::Value GetMultiAppInfo(Napi::Env env, Napi::Object query) {
  std::vector<napi_value> keys = values::PropertyNames(env, query);
  Napi::Object result = values::MakeObject(env);
  // Each name is read, looked up and answered in turn: a value that is not a
  // string throws after the lookups before it, as a lookup each would.
  MultiAppLookup lookup(keys.size());
  static const std::string kSuccess = "Success", kFail = "Fail";
  for (napi_value key : keys) {
    std::string name = values::ToString(env, key);
    std::string hint = values::ToString(env, values::GetProperty(env, query, key));
    AppRecord record = lookup.Find(name, hint);
    Napi::Object item =
        record.empty() ? values::MakeStringObject(env, {{"Result", &kFail}})
                       : values::MakeStringObject(
                             env, {{"Result", &kSuccess},
                                   {"DisplayName", &RecordValue(record, "DisplayName")},
                                   {"DisplayVersion", &RecordValue(record, "DisplayVersion")},
                                   {"AppExecutePath", &RecordValue(record, "DisplayIcon")},
                                   {"AppUninstallPath", &RecordValue(record, "UninstallString")}});
    // By the key value itself: a name with U+0000 stays whole.
    values::SetProperty(env, result, key, item);
  }
  return result;
}

Napi::Value GetAppsFolderInfo(Napi::Env env) {
  const std::vector<AppsFolderEntry> entries = ListAppsFolder();
  return values::MakeArray(env, entries.size(), [&](size_t i) -> napi_value {
    return values::MakeStringObject(
        env, {{"DisplayName", &entries[i][0]}, {"ParsingName", &entries[i][1]}});
  });
}
