// The Uninstall entries an install or an uninstall compares: every entry of
// the three locations that has a display name, as listApps reads it (hidden
// ones too), each with its key's last-write time, read before an installer
// starts and again after it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "../../../platform/win32.h"
#include "../entries/AppEntry.h"

// An entry and when its key was last written.
struct SeenEntry {
  apps::AppEntry app;
  int location = apps::kUser;  // apps::EntryLocation
  uint64_t lastWrite = 0;      // FILETIME of the key; 0 when it could not be had
  bool machineWide() const { return location != apps::kUser; }
};

// Every entry of the three locations: machine-wide ones first (the 64-bit
// view, then the 32-bit one), then the current user's, so that a name that
// both a machine-wide and a per-user entry carry finds the machine-wide one.
std::vector<SeenEntry> ReadSeenEntries();

// The entry of an id as it is now; false when it is gone (or has no display
// name any more).
bool ReadEntryById(const std::string& id, SeenEntry& entry);

// A location key, as it is watched.
struct EntryLocationKey {
  HKEY root;
  WString path;
};
// The three location keys, in the order ReadSeenEntries reads them.
std::vector<EntryLocationKey> EntryLocationKeys();
// The location key that holds an entry.
EntryLocationKey LocationKeyOf(const SeenEntry& entry);

// How the caller names the application: DisplayName (exact, ignoring case),
// product code or entry id; None finds nothing.
struct EntryExpect {
  enum class Kind { None, Name, ProductCode, Id } kind = Kind::None;
  std::string text;
};

// The first entry of entries that expect names, or null.
const SeenEntry* FindEntry(const std::vector<SeenEntry>& entries, const EntryExpect& expect);
const SeenEntry* FindById(const std::vector<SeenEntry>& entries, const std::string& id);
const apps::AppEntry* FindById(const std::vector<apps::AppEntry>& entries, const std::string& id);
bool Matches(const apps::AppEntry& entry, const EntryExpect& expect);

// What changed between two readings: entries that appeared, and entries
// whose version changed or whose key was written again.
struct EntryChanges {
  std::vector<apps::AppEntry> added;
  std::vector<apps::AppEntry> updated;
  bool empty() const { return added.empty() && updated.empty(); }
  size_t size() const { return added.size() + updated.size(); }
};
EntryChanges CompareEntries(const std::vector<SeenEntry>& before,
                            const std::vector<SeenEntry>& after);

// Whether two texts are equal ignoring case (ASCII, Latin-1, Latin
// Extended-A, Greek and Cyrillic letters; other text compares as it is).
bool EqualNoCase(const std::string& a, const std::string& b);
