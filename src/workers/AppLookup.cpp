#include "AppLookup.h"

#include <array>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "../common/Logger.h"
#include "../common/Owners.h"
#include "../common/Parsers.h"
#include "../common/RegistryValue.h"
#include "../common/Text.h"
#include "InventoryKeys.h"

// The inventory's records name the file they have always named.
static constexpr const char* kLogFile = "RegistrySyncWorker";

namespace {

FoundApp FindByHint(const std::string& applicationName, const std::string& regPath,
                    const PerUserFilter* filter);

// A per-user match that filter passes over is no match: its record is undone.
bool PassedOver(const PerUserFilter* filter, const FoundKey& key, HKEY openKey, FoundApp& found) {
  if (filter == nullptr || !*filter || key.root != HKEY_CURRENT_USER || (*filter)(key, openKey))
    return false;
  HELLO_LOG(LogLevel::Info, "RegFindApplication",
            "per-user entry passed over, unchanged since before: %s",
            LPCWSTRToString(key.path.c_str()).c_str());
  found.record.clear();
  return true;
}

// Tests one subkey of a location; on a match fills found as a scan does.
bool TryCandidate(HKEY root, const std::string& rootName, const std::string& keyPathPara,
                  const WString& subPath, const std::string& applicationName, FoundApp& found,
                  const PerUserFilter* filter = nullptr) {
  RegKey subkey;
  if (!subkey.Open(root, subPath.c_str(), kReadAccess)) return false;  // skipped silently
  if (!RegWriteToResult(subkey.Get(), applicationName, found.record)) return false;
  if (PassedOver(filter, FoundKey{root, kReadView, subPath}, subkey.Get(), found)) return false;
  HELLO_LOG(LogLevel::Info, "RegFindApplication",
            "application found, keyPathPara=%s\\%s, applicationName=%s", rootName.c_str(),
            keyPathPara.c_str(), applicationName.c_str());
  found.record["RegHkey"] = rootName;
  found.record["RegPath"] = LPCWSTRToString(subPath.c_str());
  found.key = FoundKey{root, kReadView, subPath};
  return true;
}

}  // namespace

// One pass over the subkeys of a location, reading only their "DisplayName",
// so that many names are answered without a scan each. A location is read
// when the first name needs it. The pass writes no records: each lookup
// writes, from what the pass saw, the records its own scan would have.
class UninstallIndex {
 public:
  struct Entry {
    WString subPath;
    std::string displayName;  // as RegGetKeyValue reads it
    bool emptyValue;          // present and empty: the scan logs it
  };
  struct Location {
    bool built = false;
    bool opened = false;
    std::vector<Entry> entries;
    // The entries of each display name in scan order, and how many entries
    // with an empty value come before each entry: a lookup goes straight to
    // its candidates and still writes the records of the ones it passes.
    std::unordered_map<std::string, std::vector<size_t>> byName;
    std::vector<size_t> emptyBefore;
    LSTATUS endStatus = ERROR_NO_MORE_ITEMS;
    DWORD endIndex = 0;
  };

  const Location& Get(size_t i) {
    // The locations a call reads share its bound.
    if (!locations[i].built) Build(UninstallLocations[i], locations[i], budget.Next());
    return locations[i];
  }

 private:
  static void Build(const UninstallLocation& where, Location& location,
                    const ListingLimits& limits) {
    location.built = true;
    const WString displayName = StringToWstring("DisplayName");
    const WString keyPath = StringToWstring(where.keyPath);
    const std::string rootName = RootKeyName(where.root);
    RegKey key;
    if (!key.Open(where.root, keyPath.c_str(), kReadAccess)) return;
    location.opened = true;
    SubkeyNames subkeys =
        ReadLocationNames("RegFindApplication", key.Get(), rootName, where.keyPath, limits);
    location.endStatus = subkeys.endStatus;
    location.endIndex = subkeys.endIndex;
    // Read on several threads; kept in the listing's order.
    struct Read {
      bool opened = false;
      LSTATUS status = ERROR_FILE_NOT_FOUND;
      WString text;
    };
    std::vector<Read> reads(subkeys.names.size());
    ReadEach(reads.size(), [&](size_t i) {
      RegKey subkey;
      if (!subkey.Open(where.root, (keyPath + subkeys.names[i]).c_str(), kReadAccess)) return;
      reads[i].opened = true;
      reads[i].status = QueryText(subkey.Get(), displayName, reads[i].text);
    });
    for (size_t i = 0; i < reads.size(); ++i) {
      if (!reads[i].opened) continue;
      const WString& text = reads[i].text;
      Entry entry{keyPath + subkeys.names[i], std::string(), false};
      if (reads[i].status == ERROR_SUCCESS) {
        entry.emptyValue = text.empty();
        // A non-empty text converts without a record.
        if (!text.empty()) entry.displayName = TrimBlanks(LPCWSTRToString(text.c_str()));
      }
      location.entries.push_back(std::move(entry));
    }
    location.emptyBefore.reserve(location.entries.size() + 1);
    size_t empty = 0;
    for (size_t i = 0; i < location.entries.size(); ++i) {
      location.emptyBefore.push_back(empty);
      if (location.entries[i].emptyValue) ++empty;
      location.byName[location.entries[i].displayName].push_back(i);
    }
    location.emptyBefore.push_back(empty);
  }

  std::array<Location, 3> locations;
  ListingBudget budget{3};
};

namespace {

// What RegGetKeyValue writes for each empty "DisplayName" a scan passes: the
// record of the empty text's conversion, then its own.
void LogPassedEmptyValues(size_t count) {
  for (size_t i = 0; i < count; ++i) {
    LogEmptyWideConversion(0);
    LogEmptyValue("DisplayName");
  }
}

FoundApp FindInIndex(UninstallIndex& index, size_t i, const std::string& applicationName) {
  FoundApp found;
  const UninstallLocation& where = UninstallLocations[i];
  const std::string rootName = RootKeyName(where.root);
  const UninstallIndex::Location& location = index.Get(i);
  if (!location.opened) {
    LogLocationOpenFailed("RegFindApplication", rootName, where.keyPath);
    return found;
  }
  // Entries with an empty value have the empty display name: for the empty
  // name they are candidates, which log for themselves when read.
  auto passed = [&](size_t from, size_t to) {
    return applicationName.empty() ? 0 : location.emptyBefore[to] - location.emptyBefore[from];
  };
  size_t next = 0;
  auto candidates = location.byName.find(applicationName);
  if (candidates != location.byName.end()) {
    for (size_t at : candidates->second) {
      LogPassedEmptyValues(passed(next, at));
      next = at + 1;
      // Read again for real: the record, and its records, come from the key.
      if (TryCandidate(where.root, rootName, where.keyPath, location.entries[at].subPath,
                       applicationName, found))
        return found;
    }
  }
  LogPassedEmptyValues(passed(next, location.entries.size()));
  if (location.endStatus != ERROR_NO_MORE_ITEMS)
    LogEnumFailed("RegFindApplication", rootName, where.keyPath, location.endIndex,
                  location.endStatus);
  return found;
}

FoundApp Lookup(const std::string& applicationName, const std::string& regPath,
                UninstallIndex* index) {
  HELLO_LOG(LogLevel::Info, "RegInquryInstallInfo", "applicationName=%s, regPath=%s",
            applicationName.c_str(), regPath.c_str());
  // The scans of one name share one bound for the call (the index has its
  // own): a location that settles sooner leaves its time to the others.
  ListingBudget budget(3);
  FoundApp found;
  if (!regPath.empty()) {
    found = RegFindApplication(applicationName, regPath);
    if (!found.record.empty()) return found;
  }
  for (size_t i = 0; i < 3; ++i) {
    const UninstallLocation& where = UninstallLocations[i];
    found = index != nullptr
                ? FindInIndex(*index, i, applicationName)
                : RegFindApplication(where.root, where.keyPath, applicationName, budget.Next());
    if (!found.record.empty()) return found;
  }
  return found;
}

}  // namespace

bool RegWriteToResult(HKEY key, const std::string& applicationName, AppRecord& record) {
  std::string name = RegGetKeyValue(key, "DisplayName");
  if (name != applicationName) return false;
  std::string displayVersionGet = RegGetKeyValue(key, "DisplayVersion");
  std::string displayIconGet = RegGetKeyValue(key, "DisplayIcon");
  std::string uninstallPathGet = RegGetKeyValue(key, "UninstallString");
  HELLO_LOG(LogLevel::Info, "RegWriteToResult",
            "displayVersionGet=%s, displayIconGet=%s, uninstallPathGet=%s",
            displayVersionGet.c_str(), displayIconGet.c_str(), uninstallPathGet.c_str());
  record["DisplayName"] = name;
  if (!displayVersionGet.empty()) record["DisplayVersion"] = displayVersionGet;
  if (!displayIconGet.empty()) record["DisplayIcon"] = displayIconGet;
  if (!uninstallPathGet.empty()) record["UninstallString"] = uninstallPathGet;
  return true;
}

FoundApp RegInquryInstallInfo(const std::string& applicationName, const std::string& regPath) {
  return Lookup(applicationName, regPath, nullptr);
}

FoundApp RegFindApplication(const std::string& applicationName, const std::string& regPath) {
  return FindByHint(applicationName, regPath, nullptr);
}

namespace {

FoundApp FindByHint(const std::string& applicationName, const std::string& regPath,
                    const PerUserFilter* filter) {
  const RegistryHint hint = SplitRegistryHint(regPath);
  const std::string& path = hint.path;
  const std::string& hKeyRoot = hint.hKeyRoot;
  const std::string& pathStr = hint.pathStr;
  HKEY root = RootKeyFromName(hKeyRoot);
  HELLO_LOG(LogLevel::Info, "RegFindApplication", "hKeyRoot=%s pathStr=%s", hKeyRoot.c_str(),
            pathStr.c_str());
  FoundApp found;
  WString keyPath = StringToWstring(pathStr);
  RegKey key;
  if (!key.Open(root, keyPath.c_str(), kReadAccess)) {
    HELLO_LOG(LogLevel::Error, "RegFindApplication", "Open Key failed! keyPathPara=%s",
              path.c_str());
    return found;
  }
  if (RegWriteToResult(key.Get(), applicationName, found.record) &&
      !PassedOver(filter, FoundKey{root, kReadView, keyPath}, key.Get(), found)) {
    HELLO_LOG(LogLevel::Info, "RegFindApplication",
              "application found, applicationName=%s, regPath=%s", applicationName.c_str(),
              path.c_str());
    found.record["RegHkey"] = hKeyRoot;
    found.record["RegPath"] = pathStr;
    found.key = FoundKey{root, kReadView, std::move(keyPath)};
  } else {
    HELLO_LOG(LogLevel::Info, "RegFindApplication",
              "application not found, applicationName=%s, regPath=%s", applicationName.c_str(),
              path.c_str());
  }
  return found;
}

FoundApp ScanForStart(size_t location, const std::string& applicationName,
                      const PerUserFilter* filter, const ListingLimits& limits) {
  const UninstallLocation& where = UninstallLocations[location];
  FoundApp found;
  const std::string rootName = RootKeyName(where.root);
  ScanLocation("RegFindApplication", where.root, where.keyPath, StringToWstring(where.keyPath),
               limits, [&](const WString& subPath) {
                 return !TryCandidate(where.root, rootName, where.keyPath, subPath, applicationName,
                                      found, filter);
               });
  return found;
}

// Key names compare without regard to case (ASCII letters are enough for
// paths this module wrote itself from the same enumeration or hint).
bool EqualKeyPaths(const WString& a, const WString& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    auto fold = [](char16_t c) { return c >= u'a' && c <= u'z' ? char16_t(c - 32) : c; };
    if (fold(a[i]) != fold(b[i])) return false;
  }
  return true;
}

bool SameTime(const FILETIME& a, const FILETIME& b) {
  return a.dwLowDateTime == b.dwLowDateTime && a.dwHighDateTime == b.dwHighDateTime;
}

bool LastWriteTime(HKEY key, FILETIME& time) {
  return RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                          nullptr, nullptr, nullptr, &time) == ERROR_SUCCESS;
}

// The display name of an open key as RegGetKeyValue reads it, without its
// records.
std::string QuietDisplayName(HKEY key) {
  WString text;
  if (QueryText(key, StringToWstring("DisplayName"), text) != ERROR_SUCCESS || text.empty())
    return std::string();
  return TrimBlanks(LPCWSTRToString(text.c_str()));
}

}  // namespace

FoundApp RegFindAppToStart(const std::string& applicationName, const std::string& regPath,
                           const PerUserFilter& acceptUser) {
  HELLO_LOG(LogLevel::Info, "RegInquryInstallInfo", "applicationName=%s, regPath=%s",
            applicationName.c_str(), regPath.c_str());
  const PerUserFilter* filter = acceptUser ? &acceptUser : nullptr;
  // One bound for the call, shared by the locations in the order they are
  // scanned.
  ListingBudget budget(3);
  const bool userHint =
      !regPath.empty() && RootKeyFromName(SplitRegistryHint(regPath).hKeyRoot) == HKEY_CURRENT_USER;
  FoundApp found;
  if (!regPath.empty() && !userHint) {
    found = FindByHint(applicationName, regPath, filter);
    if (!found.record.empty()) return found;
  }
  for (size_t location : {size_t{1}, size_t{2}}) {
    found = ScanForStart(location, applicationName, filter, budget.Next());
    if (!found.record.empty()) return found;
  }
  if (userHint) {
    found = FindByHint(applicationName, regPath, filter);
    if (!found.record.empty()) return found;
  }
  return ScanForStart(0, applicationName, filter, budget.Next());
}

bool IsMachineWide(const FoundKey& key) { return key.root == HKEY_LOCAL_MACHINE; }

PerUserEntries PerUserEntries::Read(const std::string& applicationName,
                                    const std::string& regPath) {
  PerUserEntries entries;
  auto note = [&](const WString& path) {
    RegKey key;
    FILETIME time{};
    if (!key.Open(HKEY_CURRENT_USER, path.c_str(), kReadAccess)) return;
    if (QuietDisplayName(key.Get()) != applicationName || !LastWriteTime(key.Get(), time)) return;
    entries.keys.emplace_back(path, time);
  };
  if (!regPath.empty()) {
    const RegistryHint hint = SplitRegistryHint(regPath);
    if (RootKeyFromName(hint.hKeyRoot) == HKEY_CURRENT_USER) note(StringToWstring(hint.pathStr));
  }
  const WString keyPath = StringToWstring(UninstallKeyPath);
  RegKey location;
  if (!location.Open(HKEY_CURRENT_USER, keyPath.c_str(), kReadAccess)) return entries;
  for (const WString& name : ReadSubkeyNames(location.Get()).names) note(keyPath + name);
  return entries;
}

bool PerUserEntries::Unchanged(const FoundKey& found, HKEY key) const {
  FILETIME now{};
  if (!LastWriteTime(key, now)) return false;
  for (const auto& [path, time] : keys)
    if (SameTime(time, now) && EqualKeyPaths(path, found.path)) return true;
  return false;
}

FoundApp RegFindApplication(HKEY root, const std::string& keyPathPara,
                            const std::string& applicationName, const ListingLimits& limits) {
  FoundApp found;
  const std::string rootName = RootKeyName(root);
  ScanLocation("RegFindApplication", root, keyPathPara, StringToWstring(keyPathPara), limits,
               [&](const WString& subPath) {
                 return !TryCandidate(root, rootName, keyPathPara, subPath, applicationName, found);
               });
  return found;
}

std::shared_ptr<UninstallIndex> NewUninstallIndex() { return std::make_shared<UninstallIndex>(); }

std::string GetAppVersion(const std::string& applicationName, const std::string& regPath,
                          const std::shared_ptr<UninstallIndex>& index) {
  HELLO_LOG(LogLevel::Info, "GetAppVersion", "applicationName=%s, regPath=%s",
            applicationName.c_str(), regPath.c_str());
  const FoundApp found = Lookup(applicationName, regPath, index.get());
  return RecordValue(found.record, "DisplayVersion");
}

MultiAppLookup::MultiAppLookup(size_t count, std::shared_ptr<UninstallIndex> shared)
    // One pass over the locations answers every name; a single name is
    // cheaper with its own scan, which can stop at the match.
    : index(shared != nullptr ? std::move(shared)
            : count > 1       ? std::make_shared<UninstallIndex>()
                              : nullptr) {
  HELLO_LOG(LogLevel::Info, "GetMultiAppInfo", "total app number: %d", static_cast<int>(count));
}

MultiAppLookup::~MultiAppLookup() = default;

FoundApp MultiAppLookup::Find(const std::string& applicationName, const std::string& regPath) {
  return Lookup(applicationName, regPath, index.get());
}
