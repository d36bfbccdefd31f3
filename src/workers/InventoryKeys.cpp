/*
 * Holds the Uninstall locations and the shared steps for reading them: converting between root
 * handles and names, turning a value into trimmed text, and listing subkeys. Failures are logged
 * here and handed back as empty text or as a status in the result, so callers decide whether to go
 * on.
 */
#include "InventoryKeys.h"

#include "../common/Logger.h"
#include "../common/RegistryValue.h"
#include "../common/Text.h"

// The inventory's records name the file they have always named.
static constexpr const char* kLogFile = "RegistrySyncWorker";

// The closing backslash is required: ScanLocation appends each subkey name directly to this path.
const char* const UninstallKeyPath = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\";
const char* const Wow64UninstallKeyPath =
    "SOFTWARE\\Wow6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\";
const UninstallLocation UninstallLocations[3] = {
    {HKEY_CURRENT_USER, UninstallKeyPath},
    {HKEY_LOCAL_MACHINE, UninstallKeyPath},
    {HKEY_LOCAL_MACHINE, Wow64UninstallKeyPath},
};

std::string RootKeyName(HKEY root) {
  // Any root other than HKEY_CURRENT_USER is reported as HKEY_LOCAL_MACHINE, so only these two
  // survive a round trip through RootKeyFromName.
  return root == HKEY_CURRENT_USER ? "HKEY_CURRENT_USER" : "HKEY_LOCAL_MACHINE";
}

HKEY RootKeyFromName(const std::string& name) {
  // Matching is exact: "HKCU" or an empty name selects HKEY_LOCAL_MACHINE.
  return name == "HKEY_CURRENT_USER" ? HKEY_CURRENT_USER : HKEY_LOCAL_MACHINE;
}

void LogEmptyValue(const std::string& valueName) {
  HELLO_LOG(LogLevel::Info, "RegGetKeyValue", "some app has an empty %s", valueName.c_str());
}

std::string RegGetKeyValue(HKEY key, const std::string& valueName) {
  WString wide;
  const LSTATUS status = QueryText(key, StringToWstring(valueName), wide);
  return ValueText(status, wide, valueName);
}

std::string ValueText(LSTATUS status, const WString& wide, const std::string& valueName) {
  if (status != ERROR_SUCCESS) return std::string();
  std::string text = LPCWSTRToString(wide.c_str());
  // Tested before trimming, so a value of blanks alone comes back empty without this record, while
  // a missing value has already returned above.
  if (text.empty()) LogEmptyValue(valueName);
  return TrimBlanks(text);
}

void LogLocationOpenFailed(const char* operation, const std::string& rootName,
                           const std::string& keyPathPara) {
  HELLO_LOG(LogLevel::Error, operation, "Open Key failed! keyPathPara=%s\\%s", rootName.c_str(),
            keyPathPara.c_str());
}

void LogEnumFailed(const char* operation, const std::string& rootName,
                   const std::string& keyPathPara, DWORD index, LSTATUS status) {
  HELLO_LOG(LogLevel::Error, operation, "Enum Key failed! keyPathPara=%s\\%s, index=%d, error=%d",
            rootName.c_str(), keyPathPara.c_str(), static_cast<int>(index),
            static_cast<int>(status));
}

SubkeyNames ReadLocationNames(const char* operation, HKEY key, const std::string& rootName,
                              const std::string& keyPathPara, const ListingLimits& limits) {
  SubkeyNames names = ReadSubkeyNames(
      key,
      [&] {
        HELLO_LOG(LogLevel::Info, operation,
                  "keyPathPara=%s\\%s changed while it was read, reading it again",
                  rootName.c_str(), keyPathPara.c_str());
      },
      limits);
  // An incomplete listing is still returned, and may name subkeys that have since gone, so opening
  // one can fail. An enumeration error is not logged here; ScanLocation checks endStatus after its
  // visits.
  if (!names.complete)
    HELLO_LOG(LogLevel::Error, operation,
              "keyPathPara=%s\\%s kept changing while it was read; using the subkeys of all %d "
              "readings",
              rootName.c_str(), keyPathPara.c_str(), names.readings);
  return names;
}
