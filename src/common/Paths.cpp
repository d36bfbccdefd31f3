#include "Paths.h"

#include "../platform/win32.h"
#include "Text.h"

bool PathExists(const std::string& path) {
  if (path.empty()) return false;
  return _waccess(StringToWstring(path).c_str(), 0) == 0;
}
