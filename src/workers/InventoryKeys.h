// What the registry inventory reads and how: the three Uninstall locations
// (their roots and paths), a value's text, and a pass over a location's
// subkeys with the records of what went wrong. Shared by the lookup
// (AppLookup), the listing (AppListing) and the machine's identity.
#pragma once

#include <string>

#include "../common/Owners.h"
#include "../common/RegistryListing.h"
#include "../platform/win32.h"

// All reads go to the 64-bit view; 32-bit entries are reached through the
// Wow6432Node path instead.
constexpr REGSAM kReadView = KEY_WOW64_64KEY;
constexpr REGSAM kReadAccess = KEY_READ | kReadView;

struct UninstallLocation {
  HKEY root;
  const char* keyPath;  // ends with a backslash
};

extern const char* const UninstallKeyPath;
extern const char* const Wow64UninstallKeyPath;
// The three places searched, in their fixed order.
extern const UninstallLocation UninstallLocations[3];

std::string RootKeyName(HKEY root);
HKEY RootKeyFromName(const std::string& name);

// The value's text, trimmed; empty when it is missing or not text.
std::string RegGetKeyValue(HKEY key, const std::string& valueName);
// What RegGetKeyValue makes of what QueryText gave (status, text), with its
// records: a value read on another thread is logged as it is used.
std::string ValueText(LSTATUS status, const WString& text, const std::string& valueName);
// The record RegGetKeyValue writes for a present, empty value.
void LogEmptyValue(const std::string& valueName);

void LogLocationOpenFailed(const char* operation, const std::string& rootName,
                           const std::string& keyPathPara);
// An enumeration that ended on an error rather than at its last subkey.
void LogEnumFailed(const char* operation, const std::string& rootName,
                   const std::string& keyPathPara, DWORD index, LSTATUS status);
// The subkey names of an open location (RegistryListing), with the records
// of a location that changed while it was read.
SubkeyNames ReadLocationNames(const char* operation, HKEY key, const std::string& rootName,
                              const std::string& keyPathPara, const ListingLimits& limits = {});

// Opens one location and visits the path of each subkey (visit returns false
// to stop), its names listed within limits; its failures are logged under
// operation. False when the location cannot be opened.
template <typename Visit>
bool ScanLocation(const char* operation, HKEY root, const std::string& keyPathPara,
                  const WString& keyPath, const ListingLimits& limits, Visit visit) {
  const std::string rootName = RootKeyName(root);
  RegKey key;
  if (!key.Open(root, keyPath.c_str(), kReadAccess)) {
    LogLocationOpenFailed(operation, rootName, keyPathPara);
    return false;
  }
  const SubkeyNames subkeys =
      ReadLocationNames(operation, key.Get(), rootName, keyPathPara, limits);
  for (const WString& name : subkeys.names) {
    if (!visit(keyPath + name)) return true;
  }
  if (subkeys.endStatus != ERROR_NO_MORE_ITEMS)
    LogEnumFailed(operation, rootName, keyPathPara, subkeys.endIndex, subkeys.endStatus);
  return true;
}
