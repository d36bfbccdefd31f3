// The lookup of an installed application by its display name: through the
// caller's registry-path hint, then in the three Uninstall locations in
// their order; and the batch of lookups of one getMultiAppInfo call. Native
// results only: the JavaScript values are built in
// src/interface/inventory_results.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "../common/AppRecord.h"
#include "../common/RegistryListing.h"
#include "../platform/win32.h"

// The key a lookup found the application in, typed, as the uninstall wait
// opens it again; the record shows it as "RegHkey" and "RegPath" text.
struct FoundKey {
  HKEY root = nullptr;  // null when nothing was found
  REGSAM view = 0;      // the registry view it was read in (KEY_WOW64_*)
  WString path;         // below root
};

// A lookup's answer: the record (empty: not found) and the key beside it.
struct FoundApp {
  AppRecord record;
  FoundKey key;
};

// Fills record from key when its "DisplayName" is applicationName.
bool RegWriteToResult(HKEY key, const std::string& applicationName, AppRecord& record);

FoundApp RegInquryInstallInfo(const std::string& applicationName, const std::string& regPath);

// Asked of each per-user match of a lookup that starts what it finds: false
// passes over it. openKey is the match's key, open for reading.
using PerUserFilter = std::function<bool(const FoundKey& key, HKEY openKey)>;

// The lookup of the flows that start what the entry names (uninstallApp,
// startApp, installApp's outcome). Any program of the user can write a
// per-user key, only an administrator a machine-wide one: so the machine's
// entries come first (the hint when it names the local machine, then both
// views), and only then the user's (the hint, then the user's location).
// acceptUser, when given, may pass over per-user matches.
FoundApp RegFindAppToStart(const std::string& applicationName, const std::string& regPath,
                           const PerUserFilter& acceptUser = {});

// Whether a program an entry names runs elevated: only a machine-wide entry's
// does; a per-user one's runs with the user's own rights.
bool IsMachineWide(const FoundKey& key);

// The per-user entries of a name as they stand, each with its key's
// last-write time, read without records: what an installer leaves as it was
// is told from what it wrote.
class PerUserEntries {
 public:
  static PerUserEntries Read(const std::string& applicationName, const std::string& regPath);
  // Whether key (open, of a per-user match) is one of them, not written since.
  bool Unchanged(const FoundKey& found, HKEY key) const;

 private:
  std::vector<std::pair<WString, FILETIME>> keys;
};
FoundApp RegFindApplication(const std::string& applicationName, const std::string& regPath);
// One location's scan, its names listed within limits (a share of the
// call's bound).
FoundApp RegFindApplication(HKEY root, const std::string& keyPathPara,
                            const std::string& applicationName, const ListingLimits& limits = {});

// The index of the locations that MultiAppLookup reads: made apart, it can
// serve lookups of several calls run one after another on one thread, each
// location read once, when the first of them needs it. Used by one thread at
// a time.
class UninstallIndex;
std::shared_ptr<UninstallIndex> NewUninstallIndex();

// index, when given, is read instead of scanning each location.
std::string GetAppVersion(const std::string& applicationName, const std::string& regPath,
                          const std::shared_ptr<UninstallIndex>& index = nullptr);

// The lookups of one getMultiAppInfo call of count names, one Find each in
// the query's order; records what it is asked when it is made. Many names
// share one pass over the locations (UninstallIndex) and still get the
// results and records of a lookup each. A shared index, when given, is used
// whatever the count.
class MultiAppLookup {
 public:
  explicit MultiAppLookup(size_t count, std::shared_ptr<UninstallIndex> shared = nullptr);
  MultiAppLookup(const MultiAppLookup&) = delete;
  MultiAppLookup& operator=(const MultiAppLookup&) = delete;
  ~MultiAppLookup();
  FoundApp Find(const std::string& applicationName, const std::string& regPath);

 private:
  std::shared_ptr<UninstallIndex> index;  // null for a single name of its own
};
