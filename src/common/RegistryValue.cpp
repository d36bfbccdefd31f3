#include "RegistryValue.h"

#include <algorithm>
#include <array>
#include <vector>

#include "Paths.h"

namespace {
// The first attempt at a value; longer data is asked again at its size.
constexpr DWORD kValueBufferUnits = 200;
}  // namespace

LSTATUS QueryText(HKEY key, const WString& valueName, WString& text) {
  std::array<WCHAR, kValueBufferUnits> first;
  DWORD size = static_cast<DWORD>(first.size() * sizeof(WCHAR));
  DWORD type = 0;
  LSTATUS status = RegQueryValueExW(key, valueName.c_str(), nullptr, &type,
                                    reinterpret_cast<LPBYTE>(first.data()), &size);
  const WCHAR* data = first.data();
  std::vector<WCHAR> larger;
  // Windows reports the size it needs; the value may grow between attempts.
  for (int attempt = 0; status == ERROR_MORE_DATA && attempt < 4; ++attempt) {
    larger.assign(size / sizeof(WCHAR) + 1, 0);
    size = static_cast<DWORD>(larger.size() * sizeof(WCHAR));
    status = RegQueryValueExW(key, valueName.c_str(), nullptr, &type,
                              reinterpret_cast<LPBYTE>(larger.data()), &size);
    data = larger.data();
  }
  if (status != ERROR_SUCCESS) return status;
  // Only the two string types are text, as Windows' own readers take them;
  // a number or bytes used as a name or a path would be read as garbage.
  if (type != REG_SZ && type != REG_EXPAND_SZ) return ERROR_FILE_NOT_FOUND;
  const WCHAR* end = data + size / sizeof(WCHAR);
  text.assign(data, std::find(data, end, WCHAR{0}));
  if (type == REG_EXPAND_SZ) text = ExpandEnvironment(text);
  return ERROR_SUCCESS;
}

std::string TrimBlanks(const std::string& text) {
  const size_t first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return std::string();
  const size_t last = text.find_last_not_of(" \t");
  return text.substr(first, last - first + 1);
}
