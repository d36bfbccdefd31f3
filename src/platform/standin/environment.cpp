// Environment-variable references in text, and the system clock.
#include <time.h>

#include <algorithm>
#include <cstdlib>

#include "internal.h"

using namespace standin;

// As Windows: each %NAME% whose variable is set becomes its value; a name
// that is not set, and a lone %, stay as written. The result counts the
// terminator; when it does not fit, nothing is written and the size needed
// is returned.
DWORD ExpandEnvironmentStringsW(LPCWSTR source, LPWSTR destination, DWORD size) {
  const std::u16string text = FromWide(source);
  std::u16string out;
  for (size_t i = 0; i < text.size();) {
    const size_t close = text[i] == u'%' ? text.find(u'%', i + 1) : std::u16string::npos;
    if (close == std::u16string::npos || close == i + 1) {
      out += text[i++];
      continue;
    }
    const std::string name = Utf16ToUtf8(text.substr(i + 1, close - i - 1));
    const char* value = std::getenv(name.c_str());
    if (value == nullptr) {
      // The closing % may open the next reference.
      out += text.substr(i, close - i);
      i = close;
      continue;
    }
    out += Utf8ToUtf16(value);
    i = close + 1;
  }
  const DWORD needed = static_cast<DWORD>(out.size() + 1);
  if (destination == nullptr || size < needed) return needed;
  std::copy(out.begin(), out.end(), destination);
  destination[out.size()] = 0;
  return needed;
}

void GetSystemTimeAsFileTime(LPFILETIME time) {
  struct timespec now = {};
  clock_gettime(CLOCK_REALTIME, &now);
  // 100-ns intervals since 1601-01-01.
  const ULONGLONG ticks = (static_cast<ULONGLONG>(now.tv_sec) + 11644473600ull) * 10000000ull +
                          static_cast<ULONGLONG>(now.tv_nsec) / 100;
  time->dwLowDateTime = static_cast<DWORD>(ticks);
  time->dwHighDateTime = static_cast<DWORD>(ticks >> 32);
}
