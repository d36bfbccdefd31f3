// KeyWatch on the stand-in: what each scope reports, one report per
// registration, re-arming, set-up failures, and the stop.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "../../../src/common/RegistryWatch.h"
#include "native_fixture.h"

namespace {

// Exercises KeyWatch from opening to waking: a watch is opened on a location with a scope, armed,
// and then waited on through its event while the test changes the tree. Arming must come before
// the change, because a change made while the watch is unarmed goes unreported. A wake uses up
// both the registration and the signal, so further reports need another Arm. The last test ends a
// wait through WatchStop instead of a registry change.
constexpr const char* kLocation = "Software\\WatchProbe\\Uninstall";

class KeyWatchTest : public hellotest::StandinMachine {
 protected:
  void SetUp() override {
    StandinMachine::SetUp();
    // The deep path also brings the location itself and app into being, which the tests open,
    // change or delete.
    MakeKey(std::string(kLocation) + "\\app\\part");
  }
  std::string Below(const std::string& rest) { return std::string(kLocation) + "\\" + rest; }
  KeyWatch::Setup Open(KeyWatch& watch, WatchScope scope, REGSAM view = KEY_WOW64_64KEY) {
    return watch.Open(HKEY_CURRENT_USER, Wide(kLocation), view, scope);
  }
  static WString Wide(const std::string& ascii) { return WString(ascii.begin(), ascii.end()); }
  // A true result takes the signal with it, so a second call waits for a new one. The wait ends as
  // soon as the signal comes; ms only bounds a miss.
  static bool Fired(const KeyWatch& watch, DWORD ms = 2000) {
    return WaitForSingleObject(watch.Event(), ms) == WAIT_OBJECT_0;
  }
};

TEST_F(KeyWatchTest, EachScopeReportsItsChangesAnywhereBelowTheKey) {
  struct Case {
    const char* change;
    std::function<void()> make;
    bool names;     // reported by kSubkeyNameChanges
    bool location;  // reported by kLocationChanges
  };
  // The changes are stored as functions because they must run after the tree is rebuilt and the
  // watch is armed, not when the table is built.
  const Case cases[] = {
      {"subkey added deep below", [this] { MakeKey(Below("app\\part\\new")); }, true, true},
      {"subkey deleted", [this] { DeleteKey(Below("app\\part")); }, true, true},
      {"value set in a subkey", [this] { SetValue(Below("app"), "DisplayVersion"); }, false, true},
      {"value set on the key itself", [this] { SetValue(kLocation, "Note"); }, false, true},
  };
  for (const Case& c : cases) {
    for (bool location : {false, true}) {
      SCOPED_TRACE(std::string(c.change) + (location ? ", location scope" : ", names scope"));
      // Both scopes need the same starting tree: a subkey added for the first scope would already
      // be there for the second, and adding it again would change nothing.
      TearDown();
      SetUp();
      KeyWatch watch;
      ASSERT_EQ(Open(watch, location ? kLocationChanges : kSubkeyNameChanges),
                KeyWatch::Setup::Ready);
      ASSERT_EQ(watch.Arm(), ERROR_SUCCESS);
      // A signal left over from opening or arming would show here, and would otherwise pass for
      // the report of the change.
      EXPECT_FALSE(Fired(watch, 50));  // armed, nothing changed yet
      c.make();
      const bool expected = location ? c.location : c.names;
      // An expected report gets up to 2000 ms, while an expected silence costs the full 300 ms, so
      // that wait is kept short.
      EXPECT_EQ(Fired(watch, expected ? 2000 : 300), expected);
    }
  }
}

TEST_F(KeyWatchTest, ALocationWatchFollowsAnApplicationWhenReArmedAfterEachWake) {
  KeyWatch watch;
  ASSERT_EQ(Open(watch, kLocationChanges), KeyWatch::Setup::Ready);
  ASSERT_EQ(watch.Arm(), ERROR_SUCCESS);
  MakeKey(Below("other"));
  ASSERT_TRUE(Fired(watch));
  // Spent: the next change goes unreported until the watch is armed again.
  SetValue(Below("other"), "DisplayName");
  EXPECT_FALSE(Fired(watch, 300));
  ASSERT_EQ(watch.Arm(), ERROR_SUCCESS);
  SetValue(Below("other"), "DisplayVersion");
  EXPECT_TRUE(Fired(watch));
  ASSERT_EQ(watch.Arm(), ERROR_SUCCESS);
  DeleteKey(Below("other"));
  EXPECT_TRUE(Fired(watch));
}

TEST_F(KeyWatchTest, SetUpFailsWithoutTheKeyAndAnUnopenedWatchCannotBeArmed) {
  KeyWatch missing;
  EXPECT_EQ(
      missing.Open(HKEY_CURRENT_USER, Wide(Below("absent")), KEY_WOW64_64KEY, kSubkeyNameChanges),
      KeyWatch::Setup::NoKey);
  EXPECT_EQ(missing.Event(), nullptr);
  EXPECT_EQ(missing.Arm(), ERROR_INVALID_HANDLE);
  // The 32-bit view opens as well (the stand-in has one view).
  KeyWatch view32;
  ASSERT_EQ(Open(view32, kSubkeyNameChanges, KEY_WOW64_32KEY), KeyWatch::Setup::Ready);
  ASSERT_EQ(view32.Arm(), ERROR_SUCCESS);
  DeleteKey(Below("app"));
  EXPECT_TRUE(Fired(view32));
}

TEST_F(KeyWatchTest, StopWakesAWaitOnTheWatchAtOnce) {
  KeyWatch watch;
  ASSERT_EQ(Open(watch, kSubkeyNameChanges), KeyWatch::Setup::Ready);
  ASSERT_EQ(watch.Arm(), ERROR_SUCCESS);
  WatchStop stop;
  DWORD waited = WAIT_TIMEOUT;
  const auto start = std::chrono::steady_clock::now();
  {
    // The link lasts for this block only. The thread is joined inside it, so the first Stop() runs
    // while the event is still linked.
    StopArm linked(&stop, watch.Event());
    std::thread stopper([&stop] {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      stop.Stop();
    });
    // No registry change is made here, so only Stop() can signal the event. The 20-second limit
    // lies far above the 5 seconds checked below, which tells a wake from a time-out.
    waited = WaitForSingleObject(watch.Event(), 20000);
    stopper.join();
  }
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(waited, WAIT_OBJECT_0);
  EXPECT_LT(took, std::chrono::seconds(5));
  EXPECT_TRUE(stop.Stopped());
  // Unlinked: a later Stop() leaves the watch's event alone.
  stop.Stop();
  // The wait above already took the first stop's signal, so a signal here could only come from the
  // second Stop().
  EXPECT_FALSE(Fired(watch, 100));
}

}  // namespace
