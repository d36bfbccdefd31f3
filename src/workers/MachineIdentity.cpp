/*
 * Reads two identifying values from HKEY_LOCAL_MACHINE, each through one helper that opens the
 * key, reads the text and closes the key again.
 */
#include "MachineIdentity.h"

#include "../common/Logger.h"
#include "../common/Owners.h"
#include "../common/Text.h"
#include "InventoryKeys.h"

// The inventory's records name the file they have always named.
static constexpr const char* kLogFile = "RegistrySyncWorker";

namespace {

std::string ReadMachineValue(const char* operation, const char* keyPath,
                             const std::string& valueName) {
  RegKey key;
  // kReadAccess selects the 64-bit view, so a 32-bit process is not redirected to Wow6432Node.
  if (!key.Open(HKEY_LOCAL_MACHINE, StringToWstring(keyPath).c_str(), kReadAccess)) {
    HELLO_LOG(LogLevel::Error, operation, "Open Key failed!");
    // Callers get the same empty text for an unopened key as for a missing value.
    return std::string();
  }
  return RegGetKeyValue(key.Get(), valueName);
}

}  // namespace

std::string GetDeviceId() {
  HELLO_LOG(LogLevel::Info, "GetDeviceId", "enter GetDeviceId");
  return ReadMachineValue("GetDeviceId", "SOFTWARE\\Microsoft\\Cryptography", "MachineGuid");
}

std::string GetProductName() {
  HELLO_LOG(LogLevel::Info, "GetProductName", "enter GetProductName");
  return ReadMachineValue("GetProductName", "HARDWARE\\DESCRIPTION\\System\\BIOS",
                          "SystemProductName");
}
