// ReadSubkeyNames on the stand-in: a quiet key lists as it enumerates, and a
// key that another thread keeps changing never loses or doubles a subkey that
// exists for the whole listing, also when no checked pass can be made and the
// quick passes must find the names within the bound.
#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "../../../src/common/Owners.h"
#include "../../../src/common/RegistryListing.h"
#include "../../../src/common/Threads.h"
#include "native_fixture.h"

namespace {

constexpr const char* kKey = "Software\\ListingProbe";

class Listing : public hellotest::StandinMachine {
 protected:
  void SetUp() override {
    StandinMachine::SetUp();
    MakeKey(kKey);
  }
  RegKey Open() {
    RegKey key;
    EXPECT_TRUE(
        key.Open(HKEY_CURRENT_USER, WIDE("Software\\ListingProbe"), KEY_READ | KEY_WOW64_64KEY));
    return key;
  }
  static std::string Name(const char* prefix, int i) {
    char name[32];
    std::snprintf(name, sizeof(name), "%s%03d", prefix, i);
    return name;
  }
  static std::string Narrow(const WString& name) { return std::string(name.begin(), name.end()); }
  // Adds and deletes subkeys until stopped: they sort between the stable
  // ones ("s000" up), or with first before all of them; with linger, a third
  // of them stay for a while.
  class Writer {
   public:
    // Under way before the first listing.
    Writer(Listing& test, int stable, bool linger, bool first = false)
        : churn([&test, stable, linger, first](int n) {
            const std::string churn =
                std::string(kKey) + "\\" +
                (first ? Name("!", n % stable) : Name("s", n % stable) + "-c");
            test.MakeKey(churn);
            if (!linger || n % 3 != 0) test.DeleteKey(churn);
          }) {}

   private:
    hellotest::ChurnThread churn;
  };
  // Every stable subkey listed exactly once, in the key's order.
  static void ExpectStable(const SubkeyNames& listed, int stable, int round) {
    std::map<std::string, int> seen;
    std::vector<std::string> order;
    for (const WString& name : listed.names) {
      const std::string narrow = Narrow(name);
      ++seen[narrow];
      if (narrow.size() == 4 && narrow[0] == 's') order.push_back(narrow);
    }
    EXPECT_TRUE(std::is_sorted(order.begin(), order.end())) << "round " << round;
    for (const auto& [name, count] : seen) EXPECT_EQ(count, 1) << name << " in round " << round;
    for (int i = 0; i < stable; ++i)
      EXPECT_EQ(seen.count(Name("s", i)), 1u)
          << Name("s", i) << " missed in round " << round << " (" << listed.rereads
          << " checked passes, " << listed.readings << " readings, "
          << (listed.complete  ? "complete"
              : listed.settled ? "settled"
                               : "bound reached")
          << ")";
  }
};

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
  int reread = 0, incomplete = 0;
  {
    Writer writer(*this, kStable, true);
    for (int round = 0; round < kRounds; ++round) {
      RegKey key = Open();
      int hooks = 0;
      SubkeyNames listed = ReadSubkeyNames(key.Get(), [&] { ++hooks; });
      EXPECT_EQ(hooks, listed.rereads);
      if (listed.rereads > 0) ++reread;
      if (!listed.complete) ++incomplete;
      ExpectStable(listed, kStable, round);
    }
  }
  // Else only the quick pass was proved.
  EXPECT_GT(reread, 0);
  std::printf("%d rounds of %d stable subkeys: %d read again, %d kept changing\n", kRounds, kStable,
              reread, incomplete);
}

// As when the key changes too often for any checked pass: quick passes are
// joined until no stable subkey can be expected unseen, and the listing ends
// by the bound.
TEST_F(Listing, QuickPassesAloneFindEveryStableSubkeyWithinTheBound) {
  constexpr int kStable = 200, kRounds = 40;
  for (int i = 0; i < kStable; ++i) MakeKey(std::string(kKey) + "\\" + Name("s", i));
  ListingLimits noChecks;
  noChecks.checkedPasses = 0;
  Writer among(*this, kStable, false), before(*this, kStable, false, true);
  int unioned = 0, settled = 0, readings = 0;
  double longest = 0;
  for (int round = 0; round < kRounds; ++round) {
    // One pass at a time, and passes on threads of their own at once.
    noChecks.threads = round % 2 == 0 ? 1 : kReadThreads;
    RegKey key = Open();
    const auto start = std::chrono::steady_clock::now();
    SubkeyNames listed = ReadSubkeyNames(key.Get(), {}, noChecks);
    const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
    longest = std::max(longest, took.count());
    ExpectStable(listed, kStable, round);
    if (listed.rereads == 0 && !listed.complete) {
      ++unioned;
      EXPECT_GE(listed.readings, 2);
      readings = std::max(readings, listed.readings);
      if (listed.settled) ++settled;
      // The deadline is looked at between steps: it ends a pass, not just
      // the listing.
      EXPECT_LT(took, noChecks.bound * 2) << "round " << round;
    }
  }
  // Else the key never changed under a pass.
  EXPECT_GT(unioned, 0);
  std::printf(
      "%d rounds: %d read by quick passes, %d of them settled, up to %d readings, longest %.0f "
      "ms\n",
      kRounds, unioned, settled, readings, longest);
}

// Merging quick passes over a key that changed while they read it. A pass
// reads the names in the key's order, but a subkey added or deleted before
// its place shifts the rest: the pass skips a name, reads one again, or, when
// two were added at once, steps back to a name it had passed or skipped.
// Names as a failure shows them: "a b c", units beyond ASCII as \uXXXX.
std::string Spell(const std::vector<WString>& names) {
  std::string text;
  for (const WString& name : names) {
    if (!text.empty()) text += ' ';
    for (WCHAR unit : name) {
      char escaped[8];
      std::snprintf(escaped, sizeof(escaped), "\\u%04X", static_cast<unsigned>(unit));
      text += unit < 0x80 ? std::string(1, static_cast<char>(unit)) : std::string(escaped);
    }
  }
  return text;
}

TEST(NameList, PassesThatSkipOrStepBackMergeInTheKeysOrder) {
  struct Case {
    const char* name;
    std::vector<std::vector<WString>> passes;
    std::vector<WString> merged;
  };
  const Case cases[] = {
      {"a new name between two known ones",
       {{WIDE("b"), WIDE("d")}, {WIDE("b"), WIDE("c"), WIDE("d")}},
       {WIDE("b"), WIDE("c"), WIDE("d")}},
      {"a new name after names the pass skipped goes among them",
       {{WIDE("a"), WIDE("c"), WIDE("e")}, {WIDE("a"), WIDE("d"), WIDE("e")}},
       {WIDE("a"), WIDE("c"), WIDE("d"), WIDE("e")}},
      {"among them by the registry's case-insensitive order",
       {{WIDE("a"), WIDE("C"), WIDE("d")}, {WIDE("a"), WIDE("b")}},
       {WIDE("a"), WIDE("b"), WIDE("C"), WIDE("d")}},
      {"names read twice",
       {{WIDE("a"), WIDE("c")}, {WIDE("a"), WIDE("a"), WIDE("b"), WIDE("b"), WIDE("c")}},
       {WIDE("a"), WIDE("b"), WIDE("c")}},
      // As read under churn: the first pass missed s051; the next read s050
      // twice, skipped s051, then stepped back two to it.
      {"a pass steps back two to a name it skipped",
       {{WIDE("s050"), WIDE("s052"), WIDE("s053")},
        {WIDE("s050"), WIDE("s050"), WIDE("s052"), WIDE("s051"), WIDE("s053")}},
       {WIDE("s050"), WIDE("s051"), WIDE("s052"), WIDE("s053")}},
      {"a pass skips ahead to a new name, then steps back to a known one",
       {{WIDE("a"), WIDE("b"), WIDE("d")}, {WIDE("a"), WIDE("c"), WIDE("b"), WIDE("d")}},
       {WIDE("a"), WIDE("b"), WIDE("c"), WIDE("d")}},
      {"a pass steps back, by the case-insensitive order, to before every name known",
       {{WIDE("b"), WIDE("C")}, {WIDE("C"), WIDE("a")}},
       {WIDE("a"), WIDE("b"), WIDE("C")}},
      {"a pass steps back to a name that begins the one it read last",
       {{WIDE("ab"), WIDE("b")}, {WIDE("ab"), WIDE("a"), WIDE("b")}},
       {WIDE("a"), WIDE("ab"), WIDE("b")}},
      {"the first pass steps back",
       {{WIDE("a"), WIDE("c"), WIDE("b"), WIDE("d")}},
       {WIDE("a"), WIDE("b"), WIDE("c"), WIDE("d")}},
      // Alpha, gamma, omega: in the registry's order once folded to upper
      // case, as the registry folds them, but not unfolded.
      {"names whose order the fold cannot tell keep the pass's order",
       {{WIDE("\u03B1"), WIDE("\u03A9")}, {WIDE("\u03B1"), WIDE("\u03B3"), WIDE("\u03A9")}},
       {WIDE("\u03B1"), WIDE("\u03B3"), WIDE("\u03A9")}},
  };
  for (const Case& c : cases) {
    NameList list;
    for (const std::vector<WString>& pass : c.passes) list.AddPass(pass);
    EXPECT_EQ(Spell(list.Take()), Spell(c.merged)) << c.name;
  }
}

TEST(ListingBudget, EachKeyOfACallGetsItsShareOfWhatIsLeft) {
  using std::chrono::milliseconds;
  struct Case {
    const char* name;
    int keys;
    milliseconds bound;
    milliseconds mostFirst;  // of the first key's listing: three quarters of its share
  };
  const Case cases[] = {
      {"three keys", 3, milliseconds(4000), milliseconds(1000)},
      {"one key", 1, milliseconds(800), milliseconds(600)},
      {"no time left", 2, milliseconds(0), kLeastListing},
  };
  for (const Case& c : cases) {
    ListingBudget budget(c.keys, c.bound);
    const milliseconds first = budget.Next().bound;
    EXPECT_LE(first, c.mostFirst) << c.name;
    EXPECT_GE(first, kLeastListing) << c.name;
    // The later keys share what the first left; past the last key, what is
    // left goes to each further one.
    for (int key = 1; key < c.keys + 2; ++key) {
      const milliseconds next = budget.Next().bound;
      EXPECT_GE(next, kLeastListing) << c.name;
      EXPECT_LE(next, std::max(kLeastListing, c.bound * 3 / 4)) << c.name;
    }
  }
  EXPECT_EQ(ListingBudget(3, milliseconds(0)).Next().bound, kLeastListing);
}

// The clock of the budget below, moved by the test alone.
std::chrono::steady_clock::time_point fakeNow;
std::chrono::steady_clock::time_point FakeNow() { return fakeNow; }

// One call on that clock: each key's listing takes a part of the bound it
// got, then its subkeys are read for a part of that bound. The bounds the
// keys got.
std::vector<std::chrono::milliseconds> SpendBudget(const std::vector<double>& listed,
                                                   double reads) {
  using std::chrono::duration_cast;
  using Span = std::chrono::duration<double, std::milli>;
  ListingBudget budget(static_cast<int>(listed.size()), kCallBound, &FakeNow);
  std::vector<std::chrono::milliseconds> bounds;
  for (double part : listed) {
    const std::chrono::milliseconds bound = budget.Next().bound;
    bounds.push_back(bound);
    fakeNow += duration_cast<std::chrono::steady_clock::duration>(Span(bound) * (part + reads));
  }
  return bounds;
}

TEST(ListingBudget, KeysThatTakeWhatTheyGetEndByTheBoundAndOneDoneSoonerLeavesItsTime) {
  struct Case {
    const char* name;
    std::vector<double> listed;  // the part of its bound each key's listing takes
    double reads;                // the part of its bound its reads take after it
  };
  // The third of its bound a key's reads may take is the quarter of its
  // share kept for them.
  const Case cases[] = {
      {"every key to its bound", {1, 1, 1}, 1.0 / 3},
      {"the first settles at once", {0.02, 1, 1}, 1.0 / 3},
      {"the second settles at once", {1, 0.02, 1}, 1.0 / 3},
      {"all settle at once", {0.02, 0.02, 0.02}, 0.05},
      {"reads that overrun their time", {1, 1, 1}, 3},
  };
  const std::vector<std::chrono::milliseconds> fullBounds = SpendBudget(cases[0].listed, 1.0 / 3);
  for (const Case& c : cases) {
    fakeNow = std::chrono::steady_clock::time_point() + std::chrono::hours(1);
    const auto start = fakeNow;
    const std::vector<std::chrono::milliseconds> bounds = SpendBudget(c.listed, c.reads);
    for (size_t key = 0; key < bounds.size(); ++key)
      EXPECT_GE(bounds[key], kLeastListing) << c.name << ", key " << key;
    if (c.reads > 1.0 / 3) {
      // Past the call's bound the keys left still get the least listing.
      EXPECT_EQ(bounds.back(), kLeastListing) << c.name;
      continue;
    }
    EXPECT_LE(fakeNow - start, kCallBound) << c.name;
    // Nor is the call's time left unused when every key needs all it gets.
    if (&c == &cases[0]) EXPECT_GE(fakeNow - start, kCallBound * 9 / 10) << c.name;
    for (size_t key = 1; key < bounds.size(); ++key) {
      // What a key before took less of goes to those after it.
      EXPECT_GE(bounds[key], fullBounds[key]) << c.name << ", key " << key;
      if (c.listed[key - 1] < 1)
        EXPECT_GT(bounds[key], fullBounds[key]) << c.name << ", key " << key;
    }
  }
}

TEST(ReadEach, ReadsEveryIndexOnceOnAsManyThreadsAsItTakes) {
  for (size_t count : {0, 1, 31, 32, 1000, 5000}) {
    std::vector<std::atomic<int>> reads(count);
    std::mutex guard;
    std::set<std::thread::id> threads;
    ReadEach(count, [&](size_t i) {
      ++reads[i];
      std::lock_guard<std::mutex> hold(guard);
      threads.insert(std::this_thread::get_id());
    });
    for (size_t i = 0; i < count; ++i) EXPECT_EQ(reads[i], 1) << i << " of " << count;
    EXPECT_LE(threads.size(),
              std::min<size_t>(kReadThreads, 2 * static_cast<size_t>(ProcessorsToRunOn())))
        << count;
    if (count < 64) EXPECT_LE(threads.size(), 1u) << count;
  }
  // A read that throws: the caller gets the error once the reads under way
  // have ended.
  std::atomic<int> after{0};
  EXPECT_THROW(ReadEach(10000,
                        [&](size_t i) {
                          if (i == 100) throw std::runtime_error("read failed");
                          ++after;
                        }),
               std::runtime_error);
  EXPECT_GE(after.load(), 100);
}

// Listings under way at once share the readers: the second gets only its
// own thread while the first holds them all.
TEST(ReadEach, ListingsAtOnceShareTheReaders) {
  const size_t bound = std::min<size_t>(kReadThreads, 2 * static_cast<size_t>(ProcessorsToRunOn()));
  std::atomic<int> inFlight{0};
  std::atomic<int> most{0};
  std::atomic<int> started{0};
  std::atomic<size_t> done{0};
  auto listing = [&] {
    ++started;
    while (started < 2) std::this_thread::yield();
    ReadEach(1000, [&](size_t) {
      const int now = ++inFlight;
      for (int seen = most; now > seen && !most.compare_exchange_weak(seen, now);) {
      }
      std::this_thread::sleep_for(std::chrono::microseconds(200));
      --inFlight;
      ++done;
    });
  };
  std::thread first(listing);
  std::thread second(listing);
  first.join();
  second.join();
  EXPECT_EQ(done.load(), 2000u);
  EXPECT_LE(static_cast<size_t>(most.load()), bound + 1);
}

// Runs of RunOnThreads in which every thread asked for takes part: each
// waits until `threads` have come. Gives how many runs each thread has made
// so far, its own included.
std::vector<int> RunTogether(int threads) {
  static thread_local int runs = 0;
  std::mutex guard;
  std::vector<int> seen;
  std::atomic<int> arrived{0};
  RunOnThreads(threads, [&] {
    ++runs;
    {
      std::lock_guard<std::mutex> hold(guard);
      seen.push_back(runs);
    }
    ++arrived;
    for (int waited = 0; arrived < threads && waited < 10000; ++waited)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
  });
  std::sort(seen.begin(), seen.end());
  return seen;
}

// The helpers are woken for the next run rather than made again, and end
// once idle; a helper's exception reaches the caller.
TEST(RunOnThreads, HelpersServeTheNextRunAndEndOnceIdle) {
  for (int waited = 0; HelperThreads() > 0 && waited < 5000; waited += 10)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  const std::vector<int> first = RunTogether(3);
  ASSERT_EQ(first.size(), 3u);
  EXPECT_EQ(HelperThreads(), 2u);
  const std::vector<int> second = RunTogether(3);
  ASSERT_EQ(second.size(), 3u);
  // The caller's count and the two helpers' each one up on the first run's.
  for (size_t i = 0; i < 3; ++i) EXPECT_EQ(second[i], first[i] + 1) << i;
  EXPECT_EQ(HelperThreads(), 2u);

  const std::thread::id mine = std::this_thread::get_id();
  std::atomic<bool> thrown{false};
  EXPECT_THROW(RunOnThreads(2,
                            [&] {
                              if (std::this_thread::get_id() != mine) {
                                thrown = true;
                                throw std::runtime_error("helper failed");
                              }
                              for (int waited = 0; !thrown && waited < 10000; ++waited)
                                std::this_thread::sleep_for(std::chrono::milliseconds(1));
                            }),
               std::runtime_error);

  for (int waited = 0; HelperThreads() > 0 && waited < 5000; waited += 10)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(HelperThreads(), 0u);
}

// The processors a thread may run on, as the stand-in reports the process's
// affinity: one when the thread is held to one.
TEST(ReadEach, ProcessorsToRunOnFollowTheAffinity) {
  cpu_set_t mine;
  ASSERT_EQ(sched_getaffinity(0, sizeof mine, &mine), 0);
  EXPECT_EQ(ProcessorsToRunOn(), CPU_COUNT(&mine));
  int held = 0;
  std::thread one([&] {
    cpu_set_t first;
    CPU_ZERO(&first);
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
      if (CPU_ISSET(cpu, &mine)) {
        CPU_SET(cpu, &first);
        break;
      }
    }
    if (pthread_setaffinity_np(pthread_self(), sizeof first, &first) == 0)
      held = ProcessorsToRunOn();
  });
  one.join();
  EXPECT_EQ(held, 1);
}

// The stopping rule of the quick passes, on simulated passes in which each
// name that stays is missed by chance, each at a rate of its own: the passes
// stop when the estimate says fewer than kUnseenExpected names are unseen,
// and then a name never seen must be about that rare, however the misses
// gather. Names are known only once a pass has seen them, as in a listing.
TEST(UnseenEstimate, StopsOnlyWhenNoNameCanBeExpectedUnseenHoweverTheMissesGrowDownTheKey) {
  constexpr int kNames = 200, kListings = 20000;
  struct Case {
    const char* name;
    std::function<double(int)> rate;  // a pass's chance to miss name i
  };
  // A pass skips a name when a subkey before it is deleted as the pass
  // reaches it: the chance grows down the key, in steps where subkeys come
  // and go.
  const Case cases[] = {
      {"evenly", [](int) { return 0.1; }},
      {"growing down the key", [](int i) { return 0.2 * (1 + i / 10.0) / 21; }},
      {"from the middle on", [](int i) { return i >= 100 ? 0.15 : 0.0; }},
      {"only at the end", [](int i) { return i >= 190 ? 0.3 : 0.0; }},
  };
  std::mt19937 random(11);
  std::uniform_real_distribution<double> uniform(0, 1);
  for (const Case& c : cases) {
    int missedListings = 0, mostPasses = 0;
    long passes = 0;
    for (int listing = 0; listing < kListings; ++listing) {
      UnseenEstimate estimate;
      // The names of the listing's first pass, which the others follow.
      std::vector<bool> known(kNames);
      for (int i = 0; i < kNames; ++i) known[i] = uniform(random) >= c.rate(i);
      int made = 0;
      while (made < 200 && !(made > 0 && estimate.Unseen() < kUnseenExpected)) {
        ++made;
        std::vector<bool> missed;
        for (int i = 0; i < kNames; ++i) {
          const bool now = uniform(random) < c.rate(i);
          // One it sees first was missed by every pass before.
          if (known[i] || !now) missed.push_back(now || !known[i]);
          known[i] = known[i] || !now;
        }
        estimate.AddPass(missed);
      }
      passes += made;
      mostPasses = std::max(mostPasses, made);
      if (std::find(known.begin(), known.end(), false) != known.end()) ++missedListings;
    }
    // Expected about kListings * kUnseenExpected = 0.2: a few at most.
    EXPECT_LE(missedListings, 2) << c.name;
    std::printf("%s: %d of %d listings missed a name; %.1f passes on average, at most %d\n", c.name,
                missedListings, kListings, static_cast<double>(passes) / kListings, mostPasses);
  }
}

}  // namespace
