// The delta of a location's list that the watch thread posts: applied to the
// old list it gives the new one, it is the shortest there is, and its ranks
// keep each name's versions in list order, over random lists full of repeated
// names.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <sstream>

#include "../../../src/workers/apps/watch/ListDelta.h"

namespace {

using inventory::DiffEntries;
using inventory::EncodeDelta;
using inventory::Entries;
using inventory::Hunk;

Entries RandomList(std::mt19937& random, size_t length) {
  Entries entries;
  for (size_t i = 0; i < length; ++i)
    entries.push_back({"app" + std::to_string(random() % 6), std::to_string(random() % 3)});
  return entries;
}

// A random edit of `list`: some entries removed, some inserted, some versions
// changed.
Entries Edited(std::mt19937& random, Entries list, int edits) {
  for (int e = 0; e < edits; ++e) {
    const size_t at = list.empty() ? 0 : random() % (list.size() + 1);
    switch (random() % 3) {
      case 0:
        if (at < list.size()) list.erase(list.begin() + static_cast<long>(at));
        break;
      case 1:
        list.insert(list.begin() + static_cast<long>(at), RandomList(random, 1)[0]);
        break;
      default:
        if (at < list.size()) list[at][1] = std::to_string(random() % 3);
    }
  }
  return list;
}

size_t CommonSubsequence(const Entries& a, const Entries& b) {
  std::vector<std::vector<size_t>> table(a.size() + 1, std::vector<size_t>(b.size() + 1, 0));
  for (size_t i = 1; i <= a.size(); ++i)
    for (size_t j = 1; j <= b.size(); ++j)
      table[i][j] = a[i - 1] == b[j - 1] ? table[i - 1][j - 1] + 1
                                         : std::max(table[i - 1][j], table[i][j - 1]);
  return table[a.size()][b.size()];
}

Entries Apply(const Entries& before, const Entries& after, const std::vector<Hunk>& hunks) {
  Entries result;
  size_t kept = 0;
  for (const Hunk& hunk : hunks) {
    result.insert(result.end(), before.begin() + static_cast<long>(kept),
                  before.begin() + static_cast<long>(hunk.at));
    result.insert(result.end(), after.begin() + static_cast<long>(hunk.from),
                  after.begin() + static_cast<long>(hunk.from + hunk.inserted));
    kept = hunk.at + hunk.removed;
  }
  result.insert(result.end(), before.begin() + static_cast<long>(kept), before.end());
  return result;
}

using Versions = std::map<std::string, std::vector<std::string>>;

Versions ByName(const Entries& entries) {
  Versions byName;
  for (const auto& entry : entries) byName[entry[0]].push_back(entry[1]);
  return byName;
}

// What the JavaScript side does with the text: removals by their rank in the
// old list (last first), then insertions by their rank in the new one (first
// first), in each name's versions.
Versions ApplyText(const Entries& before, const std::string& text) {
  std::vector<std::string> fields;
  std::string field;
  std::istringstream in(text);
  while (std::getline(in, field, '\0')) fields.push_back(field);
  Versions byName = ByName(before);
  struct Insertion {
    std::string name, version;
    size_t rank;
  };
  std::vector<std::pair<std::string, size_t>> removals;
  std::vector<Insertion> insertions;
  for (size_t i = 0; i < fields.size();) {
    const size_t at = std::stoul(fields[i++]);
    const size_t removed = std::stoul(fields[i++]);
    const size_t inserted = std::stoul(fields[i++]);
    for (size_t r = 0; r < removed; ++r)
      removals.emplace_back(before[at + r][0], std::stoul(fields[i++]));
    for (size_t a = 0; a < inserted; ++a, i += 3)
      insertions.push_back({fields[i], fields[i + 1], std::stoul(fields[i + 2])});
  }
  for (auto r = removals.rbegin(); r != removals.rend(); ++r) {
    auto& versions = byName[r->first];
    EXPECT_LT(r->second, versions.size());
    versions.erase(versions.begin() + static_cast<long>(r->second));
  }
  for (const auto& insertion : insertions) {
    auto& versions = byName[insertion.name];
    EXPECT_LE(insertion.rank, versions.size());
    versions.insert(versions.begin() + static_cast<long>(insertion.rank), insertion.version);
  }
  for (auto it = byName.begin(); it != byName.end();)
    it = it->second.empty() ? byName.erase(it) : std::next(it);
  return byName;
}

TEST(ListDelta, RandomEditsGiveTheShortestDeltaThatRebuildsTheList) {
  std::mt19937 random(19);
  for (int round = 0; round < 3000; ++round) {
    const Entries before = RandomList(random, random() % 30);
    const Entries after = round % 7 == 0
                              ? RandomList(random, random() % 30)
                              : Edited(random, before, 1 + static_cast<int>(random() % 6));
    const std::vector<Hunk> hunks = DiffEntries(before, after, 400);
    SCOPED_TRACE("round " + std::to_string(round));
    ASSERT_EQ(Apply(before, after, hunks), after);
    size_t edits = 0;
    for (size_t h = 0; h < hunks.size(); ++h) {
      EXPECT_GT(hunks[h].removed + hunks[h].inserted, 0u);
      // In order, an entry kept between two hunks, and the same stretch kept
      // on both sides.
      if (h > 0) {
        EXPECT_GT(hunks[h].at, hunks[h - 1].at + hunks[h - 1].removed);
        EXPECT_EQ(hunks[h].at - (hunks[h - 1].at + hunks[h - 1].removed),
                  hunks[h].from - (hunks[h - 1].from + hunks[h - 1].inserted));
      }
      edits += hunks[h].removed + hunks[h].inserted;
    }
    EXPECT_EQ(edits, before.size() + after.size() - 2 * CommonSubsequence(before, after));
    EXPECT_EQ(ApplyText(before, EncodeDelta(before, after, hunks)), ByName(after));
  }
}

TEST(ListDelta, MoreEditsThanTheBoundAreOneHunkBetweenTheCommonEnds) {
  Entries before, after;
  for (int i = 0; i < 50; ++i) before.push_back({"a" + std::to_string(i), "1"});
  after = before;
  // Every other entry of the middle gets a new version: 40 edits.
  for (int i = 10; i < 30; i += 2) after[static_cast<size_t>(i)][1] = "2";
  ASSERT_EQ(DiffEntries(before, after, 400).size(), 10u);
  const std::vector<Hunk> bounded = DiffEntries(before, after, 8);
  ASSERT_EQ(bounded.size(), 1u);
  EXPECT_EQ(bounded[0].at, 10u);
  EXPECT_EQ(bounded[0].removed, 19u);
  EXPECT_EQ(bounded[0].inserted, 19u);
  EXPECT_EQ(Apply(before, after, bounded), after);
  EXPECT_EQ(ApplyText(before, EncodeDelta(before, after, bounded)), ByName(after));
  EXPECT_TRUE(DiffEntries(before, before, 8).empty());
  EXPECT_EQ(EncodeDelta(before, before, {}), "");
}

}  // namespace
