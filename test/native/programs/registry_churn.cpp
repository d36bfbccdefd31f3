// Adds and deletes registry keys in a tight loop, as installers running beside
// the module would, until the stop file appears or the time is up; prints how
// many keys it added. Windows only (the stand-in's registry is a directory
// tree that test/support/children/host-churn-writer.js changes instead). Arguments: the parent
// key's full path (HKEY_LOCAL_MACHINE\... or HKEY_CURRENT_USER\...), the bound
// in milliseconds, the stop file, the "DisplayName" to give each key, and the
// names of the keys below the parent, added and deleted in turn.
#include <windows.h>

#include <shellapi.h>

#include <cstdio>
#include <cwchar>
#include <string>
#include <utility>
#include <vector>

// The wide arguments come from the command line itself: not every toolchain's
// runtime has the wide entry point (zig's has no -municode).
int main() {
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  if (argv == nullptr || argc < 6) return 2;
  std::wstring parent = argv[1];
  HKEY root = nullptr;
  for (auto [name, key] :
       {std::pair<const wchar_t*, HKEY>{L"HKEY_LOCAL_MACHINE\\", HKEY_LOCAL_MACHINE},
        {L"HKEY_CURRENT_USER\\", HKEY_CURRENT_USER}}) {
    if (parent.compare(0, std::wcslen(name), name) == 0) {
      root = key;
      parent.erase(0, std::wcslen(name));
    }
  }
  if (root == nullptr) return 2;
  const ULONGLONG bound = static_cast<ULONGLONG>(_wtoi64(argv[2]));
  const wchar_t* stopFile = argv[3];
  const wchar_t* displayName = argv[4];
  const DWORD nameBytes = static_cast<DWORD>((std::wcslen(displayName) + 1) * sizeof(wchar_t));
  std::vector<std::wstring> paths;
  for (int i = 5; i < argc; ++i) paths.push_back(parent + L"\\" + argv[i]);
  const ULONGLONG start = GetTickCount64();
  unsigned long added = 0;
  for (unsigned long round = 0;; ++round) {
    if ((round & 63) == 0 && (GetTickCount64() - start >= bound ||
                              GetFileAttributesW(stopFile) != INVALID_FILE_ATTRIBUTES))
      break;
    const std::wstring& path = paths[round % paths.size()];
    HKEY key = nullptr;
    if (RegCreateKeyExW(root, path.c_str(), 0, nullptr, 0, KEY_WRITE | KEY_WOW64_64KEY, nullptr,
                        &key, nullptr) == ERROR_SUCCESS) {
      RegSetValueExW(key, L"DisplayName", 0, REG_SZ, reinterpret_cast<const BYTE*>(displayName),
                     nameBytes);
      RegCloseKey(key);
      ++added;
    }
    RegDeleteKeyExW(root, path.c_str(), KEY_WOW64_64KEY, 0);
  }
  std::printf("%lu\n", added);
  return 0;
}
