// One Uninstall subkey read as Programs and Features reads it: the entry a
// store's "Installed" page shows (listApps), with the rules that hide
// components and updates. Native only: src/interface/apps/entries/AppEntryValue
// makes the JavaScript objects.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "../../../platform/win32.h"

namespace apps {

// The three Uninstall locations in getAllAppList's order, as entries name
// them.
enum EntryLocation : int { kUser = 0, kMachine = 1, kMachine32 = 2 };
// "HKCU", "HKLM", "HKLM32".
const char* LocationName(int location);

struct AppEntry {
  std::string id;  // location name, a backslash, the key name
  std::string location;
  std::string keyName;
  std::string scope;  // "machine" or "user"
  std::string name;
  std::string version;
  std::string publisher;
  std::string installLocation;
  std::string installDate;
  std::string icon;
  std::string uninstallString;
  std::string quietUninstallString;
  std::string modifyPath;
  std::string helpLink;
  std::string urlInfoAbout;
  bool hasSize = false;
  uint64_t estimatedSizeKiB = 0;  // when hasSize
  bool windowsInstaller = false;
  std::string productCode;
  bool systemComponent = false;
  bool noRemove = false;
  bool noModify = false;
  std::string parentKeyName;
  std::string releaseType;
  bool hidden = false;

  bool operator==(const AppEntry& other) const;
  bool operator!=(const AppEntry& other) const { return !(*this == other); }
};

// One value as the registry holds it.
struct RawValue {
  DWORD type = REG_NONE;
  std::vector<BYTE> data;
};

// The values of an open subkey that an entry reads, by name (any case):
// enumerated once, so that the twenty-odd names cost a call per value the key
// has rather than one per name. Data too large for the first buffer is read
// again at its size.
class EntryValues {
 public:
  // False when the key cannot be read (gone, or no access).
  bool Read(HKEY key);
  // The value of name (one of the names an entry reads), or null.
  const RawValue* Find(const char* name) const;

 private:
  std::vector<std::pair<std::string, RawValue>> values;  // names folded to lower case
};

// The entry of one subkey from its values; an entry whose name reads empty
// is never listed.
AppEntry MakeAppEntry(int location, const WString& keyName, const EntryValues& values);

// Whether name is "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" in hexadecimal digits.
bool IsProductCode(const std::string& name);

// The text of a REG_SZ or REG_EXPAND_SZ value (expanded) up to its first NUL,
// trimmed of spaces and tabs; empty for a missing value or any other type.
std::string ValueText(const RawValue* value);
// A REG_DWORD's number; false for a missing value or any other type.
bool ValueNumber(const RawValue* value, DWORD& number);

}  // namespace apps
