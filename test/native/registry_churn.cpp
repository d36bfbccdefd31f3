// Adds and deletes one registry key in a tight loop, as an installer running
// beside the module would, until the stop file appears or the time is up;
// prints how many keys it added. Windows only (the stand-in's registry is a
// directory tree that test/support/churn.js changes instead). Arguments: the
// key's path below HKEY_LOCAL_MACHINE, the bound in milliseconds, the stop
// file, the "DisplayName" to give it.
#include <windows.h>

#include <shellapi.h>

#include <cstdio>
#include <cwchar>

// The wide arguments come from the command line itself: not every toolchain's
// runtime has the wide entry point (zig's has no -municode).
int main() {
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  if (argv == nullptr || argc < 5) return 2;
  const wchar_t* path = argv[1];
  const ULONGLONG bound = static_cast<ULONGLONG>(_wtoi64(argv[2]));
  const wchar_t* stopFile = argv[3];
  const wchar_t* displayName = argv[4];
  const DWORD nameBytes = static_cast<DWORD>((std::wcslen(displayName) + 1) * sizeof(wchar_t));
  const ULONGLONG start = GetTickCount64();
  unsigned long added = 0;
  for (unsigned long round = 0;; ++round) {
    if ((round & 63) == 0 && (GetTickCount64() - start >= bound ||
                              GetFileAttributesW(stopFile) != INVALID_FILE_ATTRIBUTES))
      break;
    HKEY key = nullptr;
    if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, path, 0, nullptr, 0, KEY_WRITE | KEY_WOW64_64KEY,
                        nullptr, &key, nullptr) == ERROR_SUCCESS) {
      RegSetValueExW(key, L"DisplayName", 0, REG_SZ, reinterpret_cast<const BYTE*>(displayName),
                     nameBytes);
      RegCloseKey(key);
      ++added;
    }
    RegDeleteKeyExW(HKEY_LOCAL_MACHINE, path, KEY_WOW64_64KEY, 0);
  }
  std::printf("%lu\n", added);
  return 0;
}
