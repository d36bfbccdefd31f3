#include "commonFunc.h"

#include <vector>

#include "Logger.h"

static constexpr const char* kLogFile = "commonFunc";

WString StringToWstring(const std::string& text) {
  // The terminator is counted, so an empty text needs one unit.
  const int bytes = static_cast<int>(text.size()) + 1;
  int units = MultiByteToWideChar(CP_UTF8, 0, text.c_str(), bytes, nullptr, 0);
  if (units <= 0) {
    HELLO_LOG(LogLevel::Info, "StringToWstring", "illegal malloc length! size: %d", units);
    return WString();
  }
  std::vector<WCHAR> buffer(static_cast<size_t>(units), 0);
  MultiByteToWideChar(CP_UTF8, 0, text.c_str(), bytes, buffer.data(), units);
  return WString(buffer.data());  // up to the first NUL
}

std::string LPCWSTRToString(LPCWSTR text) {
  int units = 0;
  while (text[units] != 0) ++units;
  int bytes = units == 0 ? 0
                         : WideCharToMultiByte(CP_UTF8, 0, text, units, nullptr, 0,
                                               nullptr, nullptr);
  if (bytes <= 0) {
    HELLO_LOG(LogLevel::Info, "LPCWSTRToString", "illegal malloc length! size: %d", bytes);
    return std::string();
  }
  std::vector<char> buffer(static_cast<size_t>(bytes) + 1, '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, units, buffer.data(), bytes, nullptr, nullptr);
  return std::string(buffer.data());  // up to the first NUL
}

bool PathExists(const std::string& path) {
  if (path.empty()) return false;
  return _waccess(StringToWstring(path).c_str(), 0) == 0;
}

std::string ReplaceAll(const std::string& source, const std::string& from,
                       const std::string& to) {
  std::string result = source;
  if (from.empty()) return result;
  for (size_t at = 0; (at = result.find(from, at)) != std::string::npos;
       at += to.size())
    result.replace(at, from.size(), to);
  return result;
}

int32_t GetDiskCapacity(const std::string& path) {
  HELLO_LOG(LogLevel::Info, "GetDiskCapacity", "enter GetDiskCapacity:diskPath=%s", path.c_str());
  std::string root;
  if (!path.empty()) root = std::string(1, path[0]) + ":/";
  ULARGE_INTEGER freeToCaller, total, totalFree;
  if (!GetDiskFreeSpaceExW(StringToWstring(root).c_str(), &freeToCaller, &total,
                           &totalFree)) {
    HELLO_LOG(LogLevel::Error, "GetDiskCapacity", "Get disk capacity failed!");
    return -1;
  }
  return static_cast<int32_t>(static_cast<uint32_t>(freeToCaller.QuadPart >> 20));
}
