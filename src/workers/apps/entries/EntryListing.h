// The entries of the Uninstall locations (listApps), and a location's
// subkeys kept between readings for the live inventory, which reads again
// only the subkeys that changed. Plain native work: runs on any thread.
#pragma once

#include <string>
#include <vector>

#include "../../../common/RegistryListing.h"
#include "../../../platform/win32.h"
#include "AppEntry.h"

namespace apps {

// The entries of the three locations in getAllAppList's order, each location
// in enumeration order, listed as getAllAppList lists its keys (no subkey
// that stays is missed or listed twice while others change the location);
// the hidden ones only when asked for.
std::vector<AppEntry> ListAppEntries(bool includeHidden);

// The listed entries of one location (those with a name), listed within
// limits; false when the location cannot be opened.
bool ListLocationEntries(int location, std::vector<AppEntry>& entries,
                         const ListingLimits& limits = {});

// What a subkey of a location gave when it was last read.
struct SubkeyItem {
  WString keyName;
  FILETIME written = {};
  bool timeKnown = false;
  // Read again at the next listing whatever its time says: it was written
  // too close to the last reading for its time to tell a later write.
  bool recheck = true;
  // As getAllAppList reads it (untrimmed text whatever the type, trimmed).
  std::string displayName;
  std::string displayVersion;
  bool hasEntry = false;
  AppEntry entry;  // when hasEntry
};

// One location's subkeys as of the last Refresh, in enumeration order.
class SubkeyCache {
 public:
  // How the subkey names are listed (ReadSubkeyNames, unless a test gives
  // names of its own).
  using Lister = SubkeyNames (*)(HKEY key, const ListingLimits& limits);
  explicit SubkeyCache(int location, Lister lister = nullptr)
      : location(location), lister(lister) {}

  // Lists the location's subkey names with their last-write times and reads
  // again only the subkeys that are new, whose time moved, whose time could
  // not be had, or that were written within a clock tick or so of the last
  // listing; with withEntries, each read gives the whole entry, else only
  // the list row. The status of the location's open: on a failure the items
  // are emptied.
  LSTATUS Refresh(bool withEntries);
  // Forgets what was read: the next Refresh reads every subkey.
  void Clear() { items.clear(); }

  const std::vector<SubkeyItem>& Items() const { return items; }
  // How many subkeys the last Refresh read.
  size_t LastReads() const { return reads; }

 private:
  // Where an item of the last listing went in the next: its index there, or
  // one of these.
  static constexpr size_t kUnlisted = static_cast<size_t>(-1);  // not among the names
  static constexpr size_t kGone = static_cast<size_t>(-2);      // listed, but could not be read
  void KeepUnlisted(const WString& keyPath, bool withEntries, const std::vector<size_t>& placed,
                    std::vector<SubkeyItem>& next);

  int location;
  Lister lister;
  std::vector<SubkeyItem> items;
  size_t reads = 0;
};

// How close to a listing a write may come and still share a time with a
// later one (the registry's clock ticks about every 16 ms on Windows, a
// kernel tick here): written within this of the listing's start, a subkey
// is read again at the next listing.
constexpr ULONGLONG kWriteTimeSlack = 100 * 10000;  // 100 ms in 100-ns units

}  // namespace apps
