#include "InstallEntries.h"

#include "../../../common/Owners.h"
#include "../../../common/RegistryListing.h"
#include "../../../common/RegistryValue.h"
#include "../../../common/Text.h"
#include "../../InventoryKeys.h"

namespace {

struct Location {
  const char* prefix;  // of the entry id
  HKEY root;
  const char* path;
};

// Machine-wide first: a name that both a machine-wide and a per-user entry
// carry finds the machine-wide one, which only an administrator can write.
const Location kLocations[] = {
    {"HKLM\\", HKEY_LOCAL_MACHINE, UninstallKeyPath},
    {"HKLM32\\", HKEY_LOCAL_MACHINE, Wow64UninstallKeyPath},
    {"HKCU\\", HKEY_CURRENT_USER, UninstallKeyPath},
};

struct ValueText {
  std::string text;
  DWORD type = REG_NONE;
};

ValueText ReadValue(HKEY key, const WCHAR* name) {
  ValueText value;
  DWORD size = 0;
  if (RegQueryValueExW(key, name, nullptr, &value.type, nullptr, &size) != ERROR_SUCCESS)
    return value;
  WString wide;
  if (QueryText(key, name, wide) == ERROR_SUCCESS && !wide.empty())
    value.text = TrimBlanks(LPCWSTRToString(wide.c_str()));
  return value;
}

bool ReadDwordIsOne(HKEY key, const WCHAR* name) {
  DWORD type = REG_NONE, data = 0, size = sizeof(data);
  if (RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<LPBYTE>(&data), &size) !=
      ERROR_SUCCESS)
    return false;
  return type == REG_DWORD && size == sizeof(data) && data == 1;
}

bool IsHex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}"
bool IsProductCode(const std::string& text) {
  if (text.size() != 38 || text.front() != '{' || text.back() != '}') return false;
  for (size_t i = 1; i < 37; ++i) {
    const bool dash = i == 9 || i == 14 || i == 19 || i == 24;
    if (dash ? text[i] != '-' : !IsHex(text[i])) return false;
  }
  return true;
}

uint64_t LastWriteOf(HKEY key) {
  FILETIME time{};
  if (RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                       nullptr, nullptr, &time) != ERROR_SUCCESS)
    return 0;
  return static_cast<uint64_t>(time.dwHighDateTime) << 32 | time.dwLowDateTime;
}

bool ReadEntry(const Location& where, const WString& keyName, InstallEntry& entry) {
  const WString path = StringToWstring(where.path) + keyName;
  RegKey key;
  if (!key.Open(where.root, path.c_str(), kReadAccess)) return false;
  entry.name = ReadValue(key.Get(), WIDE("DisplayName")).text;
  if (entry.name.empty()) return false;
  entry.keyName = LPCWSTRToString(keyName.c_str());
  entry.id = where.prefix + entry.keyName;
  entry.version = ReadValue(key.Get(), WIDE("DisplayVersion")).text;
  entry.publisher = ReadValue(key.Get(), WIDE("Publisher")).text;
  entry.location = ReadValue(key.Get(), WIDE("InstallLocation")).text;
  ValueText uninstall = ReadValue(key.Get(), WIDE("UninstallString"));
  entry.uninstallString = uninstall.text;
  entry.uninstallExpand = uninstall.type == REG_EXPAND_SZ;
  ValueText quiet = ReadValue(key.Get(), WIDE("QuietUninstallString"));
  entry.quietUninstallString = quiet.text;
  entry.quietUninstallExpand = quiet.type == REG_EXPAND_SZ;
  entry.windowsInstaller = ReadDwordIsOne(key.Get(), WIDE("WindowsInstaller"));
  if (entry.windowsInstaller && IsProductCode(entry.keyName)) entry.productCode = entry.keyName;
  entry.lastWrite = LastWriteOf(key.Get());
  entry.root = where.root;
  entry.path = path;
  return true;
}

// One code point of UTF-8 text at at (advanced); U+FFFD for a bad byte.
uint32_t NextCodePoint(const std::string& text, size_t& at) {
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char first = byte(at++);
  if (first < 0x80) return first;
  int extra = first >= 0xF0 ? 3 : first >= 0xE0 ? 2 : first >= 0xC0 ? 1 : -1;
  if (extra < 0) return 0xFFFD;
  uint32_t point = first & (0x3F >> extra);
  for (int i = 0; i < extra; ++i) {
    if (at >= text.size() || (byte(at) & 0xC0) != 0x80) return 0xFFFD;
    point = point << 6 | (byte(at++) & 0x3F);
  }
  return point;
}

uint32_t FoldCodePoint(uint32_t c) {
  if (c >= 'a' && c <= 'z') return c - 0x20;
  if (c >= 0xE0 && c <= 0xFE && c != 0xF7) return c - 0x20;  // Latin-1
  if (c >= 0x100 && c <= 0x17F && c != 0x130 && c != 0x131 && c != 0x138 && c != 0x149 &&
      c != 0x17F) {
    // Latin Extended-A: pairs, upper case first, odd-aligned in two runs.
    const bool oddRun = (c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E);
    return oddRun ? ((c & 1) == 0 ? c - 1 : c) : (c & ~1u);
  }
  if (c >= 0x3B1 && c <= 0x3C9 && c != 0x3C2) return c - 0x20;  // Greek
  if (c >= 0x430 && c <= 0x44F) return c - 0x20;                // Cyrillic
  if (c >= 0x450 && c <= 0x45F) return c - 0x50;
  return c;
}

}  // namespace

bool EqualNoCase(const std::string& a, const std::string& b) {
  size_t i = 0, j = 0;
  while (i < a.size() && j < b.size())
    if (FoldCodePoint(NextCodePoint(a, i)) != FoldCodePoint(NextCodePoint(b, j))) return false;
  return i == a.size() && j == b.size();
}

std::vector<InstallEntry> ReadInstallEntries() {
  std::vector<InstallEntry> entries;
  for (const Location& where : kLocations) {
    RegKey location;
    if (!location.Open(where.root, StringToWstring(where.path).c_str(), kReadAccess)) continue;
    const SubkeyNames names = ReadSubkeyNames(location.Get());
    for (const WString& name : names.names) {
      InstallEntry entry;
      if (ReadEntry(where, name, entry)) entries.push_back(std::move(entry));
    }
  }
  return entries;
}

bool ReadEntryById(const std::string& id, InstallEntry& entry) {
  for (const Location& where : kLocations) {
    const std::string prefix = where.prefix;
    if (id.size() <= prefix.size() || id.compare(0, prefix.size(), prefix) != 0) continue;
    const std::string key = id.substr(prefix.size());
    if (key.find('\\') != std::string::npos) return false;
    return ReadEntry(where, StringToWstring(key), entry);
  }
  return false;
}

std::vector<EntryLocationKey> EntryLocationKeys() {
  std::vector<EntryLocationKey> keys;
  for (const Location& where : kLocations) {
    WString path = StringToWstring(where.path);
    path.pop_back();  // the trailing backslash
    keys.push_back({where.root, path});
  }
  return keys;
}

WString LocationPathOf(const WString& entryPath) {
  const size_t slash = entryPath.rfind(WCHAR('\\'));
  return slash == WString::npos ? WString() : entryPath.substr(0, slash);
}

const InstallEntry* FindById(const std::vector<InstallEntry>& entries, const std::string& id) {
  for (const InstallEntry& entry : entries)
    if (EqualNoCase(entry.id, id)) return &entry;
  return nullptr;
}

const InstallEntry* FindEntry(const std::vector<InstallEntry>& entries, const EntryExpect& expect) {
  for (const InstallEntry& entry : entries) {
    switch (expect.kind) {
      case EntryExpect::Kind::Name:
        if (EqualNoCase(entry.name, expect.text)) return &entry;
        break;
      case EntryExpect::Kind::ProductCode:
        // Windows Installer names the entry after the product code.
        if (EqualNoCase(entry.keyName, expect.text)) return &entry;
        break;
      case EntryExpect::Kind::Id:
        if (EqualNoCase(entry.id, expect.text)) return &entry;
        break;
      case EntryExpect::Kind::None:
        return nullptr;
    }
  }
  return nullptr;
}

EntryChanges CompareEntries(const std::vector<InstallEntry>& before,
                            const std::vector<InstallEntry>& after) {
  EntryChanges changes;
  for (const InstallEntry& entry : after) {
    const InstallEntry* old = FindById(before, entry.id);
    if (old == nullptr)
      changes.added.push_back(entry);
    else if (old->version != entry.version || old->lastWrite != entry.lastWrite)
      changes.updated.push_back(entry);
  }
  return changes;
}
