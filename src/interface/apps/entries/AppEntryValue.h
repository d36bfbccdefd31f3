// listApps in the "HelloApps" module, and the JavaScript values of the
// inventory entries (listApps, the live inventory's entries mode, and the
// entries of runInstaller's and runUninstaller's outcomes), built
// from the native entries of src/workers/apps/entries.
#pragma once

#include <napi.h>

#include <vector>

#include "../../../workers/apps/entries/AppEntry.h"
#include "../../../workers/apps/entries/EntryListing.h"

// Builds entries as objects with one set of property names, made once.
class AppEntryBuilder {
 public:
  explicit AppEntryBuilder(Napi::Env env);
  Napi::Object Entry(const apps::AppEntry& entry) const;
  Napi::Array List(const std::vector<apps::AppEntry>& entries) const;
  // Rows from..to of a list List would make: the promise form fills its
  // answer a part a turn.
  void Fill(Napi::Array list, const std::vector<apps::AppEntry>& entries, size_t from,
            size_t to) const;
  Napi::Env Env() const { return env; }

 private:
  Napi::Env env;
  std::vector<Napi::String> names;
};

// Adds `listApps(includeHidden)`, the entries read on the calling thread.
void AddEntriesExports(Napi::Env env, Napi::Object exports);
