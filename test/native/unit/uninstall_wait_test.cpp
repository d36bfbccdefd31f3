// The uninstall wait (RegWatcher) with short bounds: the JavaScript surface
// only ever waits with the production bound of ten minutes.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>

#include "../../../src/common/Text.h"
#include "../../../src/workers/UninstallWait.h"
#include "log_capture.h"
#include "native_fixture.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr const char* kApp =
    "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\PipelineUnitApp";

class Watcher : public hellotest::StandinMachine {
 protected:
  void SetUp() override {
    StandinMachine::SetUp();
    MakeKey(kApp);
    log = hellotest::LogCapture::Install();
  }
  void TearDown() override {
    hellotest::LogCapture::Uninstall();
    StandinMachine::TearDown();
  }
  // Runs RegWatcher on kApp below HKEY_CURRENT_USER; the milliseconds it took.
  long long Watch(WatchLimits limits, bool* result = nullptr, WatchStop* stop = nullptr,
                  const std::string& path = kApp) {
    auto start = Clock::now();
    const FoundKey key{HKEY_CURRENT_USER, KEY_WOW64_64KEY, StringToWstring(path)};
    bool ended = RegWatcher(key, limits, stop);
    if (result != nullptr) *result = ended;
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
  }
  std::shared_ptr<hellotest::LogCapture> log;

  std::thread Later(int ms, std::function<void()> what) {
    return std::thread([ms, what] {
      std::this_thread::sleep_for(std::chrono::milliseconds(ms));
      what();
    });
  }
};

TEST_F(Watcher, AKeyThatDoesNotExistFailsAtOnce) {
  bool result = true;
  long long took = Watch({5000, 5000}, &result, nullptr, std::string(kApp) + "Missing");
  EXPECT_FALSE(result);
  EXPECT_LT(took, 1000);
  const auto failed = log->Find("RegOpenKeyEx failed");
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_EQ(failed[0].file, "RegistrySyncWorker");
  EXPECT_EQ(failed[0].level, LogLevel::Error);
  EXPECT_EQ(failed[0].text.rfind("main RegWatcher:", 0), 0u) << failed[0].text;
}

TEST_F(Watcher, TheDeletionOfTheKeyEndsTheWaitByNotification) {
  // The re-check is far away: only the notification can end this wait early.
  std::thread uninstaller = Later(200, [this] { DeleteKey(kApp); });
  bool result = false;
  long long took = Watch({20000, 20000}, &result);
  uninstaller.join();
  EXPECT_TRUE(result);
  EXPECT_GE(took, 150);
  EXPECT_LT(took, 5000);
}

TEST_F(Watcher, AKeyThatStaysEndsTheWaitAtTheBound) {
  bool result = false;
  long long took = Watch({400, 100}, &result);
  EXPECT_TRUE(result);  // an ended wait, whatever the key did
  EXPECT_GE(took, 390);
  EXPECT_LT(took, 3000);
}

TEST_F(Watcher, ASubkeyChangeWhileTheKeyStaysKeepsWaiting) {
  std::thread installer = Later(100, [this] { MakeKey(std::string(kApp) + "\\Component"); });
  std::thread uninstaller = Later(700, [this] { DeleteKey(kApp); });
  long long took = Watch({20000, 20000});
  installer.join();
  uninstaller.join();
  // Woken at 100 ms by the subkey, watching again, ended by the deletion.
  EXPECT_GE(took, 650);
  EXPECT_LT(took, 5000);
}

TEST_F(Watcher, AMissedNotificationIsCaughtByTheRecheck) {
  // Moving the parent away takes the key's path without touching the key's
  // own directory, so no notification comes; only a look at the path helps.
  std::thread mover = Later(100, [this] {
    std::filesystem::rename(KeyPath("Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall"),
                            KeyPath("Software\\Microsoft\\Windows\\CurrentVersion\\Moved"));
  });
  long long took = Watch({20000, 300});
  mover.join();
  EXPECT_LT(took, 3000);
}

TEST_F(Watcher, StopEndsTheWaitAtOnce) {
  WatchStop stop;
  std::thread stopper = Later(150, [&stop] { stop.Stop(); });
  long long took = Watch({20000, 20000}, nullptr, &stop);
  stopper.join();
  EXPECT_LT(took, 3000);
  // Stopped before the wait: no wait at all.
  EXPECT_LT(Watch({20000, 20000}, nullptr, &stop), 1000);
}

TEST_F(Watcher, TwoWatchesOfOneApplicationBothEnd) {
  // Each watch waits on an event of its own: one signal cannot end only one.
  long long first = 0, second = 0;
  std::thread a([&] { first = Watch({20000, 20000}); });
  std::thread b([&] { second = Watch({20000, 20000}); });
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  DeleteKey(kApp);
  a.join();
  b.join();
  EXPECT_LT(first, 5000);
  EXPECT_LT(second, 5000);
  // Written on threads other than the sink's: both entry records are posted.
  const auto entries = log->Find("RegWatcher:");
  ASSERT_EQ(entries.size(), 2u);
  for (const auto& entry : entries) {
    EXPECT_EQ(entry.level, LogLevel::Info);
    EXPECT_EQ(entry.text.rfind("thread RegWatcher:", 0), 0u) << entry.text;
  }
}

}  // namespace
