#include "inventory_results.h"

#include <string>
#include <utility>
#include <vector>

#include "../workers/AppListing.h"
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

Napi::Value GetAllAppList(Napi::Env env) {
  return PairList(env, ListInstalledApps(), "DisplayName", "DisplayVersion");
}

Napi::Value GetMultiAppInfo(Napi::Env env, Napi::Object query) {
  Napi::Array keys = query.GetPropertyNames();
  const uint32_t count = keys.Length();
  Napi::Object result = Napi::Object::New(env);
  // Each name is read, looked up and answered in turn: a value that is not a
  // string throws after the lookups before it, as a lookup each would.
  MultiAppLookup lookup(count);
  for (uint32_t i = 0; i < count; ++i) {
    const Napi::Value key = keys.Get(i);
    // Strings without coercion: anything else throws the host's TypeError.
    std::string name = key.As<Napi::String>().Utf8Value();
    std::string hint = query.Get(key).As<Napi::String>().Utf8Value();
    Napi::Value item = LookupResultObject(env, lookup.Find(name, hint).record);
    // By the key value itself: a name with U+0000 stays whole.
    result.Set(key, item);
  }
  return result;
}

Napi::Value GetAppsFolderInfo(Napi::Env env) {
  return PairList(env, ListAppsFolder(), "DisplayName", "ParsingName");
}
