// Free disk space.
#pragma once

#include <cstdint>
#include <string>

// Whole mebibytes free to the caller on the drive of path's first byte; -1 on
// failure.
int32_t GetDiskCapacity(const std::string& path);
