#include "inventory_results.h"

#include <string>
#include <utility>
#include <vector>

#include "../workers/AppLookup.h"
#include "../workers/AppsFolderList.h"
#include "ResultObject.h"
#include "SharedText.h"

namespace {

// Rows from..to of list, one object each, with the row's two strings as the
// properties first and second.
void FillPairs(Napi::Array list, const std::vector<std::vector<std::string>>& rows, size_t from,
               size_t to, const char* first, const char* second) {
  Napi::Env env = list.Env();
  const Napi::String firstName = Napi::String::New(env, first);
  const Napi::String secondName = Napi::String::New(env, second);
  for (size_t i = from; i < to && i < rows.size(); ++i) {
    Napi::Object row = Napi::Object::New(env);
    row.Set(firstName, SharedText(env, rows[i][0]));
    row.Set(secondName, SharedText(env, rows[i][1]));
    list.Set(static_cast<uint32_t>(i), row);
  }
}

}  // namespace

void FillAppList(Napi::Array list, const std::vector<AppListEntry>& entries, size_t from,
                 size_t to) {
  FillPairs(list, entries, from, to, "DisplayName", "DisplayVersion");
}

Napi::Value AppListValue(Napi::Env env, const std::vector<AppListEntry>& entries) {
  Napi::Array list = Napi::Array::New(env, entries.size());
  FillAppList(list, entries, 0, entries.size());
  return list;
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
  for (size_t i = 0; i < keys.size() && i < records.size(); ++i)
    SetMultiAppInfo(result, keys[i], std::move(records[i]));
  return result;
}

void SetMultiAppInfo(Napi::Object result, Napi::Value key, AppRecord record) {
  // By the key value itself: a name with U+0000 stays whole.
  result.Set(key, LookupResultObject(result.Env(), std::move(record)));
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

void FillAppsFolder(Napi::Array list, const std::vector<AppsFolderEntry>& entries, size_t from,
                    size_t to) {
  FillPairs(list, entries, from, to, "DisplayName", "ParsingName");
}

Napi::Value AppsFolderValue(Napi::Env env, const std::vector<AppsFolderEntry>& entries) {
  Napi::Array list = Napi::Array::New(env, entries.size());
  FillAppsFolder(list, entries, 0, entries.size());
  return list;
}

Napi::Value GetAppsFolderInfo(Napi::Env env) { return AppsFolderValue(env, ListAppsFolder()); }
