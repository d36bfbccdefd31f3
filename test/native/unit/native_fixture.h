// A fresh stand-in machine per test: a temporary root with the registry
// layout of docs/standin.md, removed afterwards.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include "../../../src/platform/standin/internal.h"

namespace hellotest {

class StandinMachine : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/hello-native-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root = pattern;
    setenv("HELLO_STANDIN_ROOT", root.c_str(), 1);
    std::filesystem::create_directories(root + "/registry/HKEY_CURRENT_USER");
    std::filesystem::create_directories(root + "/registry/HKEY_LOCAL_MACHINE");
  }
  void TearDown() override {
    unsetenv("HELLO_STANDIN_ROOT");
    std::error_code ignored;
    std::filesystem::remove_all(root, ignored);
  }

  // The directory of a key below a hive ("HKEY_CURRENT_USER" by default),
  // its names as the stand-in stores them.
  std::string KeyPath(const std::string& path, const std::string& hive = "HKEY_CURRENT_USER") {
    std::string dir = root + "/registry/" + hive;
    size_t start = 0;
    while (start <= path.size()) {
      size_t end = path.find('\\', start);
      if (end == std::string::npos) end = path.size();
      if (end > start)
        dir += "/" + standin::RegistryFileName(
                         standin::Utf8ToUtf16(path.substr(start, end - start)), true);
      start = end + 1;
    }
    return dir;
  }
  void MakeKey(const std::string& path, const std::string& hive = "HKEY_CURRENT_USER") {
    std::filesystem::create_directories(KeyPath(path, hive));
  }
  void DeleteKey(const std::string& path, const std::string& hive = "HKEY_CURRENT_USER") {
    std::filesystem::remove_all(KeyPath(path, hive));
  }
  // A REG_SZ value holding "1".
  void SetValue(const std::string& path, const std::string& name,
                const std::string& hive = "HKEY_CURRENT_USER") {
    std::ofstream out(
        KeyPath(path, hive) + "/=" + standin::RegistryFileName(standin::Utf8ToUtf16(name), false),
        std::ios::binary);
    const uint8_t bytes[] = {1, 0, 0, 0, '1', 0, 0, 0};
    out.write(reinterpret_cast<const char*>(bytes), sizeof(bytes));
  }

  std::string root;
};

// A thread that makes changes, step(n) for n = 0, 1, ..., until destroyed;
// under way (100 steps made) once constructed.
class ChurnThread {
 public:
  explicit ChurnThread(std::function<void(int)> step)
      : thread([this, step = std::move(step)] {
          for (int n = 0; !done; ++n) {
            step(n);
            ++made;
          }
        }) {
    while (made < 100) std::this_thread::yield();
  }
  ~ChurnThread() {
    done = true;
    thread.join();
  }
  ChurnThread(const ChurnThread&) = delete;
  ChurnThread& operator=(const ChurnThread&) = delete;

 private:
  std::atomic<bool> done{false};
  std::atomic<int> made{0};
  std::thread thread;
};

}  // namespace hellotest
