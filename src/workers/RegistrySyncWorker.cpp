#include "RegistrySyncWorker.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "../common/Logger.h"
#include "../common/Owners.h"
#include "../common/Parsers.h"
#include "../common/RegistryListing.h"
#include "../common/RegistryValue.h"
#include "../common/Text.h"

static constexpr const char* kLogFile = "RegistrySyncWorker";

namespace {

// All reads go to the 64-bit view; 32-bit entries are reached through the
// Wow6432Node path instead.
constexpr REGSAM kReadAccess = KEY_READ | KEY_WOW64_64KEY;

void LogEmptyValue(const std::string& valueName) {
  HELLO_LOG(LogLevel::Info, "RegGetKeyValue", "some app has an empty %s", valueName.c_str());
}

void LogLocationOpenFailed(const char* operation, const std::string& rootName,
                           const std::string& keyPathPara) {
  HELLO_LOG(LogLevel::Error, operation, "Open Key failed! keyPathPara=%s\\%s", rootName.c_str(),
            keyPathPara.c_str());
}

// An enumeration that ended on an error rather than at its last subkey.
void LogEnumFailed(const char* operation, const std::string& rootName,
                   const std::string& keyPathPara, DWORD index, LSTATUS status) {
  HELLO_LOG(LogLevel::Error, operation, "Enum Key failed! keyPathPara=%s\\%s, index=%d, error=%d",
            rootName.c_str(), keyPathPara.c_str(), static_cast<int>(index),
            static_cast<int>(status));
}

// The subkey names of an open location (RegistryListing), with the records
// of a location that changed while it was read.
SubkeyNames ReadLocationNames(const char* operation, HKEY key, const std::string& rootName,
                              const std::string& keyPathPara) {
  SubkeyNames names = ReadSubkeyNames(key, [&] {
    HELLO_LOG(LogLevel::Info, operation,
              "keyPathPara=%s\\%s changed while it was read, reading it again", rootName.c_str(),
              keyPathPara.c_str());
  });
  if (!names.complete)
    HELLO_LOG(LogLevel::Error, operation,
              "keyPathPara=%s\\%s kept changing while it was read; using the subkeys of all %d "
              "readings",
              rootName.c_str(), keyPathPara.c_str(), names.readings);
  return names;
}

// Tests one subkey of a location; on a match fills record as a scan does.
bool TryCandidate(HKEY root, const std::string& rootName, const std::string& keyPathPara,
                  const WString& subPath, const std::string& applicationName, AppRecord& record) {
  RegKey subkey;
  if (!subkey.Open(root, subPath.c_str(), kReadAccess)) return false;  // skipped silently
  if (!RegWriteToResult(subkey.Get(), applicationName, record)) return false;
  HELLO_LOG(LogLevel::Info, "RegFindApplication",
            "application found, keyPathPara=%s\\%s, applicationName=%s", rootName.c_str(),
            keyPathPara.c_str(), applicationName.c_str());
  record["RegHkey"] = rootName;
  record["RegPath"] = LPCWSTRToString(subPath.c_str());
  return true;
}

// Opens one location and visits the path of each subkey (visit returns false
// to stop); its failures are logged under operation. False when the location
// cannot be opened.
template <typename Visit>
bool ScanLocation(const char* operation, HKEY root, const std::string& keyPathPara,
                  const WString& keyPath, Visit visit) {
  const std::string rootName = RootKeyName(root);
  RegKey key;
  if (!key.Open(root, keyPath.c_str(), kReadAccess)) {
    LogLocationOpenFailed(operation, rootName, keyPathPara);
    return false;
  }
  const SubkeyNames subkeys = ReadLocationNames(operation, key.Get(), rootName, keyPathPara);
  for (const WString& name : subkeys.names) {
    if (!visit(keyPath + name)) return true;
  }
  if (subkeys.endStatus != ERROR_NO_MORE_ITEMS)
    LogEnumFailed(operation, rootName, keyPathPara, subkeys.endIndex, subkeys.endStatus);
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
    if (!locations[i].built) Build(UninstallLocations[i], locations[i]);
    return locations[i];
  }

 private:
  static void Build(const UninstallLocation& where, Location& location) {
    location.built = true;
    const WString displayName = StringToWstring("DisplayName");
    const WString keyPath = StringToWstring(where.keyPath);
    const std::string rootName = RootKeyName(where.root);
    RegKey key;
    if (!key.Open(where.root, keyPath.c_str(), kReadAccess)) return;
    location.opened = true;
    SubkeyNames subkeys =
        ReadLocationNames("RegFindApplication", key.Get(), rootName, where.keyPath);
    location.endStatus = subkeys.endStatus;
    location.endIndex = subkeys.endIndex;
    for (const WString& name : subkeys.names) {
      WString subPath = keyPath + name;
      RegKey subkey;
      if (!subkey.Open(where.root, subPath.c_str(), kReadAccess)) continue;
      WString text;
      Entry entry{std::move(subPath), std::string(), false};
      if (QueryText(subkey.Get(), displayName, text) == ERROR_SUCCESS) {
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

AppRecord FindInIndex(UninstallIndex& index, size_t i, const std::string& applicationName) {
  AppRecord record;
  const UninstallLocation& where = UninstallLocations[i];
  const std::string rootName = RootKeyName(where.root);
  const UninstallIndex::Location& location = index.Get(i);
  if (!location.opened) {
    LogLocationOpenFailed("RegFindApplication", rootName, where.keyPath);
    return record;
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
                       applicationName, record))
        return record;
    }
  }
  LogPassedEmptyValues(passed(next, location.entries.size()));
  if (location.endStatus != ERROR_NO_MORE_ITEMS)
    LogEnumFailed("RegFindApplication", rootName, where.keyPath, location.endIndex,
                  location.endStatus);
  return record;
}

AppRecord Lookup(const std::string& applicationName, const std::string& regPath,
                 UninstallIndex* index) {
  HELLO_LOG(LogLevel::Info, "RegInquryInstallInfo", "applicationName=%s, regPath=%s",
            applicationName.c_str(), regPath.c_str());
  AppRecord record;
  if (!regPath.empty()) {
    record = RegFindApplication(applicationName, regPath);
    if (!record.empty()) return record;
  }
  for (size_t i = 0; i < 3; ++i) {
    const UninstallLocation& where = UninstallLocations[i];
    record = index != nullptr ? FindInIndex(*index, i, applicationName)
                              : RegFindApplication(where.root, where.keyPath, applicationName);
    if (!record.empty()) return record;
  }
  return record;
}

std::string ReadMachineValue(const char* operation, const char* keyPath,
                             const std::string& valueName) {
  RegKey key;
  if (!key.Open(HKEY_LOCAL_MACHINE, StringToWstring(keyPath).c_str(), kReadAccess)) {
    HELLO_LOG(LogLevel::Error, operation, "Open Key failed!");
    return std::string();
  }
  return RegGetKeyValue(key.Get(), valueName);
}

}  // namespace

const std::string& RecordValue(const AppRecord& record, const std::string& key) {
  static const std::string empty;
  auto it = record.find(key);
  return it == record.end() ? empty : it->second;
}

const char* const UninstallKeyPath = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\";
const char* const Wow64UninstallKeyPath =
    "SOFTWARE\\Wow6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\";
const UninstallLocation UninstallLocations[3] = {
    {HKEY_CURRENT_USER, UninstallKeyPath},
    {HKEY_LOCAL_MACHINE, UninstallKeyPath},
    {HKEY_LOCAL_MACHINE, Wow64UninstallKeyPath},
};

std::string RootKeyName(HKEY root) {
  return root == HKEY_CURRENT_USER ? "HKEY_CURRENT_USER" : "HKEY_LOCAL_MACHINE";
}

HKEY RootKeyFromName(const std::string& name) {
  return name == "HKEY_CURRENT_USER" ? HKEY_CURRENT_USER : HKEY_LOCAL_MACHINE;
}

std::string RegGetKeyValue(HKEY key, const std::string& valueName) {
  WString wide;
  if (QueryText(key, StringToWstring(valueName), wide) != ERROR_SUCCESS) return std::string();
  std::string text = LPCWSTRToString(wide.c_str());
  if (text.empty()) LogEmptyValue(valueName);
  return TrimBlanks(text);
}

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

AppRecord RegInquryInstallInfo(const std::string& applicationName, const std::string& regPath) {
  return Lookup(applicationName, regPath, nullptr);
}

AppRecord RegFindApplication(const std::string& applicationName, const std::string& regPath) {
  const RegistryHint hint = SplitRegistryHint(regPath);
  const std::string& path = hint.path;
  const std::string& hKeyRoot = hint.hKeyRoot;
  const std::string& pathStr = hint.pathStr;
  HKEY root = RootKeyFromName(hKeyRoot);
  HELLO_LOG(LogLevel::Info, "RegFindApplication", "hKeyRoot=%s pathStr=%s", hKeyRoot.c_str(),
            pathStr.c_str());
  AppRecord record;
  RegKey key;
  if (!key.Open(root, StringToWstring(pathStr).c_str(), kReadAccess)) {
    HELLO_LOG(LogLevel::Error, "RegFindApplication", "Open Key failed! keyPathPara=%s",
              path.c_str());
    return record;
  }
  if (RegWriteToResult(key.Get(), applicationName, record)) {
    HELLO_LOG(LogLevel::Info, "RegFindApplication",
              "application found, applicationName=%s, regPath=%s", applicationName.c_str(),
              path.c_str());
    record["RegHkey"] = hKeyRoot;
    record["RegPath"] = pathStr;
  } else {
    HELLO_LOG(LogLevel::Info, "RegFindApplication",
              "application not found, applicationName=%s, regPath=%s", applicationName.c_str(),
              path.c_str());
  }
  return record;
}

AppRecord RegFindApplication(HKEY root, const std::string& keyPathPara,
                             const std::string& applicationName) {
  AppRecord record;
  const std::string rootName = RootKeyName(root);
  ScanLocation("RegFindApplication", root, keyPathPara, StringToWstring(keyPathPara),
               [&](const WString& subPath) {
                 return !TryCandidate(root, rootName, keyPathPara, subPath, applicationName,
                                      record);
               });
  return record;
}

std::vector<AppListEntry> RegFindAllApps(HKEY root, const std::string& keyPathPara) {
  std::vector<AppListEntry> apps;
  bool opened =
      ScanLocation("RegFindAllApps", root, keyPathPara, StringToWstring(keyPathPara),
                   [&](const WString& subPath) {
                     RegKey subkey;
                     if (!subkey.Open(root, subPath.c_str(), kReadAccess))
                       return true;  // skipped silently
                     std::string displayName = RegGetKeyValue(subkey.Get(), "DisplayName");
                     std::string displayVersion = RegGetKeyValue(subkey.Get(), "DisplayVersion");
                     if (!displayName.empty())
                       apps.push_back({std::move(displayName), std::move(displayVersion)});
                     return true;
                   });
  if (!opened) return apps;
  HELLO_LOG(LogLevel::Info, "RegFindAllApps", "keyPathPara=%s\\%s, find app number: %d",
            RootKeyName(root).c_str(), keyPathPara.c_str(), static_cast<int>(apps.size()));
  return apps;
}

std::vector<AppListEntry> ListInstalledApps() {
  std::vector<AppListEntry> apps;
  for (const UninstallLocation& where : UninstallLocations) {
    std::vector<AppListEntry> found = RegFindAllApps(where.root, where.keyPath);
    apps.insert(apps.end(), std::make_move_iterator(found.begin()),
                std::make_move_iterator(found.end()));
  }
  HELLO_LOG(LogLevel::Info, "GetAllAppList", "total app number found: %d",
            static_cast<int>(apps.size()));
  return apps;
}

std::string GetAppVersion(const std::string& applicationName, const std::string& regPath) {
  HELLO_LOG(LogLevel::Info, "GetAppVersion", "applicationName=%s, regPath=%s",
            applicationName.c_str(), regPath.c_str());
  AppRecord record = RegInquryInstallInfo(applicationName, regPath);
  return RecordValue(record, "DisplayVersion");
}

MultiAppLookup::MultiAppLookup(size_t count)
    // One pass over the locations answers every name; a single name is
    // cheaper with its own scan, which can stop at the match.
    : index(count > 1 ? std::make_unique<UninstallIndex>() : nullptr) {
  HELLO_LOG(LogLevel::Info, "GetMultiAppInfo", "total app number: %d", static_cast<int>(count));
}

MultiAppLookup::~MultiAppLookup() = default;

AppRecord MultiAppLookup::Find(const std::string& applicationName, const std::string& regPath) {
  return Lookup(applicationName, regPath, index.get());
}

std::string GetDeviceId() {
  HELLO_LOG(LogLevel::Info, "GetDeviceId", "enter GetDeviceId");
  return ReadMachineValue("GetDeviceId", "SOFTWARE\\Microsoft\\Cryptography", "MachineGuid");
}

std::string GetProductName() {
  HELLO_LOG(LogLevel::Info, "GetProductName", "enter GetProductName");
  return ReadMachineValue("GetProductName", "HARDWARE\\DESCRIPTION\\System\\BIOS",
                          "SystemProductName");
}

std::vector<AppsFolderEntry> ListAppsFolder() {
  std::vector<AppsFolderEntry> entries;
  GetAppsFolderInfo(entries);
  HELLO_LOG(LogLevel::Info, "GetAppsFolderInfo", "total app number found: %d",
            static_cast<int>(entries.size()));
  return entries;
}

// ---- the key watcher --------------------------------------------------------

// An uninstaller waits for the user's consent and then runs its own wizard,
// which takes a minute or two when the user clicks through it; ten minutes
// covers a slow reader without holding a cancelled uninstall's outcome (and
// its thread) for long. The re-check covers notifications that never come:
// Windows signals when the watched key is deleted, Wine only when a subkey
// of it is, and an uninstaller may remove the key before the watch is set.
const WatchLimits kUninstallWatchLimits = {10 * 60 * 1000, 1000};

namespace {

bool KeyExists(HKEY root, const WString& path) {
  RegKey probe;
  return probe.Open(root, path.c_str(), KEY_NOTIFY | KEY_WOW64_64KEY);
}

}  // namespace

bool RegWatcher(HKEY root, const std::string& uninstallRegPath, const WatchLimits& limits,
                WatchStop* stop) {
  HELLO_LOG(LogLevel::Info, "RegWatcher", "uninstallRegPath=%s", uninstallRegPath.c_str());
  const WString path = StringToWstring(uninstallRegPath);
  KeyWatch watch;
  switch (watch.Open(root, path, KEY_WOW64_64KEY, kSubkeyNameChanges)) {
    case KeyWatch::Setup::NoEvent:
      HELLO_LOG(LogLevel::Error, "RegWatcher", "CreateEvent failed");
      return false;
    case KeyWatch::Setup::NoKey:
      HELLO_LOG(LogLevel::Error, "RegWatcher", "RegOpenKeyEx failed");
      return false;
    case KeyWatch::Setup::Ready:
      break;
  }
  if (watch.Arm() != ERROR_SUCCESS) {
    HELLO_LOG(LogLevel::Error, "RegWatcher", "RegNotifyChangeKeyValue failed");
    return false;
  }
  StopArm stopArm(stop, watch.Event());

  using Clock = std::chrono::steady_clock;
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(limits.boundMs);
  for (;;) {
    if (stop != nullptr && stop->Stopped()) break;
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) break;
    const DWORD slice = static_cast<DWORD>(std::min<long long>(left, limits.recheckMs));
    const DWORD waited = WaitForSingleObject(watch.Event(), slice);
    if (stop != nullptr && stop->Stopped()) break;
    // Watch again before looking, so that a change after the look signals
    // too; a registration that fails (the key went meanwhile) leaves it to
    // the look.
    if (waited == WAIT_OBJECT_0) watch.Arm();
    if (!KeyExists(root, path)) break;
  }
  return true;
}
