// The system clock.
#include <time.h>

#include "internal.h"

using namespace standin;

void GetSystemTimeAsFileTime(LPFILETIME time) {
  struct timespec now = {};
  clock_gettime(CLOCK_REALTIME, &now);
  // 100-ns intervals since 1601-01-01.
  const ULONGLONG ticks = (static_cast<ULONGLONG>(now.tv_sec) + 11644473600ull) * 10000000ull +
                          static_cast<ULONGLONG>(now.tv_nsec) / 100;
  // The cast keeps the low 32 bits: at the Unix epoch, 0x019DB1DED53E8000 ticks, the low part is
  // 0xD53E8000 and the high part 0x019DB1DE.
  time->dwLowDateTime = static_cast<DWORD>(ticks);
  time->dwHighDateTime = static_cast<DWORD>(ticks >> 32);
}
