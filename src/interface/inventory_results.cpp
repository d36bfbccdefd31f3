#include "inventory_results.h"

#include <string>
#include <utility>
#include <vector>

#include "../workers/AppLookup.h"
#include "../workers/AppsFolderList.h"
#include "ResultObject.h"

namespace {

// An array of one object per row, with the row's two strings as the
// properties first and second.
Napi::Value PairList(Napi::Env env, const std::vector<std::vector<std::string>>& rows,
                     const char* first, const char* second) {
  Napi::Array list = Napi::Array::New(env, rows.size());
  for (size_t i = 0; i < rows.size(); ++i) {
    Napi::Object row = Napi::Object::New(env);
    row.Set(first, rows[i][0]);
    row.Set(second, rows[i][1]);
    list.Set(static_cast<uint32_t>(i), row);
  }
  return list;
}

}  // namespace

Napi::Value AppListValue(Napi::Env env, const std::vector<AppListEntry>& entries) {
  return PairList(env, entries, "DisplayName", "DisplayVersion");
}

Napi::Value GetAllAppList(Napi::Env env) { return AppListValue(env, ListInstalledApps()); }

QueryEntry ReadQueryEntry(Napi::Object query, Napi::Value key) {
  // Strings without coercion: anything else throws the host's TypeError.
  std::string name = key.As<Napi::String>().Utf8Value();
  std::string hint = query.Get(key).As<Napi::String>().Utf8Value();
  return {std::move(name), std::move(hint)};
}

Napi::Value MultiAppInfoValue(Napi::Env env, const std::vector<Napi::Value>& keys,
                              std::vector<AppRecord> records) {
  Napi::Object result = Napi::Object::New(env);
  for (size_t i = 0; i < keys.size() && i < records.size(); ++i) {
    // By the key value itself: a name with U+0000 stays whole.
    result.Set(keys[i], LookupResultObject(env, std::move(records[i])));
  }
  return result;
}

Napi::Value GetMultiAppInfo(Napi::Env env, Napi::Object query) {
  Napi::Array names = query.GetPropertyNames();
  const uint32_t count = names.Length();
  // Each name is read and looked up in turn: a value that is not a string
  // throws after the lookups before it, as a lookup each would.
  MultiAppLookup lookup(count);
  std::vector<Napi::Value> keys;
  std::vector<AppRecord> records;
  keys.reserve(count);
  records.reserve(count);
  for (uint32_t i = 0; i < count; ++i) {
    const Napi::Value key = names.Get(i);
    const QueryEntry entry = ReadQueryEntry(query, key);
    records.push_back(lookup.Find(entry.name, entry.hint).record);
    keys.push_back(key);
  }
  return MultiAppInfoValue(env, keys, std::move(records));
}

Napi::Value AppsFolderValue(Napi::Env env, const std::vector<AppsFolderEntry>& entries) {
  return PairList(env, entries, "DisplayName", "ParsingName");
}

Napi::Value GetAppsFolderInfo(Napi::Env env) { return AppsFolderValue(env, ListAppsFolder()); }
