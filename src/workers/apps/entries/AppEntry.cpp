#include "AppEntry.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "../../../common/RegistryValue.h"
#include "../../../common/Text.h"

namespace apps {

namespace {

// The value names an entry reads, folded to lower case.
constexpr std::array<const char*, 21> kNames = {
    "displayname",
    "displayversion",
    "versionmajor",
    "versionminor",
    "version",
    "publisher",
    "installlocation",
    "installdate",
    "displayicon",
    "uninstallstring",
    "quietuninstallstring",
    "modifypath",
    "helplink",
    "urlinfoabout",
    "estimatedsize",
    "windowsinstaller",
    "systemcomponent",
    "noremove",
    "nomodify",
    "parentkeyname",
    "releasetype",
};

// A value name folded as the registry compares names, for ASCII; the names
// read are ASCII, so a name with other letters only has to stay distinct.
std::string FoldName(const WCHAR* name, DWORD units) {
  std::string folded;
  folded.reserve(units);
  for (DWORD i = 0; i < units; ++i) {
    const WCHAR c = name[i];
    if (c >= 0x80) return std::string();  // not one of ours
    folded.push_back(static_cast<char>(c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c));
  }
  return folded;
}

bool Wanted(const std::string& folded) {
  return std::find_if(kNames.begin(), kNames.end(),
                      [&](const char* name) { return folded == name; }) != kNames.end();
}

// The longest value name read, with room to spare, and its terminator.
constexpr DWORD kNameUnits = 64;
// Most values fit; larger data is asked for again at its size.
constexpr DWORD kDataBytes = 1024;

// Reads a value by name at the size Windows reports; the value may grow
// between attempts.
bool QueryWhole(HKEY key, const WCHAR* name, RawValue& value) {
  DWORD size = 0;
  DWORD type = REG_NONE;
  LSTATUS status = RegQueryValueExW(key, name, nullptr, &type, nullptr, &size);
  for (int attempt = 0; status == ERROR_SUCCESS && attempt < 4; ++attempt) {
    value.data.assign(size + sizeof(WCHAR), 0);
    DWORD got = static_cast<DWORD>(value.data.size());
    status = RegQueryValueExW(key, name, nullptr, &type, value.data.data(), &got);
    if (status == ERROR_SUCCESS) {
      value.data.resize(got);
      value.type = type;
      return true;
    }
    if (status == ERROR_MORE_DATA) {
      size = got;
      status = ERROR_SUCCESS;
    }
  }
  return false;
}

bool IsHex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// The release types of updates, which Programs and Features lists under the
// product they update rather than as applications.
bool IsUpdateKind(const std::string& releaseType) {
  static const char* const kinds[] = {"update", "hotfix", "security update", "update rollup",
                                      "service pack"};
  std::string folded = releaseType;
  for (char& c : folded)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + ('a' - 'A'));
  for (const char* kind : kinds)
    if (folded == kind) return true;
  return false;
}

// A size stored as text: decimal digits only, small enough to be exact as a
// JavaScript number.
bool TextNumber(const std::string& text, uint64_t& number) {
  if (text.empty() || text.size() > 15) return false;
  number = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    number = number * 10 + static_cast<uint64_t>(c - '0');
  }
  return true;
}

}  // namespace

const char* LocationName(int location) {
  switch (location) {
    case kUser:
      return "HKCU";
    case kMachine:
      return "HKLM";
    default:
      return "HKLM32";
  }
}

bool AppEntry::operator==(const AppEntry& o) const {
  return id == o.id && location == o.location && keyName == o.keyName && scope == o.scope &&
         name == o.name && version == o.version && publisher == o.publisher &&
         installLocation == o.installLocation && installDate == o.installDate && icon == o.icon &&
         uninstallString == o.uninstallString && quietUninstallString == o.quietUninstallString &&
         modifyPath == o.modifyPath && helpLink == o.helpLink && urlInfoAbout == o.urlInfoAbout &&
         hasSize == o.hasSize && estimatedSizeKiB == o.estimatedSizeKiB &&
         windowsInstaller == o.windowsInstaller && productCode == o.productCode &&
         systemComponent == o.systemComponent && noRemove == o.noRemove && noModify == o.noModify &&
         parentKeyName == o.parentKeyName && releaseType == o.releaseType && hidden == o.hidden;
}

bool EntryValues::Read(HKEY key) {
  values.clear();
  WCHAR name[kNameUnits];
  std::vector<BYTE> data(kDataBytes);
  // Bounded: a key that others keep changing cannot hold the reader.
  for (DWORD index = 0; index < 4096; ++index) {
    DWORD nameUnits = kNameUnits;
    DWORD size = static_cast<DWORD>(data.size());
    DWORD type = REG_NONE;
    LSTATUS status =
        RegEnumValueW(key, index, name, &nameUnits, nullptr, &type, data.data(), &size);
    if (status == ERROR_NO_MORE_ITEMS) return true;
    bool whole = status == ERROR_SUCCESS;
    if (status == ERROR_MORE_DATA) {
      // The name or the data did not fit: the name alone tells which.
      nameUnits = kNameUnits;
      status = RegEnumValueW(key, index, name, &nameUnits, nullptr, &type, nullptr, nullptr);
      if (status == ERROR_MORE_DATA) continue;  // a name longer than any read
    }
    if (status != ERROR_SUCCESS) return index > 0;
    std::string folded = FoldName(name, nameUnits);
    if (folded.empty() || !Wanted(folded)) continue;
    RawValue value;
    if (whole) {
      value.type = type;
      value.data.assign(data.begin(), data.begin() + size);
    } else {
      const WString wide(name, nameUnits);
      if (!QueryWhole(key, wide.c_str(), value)) continue;
    }
    values.emplace_back(std::move(folded), std::move(value));
  }
  return true;
}

const RawValue* EntryValues::Find(const char* name) const {
  for (const auto& value : values)
    if (value.first == name) return &value.second;
  return nullptr;
}

std::string ValueText(const RawValue* value) {
  if (value == nullptr || (value->type != REG_SZ && value->type != REG_EXPAND_SZ))
    return std::string();
  const size_t units = value->data.size() / sizeof(WCHAR);
  WString text(units, 0);
  if (units > 0) std::memcpy(&text[0], value->data.data(), units * sizeof(WCHAR));
  text.resize(std::find(text.begin(), text.end(), WCHAR{0}) - text.begin());
  if (value->type == REG_EXPAND_SZ && !text.empty()) {
    // The result may grow between the two calls (another thread setting a
    // variable): asked again at the size reported.
    std::vector<WCHAR> expanded(text.size() * 2 + 64);
    for (int attempt = 0; attempt < 4; ++attempt) {
      const DWORD needed = ExpandEnvironmentStringsW(text.c_str(), expanded.data(),
                                                     static_cast<DWORD>(expanded.size()));
      if (needed == 0) break;  // unexpanded, as written
      if (needed <= expanded.size()) {
        text.assign(expanded.data());
        break;
      }
      expanded.assign(needed, 0);
    }
  }
  std::string utf8;
  if (!text.empty()) WideToUtf8(text.c_str(), utf8);
  return TrimBlanks(utf8);
}

bool ValueNumber(const RawValue* value, DWORD& number) {
  if (value == nullptr || value->type != REG_DWORD || value->data.size() < sizeof(DWORD))
    return false;
  const BYTE* b = value->data.data();
  number = static_cast<DWORD>(b[0]) | (static_cast<DWORD>(b[1]) << 8) |
           (static_cast<DWORD>(b[2]) << 16) | (static_cast<DWORD>(b[3]) << 24);
  return true;
}

bool IsProductCode(const std::string& name) {
  static const size_t dashes[] = {9, 14, 19, 24};
  if (name.size() != 38 || name.front() != '{' || name.back() != '}') return false;
  for (size_t i = 1; i < 37; ++i) {
    const bool dash = std::find(std::begin(dashes), std::end(dashes), i) != std::end(dashes);
    if (dash ? name[i] != '-' : !IsHex(name[i])) return false;
  }
  return true;
}

AppEntry MakeAppEntry(int location, const WString& keyName, const EntryValues& values) {
  AppEntry entry;
  entry.location = LocationName(location);
  WideToUtf8(keyName.c_str(), entry.keyName);
  entry.id = entry.location + "\\" + entry.keyName;
  entry.scope = location == kUser ? "user" : "machine";
  entry.name = ValueText(values.Find("displayname"));
  if (entry.name.empty()) return entry;

  DWORD number = 0;
  entry.version = ValueText(values.Find("displayversion"));
  if (entry.version.empty() && ValueNumber(values.Find("versionmajor"), number)) {
    DWORD minor = 0;
    ValueNumber(values.Find("versionminor"), minor);
    entry.version = std::to_string(number) + "." + std::to_string(minor);
  }
  if (entry.version.empty() && ValueNumber(values.Find("version"), number)) {
    // Windows Installer's packing: major in the top byte, then minor, then
    // the build in the low word.
    entry.version = std::to_string(number >> 24) + "." + std::to_string((number >> 16) & 0xFF) +
                    "." + std::to_string(number & 0xFFFF);
  }
  entry.publisher = ValueText(values.Find("publisher"));
  entry.installLocation = ValueText(values.Find("installlocation"));
  entry.installDate = ValueText(values.Find("installdate"));
  entry.icon = ValueText(values.Find("displayicon"));
  entry.uninstallString = ValueText(values.Find("uninstallstring"));
  entry.quietUninstallString = ValueText(values.Find("quietuninstallstring"));
  entry.modifyPath = ValueText(values.Find("modifypath"));
  entry.helpLink = ValueText(values.Find("helplink"));
  entry.urlInfoAbout = ValueText(values.Find("urlinfoabout"));

  const RawValue* size = values.Find("estimatedsize");
  if (ValueNumber(size, number)) {
    entry.hasSize = true;
    entry.estimatedSizeKiB = number;
  } else {
    entry.hasSize = TextNumber(ValueText(size), entry.estimatedSizeKiB);
  }
  entry.windowsInstaller = ValueNumber(values.Find("windowsinstaller"), number) && number == 1;
  if (entry.windowsInstaller && IsProductCode(entry.keyName)) entry.productCode = entry.keyName;
  entry.systemComponent = ValueNumber(values.Find("systemcomponent"), number) && number != 0;
  entry.noRemove = ValueNumber(values.Find("noremove"), number) && number != 0;
  entry.noModify = ValueNumber(values.Find("nomodify"), number) && number != 0;
  entry.parentKeyName = ValueText(values.Find("parentkeyname"));
  entry.releaseType = ValueText(values.Find("releasetype"));
  entry.hidden = entry.systemComponent || !entry.parentKeyName.empty() ||
                 IsUpdateKind(entry.releaseType) || entry.uninstallString.empty();
  return entry;
}

}  // namespace apps
