#include "RegistrySyncWorker.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <list>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "../common/AppsFolder.h"
#include "../common/Logger.h"
#include "../common/Owners.h"
#include "../common/Parsers.h"
#include "../common/Text.h"
#include "../interface/ResultObject.h"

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

// The subkey names of one location, in enumeration order, and what ended
// the enumeration: ERROR_NO_MORE_ITEMS after the last subkey, or the error
// (with its index) that would otherwise recur at every index.
struct SubkeyNames {
  std::vector<WString> names;
  LSTATUS endStatus = ERROR_NO_MORE_ITEMS;
  DWORD endIndex = 0;
};

// One pass by index. A name too long for the buffer, longer than Windows
// allows, is left out and counted in skipped.
void EnumerateNames(HKEY key, SubkeyNames& out, DWORD& skipped) {
  WCHAR name[kNameBufferUnits];
  out.names.clear();
  skipped = 0;
  for (DWORD index = 0;; ++index) {
    DWORD size = kNameBufferUnits;
    LSTATUS status = RegEnumKeyExW(key, index, name, &size, nullptr, nullptr, nullptr, nullptr);
    if (status == ERROR_MORE_DATA) {
      ++skipped;
      continue;
    }
    if (status != ERROR_SUCCESS) {
      out.endStatus = status;
      out.endIndex = index;
      return;
    }
    out.names.emplace_back(name, size);
  }
}

// What tells that a key's subkeys changed: their number and the key's
// last-write time, which moves whenever a subkey is added or deleted.
struct KeyShape {
  DWORD subkeys = 0;
  FILETIME written = {};
  bool operator==(const KeyShape& other) const {
    return subkeys == other.subkeys && written.dwLowDateTime == other.written.dwLowDateTime &&
           written.dwHighDateTime == other.written.dwHighDateTime;
  }
};

bool QueryShape(HKEY key, KeyShape& shape) {
  return RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, &shape.subkeys, nullptr, nullptr, nullptr,
                          nullptr, nullptr, nullptr, &shape.written) == ERROR_SUCCESS;
}

// Names gathered over several passes, each once, in enumeration order: a
// name new to the list goes right after the name that came before it in the
// pass that found it.
class NameList {
 public:
  // Adds name after the name at `after` (or first when null); the position
  // of name, new or known.
  const WString* Add(const WString& name, const WString* after) {
    auto known = at.find(name);
    if (known != at.end()) return &*known->second;
    auto where = after == nullptr ? names.begin() : std::next(at.find(*after)->second);
    auto added = names.insert(where, name);
    at.emplace(name, added);
    return &*added;
  }
  void AddPass(const std::vector<WString>& pass) {
    const WString* previous = nullptr;
    for (const WString& name : pass) previous = Add(name, previous);
  }
  std::vector<WString> Take() { return std::vector<WString>(names.begin(), names.end()); }

 private:
  std::list<WString> names;
  std::unordered_map<WString, std::list<WString>::iterator> at;
};

// One index of an enumeration; a name longer than Windows allows (which the
// buffer cannot hold) reads as empty.
LSTATUS ReadName(HKEY key, DWORD index, WString& name) {
  WCHAR buffer[kNameBufferUnits];
  DWORD size = kNameBufferUnits;
  LSTATUS status = RegEnumKeyExW(key, index, buffer, &size, nullptr, nullptr, nullptr, nullptr);
  name.assign(buffer, status == ERROR_SUCCESS ? size : 0);
  return status;
}

// A pass for a location that changes while it is read, in short steps: a
// step reads the name at index p + 1 and the name at p again, between two
// looks at the location's count and time, and takes the new name as the one
// that follows the name at p only when p still holds that name and the
// location did not change meanwhile. When it changed, the step is made again;
// when the name at p moved, it is found again nearby (or one before it). False
// when the pass ran out of steps before the end.
bool CheckedPass(HKEY key, DWORD expected, NameList& list, SubkeyNames& out) {
  constexpr DWORD kSearch = 8;  // how far a name that moved is looked for
  struct Step {
    WString name;
    DWORD index;
    const WString* listed;
  };
  std::vector<Step> trail;  // the names taken so far, where they were last seen
  WString name, again;
  // Generous: a change costs a step or two.
  for (DWORD budget = 16 * (expected + 16); budget > 0; --budget) {
    const DWORD next = trail.empty() ? 0 : trail.back().index + 1;
    KeyShape before, after;
    if (!QueryShape(key, before)) return false;
    const LSTATUS status = ReadName(key, next, name);
    const bool held = trail.empty() || (ReadName(key, trail.back().index, again) == ERROR_SUCCESS &&
                                        again == trail.back().name);
    if (!QueryShape(key, after)) return false;
    if (!(before == after)) continue;
    if (!held) {
      // The name at p moved: find it again, else the one before it.
      Step& last = trail.back();
      bool found = false;
      for (DWORD d = 1; d <= kSearch && !found; ++d) {
        for (DWORD q : {last.index - d, last.index + d}) {
          if (q > last.index + kSearch) continue;  // below 0
          if (ReadName(key, q, again) == ERROR_SUCCESS && again == last.name) {
            last.index = q;
            found = true;
            break;
          }
        }
      }
      if (!found) trail.pop_back();
      continue;
    }
    if (status == ERROR_MORE_DATA) {
      // Cannot be a name on Windows; stepped over as the fast pass does.
      if (trail.empty()) return false;
      ++trail.back().index;
      continue;
    }
    if (status != ERROR_SUCCESS) {
      out.endStatus = status;
      out.endIndex = next;
      return true;
    }
    const WString* listed = list.Add(name, trail.empty() ? nullptr : trail.back().listed);
    trail.push_back({name, next, listed});
  }
  return false;
}

// How many passes over a location's names are made before its names are
// taken as they are.
constexpr int kNamePasses = 4;

// The subkey names of an open location such that none that exists, unchanged,
// for the whole call is missed or listed twice, although other processes add
// and delete subkeys meanwhile.
//
// Enumeration goes by index over a list that others change: a subkey added or
// deleted before the cursor shifts the rest by one, so a walk that opened each
// subkey as it went repeated or skipped one. So the names come first, in a
// quick pass that opens nothing, and the pass is taken only when the location's
// subkey count and last-write time are the same before and after it, it found
// as many names as that count, and no name twice. Count and time alone would
// miss an addition and a deletion within one tick of the clock that stamps the
// key (coarse on Windows); the names catch what such a pair does to a pass: an
// addition before the cursor repeats a name, a deletion before it leaves fewer
// names than the count. A pass that fails this is followed by checked passes
// (CheckedPass), which hold up however often the location changes. As the
// subkeys are read only once their names are settled, a repeated pass writes
// no record twice.
SubkeyNames ReadSubkeyNames(const char* operation, HKEY key, const std::string& rootName,
                            const std::string& keyPathPara) {
  SubkeyNames pass;
  KeyShape before, after;
  DWORD skipped = 0;
  const bool measured = QueryShape(key, before);
  EnumerateNames(key, pass, skipped);
  // A location that cannot be measured (or is gone) is taken as read.
  if (!measured || !QueryShape(key, after)) return pass;
  bool settled = before == after;
  if (settled && pass.endStatus == ERROR_NO_MORE_ITEMS)
    settled = pass.names.size() + skipped == after.subkeys;
  if (settled) {
    std::unordered_set<WString> seen(pass.names.begin(), pass.names.end());
    settled = seen.size() == pass.names.size();
  }
  if (settled) return pass;

  // The fast pass's names are kept too: a name too many is only a subkey that
  // no longer opens.
  NameList list;
  list.AddPass(pass.names);
  SubkeyNames merged;
  bool complete = false;
  for (int attempt = 1; attempt <= kNamePasses && !complete; ++attempt) {
    HELLO_LOG(LogLevel::Info, operation,
              "keyPathPara=%s\\%s changed while it was read, reading it again", rootName.c_str(),
              keyPathPara.c_str());
    merged = SubkeyNames();
    complete = CheckedPass(key, after.subkeys, list, merged);
  }
  if (!complete)
    HELLO_LOG(LogLevel::Error, operation,
              "keyPathPara=%s\\%s kept changing while it was read; using the subkeys of all %d "
              "readings",
              rootName.c_str(), keyPathPara.c_str(), kNamePasses + 1);
  merged.names = list.Take();
  return merged;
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
  const SubkeyNames subkeys = ReadSubkeyNames(operation, key.Get(), rootName, keyPathPara);
  for (const WString& name : subkeys.names) {
    if (!visit(keyPath + name)) return true;
  }
  if (subkeys.endStatus != ERROR_NO_MORE_ITEMS)
    LogEnumFailed(operation, rootName, keyPathPara, subkeys.endIndex, subkeys.endStatus);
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
    SubkeyNames subkeys = ReadSubkeyNames("RegFindApplication", key.Get(), rootName, where.keyPath);
    location.endStatus = subkeys.endStatus;
    location.endIndex = subkeys.endIndex;
    for (const WString& name : subkeys.names) {
      WString subPath = keyPath + name;
      RegKey subkey;
      if (!subkey.Open(where.root, subPath.c_str(), kReadAccess)) continue;
      WString text;
      Entry entry{std::move(subPath), std::string(), false};
      if (QueryText(subkey.Get(), displayName, text)) {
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

// What RegGetKeyValue writes for each empty "DisplayName" a scan passes.
void LogPassedEmptyValues(size_t count) {
  for (size_t i = 0; i < count; ++i) {
    LPCWSTRToString(WIDE(""));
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
  std::vector<std::vector<std::string>> apps;
  for (const UninstallLocation& where : UninstallLocations) {
    std::vector<std::vector<std::string>> found = RegFindAllApps(where.root, where.keyPath);
    apps.insert(apps.end(), std::make_move_iterator(found.begin()),
                std::make_move_iterator(found.end()));
  }
  HELLO_LOG(LogLevel::Info, "GetAllAppList", "total app number found: %d",
            static_cast<int>(apps.size()));
  return PairList(env, apps, "DisplayName", "DisplayVersion");
}

std::string GetAppVersion(const std::string& applicationName, const std::string& regPath) {
  HELLO_LOG(LogLevel::Info, "GetAppVersion", "applicationName=%s, regPath=%s",
            applicationName.c_str(), regPath.c_str());
  AppRecord record = RegInquryInstallInfo(applicationName, regPath);
  return RecordValue(record, "DisplayVersion");
}

Napi::Value GetMultiAppInfo(Napi::Env env, Napi::Object query) {
  Napi::Array keys = query.GetPropertyNames();
  const uint32_t count = keys.Length();
  std::vector<Napi::Value> names;
  names.reserve(count);
  for (uint32_t i = 0; i < count; ++i) names.push_back(keys.Get(i));
  Napi::Object result = Napi::Object::New(env);
  HELLO_LOG(LogLevel::Info, "GetMultiAppInfo", "total app number: %d", static_cast<int>(count));
  // One pass over the locations answers every name; a single name is
  // cheaper with its own scan, which can stop at the match.
  UninstallIndex index;
  UninstallIndex* shared = count > 1 ? &index : nullptr;
  for (const Napi::Value& key : names) {
    std::string name = key.As<Napi::String>().Utf8Value();
    std::string hint = query.Get(key).As<Napi::String>().Utf8Value();
    AppRecord record = Lookup(name, hint, shared);
    Napi::Value item = LookupResultObject(env, std::move(record));
    // By the key value itself: a name with U+0000 stays whole.
    result.Set(key, item);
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
  return PairList(env, entries, "DisplayName", "ParsingName");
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
