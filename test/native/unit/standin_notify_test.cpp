// The stand-in's change notification: what fires and what does not, on the
// registry's directory tree (docs/standin.md). The cases follow what the real
// API does, probed under Wine; where Wine departs from Windows' documented
// behaviour the test says so.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "../../../src/platform/win32.h"
#include "native_fixture.h"

namespace {

namespace fs = std::filesystem;

// Drives RegNotifyChangeKeyValue directly against a small key tree. SetUp makes the tree, an
// automatic event and a key handle with KEY_NOTIFY; a test then registers through Arm, changes the
// tree and asks Fired whether the event was signalled. A registration is good for one signal, and
// Fired takes that signal, so a test that looks for a second change arms again first. Further
// tests cover closed or deleted keys, refused handles, and the blocking form that uses no event.
class Notify : public hellotest::StandinMachine {
 protected:
  void SetUp() override {
    StandinMachine::SetUp();
    MakeKey("Software\\NotifyProbe\\a");
    event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, WIDE("Software\\NotifyProbe"), 0,
                            KEY_NOTIFY | KEY_WOW64_64KEY, &key),
              ERROR_SUCCESS);
  }
  void TearDown() override {
    // A test may have closed the key already, in which case it leaves key null.
    if (key != nullptr) RegCloseKey(key);
    CloseHandle(event);
    StandinMachine::TearDown();
  }
  // The final TRUE makes the call asynchronous: it returns at once and the event reports the
  // change later.
  LSTATUS Arm(BOOL subtree = TRUE, DWORD filter = REG_NOTIFY_CHANGE_NAME) {
    return RegNotifyChangeKeyValue(key, subtree, filter, event, TRUE);
  }
  bool Fired(DWORD ms = 1000) { return WaitForSingleObject(event, ms) == WAIT_OBJECT_0; }

  HKEY key = nullptr;
  HANDLE event = nullptr;
};

TEST_F(Notify, ASubkeyAddedDeepInTheTreeFiresOnce) {
  ASSERT_EQ(Arm(), ERROR_SUCCESS);
  EXPECT_FALSE(Fired(100));
  MakeKey("Software\\NotifyProbe\\a\\deep");
  EXPECT_TRUE(Fired());
  // One signal per registration: a second change needs a new one.
  MakeKey("Software\\NotifyProbe\\a\\deeper");
  // The silence is expected although deeper was really added. It also leaves the event
  // unsignalled, so the wake after the next Arm belongs to the deletion.
  EXPECT_FALSE(Fired(200));
  ASSERT_EQ(Arm(), ERROR_SUCCESS);
  DeleteKey("Software\\NotifyProbe\\a\\deeper");
  EXPECT_TRUE(Fired());
}

TEST_F(Notify, AChangeOfValuesOnlyDoesNotFireANameWatch) {
  ASSERT_EQ(Arm(), ERROR_SUCCESS);
  SetValue("Software\\NotifyProbe", "DisplayVersion");
  SetValue("Software\\NotifyProbe\\a", "DisplayVersion");
  EXPECT_FALSE(Fired(300));
}

TEST_F(Notify, AValueWatchFiresOnValuesOnly) {
  ASSERT_EQ(Arm(TRUE, REG_NOTIFY_CHANGE_LAST_SET), ERROR_SUCCESS);
  // Adding a subkey is a change of names, which this filter leaves out. The registration is not
  // spent by it and still reports the value set afterwards.
  MakeKey("Software\\NotifyProbe\\b");
  EXPECT_FALSE(Fired(300));
  SetValue("Software\\NotifyProbe\\a", "DisplayVersion");
  EXPECT_TRUE(Fired());
}

TEST_F(Notify, WithoutTheSubtreeOnlyTheKeysOwnSubkeysCount) {
  ASSERT_EQ(Arm(FALSE), ERROR_SUCCESS);
  // This key is two levels below the watched one, so it does not count without the subtree flag,
  // while direct, one level below, does.
  MakeKey("Software\\NotifyProbe\\a\\deep");
  EXPECT_FALSE(Fired(300));
  MakeKey("Software\\NotifyProbe\\direct");
  EXPECT_TRUE(Fired());
}

TEST_F(Notify, EveryRegistrationOnAKeyIsSignalled) {
  // A second event on the same key handle shows that one registration neither replaces the other
  // nor uses up its signal.
  HANDLE second = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  ASSERT_EQ(Arm(), ERROR_SUCCESS);
  ASSERT_EQ(RegNotifyChangeKeyValue(key, TRUE, REG_NOTIFY_CHANGE_NAME, second, TRUE),
            ERROR_SUCCESS);
  DeleteKey("Software\\NotifyProbe\\a");
  EXPECT_TRUE(Fired());
  EXPECT_EQ(WaitForSingleObject(second, 1000), WAIT_OBJECT_0);
  CloseHandle(second);
}

// Windows signals when the watched key itself is deleted, subkeys or not;
// Wine signals only for the deletion of its subkeys.
TEST_F(Notify, DeletingTheWatchedKeyFiresAndAFreshRegistrationFails) {
  ASSERT_EQ(Arm(), ERROR_SUCCESS);
  // Removing the subkey first, and taking its signal, leaves the watched key without subkeys, so
  // the next signal can only come from the deletion of the key itself.
  DeleteKey("Software\\NotifyProbe\\a");
  ASSERT_TRUE(Fired());
  ASSERT_EQ(Arm(), ERROR_SUCCESS);
  DeleteKey("Software\\NotifyProbe");
  EXPECT_TRUE(Fired());
  // The handle is still open but its key is gone, which gives a status of its own instead of
  // ERROR_INVALID_HANDLE.
  EXPECT_EQ(Arm(), ERROR_KEY_DELETED);
}

TEST_F(Notify, ClosingTheKeySignalsItsRegistrations) {
  ASSERT_EQ(Arm(), ERROR_SUCCESS);
  RegCloseKey(key);
  // Keeps TearDown from closing the same handle a second time.
  key = nullptr;
  EXPECT_TRUE(Fired());
}

TEST_F(Notify, TheEventMayBeClosedWhileTheRegistrationLives) {
  HANDLE own = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  ASSERT_EQ(RegNotifyChangeKeyValue(key, TRUE, REG_NOTIFY_CHANGE_NAME, own, TRUE), ERROR_SUCCESS);
  CloseHandle(own);
  MakeKey("Software\\NotifyProbe\\after-close");  // must not touch a freed event
  // A fresh registration on the same key must still work after a change has met the one whose
  // event is closed.
  ASSERT_EQ(Arm(), ERROR_SUCCESS);
  MakeKey("Software\\NotifyProbe\\after-close\\x");
  EXPECT_TRUE(Fired());
}

TEST_F(Notify, AKeyOpenedWithoutKeyNotifyIsRefused) {
  HKEY query = nullptr;
  ASSERT_EQ(
      RegOpenKeyExW(HKEY_CURRENT_USER, WIDE("Software\\NotifyProbe"), 0, KEY_QUERY_VALUE, &query),
      ERROR_SUCCESS);
  EXPECT_EQ(RegNotifyChangeKeyValue(query, TRUE, REG_NOTIFY_CHANGE_NAME, event, TRUE),
            ERROR_ACCESS_DENIED);
  RegCloseKey(query);
}

TEST_F(Notify, BadHandlesAreRefused) {
  // A null event is refused only because the call is asynchronous; the synchronous call in the
  // last test passes null as well and succeeds.
  EXPECT_EQ(RegNotifyChangeKeyValue(key, TRUE, REG_NOTIFY_CHANGE_NAME, nullptr, TRUE),
            ERROR_INVALID_HANDLE);
  HANDLE closed = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  CloseHandle(closed);
  EXPECT_EQ(RegNotifyChangeKeyValue(key, TRUE, REG_NOTIFY_CHANGE_NAME, closed, TRUE),
            ERROR_INVALID_HANDLE);
}

TEST_F(Notify, ASynchronousCallReturnsAfterTheChange) {
  std::thread maker([this] {
    // The delay lets the main thread enter its blocking call first; a key made before that would
    // leave the call with no change to wait for.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    MakeKey("Software\\NotifyProbe\\sync");
  });
  EXPECT_EQ(RegNotifyChangeKeyValue(key, TRUE, REG_NOTIFY_CHANGE_NAME, nullptr, FALSE),
            ERROR_SUCCESS);
  maker.join();
  EXPECT_TRUE(fs::exists(KeyPath("Software\\NotifyProbe\\sync")));
}

}  // namespace
