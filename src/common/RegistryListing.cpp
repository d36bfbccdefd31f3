#include "RegistryListing.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <exception>
#include <iterator>
#include <mutex>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "Threads.h"

namespace {

// The longest key name Windows allows, 255 units, and its terminator.
constexpr DWORD kNameBufferUnits = 256;

// One pass by index. A name too long for the buffer, longer than Windows
// allows, is left out and counted in skipped.
void EnumerateNames(HKEY key, SubkeyNames& out, DWORD& skipped, bool writeTimes = false) {
  WCHAR name[kNameBufferUnits];
  out.names.clear();
  out.written.clear();
  skipped = 0;
  for (DWORD index = 0;; ++index) {
    DWORD size = kNameBufferUnits;
    FILETIME written = {};
    LSTATUS status = RegEnumKeyExW(key, index, name, &size, nullptr, nullptr, nullptr,
                                   writeTimes ? &written : nullptr);
    if (status == ERROR_MORE_DATA) {
      ++skipped;
      continue;
    }
    if (status != ERROR_SUCCESS) {
      out.endStatus = status;
      out.endIndex = index;
      return;
    }
    out.names.emplace_back(name, size);
    if (writeTimes) out.written.push_back(written);
  }
}

// What tells that a key's subkeys changed: their number and the key's
// last-write time, which moves whenever a subkey is added or deleted.
struct KeyShape {
  DWORD subkeys = 0;
  FILETIME written = {};
  bool operator==(const KeyShape& other) const {
    return subkeys == other.subkeys && written.dwLowDateTime == other.written.dwLowDateTime &&
           written.dwHighDateTime == other.written.dwHighDateTime;
  }
};

bool QueryShape(HKEY key, KeyShape& shape) {
  return RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, &shape.subkeys, nullptr, nullptr, nullptr,
                          nullptr, nullptr, nullptr, &shape.written) == ERROR_SUCCESS;
}

// The registry's order of names, as Windows keeps it: case-insensitive, with
// ASCII and Latin-1 letters folded to upper case.
WCHAR Fold(WCHAR c) {
  return (c >= 'a' && c <= 'z') || (c >= 0xE0 && c <= 0xFE && c != 0xF7)
             ? static_cast<WCHAR>(c - 0x20)
             : c;
}

bool NameBefore(const WString& a, const WString& b) {
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                      [](WCHAR x, WCHAR y) { return Fold(x) < Fold(y); });
}

// Whether b comes before a for certain: Windows folds more letters than
// Fold does, so only where the names first differ in units whose upper case
// Fold knows (below U+0100, but for micro and y with diaeresis, whose upper
// cases lie beyond it), or where b is a beginning of a.
bool SurelyBefore(const WString& b, const WString& a) {
  const auto known = [](WCHAR c) { return c < 0x100 && c != 0xB5 && c != 0xFF; };
  const auto differ = std::mismatch(b.begin(), b.end(), a.begin(), a.end(),
                                    [](WCHAR x, WCHAR y) { return Fold(x) == Fold(y); });
  if (differ.first == b.end()) return differ.second != a.end();
  if (differ.second == a.end()) return false;
  return known(*differ.first) && known(*differ.second) &&
         Fold(*differ.first) < Fold(*differ.second);
}

// One index of an enumeration; a name longer than Windows allows (which the
// buffer cannot hold) reads as empty.
LSTATUS ReadName(HKEY key, DWORD index, WString& name) {
  WCHAR buffer[kNameBufferUnits];
  DWORD size = kNameBufferUnits;
  LSTATUS status = RegEnumKeyExW(key, index, buffer, &size, nullptr, nullptr, nullptr, nullptr);
  name.assign(buffer, status == ERROR_SUCCESS ? size : 0);
  return status;
}

// A pass over a key that changes while it is read, in short steps: a
// step reads the name at index p + 1 and the name at p again, between two
// looks at the key's count and time, and takes the new name as the one
// that follows the name at p only when p still holds that name and the
// key did not change meanwhile. When it changed, the step is made again;
// when the name at p moved, it is found again nearby (or one before it). False
// when the pass ran out of steps or of time before the end, or gave up
// (hopeless) because the key was hardly ever still for a step.
bool CheckedPass(HKEY key, DWORD expected, std::chrono::steady_clock::time_point deadline,
                 NameList& list, SubkeyNames& out, bool& hopeless) {
  constexpr DWORD kSearch = 8;  // how far a name that moved is looked for
  struct Step {
    WString name;
    DWORD index;
    const WString* listed;
  };
  std::vector<Step> trail;  // the names taken so far, where they were last seen
  WString name, again;
  // Generous: a change costs a step or two.
  DWORD steps = 0, still = 0;
  for (DWORD budget = 16 * (expected + 16); budget > 0; --budget) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    // Fewer than one step in 32 found the key still: the steps would go
    // on failing.
    if (++steps >= 64 && still * 32 < steps) {
      hopeless = true;
      return false;
    }
    const DWORD next = trail.empty() ? 0 : trail.back().index + 1;
    KeyShape before, after;
    if (!QueryShape(key, before)) return false;
    const LSTATUS status = ReadName(key, next, name);
    const bool held = trail.empty() || (ReadName(key, trail.back().index, again) == ERROR_SUCCESS &&
                                        again == trail.back().name);
    if (!QueryShape(key, after)) return false;
    if (!(before == after)) continue;
    ++still;
    if (!held) {
      // The name at p moved: find it again, else the one before it.
      Step& last = trail.back();
      bool found = false;
      for (DWORD d = 1; d <= kSearch && !found; ++d) {
        for (DWORD q : {last.index - d, last.index + d}) {
          if (q > last.index + kSearch) continue;  // below 0
          if (ReadName(key, q, again) == ERROR_SUCCESS && again == last.name) {
            last.index = q;
            found = true;
            break;
          }
        }
      }
      if (!found) trail.pop_back();
      continue;
    }
    if (status == ERROR_MORE_DATA) {
      // Cannot be a name on Windows; stepped over as the fast pass does.
      if (trail.empty()) return false;
      ++trail.back().index;
      continue;
    }
    if (status != ERROR_SUCCESS) {
      out.endStatus = status;
      out.endIndex = next;
      return true;
    }
    const WString* listed = list.Add(name, trail.empty() ? nullptr : trail.back().listed);
    trail.push_back({name, next, listed});
  }
  return false;
}

bool SubkeyExists(HKEY key, const WString& name) {
  HKEY subkey = nullptr;
  const LSTATUS status =
      RegOpenKeyExW(key, name.c_str(), 0, KEY_QUERY_VALUE | KEY_WOW64_64KEY, &subkey);
  if (status == ERROR_SUCCESS) RegCloseKey(subkey);
  return status != ERROR_FILE_NOT_FOUND;
}

// One quick pass that starts at index `from` and goes round: from there to
// the end, then from the first subkey until a little past `from`, in case
// the names there moved down meanwhile. The two parts in their order, each
// name with its last-write time. False when the deadline came first (the
// pass is not whole) or the key could not be read (status).
bool RoundPass(HKEY key, DWORD from, std::chrono::steady_clock::time_point deadline,
               std::vector<WString> (&names)[2], std::vector<FILETIME> (&written)[2],
               LSTATUS& status, DWORD& endIndex) {
  constexpr DWORD kSeam = 16;
  WCHAR name[kNameBufferUnits];
  for (int part = 0; part < 2; ++part) {
    names[part].clear();
    written[part].clear();
  }
  status = ERROR_NO_MORE_ITEMS;
  for (int part = 0; part < 2; ++part) {
    const DWORD first = part == 0 ? from : 0;
    if (part == 1 && from == 0) break;
    for (DWORD index = first; part == 0 || index < from + kSeam; ++index) {
      // Looked at between steps, not only between passes.
      if ((index & 31) == 0 && std::chrono::steady_clock::now() >= deadline) return false;
      DWORD size = kNameBufferUnits;
      FILETIME time = {};
      const LSTATUS got = RegEnumKeyExW(key, index, name, &size, nullptr, nullptr, nullptr, &time);
      if (got == ERROR_MORE_DATA) continue;
      if (got == ERROR_NO_MORE_ITEMS) break;
      if (got != ERROR_SUCCESS) {
        status = got;
        endIndex = index;
        return false;
      }
      names[part].emplace_back(name, size);
      written[part].push_back(time);
    }
  }
  return true;
}

bool SameTime(const FILETIME& a, const FILETIME& b) {
  return a.dwLowDateTime == b.dwLowDateTime && a.dwHighDateTime == b.dwHighDateTime;
}

// Quick passes over a key that changes too often for a checked pass to reach
// the end. A pass misses a subkey that stays when a subkey before it is
// deleted just as the pass reaches it: by chance, so the union of a few
// passes finds it. The names seen stop growing once every subkey that stays
// has been seen; but subkeys that come and go under other names keep adding
// names, so growth alone cannot tell when that is. What a pass misses can be
// measured instead: the known names that it did not see and whose subkeys are
// still there (UnseenEstimate). The passes go on until fewer than
// kUnseenExpected subkeys that stay can be expected unseen, or until the
// deadline. A name that did not stay is not counted again, though it stays
// listed (the callers open every listed subkey anyway and skip those gone):
// one seen with another last-write time than before (made again, or
// written), or one missed by three passes in a row whose subkey is then found
// gone. A subkey that stays is missed three times in a row seldom, so few are
// opened to be sure.
//
// The passes run on several threads at once, each starting at another place
// in the key, so that no two of them are at one subkey when another is
// deleted before it; each pass counts in the estimate as it ends.
class QuickPasses {
 public:
  QuickPasses(HKEY key, std::chrono::steady_clock::time_point deadline, NameList& list,
              SubkeyNames& out)
      : key(key),
        deadline(deadline),
        size(static_cast<DWORD>(list.Names().size())),
        list(list),
        out(out) {}

  void Run(int threads) {
    out.settled = false;
    RunOnThreads(threads, [this] { Passes(); });
  }

 private:
  struct Sighting {
    FILETIME written = {};
    bool timed = false;
    bool stayed = true;  // not known to have gone or changed
    int missedInARow = 0;
  };
  enum class Seen : char { Yes, First, No };
  // A subkey that stays is missed by three passes in a row seldom; one that
  // went is counted as missed until then, which only makes more passes.
  static constexpr int kMissedBeforeOpen = 3;

  void Passes() {
    std::vector<WString> names[2];
    std::vector<FILETIME> written[2];
    std::vector<std::pair<const WString*, Seen>> order;
    std::vector<WString> toOpen;
    std::vector<bool> missed;
    while (!stop) {
      // The first pass is made, and made whole, whatever the time: a listing
      // has one quick pass at least.
      const unsigned number = started++;
      if (number > 0 && std::chrono::steady_clock::now() >= deadline) return;
      // Each pass starts at another place, spread by the golden ratio.
      const double place = std::fmod(number * 0.6180339887, 1.0);
      const DWORD from = static_cast<DWORD>(place * static_cast<double>(size.load()));
      LSTATUS status = ERROR_NO_MORE_ITEMS;
      DWORD endIndex = 0;
      const bool whole = RoundPass(
          key, from, number == 0 ? std::chrono::steady_clock::time_point::max() : deadline, names,
          written, status, endIndex);

      order.clear();
      toOpen.clear();
      {
        std::lock_guard<std::mutex> hold(mutex);
        if (status != ERROR_NO_MORE_ITEMS) {
          // The key itself is gone, or cannot be read any more.
          out.endStatus = status;
          out.endIndex = endIndex;
          stop = true;
        }
        std::unordered_map<WString, Seen> seen;
        for (int part = 0; part < 2; ++part) {
          for (size_t i = 0; i < names[part].size(); ++i) {
            const WString& name = names[part][i];
            auto found = sightings.find(name);
            const bool first = found == sightings.end() && !list.Has(name);
            Sighting& sighting = sightings[name];
            if (!sighting.timed) {
              sighting.written = written[part][i];
              sighting.timed = true;
            } else if (!SameTime(sighting.written, written[part][i])) {
              sighting.stayed = false;
            }
            seen.emplace(name, first ? Seen::First : Seen::Yes);
          }
          list.AddPass(names[part]);
        }
        if (stop || !whole) return;
        ++out.readings;
        size = static_cast<DWORD>(names[0].size() + names[1].size());
        for (const WString& name : list.Names()) {
          Sighting& sighting = sightings[name];
          if (!sighting.stayed) continue;
          auto found = seen.find(name);
          const Seen state = found == seen.end() ? Seen::No : found->second;
          if (state == Seen::No) {
            if (++sighting.missedInARow >= kMissedBeforeOpen) toOpen.push_back(name);
          } else {
            sighting.missedInARow = 0;
          }
          order.emplace_back(&name, state);
        }
      }
      std::unordered_set<WString> gone;
      for (size_t i = 0; i < toOpen.size(); ++i) {
        if ((i & 31) == 31 && std::chrono::steady_clock::now() >= deadline) return;
        if (!SubkeyExists(key, toOpen[i])) gone.insert(toOpen[i]);
      }

      std::lock_guard<std::mutex> hold(mutex);
      missed.clear();
      for (const auto& [name, state] : order) {
        if (gone.count(*name) != 0) {
          sightings[*name].stayed = false;
          continue;
        }
        // A name this pass saw first was missed by every pass before.
        missed.push_back(state != Seen::Yes);
      }
      if (stop) return;
      estimate.AddPass(missed);
      if (estimate.Unseen() < kUnseenExpected) {
        out.settled = true;
        stop = true;
      }
    }
  }

  HKEY key;
  std::chrono::steady_clock::time_point deadline;
  std::atomic<bool> stop{false};
  std::atomic<unsigned> started{0};
  std::atomic<DWORD> size{0};
  std::mutex mutex;  // guards what follows
  NameList& list;
  SubkeyNames& out;
  std::unordered_map<WString, Sighting> sightings;
  UnseenEstimate estimate;
};

}  // namespace

const WString* NameList::Add(const WString& name, const WString* after) {
  auto known = at.find(name);
  if (known != at.end()) return &*known->second;
  return &*Insert(after == nullptr ? names.begin() : std::next(at.find(*after)->second), name);
}

void NameList::AddPass(const std::vector<WString>& pass) {
  // Where the pass stepped back: two subkeys or more added before its place
  // between two reads shift the rest past it, so the name it reads next
  // comes before the one it read last. The names on either side of such a
  // step tell nothing of where those on the other side go.
  std::vector<bool> back(pass.size());
  for (size_t i = 1; i < pass.size(); ++i) back[i] = SurelyBefore(pass[i], pass[i - 1]);
  std::vector<Position> bounds(pass.size());
  Position next = names.end();
  for (size_t i = pass.size(); i-- > 0;) {
    bounds[i] = next;
    auto known = at.find(pass[i]);
    if (known != at.end()) next = known->second;
    if (back[i]) next = names.end();
  }
  Position previous = names.end();  // none yet
  for (size_t i = 0; i < pass.size(); ++i) {
    if (back[i]) previous = names.end();
    auto known = at.find(pass[i]);
    if (known != at.end()) {
      previous = known->second;
      continue;
    }
    Position where = previous == names.end() ? names.begin() : std::next(previous);
    while (where != names.end() && where != bounds[i] && NameBefore(*where, pass[i])) ++where;
    previous = Insert(where, pass[i]);
  }
}

NameList::Position NameList::Insert(Position where, const WString& name) {
  Position added = names.insert(where, name);
  at.emplace(name, added);
  return added;
}

void UnseenEstimate::AddPass(const std::vector<bool>& missed) {
  const size_t known = missed.size();
  const size_t missedAll = static_cast<size_t>(std::count(missed.begin(), missed.end(), true));
  // At least one name in all of them.
  const double share = static_cast<double>(missedAll + 1) / static_cast<double>(known + 1);
  double worst = share;
  size_t last = 0, missedLast = 0;
  for (size_t window = 1; window < known; window *= 2) {
    for (; last < window; ++last)
      if (missed[known - 1 - last]) ++missedLast;
    worst = std::max(worst,
                     (static_cast<double>(missedLast) + share) / static_cast<double>(window + 1));
  }
  missedByAll *= worst;
  unseen = static_cast<double>(known) * missedByAll;
}

// Enumeration goes by index over a list that others change: a subkey added or
// deleted before the cursor shifts the rest by one, so a walk that opened each
// subkey as it went repeated or skipped one. So the names come first, in a
// quick pass that opens nothing, and the pass is taken only when the key's
// subkey count and last-write time are the same before and after it, it found
// as many names as that count, and no name twice. Count and time alone would
// miss an addition and a deletion within one tick of the clock that stamps the
// key (coarse on Windows); the names catch what such a pair does to a pass: an
// addition before the cursor repeats a name, a deletion before it leaves fewer
// names than the count. A pass that fails this is followed by checked passes
// (CheckedPass), which hold up as long as the key stays still for a few calls
// at a time; when it changes more often than that, quick passes are joined
// until no subkey that stays can be expected to be unseen (QuickPasses), all
// within the bound. As callers read the subkeys only once their names are
// settled, a repeated pass makes them read nothing twice.
SubkeyNames ReadSubkeyNames(HKEY key, const std::function<void()>& onReread,
                            const ListingLimits& limits) {
  const auto start = std::chrono::steady_clock::now();
  SubkeyNames pass;
  KeyShape before, after;
  DWORD skipped = 0;
  const bool measured = QueryShape(key, before);
  EnumerateNames(key, pass, skipped, limits.writeTimes);
  if (!measured || !QueryShape(key, after)) return pass;
  bool settled = before == after;
  if (settled && pass.endStatus == ERROR_NO_MORE_ITEMS)
    settled = pass.names.size() + skipped == after.subkeys;
  if (settled) {
    std::unordered_set<WString> seen(pass.names.begin(), pass.names.end());
    settled = seen.size() == pass.names.size();
  }
  if (settled) return pass;

  // The fast pass's names are kept too: a name too many is only a subkey that
  // no longer opens.
  NameList list;
  list.AddPass(pass.names);
  SubkeyNames merged;
  bool complete = false;
  int rereads = 0;
  const auto checkedUntil = start + limits.bound / 2;
  bool hopeless = false;
  while (rereads < limits.checkedPasses && !complete && !hopeless &&
         (rereads == 0 || std::chrono::steady_clock::now() < checkedUntil)) {
    ++rereads;
    if (onReread) onReread();
    merged = SubkeyNames();
    complete = CheckedPass(key, after.subkeys, checkedUntil, list, merged, hopeless);
  }
  merged.readings = 1 + rereads;
  if (!complete) {
    QuickPasses passes(key, start + limits.bound, list, merged);
    passes.Run(std::max(1, limits.threads));
  }
  merged.names = list.Take();
  merged.written.clear();
  merged.rereads = rereads;
  merged.complete = complete;
  return merged;
}

ListingBudget::ListingBudget(int keys, std::chrono::milliseconds bound, Clock clock)
    : clock(clock), deadline(clock() + bound), left(std::max(1, keys)) {}

ListingLimits ListingBudget::Next() {
  ListingLimits limits;
  const auto share = (deadline - clock()) / left * 3 / 4;
  limits.bound = std::max<std::chrono::milliseconds>(
      kLeastListing, std::chrono::duration_cast<std::chrono::milliseconds>(share));
  if (left > 1) --left;
  return limits;
}

namespace {

// The readers of all the listings under way, the calling threads among them.
std::atomic<size_t> gReading{0};

}  // namespace

void ReadEach(size_t count, const std::function<void(size_t)>& read) {
  // Fewer are read faster on this thread alone. Two readers a processor, in
  // the process rather than a listing: a read waits for the registry about
  // as long as it computes, so two keep a processor busy; more only take
  // turns with the client's own thread (under Wine on 2 processors, 4
  // readers listed 3,000 subkeys as fast as 16, 265-303 ms against 301, and
  // a burst of promise queries held the event loop at most 4-14 ms against
  // 12-27; 2 readers took 477-539 ms). A listing begun when they are all
  // taken reads on its own thread.
  constexpr size_t kPerThread = 32;
  static const size_t bound =
      std::min<size_t>(kReadThreads, 2 * static_cast<size_t>(ProcessorsToRunOn()));
  const size_t wanted = std::min<size_t>(bound, std::max<size_t>(1, count / kPerThread));
  size_t reading = gReading.load();
  size_t mine = 1;
  do {
    mine = reading + 1 >= bound ? 1 : std::min(wanted, bound - reading);
  } while (!gReading.compare_exchange_weak(reading, reading + mine));
  struct Release {
    size_t count;
    ~Release() { gReading -= count; }
  } release{mine};
  const int threads = static_cast<int>(mine);
  std::atomic<size_t> next{0};
  RunOnThreads(threads, [&] {
    for (size_t i = next++; i < count; i = next++) {
      try {
        read(i);
      } catch (...) {
        next = count;  // the rest are not begun
        throw;
      }
    }
  });
}
