#include "EntryListing.h"

#include <algorithm>
#include <cstring>
#include <unordered_map>
#include <utility>

#include "../../../common/Logger.h"
#include "../../../common/Owners.h"
#include "../../../common/RegistryListing.h"
#include "../../../common/RegistryValue.h"
#include "../../../common/Text.h"
#include "../../InventoryKeys.h"

static constexpr const char* kLogFile = "AppEntries";

namespace apps {

namespace {

// As every inventory read: the 64-bit view, the 32-bit entries through their
// Wow6432Node path.
constexpr REGSAM kReadAccess = KEY_READ | KEY_WOW64_64KEY;

ULONGLONG Ticks(const FILETIME& time) {
  return (static_cast<ULONGLONG>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
}

bool SameTime(const FILETIME& a, const FILETIME& b) {
  return a.dwLowDateTime == b.dwLowDateTime && a.dwHighDateTime == b.dwHighDateTime;
}

// A value as getAllAppList reads it, whatever its type: its data as UTF-16
// text up to the first NUL unit, trimmed.
std::string RowText(const RawValue* value) {
  if (value == nullptr) return std::string();
  const size_t units = value->data.size() / sizeof(WCHAR);
  WString text(units, 0);
  if (units > 0) std::memcpy(&text[0], value->data.data(), units * sizeof(WCHAR));
  text.resize(std::find(text.begin(), text.end(), WCHAR{0}) - text.begin());
  std::string utf8;
  if (!text.empty()) WideToUtf8(text.c_str(), utf8);
  return TrimBlanks(utf8);
}

// Reads one subkey into item; false when it cannot be opened (gone, or no
// access), which leaves it out as a listing does.
bool ReadItem(int location, const WString& subPath, bool withEntries, SubkeyItem& item) {
  const UninstallLocation& where = UninstallLocations[location];
  RegKey subkey;
  if (!subkey.Open(where.root, subPath.c_str(), kReadAccess)) return false;
  if (withEntries) {
    EntryValues values;
    if (!values.Read(subkey.Get())) return false;
    item.entry = MakeAppEntry(location, item.keyName, values);
    item.hasEntry = true;
    item.displayName = RowText(values.Find("displayname"));
    item.displayVersion = RowText(values.Find("displayversion"));
  } else {
    item.hasEntry = false;
    item.entry = AppEntry();
    item.displayName = RegGetKeyValue(subkey.Get(), "DisplayName");
    item.displayVersion = RegGetKeyValue(subkey.Get(), "DisplayVersion");
  }
  return true;
}

}  // namespace

bool ListLocationEntries(int location, std::vector<AppEntry>& entries,
                         const ListingLimits& limits) {
  const UninstallLocation& where = UninstallLocations[location];
  const WString keyPath = StringToWstring(where.keyPath);
  const std::string rootName = RootKeyName(where.root);
  RegKey key;
  if (!key.Open(where.root, keyPath.c_str(), kReadAccess)) {
    HELLO_LOG(LogLevel::Error, "ListAppEntries", "Open Key failed! keyPathPara=%s\\%s",
              rootName.c_str(), where.keyPath);
    return false;
  }
  const SubkeyNames subkeys = ReadSubkeyNames(key.Get(), {}, limits);
  // Each subkey's entry made on several threads, in place, as soon as its
  // values are read. Every key's values held until the last was read left
  // the C library's heap 1.3 to 1.9 MiB larger after the first listing from
  // another thread (Wine, 3,000 subkeys). A subkey that cannot be read is
  // left a nameless entry; the nameless go.
  const size_t first = entries.size();
  entries.resize(first + subkeys.names.size());
  ReadEach(subkeys.names.size(), [&](size_t i) {
    RegKey subkey;
    if (!subkey.Open(where.root, (keyPath + subkeys.names[i]).c_str(), kReadAccess)) return;
    EntryValues values;
    if (values.Read(subkey.Get()))
      entries[first + i] = MakeAppEntry(location, subkeys.names[i], values);
  });
  entries.erase(std::remove_if(entries.begin() + static_cast<std::ptrdiff_t>(first), entries.end(),
                               [](const AppEntry& entry) { return entry.name.empty(); }),
                entries.end());
  const size_t listed = entries.size() - first;
  HELLO_LOG(LogLevel::Info, "ListAppEntries", "keyPathPara=%s\\%s, find app number: %d",
            rootName.c_str(), where.keyPath, static_cast<int>(listed));
  return true;
}

std::vector<AppEntry> ListAppEntries(bool includeHidden) {
  std::vector<AppEntry> entries;
  // One bound for the three locations together.
  ListingBudget budget(3);
  for (int location = 0; location < 3; ++location)
    ListLocationEntries(location, entries, budget.Next());
  if (!includeHidden)
    entries.erase(std::remove_if(entries.begin(), entries.end(),
                                 [](const AppEntry& entry) { return entry.hidden; }),
                  entries.end());
  HELLO_LOG(LogLevel::Info, "ListAppEntries", "total app number found: %d",
            static_cast<int>(entries.size()));
  return entries;
}

LSTATUS SubkeyCache::Refresh(bool withEntries) {
  reads = 0;
  const UninstallLocation& where = UninstallLocations[location];
  const WString keyPath = StringToWstring(where.keyPath);
  RegKey key;
  HKEY opened = nullptr;
  const LSTATUS status = RegOpenKeyExW(where.root, keyPath.c_str(), 0, kReadAccess, &opened);
  if (status != ERROR_SUCCESS) {
    items.clear();
    return status;
  }
  key = RegKey(opened);
  FILETIME now = {};
  GetSystemTimeAsFileTime(&now);
  ListingLimits limits;
  limits.writeTimes = true;
  const SubkeyNames subkeys =
      lister != nullptr ? lister(key.Get(), limits) : ReadSubkeyNames(key.Get(), {}, limits);
  const bool timed = subkeys.written.size() == subkeys.names.size();

  std::unordered_map<WString, size_t> before;
  before.reserve(items.size());
  for (size_t i = 0; i < items.size(); ++i) before.emplace(items[i].keyName, i);
  // Names joined from passes over a key that kept changing may lack a subkey
  // that stayed (a pass skips one when a subkey before it goes just as the
  // pass reaches it), which would be told as removed and then added again:
  // where each item went is kept for KeepUnlisted.
  std::vector<size_t> placed;
  if (!subkeys.complete) placed.assign(items.size(), kUnlisted);
  const ULONGLONG recent = Ticks(now) > kWriteTimeSlack ? Ticks(now) - kWriteTimeSlack : 0;

  std::vector<SubkeyItem> next;
  next.reserve(subkeys.names.size());
  for (size_t i = 0; i < subkeys.names.size(); ++i) {
    const WString& name = subkeys.names[i];
    SubkeyItem item;
    auto known = before.find(name);
    if (known != before.end()) {
      item = std::move(items[known->second]);
      if (!placed.empty()) placed[known->second] = kGone;
    }
    item.keyName = name;
    const bool fresh = known == before.end() || !timed || !item.timeKnown || item.recheck ||
                       !SameTime(item.written, subkeys.written[i]) ||
                       (withEntries && !item.hasEntry);
    if (fresh) {
      ++reads;
      if (!ReadItem(location, keyPath + name, withEntries, item)) continue;
    }
    item.timeKnown = timed;
    if (timed) item.written = subkeys.written[i];
    item.recheck = !timed || Ticks(item.written) >= recent;
    if (known != before.end() && !placed.empty()) placed[known->second] = next.size();
    next.push_back(std::move(item));
  }
  if (!placed.empty()) KeepUnlisted(keyPath, withEntries, placed, next);
  items = std::move(next);
  return ERROR_SUCCESS;
}

// A subkey of the last listing that the names lacked (placed[i] kUnlisted;
// its item is whole still) is opened again: while it is there it stays, where
// it was (after the subkey it followed then), read now and read again at the
// next listing.
void SubkeyCache::KeepUnlisted(const WString& keyPath, bool withEntries,
                               const std::vector<size_t>& placed, std::vector<SubkeyItem>& next) {
  std::vector<std::vector<SubkeyItem>> kept(next.size() + 1);  // [i]: after next[i - 1]
  size_t slot = 0;
  size_t keeping = 0;
  for (size_t i = 0; i < placed.size(); ++i) {
    if (placed[i] == kGone) continue;  // listed, but gone when it was read
    if (placed[i] != kUnlisted) {
      slot = placed[i] + 1;
      continue;
    }
    SubkeyItem& item = items[i];
    ++reads;
    if (!ReadItem(location, keyPath + item.keyName, withEntries, item)) continue;
    item.timeKnown = false;
    item.recheck = true;
    kept[slot].push_back(std::move(item));
    ++keeping;
  }
  if (keeping == 0) return;
  std::vector<SubkeyItem> merged;
  merged.reserve(next.size() + keeping);
  for (size_t i = 0; i <= next.size(); ++i) {
    for (SubkeyItem& item : kept[i]) merged.push_back(std::move(item));
    if (i < next.size()) merged.push_back(std::move(next[i]));
  }
  next = std::move(merged);
}

}  // namespace apps
