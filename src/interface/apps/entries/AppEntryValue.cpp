/*
 * Builds JavaScript objects from native inventory entries. The builder makes the property names
 * once, and Entry pairs them with an entry's values purely by position. List creates the array and
 * has Fill write its rows; listApps does all of this on the calling thread.
 */
#include "AppEntryValue.h"

namespace {

// In the order an entry's properties are set.
const char* const kNames[] = {
    "id",
    "location",
    "keyName",
    "scope",
    "name",
    "version",
    "publisher",
    "installLocation",
    "installDate",
    "icon",
    "uninstallString",
    "quietUninstallString",
    "modifyPath",
    "helpLink",
    "urlInfoAbout",
    "estimatedSizeKiB",
    "windowsInstaller",
    "productCode",
    "systemComponent",
    "noRemove",
    "noModify",
    "parentKeyName",
    "releaseType",
    "hidden",
};

}  // namespace

// The names are plain handles, valid only within the handle scope open here, so a builder must not
// be kept for a later callback.
AppEntryBuilder::AppEntryBuilder(Napi::Env env) : env(env) {
  names.reserve(sizeof(kNames) / sizeof(kNames[0]));
  for (const char* name : kNames) names.push_back(Napi::String::New(env, name));
}

Napi::Object AppEntryBuilder::Entry(const apps::AppEntry& e) const {
  Napi::Object object = Napi::Object::New(env);
  // Each value set takes the next name, so the calls below must match kNames in order and number:
  // a value added or moved in one place only would shift every later property.
  size_t i = 0;
  auto text = [&](const std::string& value) {
    object.Set(names[i++], Napi::String::New(env, value));
  };
  auto flag = [&](bool value) { object.Set(names[i++], Napi::Boolean::New(env, value)); };
  text(e.id);
  text(e.location);
  text(e.keyName);
  text(e.scope);
  text(e.name);
  text(e.version);
  text(e.publisher);
  text(e.installLocation);
  text(e.installDate);
  text(e.icon);
  text(e.uninstallString);
  text(e.quietUninstallString);
  text(e.modifyPath);
  text(e.helpLink);
  text(e.urlInfoAbout);
  // An unknown size is null, which keeps it apart from a real 0; the name is used up either way.
  object.Set(names[i++], e.hasSize ? Napi::Value(Napi::Number::New(
                                         env, static_cast<double>(e.estimatedSizeKiB)))
                                   : env.Null());
  flag(e.windowsInstaller);
  text(e.productCode);
  flag(e.systemComponent);
  flag(e.noRemove);
  flag(e.noModify);
  text(e.parentKeyName);
  text(e.releaseType);
  flag(e.hidden);
  return object;
}

Napi::Array AppEntryBuilder::List(const std::vector<apps::AppEntry>& entries) const {
  Napi::Array list = Napi::Array::New(env, entries.size());
  Fill(list, entries, 0, entries.size());
  return list;
}

// Rows keep their index in entries, so parts can be filled separately: with 150 entries, 100 to
// 200 writes rows 100 to 149 and stops.
void AppEntryBuilder::Fill(Napi::Array list, const std::vector<apps::AppEntry>& entries,
                           size_t from, size_t to) const {
  for (size_t i = from; i < to && i < entries.size(); ++i)
    list.Set(static_cast<uint32_t>(i), Entry(entries[i]));
}

namespace {

// A missing argument reads as undefined and so counts as false.
Napi::Value ListAppsEntry(const Napi::CallbackInfo& info) {
  const bool includeHidden = info[0].ToBoolean().Value();
  return AppEntryBuilder(info.Env()).List(apps::ListAppEntries(includeHidden));
}

}  // namespace

void AddEntriesExports(Napi::Env env, Napi::Object exports) {
  exports.Set("listApps", Napi::Function::New(env, ListAppsEntry, "listApps"));
}
