// What the fuzz targets share: a stand-in machine of their own, checks, and
// a log sink that checks every record the input makes.
#pragma once

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "../../src/common/Logger.h"

// A fresh stand-in root with the given directories below it, made once; the
// stand-in reads its root from the environment.
inline std::string FuzzMachine(std::initializer_list<const char*> dirs) {
  static std::string root;
  if (!root.empty()) return root;
  char templ[] = "/tmp/hello-fuzz-XXXXXX";
  if (mkdtemp(templ) == nullptr) std::abort();
  root = templ;
  for (const char* dir : dirs) {
    std::string path = root;
    std::string rest = dir;
    for (size_t at = 0; at <= rest.size();) {
      size_t slash = rest.find('/', at);
      if (slash == std::string::npos) slash = rest.size();
      path += "/" + rest.substr(at, slash - at);
      mkdir(path.c_str(), 0755);
      at = slash + 1;
    }
  }
  setenv("HELLO_STANDIN_ROOT", root.c_str(), 1);
  return root;
}

// Whether text is well-formed UTF-8 (no surrogates, no overlong forms).
inline bool IsUtf8(const std::string& text) {
  const unsigned char* s = reinterpret_cast<const unsigned char*>(text.data());
  size_t n = text.size(), i = 0;
  while (i < n) {
    unsigned char c = s[i];
    size_t need;
    unsigned char lo = 0x80, hi = 0xBF;
    if (c < 0x80) {
      ++i;
      continue;
    } else if (c >= 0xC2 && c <= 0xDF) {
      need = 1;
    } else if (c >= 0xE0 && c <= 0xEF) {
      need = 2;
      if (c == 0xE0) lo = 0xA0;
      if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      need = 3;
      if (c == 0xF0) lo = 0x90;
      if (c == 0xF4) hi = 0x8F;
    } else {
      return false;
    }
    for (size_t k = 1; k <= need; ++k) {
      if (i + k >= n || s[i + k] < lo || s[i + k] > hi) return false;
      lo = 0x80;
      hi = 0xBF;
    }
    i += need + 1;
  }
  return true;
}

#define FUZZ_CHECK(condition)                                                            \
  do {                                                                                   \
    if (!(condition)) {                                                                  \
      std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #condition); \
      std::abort();                                                                      \
    }                                                                                    \
  } while (0)

// Every record is formatted and tagged as the module's are, then checked and
// dropped: a level of ours, a tag, and no failed expansion.
class CheckedLog final : public LogSink {
 public:
  DWORD DirectThread() const override { return direct; }
  void Deliver(const char* file, int32_t level, const std::string& text) override {
    Check(file, level, text, "main ");
  }
  void Post(const char* file, int32_t level, std::string text) override {
    Check(file, level, text, "thread ");
  }

 private:
  static void Check(const char* file, int32_t level, const std::string& text, const char* tag) {
    FUZZ_CHECK(level == LogLevel::Info || level == LogLevel::Error);
    FUZZ_CHECK(text.rfind(tag, 0) == 0);
    // The Logger's own file has one record: an expansion that failed.
    FUZZ_CHECK(std::string(file) != "Logger");
  }

  const DWORD direct = GetCurrentThreadId();
};

inline const bool kFuzzLogChecked = [] {
  Logger::GetInstance().SetSink(std::make_shared<CheckedLog>());
  return true;
}();
