// UTF-8 <-> UTF-16 of arbitrary bytes and of arbitrary 16-bit units (lone
// surrogates included): the module's conversions and the stand-in's
// MultiByteToWideChar / WideCharToMultiByte under them.
#include "../../src/common/Text.h"
#include "fuzz_support.h"

namespace {

// units with every unpaired surrogate made U+FFFD, up to the first NUL.
WString Repaired(const WString& units) {
  WString out;
  for (size_t i = 0; i < units.size() && units[i] != 0; ++i) {
    const WCHAR u = units[i];
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 &&
        units[i + 1] <= 0xDFFF) {
      out.push_back(u);
      out.push_back(units[++i]);
    } else if (u >= 0xD800 && u <= 0xDFFF) {
      out.push_back(0xFFFD);
    } else {
      out.push_back(u);
    }
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The bytes as UTF-8.
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  const WString wide = StringToWstring(bytes);
  const std::string narrow = LPCWSTRToString(wide.c_str());
  FUZZ_CHECK(IsUtf8(narrow));
  FUZZ_CHECK(narrow.find('\0') == std::string::npos);
  // Well-formed text goes through unchanged; what was repaired stays repaired.
  const std::string head = bytes.substr(0, bytes.find('\0'));
  if (IsUtf8(head)) FUZZ_CHECK(narrow == head);
  FUZZ_CHECK(LPCWSTRToString(StringToWstring(narrow).c_str()) == narrow);

  // The bytes as UTF-16 units.
  WString units;
  for (size_t i = 0; i + 1 < size; i += 2)
    units.push_back(static_cast<WCHAR>(data[i] | (data[i + 1] << 8)));
  const std::string fromUnits = LPCWSTRToString(units.c_str());
  FUZZ_CHECK(IsUtf8(fromUnits));
  FUZZ_CHECK(StringToWstring(fromUnits) == Repaired(units));

  // The calls themselves: measured, then given one unit or byte too few.
  if (!units.empty()) {
    const int length = static_cast<int>(units.size());
    const int need =
        WideCharToMultiByte(CP_UTF8, 0, units.data(), length, nullptr, 0, nullptr, nullptr);
    FUZZ_CHECK(need >= length && need <= 3 * length);
    std::string out(static_cast<size_t>(need), '\0');
    FUZZ_CHECK(WideCharToMultiByte(CP_UTF8, 0, units.data(), length, &out[0], need, nullptr,
                                   nullptr) == need);
    FUZZ_CHECK(IsUtf8(out));
    if (need > 1)
      FUZZ_CHECK(WideCharToMultiByte(CP_UTF8, 0, units.data(), length, &out[0], need - 1, nullptr,
                                     nullptr) == 0 &&
                 GetLastError() == ERROR_INSUFFICIENT_BUFFER);
  }
  if (size > 0) {
    const int length = static_cast<int>(size);
    const char* text = reinterpret_cast<const char*>(data);
    const int need = MultiByteToWideChar(CP_UTF8, 0, text, length, nullptr, 0);
    FUZZ_CHECK(need >= 1 && need <= length);
    WString out(static_cast<size_t>(need), 0);
    FUZZ_CHECK(MultiByteToWideChar(CP_UTF8, 0, text, length, &out[0], need) == need);
    FUZZ_CHECK(Repaired(out + WString(1, 0)) == out.substr(0, out.find(WCHAR{0})));
    if (need > 1)
      FUZZ_CHECK(MultiByteToWideChar(CP_UTF8, 0, text, length, &out[0], need - 1) == 0 &&
                 GetLastError() == ERROR_INSUFFICIENT_BUFFER);
  }
  return 0;
}
