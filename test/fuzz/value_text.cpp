// A registry value of any type and any length read as text, as a lookup reads
// "DisplayName": the stand-in's value file holds the input (a 4-byte type,
// then the data). Only REG_SZ and REG_EXPAND_SZ are text; any other type
// reads as missing.
#include "../../src/common/Text.h"
#include "../../src/workers/InventoryKeys.h"
#include "fuzz_support.h"

namespace {
std::string gValueFile;
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  gValueFile = FuzzMachine({"registry/HKEY_CURRENT_USER/SOFTWARE/Fuzz"}) +
               "/registry/HKEY_CURRENT_USER/SOFTWARE/Fuzz/=DisplayName";
  // A REG_EXPAND_SZ may name it; its value holds a reference of its own,
  // which the one expansion leaves as it is.
  setenv("HELLO_FUZZ", "C:\\Fuzz %HELLO_FUZZ%", 1);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FILE* file = std::fopen(gValueFile.c_str(), "wb");
  if (file == nullptr) std::abort();
  if (size > 0) std::fwrite(data, 1, size, file);
  std::fclose(file);

  HKEY key = nullptr;
  FUZZ_CHECK(RegOpenKeyExW(HKEY_CURRENT_USER, StringToWstring("SOFTWARE\\Fuzz").c_str(), 0,
                           KEY_READ | KEY_WOW64_64KEY, &key) == ERROR_SUCCESS);
  const std::string text = RegGetKeyValue(key, "DisplayName");
  RegCloseKey(key);

  const uint32_t type =
      size < 4 ? REG_NONE : data[0] | (data[1] << 8) | (data[2] << 16) | (uint32_t{data[3]} << 24);
  if (type != REG_SZ && type != REG_EXPAND_SZ) {
    FUZZ_CHECK(text.empty());
    return 0;
  }
  // The data's whole 16-bit units up to the first NUL, converted (a
  // REG_EXPAND_SZ expanded) and trimmed.
  WString units;
  for (size_t i = 4; i + 1 < size; i += 2)
    units.push_back(static_cast<WCHAR>(data[i] | (data[i + 1] << 8)));
  std::string expected = LPCWSTRToString(units.c_str());
  // What an expansion gives depends on the whole environment; a text
  // without references is read as it is.
  if (type == REG_EXPAND_SZ && expected.find('%') != std::string::npos) {
    FUZZ_CHECK(IsUtf8(text));
    return 0;
  }
  const size_t first = expected.find_first_not_of(" \t");
  expected = first == std::string::npos
                 ? std::string()
                 : expected.substr(first, expected.find_last_not_of(" \t") - first + 1);
  FUZZ_CHECK(text == expected);
  FUZZ_CHECK(IsUtf8(text));
  return 0;
}
