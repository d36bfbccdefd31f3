// Platform utilities: UTF-8 <-> UTF-16, paths, disks.
#pragma once

#include <cstdint>
#include <string>

#include "../platform/win32.h"

WString StringToWstring(const std::string& text);
std::string LPCWSTRToString(LPCWSTR text);
bool PathExists(const std::string& path);
std::string ReplaceAll(const std::string& source, const std::string& from,
                       const std::string& to);

// Whole mebibytes free to the caller on the drive of path's first byte; -1 on
// failure.
int32_t GetDiskCapacity(const std::string& path);
