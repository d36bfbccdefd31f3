#include "RegistrySyncWorker.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <string>
#include <vector>

#include "../common/Logger.h"
#include "../common/Owners.h"
#include "../common/Values.h"
#include "../common/commonFunc.h"

static constexpr const char* kLogFile = "RegistrySyncWorker";

namespace {

// All reads go to the 64-bit view; 32-bit entries are reached through the
// Wow6432Node path instead.
constexpr REGSAM kReadAccess = KEY_READ | KEY_WOW64_64KEY;
// The first attempt at a value; longer data is asked again at its size.
constexpr DWORD kValueBufferUnits = 200;
// The longest key name Windows allows, 255 units, and its terminator.
constexpr DWORD kNameBufferUnits = 256;

std::string TrimBlanks(const std::string& text) {
  const size_t first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return std::string();
  const size_t last = text.find_last_not_of(" \t");
  return text.substr(first, last - first + 1);
}

// The value's data as UTF-16 text up to its first NUL unit; false when the
// value cannot be read. The type is not looked at: whatever the value holds
// is taken as text.
bool QueryText(HKEY key, const WString& valueName, WString& text) {
  std::array<WCHAR, kValueBufferUnits> first;
  DWORD size = static_cast<DWORD>(first.size() * sizeof(WCHAR));
  DWORD type = 0;
  LSTATUS status = RegQueryValueExW(key, valueName.c_str(), nullptr, &type,
                                    reinterpret_cast<LPBYTE>(first.data()), &size);
  const WCHAR* data = first.data();
  std::vector<WCHAR> larger;
  // Windows reports the size it needs; the value may grow between attempts.
  for (int attempt = 0; status == ERROR_MORE_DATA && attempt < 4; ++attempt) {
    larger.assign(size / sizeof(WCHAR) + 1, 0);
    size = static_cast<DWORD>(larger.size() * sizeof(WCHAR));
    status = RegQueryValueExW(key, valueName.c_str(), nullptr, &type,
                              reinterpret_cast<LPBYTE>(larger.data()), &size);
    data = larger.data();
  }
  if (status != ERROR_SUCCESS) return false;
  const WCHAR* end = data + size / sizeof(WCHAR);
  text.assign(data, std::find(data, end, WCHAR{0}));
  return true;
}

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

// Calls visit(subkey name, its length) for each subkey of an open location,
// in enumeration order, until visit returns false; the status that ended the
// enumeration (ERROR_NO_MORE_ITEMS when it ran to its end, ERROR_SUCCESS when
// visit stopped it). A name too long for the buffer, longer than Windows
// allows, skips its entry; any other error ends the enumeration, which would
// otherwise fail the same way at every index.
template <typename Visit>
LSTATUS EnumerateSubkeys(HKEY key, Visit visit, DWORD& endIndex) {
  WCHAR name[kNameBufferUnits];
  for (DWORD index = 0;; ++index) {
    DWORD size = kNameBufferUnits;
    LSTATUS status = RegEnumKeyExW(key, index, name, &size, nullptr, nullptr, nullptr, nullptr);
    if (status == ERROR_MORE_DATA) continue;
    if (status != ERROR_SUCCESS) {
      endIndex = index;
      return status;
    }
    if (!visit(name, size)) {
      endIndex = index;
      return ERROR_SUCCESS;
    }
  }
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
  DWORD endIndex = 0;
  LSTATUS status = EnumerateSubkeys(
      key.Get(),
      [&](const WCHAR* name, DWORD length) { return visit(keyPath + WString(name, length)); },
      endIndex);
  if (status != ERROR_SUCCESS && status != ERROR_NO_MORE_ITEMS)
    LogEnumFailed(operation, rootName, keyPathPara, endIndex, status);
  return true;
}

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
    RegKey key;
    if (!key.Open(where.root, keyPath.c_str(), kReadAccess)) return;
    location.opened = true;
    location.endStatus = EnumerateSubkeys(
        key.Get(),
        [&](const WCHAR* name, DWORD length) {
          WString subPath = keyPath + WString(name, length);
          RegKey subkey;
          if (!subkey.Open(where.root, subPath.c_str(), kReadAccess)) return true;
          WString text;
          Entry entry{std::move(subPath), std::string(), false};
          if (QueryText(subkey.Get(), displayName, text)) {
            entry.emptyValue = text.empty();
            // A non-empty text converts without a record.
            if (!text.empty()) entry.displayName = TrimBlanks(LPCWSTRToString(text.c_str()));
          }
          location.entries.push_back(std::move(entry));
          return true;
        },
        location.endIndex);
  }

  std::array<Location, 3> locations;
};

AppRecord FindInIndex(UninstallIndex& index, size_t i, const std::string& applicationName) {
  AppRecord record;
  const UninstallLocation& where = UninstallLocations[i];
  const std::string rootName = RootKeyName(where.root);
  const UninstallIndex::Location& location = index.Get(i);
  if (!location.opened) {
    LogLocationOpenFailed("RegFindApplication", rootName, where.keyPath);
    return record;
  }
  for (const UninstallIndex::Entry& entry : location.entries) {
    if (entry.displayName == applicationName) {
      // Read again for real: the record, and its records, come from the key.
      if (TryCandidate(where.root, rootName, where.keyPath, entry.subPath, applicationName, record))
        return record;
    } else if (entry.emptyValue) {
      // What RegGetKeyValue writes for an empty value.
      LPCWSTRToString(WIDE(""));
      LogEmptyValue("DisplayName");
    }
  }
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
  if (!QueryText(key, StringToWstring(valueName), wide)) return std::string();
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
  const std::string path = ReplaceAll(regPath, "\\\\", "\\");
  const size_t slash = path.find('\\');
  const std::string hKeyRoot = slash == std::string::npos ? path : path.substr(0, slash);
  const std::string pathStr = slash == std::string::npos ? path : path.substr(slash + 1);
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

std::vector<std::vector<std::string>> RegFindAllApps(HKEY root, const std::string& keyPathPara) {
  std::vector<std::vector<std::string>> apps;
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

Napi::Value GetAllAppList(Napi::Env env) {
  std::vector<std::vector<std::string>> apps;
  for (const UninstallLocation& where : UninstallLocations) {
    std::vector<std::vector<std::string>> found = RegFindAllApps(where.root, where.keyPath);
    apps.insert(apps.end(), std::make_move_iterator(found.begin()),
                std::make_move_iterator(found.end()));
  }
  HELLO_LOG(LogLevel::Info, "GetAllAppList", "total app number found: %d",
            static_cast<int>(apps.size()));
  return values::MakeArray(env, apps.size(), [&](size_t i) -> napi_value {
    return values::MakeStringObject(
        env, {{"DisplayName", &apps[i][0]}, {"DisplayVersion", &apps[i][1]}});
  });
}

std::string GetAppVersion(const std::string& applicationName, const std::string& regPath) {
  HELLO_LOG(LogLevel::Info, "GetAppVersion", "applicationName=%s, regPath=%s",
            applicationName.c_str(), regPath.c_str());
  AppRecord record = RegInquryInstallInfo(applicationName, regPath);
  return RecordValue(record, "DisplayVersion");
}

Napi::Value GetMultiAppInfo(Napi::Env env, Napi::Object query) {
  std::vector<napi_value> keys = values::PropertyNames(env, query);
  Napi::Object result = values::MakeObject(env);
  HELLO_LOG(LogLevel::Info, "GetMultiAppInfo", "total app number: %d",
            static_cast<int>(keys.size()));
  // One pass over the locations answers every name; a single name is
  // cheaper with its own scan, which can stop at the match.
  UninstallIndex index;
  UninstallIndex* shared = keys.size() > 1 ? &index : nullptr;
  static const std::string kSuccess = "Success", kFail = "Fail";
  for (napi_value key : keys) {
    std::string name = values::ToString(env, key);
    std::string hint = values::ToString(env, values::GetProperty(env, query, key));
    AppRecord record = Lookup(name, hint, shared);
    Napi::Object item =
        record.empty() ? values::MakeStringObject(env, {{"Result", &kFail}})
                       : values::MakeStringObject(
                             env, {{"Result", &kSuccess},
                                   {"DisplayName", &RecordValue(record, "DisplayName")},
                                   {"DisplayVersion", &RecordValue(record, "DisplayVersion")},
                                   {"AppExecutePath", &RecordValue(record, "DisplayIcon")},
                                   {"AppUninstallPath", &RecordValue(record, "UninstallString")}});
    // By the key value itself: a name with U+0000 stays whole.
    values::SetProperty(env, result, key, item);
  }
  return result;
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

Napi::Value GetAppsFolderInfo(Napi::Env env) {
  std::vector<AppsFolderEntry> entries;
  GetAppsFolderInfo(entries);
  HELLO_LOG(LogLevel::Info, "GetAppsFolderInfo", "total app number found: %d",
            static_cast<int>(entries.size()));
  return values::MakeArray(env, entries.size(), [&](size_t i) -> napi_value {
    return values::MakeStringObject(
        env, {{"DisplayName", &entries[i][0]}, {"ParsingName", &entries[i][1]}});
  });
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

// Points stop at the event for as long as the event is open.
class StopArm {
 public:
  StopArm(WatchStop* stop, HANDLE event) : stop(stop) {
    if (stop != nullptr) stop->Arm(event);
  }
  StopArm(const StopArm&) = delete;
  StopArm& operator=(const StopArm&) = delete;
  ~StopArm() {
    if (stop != nullptr) stop->Arm(nullptr);
  }

 private:
  WatchStop* stop;
};

}  // namespace

bool RegWatcher(HKEY root, const std::string& uninstallRegPath, const std::string& /*eventName*/,
                const WatchLimits& limits, WatchStop* stop) {
  HELLO_LOG(LogLevel::Info, "RegWatcher", "uninstallRegPath=%s", uninstallRegPath.c_str());
  // Declared before the event so that the event is released first.
  RegKey key;
  // Unnamed and unsignalled: every call waits on its own event, and only a
  // change (or a stop) signals it.
  Handle event(CreateEventW(nullptr, FALSE, FALSE, nullptr));
  if (!event) {
    HELLO_LOG(LogLevel::Error, "RegWatcher", "CreateEvent failed");
    return false;
  }
  const WString path = StringToWstring(uninstallRegPath);
  if (!key.Open(root, path.c_str(), KEY_NOTIFY | KEY_WOW64_64KEY)) {
    HELLO_LOG(LogLevel::Error, "RegWatcher", "RegOpenKeyEx failed");
    return false;
  }
  auto arm = [&] {
    return RegNotifyChangeKeyValue(key.Get(), TRUE, REG_NOTIFY_CHANGE_NAME, event.Get(), TRUE);
  };
  if (arm() != ERROR_SUCCESS) {
    HELLO_LOG(LogLevel::Error, "RegWatcher", "RegNotifyChangeKeyValue failed");
    return false;
  }
  StopArm stopArm(stop, event.Get());

  using Clock = std::chrono::steady_clock;
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(limits.boundMs);
  for (;;) {
    if (stop != nullptr && stop->Stopped()) break;
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) break;
    const DWORD slice = static_cast<DWORD>(std::min<long long>(left, limits.recheckMs));
    const DWORD waited = WaitForSingleObject(event.Get(), slice);
    if (stop != nullptr && stop->Stopped()) break;
    // Watch again before looking, so that a change after the look signals
    // too; a registration that fails (the key went meanwhile) leaves it to
    // the look.
    if (waited == WAIT_OBJECT_0) arm();
    if (!KeyExists(root, path)) break;
  }
  return true;
}
