// ReadSubkeyNames on the stand-in: a quiet key lists as it enumerates, and a
// key that another thread keeps changing never loses or doubles a subkey that
// exists for the whole listing.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <map>
#include <string>
#include <thread>

#include "../../src/common/Owners.h"
#include "../../src/common/RegistryListing.h"
#include "native_fixture.h"

namespace {

constexpr const char* kKey = "Software\\ListingProbe";

class Listing : public hellotest::StandinMachine {
 protected:
  void SetUp() override {
    StandinMachine::SetUp();
    MakeKey(kKey);
  }
  // EXPECT and not ASSERT, because ASSERT can only be used in a function returning void. A failed
  // open is therefore recorded and the test runs on.
  RegKey Open() {
    RegKey key;
    EXPECT_TRUE(
        key.Open(HKEY_CURRENT_USER, WIDE("Software\\ListingProbe"), KEY_READ | KEY_WOW64_64KEY));
    return key;
  }
  // Three digits keep name order equal to number order: "s002" sorts before "s010".
  static std::string Name(const char* prefix, int i) {
    char name[32];
    std::snprintf(name, sizeof(name), "%s%03d", prefix, i);
    return name;
  }
  // Cuts each unit to a char, which is enough for the ASCII names made here.
  static std::string Narrow(const WString& name) { return std::string(name.begin(), name.end()); }
};

// The keys are made in another order than the expected one, so creation order would fail. The hook
// must stay unused, as nothing calls for a second read.
TEST_F(Listing, AQuietKeyListsInEnumerationOrderInOnePass) {
  for (const char* name : {"b", "A", "c"}) MakeKey(std::string(kKey) + "\\" + name);
  RegKey key = Open();
  int hooks = 0;
  SubkeyNames listed = ReadSubkeyNames(key.Get(), [&] { ++hooks; });
  std::vector<std::string> names;
  for (const WString& name : listed.names) names.push_back(Narrow(name));
  EXPECT_EQ(names, (std::vector<std::string>{"A", "b", "c"}));
  EXPECT_EQ(listed.endStatus, ERROR_NO_MORE_ITEMS);
  EXPECT_EQ(listed.rereads, 0);
  EXPECT_TRUE(listed.complete);
  EXPECT_EQ(hooks, 0);
}

TEST_F(Listing, SubkeysThatStayAreListedOnceWhileOthersComeAndGo) {
  constexpr int kStable = 200, kRounds = 20;
  for (int i = 0; i < kStable; ++i) MakeKey(std::string(kKey) + "\\" + Name("s", i));
  // Churn names sort between the stable ones, before and after the cursor.
  std::atomic<bool> done{false};
  std::thread writer([&] {
    for (int n = 0; !done; ++n) {
      // Two of three churn keys go at once and the third stays. As 200 is no multiple of 3, a
      // name's turn varies: "s000-c" stays at n = 0 and is deleted at n = 200.
      const std::string churn = std::string(kKey) + "\\" + Name("s", n % kStable) + "-c";
      MakeKey(churn);
      if (n % 3 != 0) DeleteKey(churn);
    }
  });
  int reread = 0, incomplete = 0;
  for (int round = 0; round < kRounds; ++round) {
    RegKey key = Open();
    int hooks = 0;
    SubkeyNames listed = ReadSubkeyNames(key.Get(), [&] { ++hooks; });
    EXPECT_EQ(hooks, listed.rereads);
    if (listed.rereads > 0) ++reread;
    // Not a failure: a listing may end incomplete while the writer runs, but the checks below hold
    // for it as well.
    if (!listed.complete) ++incomplete;
    std::map<std::string, int> seen;
    for (const WString& name : listed.names) ++seen[Narrow(name)];
    for (const auto& [name, count] : seen) EXPECT_EQ(count, 1) << name << " in round " << round;
    for (int i = 0; i < kStable; ++i)
      EXPECT_EQ(seen.count(Name("s", i)), 1u) << Name("s", i) << " missed in round " << round;
  }
  // The thread must be joined before its object and the locals it captured go away. The loop above
  // uses only EXPECT, so no failure returns past this point.
  done = true;
  writer.join();
  // Else only the quick pass was proved.
  EXPECT_GT(reread, 0);
  std::printf("%d rounds of %d stable subkeys: %d read again, %d kept changing\n", kRounds, kStable,
              reread, incomplete);
}

}  // namespace
