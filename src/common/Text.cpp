#include "Text.h"

#include <vector>

#include "Logger.h"

// The utilities' records name the file they have always named.
static constexpr const char* kLogFile = "commonFunc";

WString StringToWstring(const std::string& text) {
  // The terminator is counted, so an empty text needs one unit.
  const int bytes = static_cast<int>(text.size()) + 1;
  int units = MultiByteToWideChar(CP_UTF8, 0, text.c_str(), bytes, nullptr, 0);
  if (units <= 0) {
    HELLO_LOG(LogLevel::Info, "StringToWstring", "illegal malloc length! size: %d", units);
    return WString();
  }
  std::vector<WCHAR> buffer(static_cast<size_t>(units), 0);
  MultiByteToWideChar(CP_UTF8, 0, text.c_str(), bytes, buffer.data(), units);
  return WString(buffer.data());  // up to the first NUL
}

int WideToUtf8(LPCWSTR text, std::string& out) {
  out.clear();
  int units = 0;
  while (text[units] != 0) ++units;
  // A length of 0 is refused, as WideCharToMultiByte refuses it.
  if (units == 0) return 0;
  const int bytes = WideCharToMultiByte(CP_UTF8, 0, text, units, nullptr, 0, nullptr, nullptr);
  if (bytes <= 0) return bytes;
  out.assign(static_cast<size_t>(bytes), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, units, &out[0], bytes, nullptr, nullptr);
  const size_t end = out.find('\0');  // up to the first NUL
  if (end != std::string::npos) out.resize(end);
  return bytes;
}

std::string LPCWSTRToString(LPCWSTR text) {
  std::string result;
  const int bytes = WideToUtf8(text, result);
  if (bytes <= 0) LogEmptyWideConversion(bytes);
  return result;
}

void LogEmptyWideConversion(int size) {
  HELLO_LOG(LogLevel::Info, "LPCWSTRToString", "illegal malloc length! size: %d", size);
}

std::string ReplaceAll(const std::string& source, const std::string& from, const std::string& to) {
  std::string result = source;
  if (from.empty()) return result;
  for (size_t at = 0; (at = result.find(from, at)) != std::string::npos; at += to.size())
    result.replace(at, from.size(), to);
  return result;
}
