// Calls the registry functions the module uses in ways the module does not,
// and prints what each returns, one "label value..." line per call. The same
// source runs against the stand-in and, under Wine, against the real API, so
// the suite can hold both to the same answers. Argument: the path below
// HKEY_CURRENT_USER of a key that the test prepared.
#include <cstdio>
#include <cstring>
#include <string>

#include "../../../src/platform/win32.h"

namespace {

// Each byte becomes one unit, through unsigned char so that a byte from 0x80 up gives 0x80 to 0xFF
// and is not sign-extended. Nothing decodes UTF-8, so only an ASCII path arrives unchanged.
WString Widen(const char* text) {
  WString out;
  for (; *text; ++text) out.push_back(static_cast<WCHAR>(static_cast<unsigned char>(*text)));
  return out;
}

// Takes the length apart from the text because the calls below report one. Units outside ASCII
// print as "?", so two names that differ only there look the same.
std::string Narrow(const WCHAR* text, size_t length) {
  std::string out;
  for (size_t i = 0; i < length; ++i)
    out.push_back(text[i] < 0x80 ? static_cast<char>(text[i]) : '?');
  return out;
}

// Prints the status as a plain number, with a space before the extra text only when there is some.
void Line(const char* label, long code, const std::string& extra = std::string()) {
  std::printf("%s %ld%s%s\n", label, code, extra.empty() ? "" : " ", extra.c_str());
}

// The 64-bit view is asked for, so a 32-bit and a 64-bit build of the probe look at the same keys.
const REGSAM kRead = KEY_READ | KEY_WOW64_64KEY;

// Reports only the status of an open, then gives the handle back. A path may lead to the root
// itself, and that predefined handle is left alone here.
void Open(const char* label, const WString& path, REGSAM access = kRead) {
  HKEY key = nullptr;
  LSTATUS status = RegOpenKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, access, &key);
  Line(label, status);
  if (status == ERROR_SUCCESS && key != HKEY_CURRENT_USER) RegCloseKey(key);
}

// The size is a by-value copy, so the call can write its answer into it and the line shows what it
// became, on failure too. At most 64 may be passed with data, the length of the buffer.
void Query(const char* label, HKEY key, const WCHAR* name, DWORD size, bool withData) {
  BYTE data[64];
  std::memset(data, 0xEE, sizeof(data));
  // 999 is no registry type: seeing it in the output means that the call left the type unwritten.
  DWORD type = 999;
  LSTATUS status = RegQueryValueExW(key, name, nullptr, &type, withData ? data : nullptr, &size);
  std::string bytes;
  if (status == ERROR_SUCCESS && withData) {
    char hex[4];
    // Bounded by the buffer as well as by the reported size, so a wrong size cannot make the loop
    // read past the array.
    for (DWORD i = 0; i < size && i < sizeof(data); ++i) {
      std::snprintf(hex, sizeof(hex), "%02x", data[i]);
      bytes += hex;
    }
  }
  Line(label, status,
       "type=" + std::to_string(type) + " size=" + std::to_string(size) +
           (bytes.empty() ? "" : " data=" + bytes));
}

// The counts and the last-write time of the key at path, on one line.
int PrintInfo(const WString& path) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, kRead, &key) != ERROR_SUCCESS) return 3;
  DWORD subKeys = 0, values = 0;
  FILETIME time = {};
  LSTATUS status = RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, &subKeys, nullptr, nullptr,
                                    &values, nullptr, nullptr, nullptr, &time);
  RegCloseKey(key);
  // The high half is widened before the shift, since shifting a 32-bit value by 32 is undefined. A
  // high part of 1 and a low part of 5 give 4294967301, in units of 100 nanoseconds.
  const unsigned long long ticks =
      (static_cast<unsigned long long>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
  Line("info", status,
       "subkeys=" + std::to_string(subKeys) + " values=" + std::to_string(values) +
           " time=" + std::to_string(ticks));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // Exit code 2 means a missing argument and 3 a base key that did not open. Otherwise the probe
  // ends with 0 whatever the calls returned, because their statuses are the output.
  if (argc < 2) return 2;
  const WString base = Widen(argv[1]);
  // "info": only the counts and time, for a test that changes the key between calls.
  if (argc > 2 && std::strcmp(argv[2], "info") == 0) return PrintInfo(base);

  Open("open", base);
  Open("open-trailing-backslash", base + WIDE("\\"));
  Open("open-doubled-backslash", base + WIDE("\\\\Alpha"));
  Open("open-leading-backslash", WIDE("\\") + base);
  Open("open-other-case", base + WIDE("\\ALPHA"));
  Open("open-missing", base + WIDE("\\missing"));
  // "sz" is read as a value further down; here the same name is tried as a subkey.
  Open("open-value-as-key", base + WIDE("\\sz"));
  Line("open-null-result", RegOpenKeyExW(HKEY_CURRENT_USER, base.c_str(), 0, kRead, nullptr));

  HKEY key = nullptr;
  // This one handle serves the calls down to "close".
  if (RegOpenKeyExW(HKEY_CURRENT_USER, base.c_str(), 0, kRead, &key) != ERROR_SUCCESS) return 3;

  std::string names;
  LSTATUS status;
  for (DWORD index = 0;; ++index) {
    WCHAR name[300];
    // The call overwrites the length, so it must be set again for each index. Key names have at
    // most 255 units, so 300 leaves room for the terminator.
    DWORD length = 300;
    status = RegEnumKeyExW(key, index, name, &length, nullptr, nullptr, nullptr, nullptr);
    if (status != ERROR_SUCCESS) break;
    // A 255-unit name prints as "long255", which keeps the line readable.
    names += (names.empty() ? "" : "|") +
             (length > 40 ? "long" + std::to_string(length) : Narrow(name, length));
  }
  Line("enum", status, names);
  {
    // Entry 0 is "0num": 4 units and the terminator.
    WCHAR name[8] = {u'#', u'#', u'#', u'#', u'#', u'#', u'#', u'#'};
    // Going in, the length counts the terminator; coming out after success, it does not. So 4 is
    // one short for "0num" and 5 fits exactly, returning 4. A "first" of 35, the code of "#",
    // shows that the failed call left the buffer alone.
    DWORD length = 4;
    status = RegEnumKeyExW(key, 0, name, &length, nullptr, nullptr, nullptr, nullptr);
    Line("enum-no-room-for-terminator", status,
         "length=" + std::to_string(length) + " first=" + std::to_string(name[0]));
    length = 5;
    status = RegEnumKeyExW(key, 0, name, &length, nullptr, nullptr, nullptr, nullptr);
    Line("enum-exact-room", status,
         "length=" + std::to_string(length) + " name=" + Narrow(name, length));
    // The reserved pointer is meant to be null, so this asks what a non-null one returns.
    DWORD reserved = 0;
    length = 8;
    Line("enum-reserved",
         RegEnumKeyExW(key, 0, name, &length, &reserved, nullptr, nullptr, nullptr));
  }
  for (DWORD index = 0;; ++index) {
    WCHAR name[300];
    DWORD length = 300;
    if (RegEnumKeyExW(key, index, name, &length, nullptr, nullptr, nullptr, nullptr) !=
        ERROR_SUCCESS)
      break;
    if (length != 255) continue;
    // The same limit at the longest name: 255 units leave no place for the terminator, 256 do. The
    // array itself holds 300, so only the stated length is tested.
    length = 255;
    status = RegEnumKeyExW(key, index, name, &length, nullptr, nullptr, nullptr, nullptr);
    Line("enum-255-in-255", status, "length=" + std::to_string(length));
    length = 256;
    status = RegEnumKeyExW(key, index, name, &length, nullptr, nullptr, nullptr, nullptr);
    Line("enum-255-in-256", status, "length=" + std::to_string(length));
  }

  {
    // An output still at 99 afterwards was not written. The name lengths are in units without
    // terminator, the longest value in bytes.
    DWORD subKeys = 99, maxSubKeyLen = 99, maxClassLen = 99, values = 99, maxValueNameLen = 99,
          maxValueLen = 99;
    status = RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, &subKeys, &maxSubKeyLen, &maxClassLen,
                              &values, &maxValueNameLen, &maxValueLen, nullptr, nullptr);
    Line("info", status,
         "subkeys=" + std::to_string(subKeys) + " maxSubKeyLen=" + std::to_string(maxSubKeyLen) +
             " maxClassLen=" + std::to_string(maxClassLen) + " values=" + std::to_string(values) +
             " maxValueNameLen=" + std::to_string(maxValueNameLen) +
             " maxValueLen=" + std::to_string(maxValueLen));
    WCHAR className[8] = {u'#', u'#'};
    // For a key without a class, "first" is 0 if the call wrote a terminator and 35 if it did not
    // touch the buffer.
    DWORD classLen = 8;
    status = RegQueryInfoKeyW(key, className, &classLen, nullptr, nullptr, nullptr, nullptr,
                              nullptr, nullptr, nullptr, nullptr, nullptr);
    Line("info-class", status,
         "length=" + std::to_string(classLen) + " first=" + std::to_string(className[0]));
    DWORD reserved = 0;
    Line("info-reserved", RegQueryInfoKeyW(key, nullptr, nullptr, &reserved, &subKeys, nullptr,
                                           nullptr, nullptr, nullptr, nullptr, nullptr, nullptr));
    Line("info-nothing", RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                          nullptr, nullptr, nullptr, nullptr, nullptr));
  }

  Query("query", key, WIDE("sz"), 64, true);
  Query("query-other-case", key, WIDE("SZ"), 64, true);
  // Sizes are in bytes: 12 hold five UTF-16 units and the terminator, 10 are one unit less.
  Query("query-exact-size", key, WIDE("sz"), 12, true);
  Query("query-too-small", key, WIDE("sz"), 10, true);
  Query("query-size-only", key, WIDE("sz"), 0, false);
  Query("query-dword", key, WIDE("dw"), 64, true);
  // A DWORD takes 4 bytes, so 2 cannot hold it.
  Query("query-dword-too-small", key, WIDE("dw"), 2, true);
  Query("query-binary", key, WIDE("bin"), 64, true);
  Query("query-empty", key, WIDE("empty"), 64, true);
  // A null name and an empty one both mean the key's default value.
  Query("query-default-null", key, nullptr, 64, true);
  Query("query-default-empty", key, WIDE(""), 64, true);
  Query("query-missing", key, WIDE("missing"), 64, true);
  {
    BYTE data[8];
    DWORD size = sizeof(data), reserved = 0;
    Line("query-reserved", RegQueryValueExW(key, WIDE("sz"), &reserved, nullptr, data, &size));
    Line("query-data-without-size",
         RegQueryValueExW(key, WIDE("sz"), nullptr, nullptr, data, nullptr));
    Line("query-nothing", RegQueryValueExW(key, WIDE("sz"), nullptr, nullptr, nullptr, nullptr));
  }

  Line("close", RegCloseKey(key));
  // The variable keeps the old handle value after the close, and the calls below use it on
  // purpose. Opening another key before them could reuse that value and turn them into calls on a
  // live key.
  Line("close-again", RegCloseKey(key));
  {
    BYTE data[8];
    DWORD size = sizeof(data);
    Line("query-closed", RegQueryValueExW(key, WIDE("sz"), nullptr, nullptr, data, &size));
    WCHAR name[8];
    DWORD length = 8;
    Line("enum-closed", RegEnumKeyExW(key, 0, name, &length, nullptr, nullptr, nullptr, nullptr));
    HKEY sub = nullptr;
    Line("open-below-closed", RegOpenKeyExW(key, WIDE("Alpha"), 0, kRead, &sub));
    DWORD subKeys = 0;
    Line("info-closed", RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, &subKeys, nullptr, nullptr,
                                         nullptr, nullptr, nullptr, nullptr, nullptr));
  }
  Line("close-root", RegCloseKey(HKEY_CURRENT_USER));
  Line("close-null", RegCloseKey(nullptr));

  // Opened without the right to enumerate subkeys, which the next call needs. If the open itself
  // fails, the line is absent from the output.
  if (RegOpenKeyExW(HKEY_CURRENT_USER, base.c_str(), 0, KEY_QUERY_VALUE, &key) == ERROR_SUCCESS) {
    WCHAR name[8];
    DWORD length = 8;
    Line("enum-without-right",
         RegEnumKeyExW(key, 0, name, &length, nullptr, nullptr, nullptr, nullptr));
    RegCloseKey(key);
  }
  // The reverse case: subkeys may be enumerated, but the query right that RegQueryInfoKeyW needs
  // is missing.
  if (RegOpenKeyExW(HKEY_CURRENT_USER, base.c_str(), 0, KEY_ENUMERATE_SUB_KEYS, &key) ==
      ERROR_SUCCESS) {
    DWORD subKeys = 0;
    Line("info-without-right",
         RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, &subKeys, nullptr, nullptr, nullptr,
                          nullptr, nullptr, nullptr, nullptr));
    RegCloseKey(key);
  }
  return 0;
}
