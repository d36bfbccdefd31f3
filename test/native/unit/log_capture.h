// A log sink that keeps every record, for the programs that link the Logger
// without JavaScript.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "../../../src/common/Logger.h"

namespace hellotest {

struct LogRecord {
  std::string file;
  int32_t level;
  std::string text;
};

class LogCapture final : public LogSink {
 public:
  // A capture made the Logger's sink; the records of thread direct are
  // delivered directly ("main "), all others posted ("thread ").
  static std::shared_ptr<LogCapture> Install(DWORD direct = GetCurrentThreadId()) {
    auto capture = std::make_shared<LogCapture>(direct);
    Logger::GetInstance().SetSink(capture);
    return capture;
  }
  static void Uninstall() { Logger::GetInstance().SetSink(nullptr); }

  explicit LogCapture(DWORD direct) : direct(direct) {}
  DWORD DirectThread() const override { return direct; }
  void Deliver(const char* file, int32_t level, const std::string& text) override {
    Keep(file, level, text);
  }
  void Post(const char* file, int32_t level, std::string text) override {
    Keep(file, level, std::move(text));
  }

  // The records whose text holds part, in the order they came.
  std::vector<LogRecord> Find(const std::string& part) const {
    std::lock_guard<std::mutex> hold(lock);
    std::vector<LogRecord> found;
    for (const LogRecord& record : records)
      if (record.text.find(part) != std::string::npos) found.push_back(record);
    return found;
  }

 private:
  void Keep(const char* file, int32_t level, std::string text) {
    std::lock_guard<std::mutex> hold(lock);
    records.push_back({file, level, std::move(text)});
  }

  const DWORD direct;
  mutable std::mutex lock;
  std::vector<LogRecord> records;
};

}  // namespace hellotest
