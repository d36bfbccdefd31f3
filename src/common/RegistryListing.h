// The subkey names of a key, listed so that none that exists, unchanged, for
// the whole listing is missed or listed twice, although other programs add
// and delete subkeys meanwhile.
#pragma once

#include <chrono>
#include <functional>
#include <list>
#include <unordered_map>
#include <vector>

#include "../platform/win32.h"

// The subkey names of one key, in enumeration order, and what ended the
// enumeration: ERROR_NO_MORE_ITEMS after the last subkey, or the error (with
// its index) that would otherwise recur at every index.
struct SubkeyNames {
  std::vector<WString> names;
  LSTATUS endStatus = ERROR_NO_MORE_ITEMS;
  DWORD endIndex = 0;
  // Checked passes made because the key changed while it was read, and
  // whether one of them reached the end; when none did, names holds the
  // names of all readings (their number: readings), read until no subkey
  // that stays could be expected to be unseen (settled) or the bound was
  // reached.
  int rereads = 0;
  bool complete = true;
  int readings = 1;
  bool settled = true;
  // Each name's last-write time, when asked for (ListingLimits::writeTimes)
  // and the first pass was taken whole; empty otherwise.
  std::vector<FILETIME> written;
};

// Names gathered over several passes of a key that changes, each once, in
// enumeration order.
class NameList {
 public:
  // Adds name right after the name at `after` (or first when null), as a
  // checked pass knows it follows; the position of name, new or known.
  const WString* Add(const WString& name, const WString* after);
  // Adds the names of a quick pass. A name new to the list goes after the
  // name before it in the pass. When the list holds names between that one
  // and the next name of the pass it already had, the pass skipped them and
  // cannot tell whether they come before the new name: the registry's order
  // places it among them. Where the pass stepped back (subkeys added before
  // its place shifted the rest past it), the names on either side of the
  // step tell nothing of each other, and the registry's order places the
  // new name among all the list holds.
  void AddPass(const std::vector<WString>& pass);
  const std::list<WString>& Names() const { return names; }
  bool Has(const WString& name) const { return at.count(name) != 0; }
  std::vector<WString> Take() { return std::vector<WString>(names.begin(), names.end()); }

 private:
  using Position = std::list<WString>::iterator;
  Position Insert(Position where, const WString& name);
  std::list<WString> names;
  std::unordered_map<WString, Position> at;
};

// How many checked passes are made before quick passes take over.
constexpr int kNamePasses = 4;

// How long the listing of a key that keeps changing may take; the checked
// passes get the first half of it.
constexpr std::chrono::milliseconds kListingBound{1500};

// How many quick passes run at once, and how many threads read the subkeys
// of a long listing (ReadEach). A registry call under load waits its turn
// behind the other programs' calls, one call per thread at a time: passes on
// threads of their own get more turns, and each still reads at the pace that
// its misses depend on.
constexpr int kReadThreads = 16;

struct ListingLimits {
  int checkedPasses = kNamePasses;
  std::chrono::milliseconds bound = kListingBound;
  bool writeTimes = false;
  int threads = kReadThreads;
};

// How long one call that lists several keys and reads their subkeys may
// take in all, listings and reads together.
constexpr std::chrono::milliseconds kCallBound{4000};

// The limits of each listing of one call: a key gets an even share of the
// time left among the keys not yet listed, three quarters of it for the
// listing and the rest for reading its subkeys; a key listed sooner leaves
// its time to the others. A key reached after the time is up still gets
// kLeastListing.
constexpr std::chrono::milliseconds kLeastListing{100};
class ListingBudget {
 public:
  // What the time is now; another clock only in tests.
  using Clock = std::chrono::steady_clock::time_point (*)();
  explicit ListingBudget(int keys, std::chrono::milliseconds bound = kCallBound,
                         Clock clock = &std::chrono::steady_clock::now);
  // The next key's limits; counts it as listed.
  ListingLimits Next();

 private:
  Clock clock;
  std::chrono::steady_clock::time_point deadline;
  int left;
};

// Runs read(i) for each i below count, on up to kReadThreads threads (this
// one among them) when there are many; the listings under way read on no
// more than two threads for each processor the process may run on, besides
// their own threads. The first exception read throws is thrown here once
// all have stopped; reads not yet begun are not made.
void ReadEach(size_t count, const std::function<void(size_t)>& read);

// When the quick passes over a key that keeps changing may stop: how many
// subkeys that stay may still be unseen. A pass misses such a subkey by
// chance, when a subkey before it is deleted just as the pass reaches it; so
// the further down the key a name is, the more deletions can skip it, and
// the names at the end are missed the most often. A share missed of the whole
// key would understate their chance many times over: each pass counts as the
// share it missed of its last names (the last 1, 2, 4 and so on, each with
// the share of the whole key as a prior), where that is more. The chance that
// a subkey that stays was missed by every pass is the product of those.
class UnseenEstimate {
 public:
  // One pass: for each name known, in the key's order, whether the pass
  // missed it while its subkey was there (names found gone left out); a name
  // the pass saw first counts as missed, as every pass before missed it.
  void AddPass(const std::vector<bool>& missed);
  double Unseen() const { return unseen; }

 private:
  double missedByAll = 1;
  double unseen = 1e9;  // none measured yet
};

// How many subkeys that stay may be expected to be still unseen when the
// quick passes stop: one in a hundred thousand listings.
constexpr double kUnseenExpected = 1e-5;

// Lists the subkeys of an open key (KEY_READ). onReread, when given, runs
// before each checked pass, so that a caller can say why the key is read
// again. A key that cannot be measured (or is gone) gives the one quick pass.
SubkeyNames ReadSubkeyNames(HKEY key, const std::function<void()>& onReread = {},
                            const ListingLimits& limits = {});
