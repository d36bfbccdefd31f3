/*
 * Turns a path into its drive's root and asks Windows for the space there.
 */
#include "Disk.h"

#include "../platform/win32.h"
#include "Logger.h"
#include "Text.h"

// The utilities' records name the file they have always named.
static constexpr const char* kLogFile = "commonFunc";

int32_t GetDiskCapacity(const std::string& path) {
  HELLO_LOG(LogLevel::Info, "GetDiskCapacity", "enter GetDiskCapacity:diskPath=%s", path.c_str());
  std::string root;
  // Only the first byte counts: "D:\games\a.exe" gives "D:/".
  if (!path.empty()) root = std::string(1, path[0]) + ":/";
  ULARGE_INTEGER freeToCaller, total, totalFree;
  if (!GetDiskFreeSpaceExW(StringToWstring(root).c_str(), &freeToCaller, &total, &totalFree)) {
    HELLO_LOG(LogLevel::Error, "GetDiskCapacity", "Get disk capacity failed!");
    return -1;
  }
  // The shift divides by 1,048,576 and drops the remainder: 5,242,879 bytes give 4.
  return static_cast<int32_t>(static_cast<uint32_t>(freeToCaller.QuadPart >> 20));
}
