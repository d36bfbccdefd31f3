// SubkeyCache on the stand-in: a rescan of a location reads again only the
// subkeys that were added or whose last-write time moved, and a subkey
// written again within one tick of the clock (its time unchanged) is still
// read again when it was written too close to the listing before.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "../../../src/workers/apps/entries/EntryListing.h"
#include "native_fixture.h"

namespace {

constexpr const char* kLocation = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall";

class Cache : public hellotest::StandinMachine {
 protected:
  std::string Subkey(int i) { return std::string(kLocation) + "\\App" + std::to_string(i); }
  // A REG_SZ value, written as the fixtures write one: the file replaced.
  void SetText(const std::string& key, const std::string& name, const std::string& text) {
    MakeKey(key, "HKEY_LOCAL_MACHINE");
    const std::string file = KeyPath(key, "HKEY_LOCAL_MACHINE") + "/=" + name;
    std::filesystem::remove(file);
    std::ofstream out(file, std::ios::binary);
    const char type[] = {1, 0, 0, 0};
    out.write(type, 4);
    for (char c : text) out.write(std::string{c, 0}.data(), 2);
    out.write("\0\0", 2);
  }
  static void Settle() { std::this_thread::sleep_for(std::chrono::milliseconds(250)); }
  const apps::SubkeyItem* Find(const apps::SubkeyCache& cache, const char* name) {
    for (const auto& item : cache.Items())
      if (item.displayName == name) return &item;
    return nullptr;
  }
};

TEST_F(Cache, RereadsOnlyTheSubkeysThatChanged) {
  for (int i = 0; i < 40; ++i) {
    SetText(Subkey(i), "DisplayName", "App " + std::to_string(i));
    SetText(Subkey(i), "UninstallString", "x");
  }
  Settle();
  for (bool entries : {false, true}) {
    apps::SubkeyCache cache(apps::kMachine);
    ASSERT_EQ(cache.Refresh(entries), ERROR_SUCCESS);
    EXPECT_EQ(cache.LastReads(), 40u);
    ASSERT_EQ(cache.Items().size(), 40u);
    ASSERT_EQ(cache.Refresh(entries), ERROR_SUCCESS);
    EXPECT_EQ(cache.LastReads(), 0u) << "nothing changed";

    // A value nobody lists, rewritten: one subkey read, not the location.
    SetText(Subkey(7), "EstimatedSize", entries ? "42" : "43");
    ASSERT_EQ(cache.Refresh(entries), ERROR_SUCCESS);
    EXPECT_EQ(cache.LastReads(), 1u);
    if (entries) {
      ASSERT_NE(Find(cache, "App 7"), nullptr);
      EXPECT_TRUE(Find(cache, "App 7")->entry.hasSize);
      EXPECT_EQ(Find(cache, "App 7")->entry.estimatedSizeKiB, 42u);
    }
    // An added and a deleted subkey: the added one is read.
    SetText(Subkey(100), "DisplayName", "App 100");
    DeleteKey(Subkey(3), "HKEY_LOCAL_MACHINE");
    Settle();
    ASSERT_EQ(cache.Refresh(entries), ERROR_SUCCESS);
    // The new one, and App 7 once more: it was written within a tick or so
    // of the listing before.
    EXPECT_LE(cache.LastReads(), 2u);
    EXPECT_GE(cache.LastReads(), 1u);
    EXPECT_EQ(cache.Items().size(), 40u);
    EXPECT_NE(Find(cache, "App 100"), nullptr);
    EXPECT_EQ(Find(cache, "App 3"), nullptr);
    ASSERT_EQ(cache.Refresh(entries), ERROR_SUCCESS);
    EXPECT_EQ(cache.LastReads(), 0u);
    DeleteKey(Subkey(100), "HKEY_LOCAL_MACHINE");
    SetText(Subkey(3), "DisplayName", "App 3");
    SetText(Subkey(3), "UninstallString", "x");
    Settle();
  }
}

TEST_F(Cache, ASecondWriteWithinTheSameTickIsStillRead) {
  SetText(Subkey(1), "DisplayName", "Before");
  apps::SubkeyCache cache(apps::kMachine);
  ASSERT_EQ(cache.Refresh(false), ERROR_SUCCESS);
  ASSERT_NE(Find(cache, "Before"), nullptr);
  // Written again, its key's time put back where the first write left it:
  // two writes the registry's clock stamped alike.
  const std::string dir = KeyPath(Subkey(1), "HKEY_LOCAL_MACHINE");
  struct stat before = {};
  ASSERT_EQ(stat(dir.c_str(), &before), 0);
  SetText(Subkey(1), "DisplayName", "After");
  const struct timespec times[2] = {before.st_atim, before.st_mtim};
  ASSERT_EQ(utimensat(AT_FDCWD, dir.c_str(), times, 0), 0);
  ASSERT_EQ(cache.Refresh(false), ERROR_SUCCESS);
  EXPECT_NE(Find(cache, "After"), nullptr);
  EXPECT_EQ(cache.LastReads(), 1u);
  // Long after its time, it is read once more (the listing before was still
  // close to it), then no more.
  Settle();
  ASSERT_EQ(cache.Refresh(false), ERROR_SUCCESS);
  EXPECT_LE(cache.LastReads(), 1u);
  ASSERT_EQ(cache.Refresh(false), ERROR_SUCCESS);
  EXPECT_EQ(cache.LastReads(), 0u);
}

// What the test's lister gives: the real names, or those less App5 and App8,
// as passes joined over a key that kept changing (not complete) or a whole
// pass would.
enum class Listing { Real, Joined, Whole };
Listing gListing = Listing::Real;

SubkeyNames TestLister(HKEY key, const ListingLimits& limits) {
  SubkeyNames names = ReadSubkeyNames(key, {}, limits);
  if (gListing == Listing::Real) return names;
  SubkeyNames less = names;
  less.names.clear();
  less.written.clear();
  for (size_t i = 0; i < names.names.size(); ++i) {
    if (names.names[i] == u"App5" || names.names[i] == u"App8") continue;
    less.names.push_back(names.names[i]);
    if (i < names.written.size()) less.written.push_back(names.written[i]);
  }
  less.complete = gListing == Listing::Whole;
  return less;
}

TEST_F(Cache, ASubkeyThatStaysIsKeptWhereItWasWhenJoinedPassesMissIt) {
  for (int i = 0; i < 10; ++i) SetText(Subkey(i), "DisplayName", "App " + std::to_string(i));
  Settle();
  auto order = [](const apps::SubkeyCache& cache) {
    std::string names;
    for (const auto& item : cache.Items()) names += item.displayName + ";";
    return names;
  };
  for (bool entries : {false, true}) {
    apps::SubkeyCache cache(apps::kMachine, &TestLister);
    gListing = Listing::Real;
    ASSERT_EQ(cache.Refresh(entries), ERROR_SUCCESS);
    ASSERT_EQ(order(cache), "App 0;App 1;App 2;App 3;App 4;App 5;App 6;App 7;App 8;App 9;");
    // Meanwhile App5 is written and App8 goes; neither is listed.
    SetText(Subkey(5), "DisplayName", "App 5b");
    DeleteKey(Subkey(8), "HKEY_LOCAL_MACHINE");
    Settle();
    gListing = Listing::Joined;
    ASSERT_EQ(cache.Refresh(entries), ERROR_SUCCESS);
    EXPECT_EQ(order(cache), "App 0;App 1;App 2;App 3;App 4;App 5b;App 6;App 7;App 9;");
    // Kept so, it is read again at the next listing, and only it.
    gListing = Listing::Real;
    ASSERT_EQ(cache.Refresh(entries), ERROR_SUCCESS);
    EXPECT_EQ(cache.LastReads(), 1u);
    EXPECT_EQ(order(cache), "App 0;App 1;App 2;App 3;App 4;App 5b;App 6;App 7;App 9;");
    // A whole pass that lacks it is what the registry holds.
    gListing = Listing::Whole;
    ASSERT_EQ(cache.Refresh(entries), ERROR_SUCCESS);
    EXPECT_EQ(order(cache), "App 0;App 1;App 2;App 3;App 4;App 6;App 7;App 9;");
    gListing = Listing::Real;
    SetText(Subkey(5), "DisplayName", "App 5");
    SetText(Subkey(8), "DisplayName", "App 8");
    Settle();
  }
}

TEST_F(Cache, AMissingLocationEmptiesTheItems) {
  SetText(Subkey(1), "DisplayName", "One");
  apps::SubkeyCache cache(apps::kMachine);
  ASSERT_EQ(cache.Refresh(true), ERROR_SUCCESS);
  EXPECT_EQ(cache.Items().size(), 1u);
  DeleteKey(kLocation, "HKEY_LOCAL_MACHINE");
  EXPECT_EQ(cache.Refresh(true), ERROR_FILE_NOT_FOUND);
  EXPECT_TRUE(cache.Items().empty());
}

}  // namespace
