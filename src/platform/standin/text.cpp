// MultiByteToWideChar / WideCharToMultiByte for code page 65001, flags 0.
#include <cstring>

#include "internal.h"

using namespace standin;

int MultiByteToWideChar(UINT codePage, DWORD flags, LPCSTR multiByte, int multiByteLen, LPWSTR wide,
                        int wideLen) {
  // A null buffer passes only with wideLen 0, the call that asks for the size. An empty input is
  // an error, as on Windows, so that 0 always means failure.
  if (codePage != CP_UTF8 || flags != 0 || multiByte == nullptr || multiByteLen == 0 ||
      multiByteLen < -1 || wideLen < 0 || (wideLen > 0 && wide == nullptr)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  // With -1 the terminator is converted like any other character, so "ab" makes 3 bytes and the
  // result arrives terminated. An explicit length adds none.
  size_t bytes =
      multiByteLen == -1 ? std::strlen(multiByte) + 1 : static_cast<size_t>(multiByteLen);
  std::u16string units = Utf8ToUtf16(std::string(multiByte, bytes));
  if (wideLen == 0) return static_cast<int>(units.size());
  // Checked before the copy, so a buffer that is too small is left untouched.
  if (units.size() > static_cast<size_t>(wideLen)) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  std::memcpy(wide, units.data(), units.size() * sizeof(WCHAR));
  return static_cast<int>(units.size());
}

int WideCharToMultiByte(UINT codePage, DWORD flags, LPCWSTR wide, int wideLen, LPSTR multiByte,
                        int multiByteLen, LPCSTR defaultChar, LPBOOL usedDefaultChar) {
  // Code page 65001 takes neither a default character nor its flag.
  if (codePage != CP_UTF8 || flags != 0 || wide == nullptr || wideLen == 0 || wideLen < -1 ||
      multiByteLen < 0 || (multiByteLen > 0 && multiByte == nullptr) || defaultChar != nullptr ||
      usedDefaultChar != nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  // Counts units, not characters: a surrogate pair is two. For -1 the final increment takes in the
  // terminator.
  size_t units = 0;
  if (wideLen == -1) {
    while (wide[units] != 0) ++units;
    ++units;
  } else {
    units = static_cast<size_t>(wideLen);
  }
  std::string bytes = Utf16ToUtf8(std::u16string(wide, units));
  // The size is known only after the conversion, so asking for it costs as much as converting.
  if (multiByteLen == 0) return static_cast<int>(bytes.size());
  if (bytes.size() > static_cast<size_t>(multiByteLen)) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  std::memcpy(multiByte, bytes.data(), bytes.size());
  return static_cast<int>(bytes.size());
}
