// Paths as the module tests them.
#pragma once

#include <string>

// Whether a file or directory of that name exists; false for an empty path,
// without a call.
bool PathExists(const std::string& path);
