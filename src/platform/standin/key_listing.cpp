#include "key_listing.h"

#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <iterator>
#include <mutex>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

namespace standin {

namespace {

// Windows' order of subkeys: case-insensitive; the entry parts names that
// differ only in their encoding.
bool Before(const Subkey& a, const Subkey& b) {
  return a.folded != b.folded ? a.folded < b.folded : a.entry < b.entry;
}

Subkey MakeSubkey(const std::string& entry) {
  Subkey subkey{RegistryNameOfFile(entry), {}, entry};
  subkey.folded.reserve(subkey.name.size());
  for (char16_t c : subkey.name) subkey.folded += FoldCase(c);
  return subkey;
}

// One read of dir. The subkeys of previous (an earlier listing of it) that
// are still there are kept as they stand, decoded and in order; only the
// names that are new are decoded and sorted in.
KeyListing ReadListing(const std::string& dir, const std::vector<Subkey>& previous) {
  KeyListing listing;
  std::vector<std::string> entries;
  ForEachEntry(dir, [&](const std::string& entry, bool isDir) {
    if (isDir) {
      entries.push_back(entry);
    } else if (entry[0] == '=') {
      ++listing.values;
      listing.maxValueNameLen = std::max(
          listing.maxValueNameLen, static_cast<DWORD>(RegistryNameOfFile(entry.substr(1)).size()));
      struct stat file;
      if (stat((dir + "/" + entry).c_str(), &file) == 0 && file.st_size > 4)
        listing.maxValueLen = std::max(listing.maxValueLen, static_cast<DWORD>(file.st_size - 4));
    }
    return true;
  });
  std::unordered_set<std::string_view> fresh(entries.begin(), entries.end());
  std::vector<Subkey> kept, added;
  kept.reserve(entries.size());
  for (const Subkey& subkey : previous)
    if (fresh.erase(subkey.entry) != 0) kept.push_back(subkey);
  for (std::string_view entry : fresh) added.push_back(MakeSubkey(std::string(entry)));
  std::sort(added.begin(), added.end(), Before);
  listing.subkeys.reserve(kept.size() + added.size());
  std::merge(std::make_move_iterator(kept.begin()), std::make_move_iterator(kept.end()),
             std::make_move_iterator(added.begin()), std::make_move_iterator(added.end()),
             std::back_inserter(listing.subkeys), Before);
  return listing;
}

bool SameTime(const struct timespec& a, const struct timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

constexpr uint32_t kWatchMask = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO |
                                IN_CLOSE_WRITE | IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF |
                                IN_ONLYDIR;
// Watches are a per-user resource shared with the change notifications:
// keys past this many are read at every call instead.
constexpr size_t kMostFollowed = 256;

struct Followed {
  std::string dir;
  int wd = -1;
  bool stale = true;          // read the directory again before the next answer
  unsigned long changes = 0;  // events applied
  KeyListing listing;
};

// One inotify instance of its own, read by the callers (no thread): the
// change notifications' instance belongs to their reader thread.
struct Cache {
  std::mutex mutex;
  int fd = -2;  // -2 until first use; -1 when inotify is not available
  std::unordered_map<std::string, Followed> byDir;
  std::unordered_map<int, Followed*> byWatch;
};

// Never destroyed: a thread may still list while the process exits.
Cache& TheCache() {
  static auto* cache = new Cache();
  return *cache;
}

void Forget(Cache& cache, Followed& followed) {
  if (followed.wd >= 0) {
    cache.byWatch.erase(followed.wd);
    inotify_rm_watch(cache.fd, followed.wd);
  }
  cache.byDir.erase(followed.dir);
}

// A subkey directory made or removed: the listing changes by that name only.
void Apply(Followed& followed, const char* name, bool made) {
  Subkey subkey = MakeSubkey(name);
  std::vector<Subkey>& subkeys = followed.listing.subkeys;
  auto at = std::lower_bound(subkeys.begin(), subkeys.end(), subkey, Before);
  const bool present = at != subkeys.end() && at->entry == subkey.entry;
  if (made && !present) subkeys.insert(at, std::move(subkey));
  if (!made && present) subkeys.erase(at);
}

// Applies the events queued so far (the caller holds the lock).
void Drain(Cache& cache) {
  alignas(inotify_event) char buffer[64 * 1024];
  for (;;) {
    const ssize_t n = read(cache.fd, buffer, sizeof(buffer));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    for (char* at = buffer; at < buffer + n;) {
      const auto* ev = reinterpret_cast<const inotify_event*>(at);
      at += sizeof(inotify_event) + ev->len;
      if (ev->mask & IN_Q_OVERFLOW) {
        for (auto& entry : cache.byDir) entry.second.stale = true;
        continue;
      }
      auto found = cache.byWatch.find(ev->wd);
      if (found == cache.byWatch.end()) continue;
      Followed& followed = *found->second;
      ++followed.changes;
      if (ev->mask & (IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF)) {
        // Gone, or moved elsewhere with its watch: found again at the next
        // use, if it is there.
        Forget(cache, followed);
      } else if (ev->len > 0 && (ev->mask & IN_ISDIR) &&
                 (ev->mask & (IN_CREATE | IN_MOVED_TO | IN_DELETE | IN_MOVED_FROM))) {
        Apply(followed, ev->name, (ev->mask & (IN_CREATE | IN_MOVED_TO)) != 0);
      } else if (ev->len == 0 || !(ev->mask & IN_ISDIR)) {
        // A value file, or the directory's own attributes.
        followed.stale = true;
      }
    }
  }
}

// dir read until its time holds still across the read, at most a few times.
bool ReadUnfollowed(const std::string& dir, KeyListing& listing) {
  struct stat st;
  if (stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  for (int attempt = 0; attempt < 4; ++attempt) {
    listing = ReadListing(dir, listing.subkeys);
    listing.time = st.st_mtim;
    struct stat now;
    if (stat(dir.c_str(), &now) != 0) return false;
    if (SameTime(now.st_mtim, st.st_mtim)) break;
    st = now;
  }
  return true;
}

// The followed entry of dir, watched from now on when it is not yet; null
// when dir is not followed (no inotify, too many keys followed, or dir
// reached by another path). missing is set when dir is no directory.
Followed* Follow(Cache& cache, const std::string& dir, bool& missing) {
  auto found = cache.byDir.find(dir);
  if (found != cache.byDir.end()) return &found->second;
  if (cache.fd < 0 || cache.byDir.size() >= kMostFollowed) return nullptr;
  // The watch comes first: a change after it is an event, one before it is
  // in the first read, and one in between is both, which Apply allows.
  const int wd = inotify_add_watch(cache.fd, dir.c_str(), kWatchMask);
  if (wd < 0) {
    missing = errno == ENOENT || errno == ENOTDIR;
    return nullptr;
  }
  if (cache.byWatch.count(wd) != 0) return nullptr;
  Followed& followed = cache.byDir[dir];
  followed.dir = dir;
  followed.wd = wd;
  cache.byWatch.emplace(wd, &followed);
  return &followed;
}

}  // namespace

bool WithKeyListing(const std::string& dir, const std::function<void(const KeyListing&)>& use) {
  Cache& cache = TheCache();
  std::lock_guard<std::mutex> lock(cache.mutex);
  if (cache.fd == -2) cache.fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (cache.fd >= 0) Drain(cache);

  // A directory removed meanwhile is followed again, once made again.
  for (int follow = 0; follow < 3; ++follow) {
    bool missing = false;
    Followed* followed = Follow(cache, dir, missing);
    if (missing) return false;
    if (followed == nullptr) break;
    // The answer is the directory as it was at the time it gives: no event
    // came between reading that time and the end of the events applied.
    bool gone = false;
    for (int attempt = 0; attempt < 4 && !gone; ++attempt) {
      struct stat st;
      if (stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        Forget(cache, *followed);
        return false;
      }
      if (followed->stale) {
        followed->listing = ReadListing(dir, followed->listing.subkeys);
        followed->stale = false;
      }
      const unsigned long before = followed->changes;
      Drain(cache);
      // The directory went meanwhile: Drain forgot it.
      gone = cache.byDir.count(dir) == 0;
      if (gone) break;
      followed->listing.time = st.st_mtim;
      if (followed->changes == before && !followed->stale) break;
    }
    if (gone) continue;
    if (followed->stale) followed->listing = ReadListing(dir, followed->listing.subkeys);
    followed->stale = false;
    use(followed->listing);
    return true;
  }
  KeyListing listing;
  if (!ReadUnfollowed(dir, listing)) return false;
  use(listing);
  return true;
}

}  // namespace standin
