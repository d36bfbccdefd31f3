// _waccess and GetDiskFreeSpaceExW over the mapped drives.
#include <sys/statvfs.h>
#include <unistd.h>

#include "internal.h"

using namespace standin;

int _waccess(const WCHAR* path, int mode) {
  std::string host = MapPath(FromWide(path));
  if (host.empty()) return -1;
  // Mode 0 tests existence only, as on Windows.
  return access(host.c_str(), mode == 0 ? F_OK : R_OK) == 0 ? 0 : -1;
}

BOOL GetDiskFreeSpaceExW(LPCWSTR directory, PULARGE_INTEGER freeToCaller, PULARGE_INTEGER total,
                         PULARGE_INTEGER totalFree) {
  std::u16string dir = FromWide(directory);
  bool drive = dir.size() >= 2 && dir[1] == u':';
  std::string host = drive ? MapPath(dir) : std::string();
  struct statvfs st;
  if (host.empty() || statvfs(host.c_str(), &st) != 0) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return FALSE;
  }
  if (freeToCaller) freeToCaller->QuadPart = static_cast<ULONGLONG>(st.f_bavail) * st.f_frsize;
  if (total) total->QuadPart = static_cast<ULONGLONG>(st.f_blocks) * st.f_frsize;
  if (totalFree) totalFree->QuadPart = static_cast<ULONGLONG>(st.f_bfree) * st.f_frsize;
  return TRUE;
}
