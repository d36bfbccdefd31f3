// RegNotifyChangeKeyValue over inotify. A key is a directory (docs/standin.md),
// so a change of key names is a directory created, deleted or renamed in the
// watched tree, and a change of values is a value file written or removed.
//
// One inotify instance serves the process (instances are a scarce per-user
// resource) and one helper thread reads it. Each registration signals its
// event once and is then forgotten, as on Windows; closing the key ends its
// registrations and signals their events too.
#include <dirent.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "event.h"
#include "internal.h"

namespace standin {

namespace {

// Every watch asks for everything; registrations filter for themselves, so
// two registrations on one directory can share its watch descriptor.
constexpr uint32_t kWatchMask = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO |
                                IN_CLOSE_WRITE | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;

struct Registration {
  HKEY key = nullptr;
  Event* event = nullptr;  // one reference, dropped when the registration ends
  bool subtree = false;
  DWORD filter = 0;
  int rootWatch = -1;
  std::vector<int> watches;
};

struct Table {
  std::mutex mutex;
  int fd = -1;
  std::unordered_map<int, std::unordered_set<Registration*>> byWatch;
};

// Never destroyed: the helper thread may still be reading while the process
// exits.
Table& Notify() {
  static auto* table = new Table();
  return *table;
}

// Drops the registration's watches; the caller holds the table's lock.
void Forget(Table& table, Registration* reg) {
  for (int wd : reg->watches) {
    auto found = table.byWatch.find(wd);
    if (found == table.byWatch.end()) continue;
    found->second.erase(reg);
    if (found->second.empty()) {
      table.byWatch.erase(found);
      inotify_rm_watch(table.fd, wd);
    }
  }
  reg->watches.clear();
}

// Signals outside the table's lock: waiters may be woken at once.
void Finish(std::vector<Registration*>& ended) {
  for (Registration* reg : ended) {
    reg->event->Set();
    reg->event->Release();
    delete reg;
  }
  ended.clear();
}

bool IsValueFile(const char* name) { return name[0] == '='; }

bool Fires(const Registration& reg, int wd, const inotify_event& ev) {
  bool here = wd == reg.rootWatch;
  if (here && (ev.mask & (IN_DELETE_SELF | IN_MOVE_SELF))) return true;  // the key is gone
  if (!here && !reg.subtree) return false;
  bool names = (ev.mask & (IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO)) != 0;
  if (ev.mask & IN_ISDIR) return names && (reg.filter & REG_NOTIFY_CHANGE_NAME) != 0;
  bool values = names || (ev.mask & IN_CLOSE_WRITE) != 0;
  return values && ev.len > 0 && IsValueFile(ev.name) &&
         (reg.filter & REG_NOTIFY_CHANGE_LAST_SET) != 0;
}

void ReadEvents() {
  Table& table = Notify();
  alignas(inotify_event) char buffer[16 * 1024];
  for (;;) {
    ssize_t got = read(table.fd, buffer, sizeof(buffer));
    if (got <= 0) {
      if (got < 0 && errno == EINTR) continue;
      return;
    }
    std::vector<Registration*> ended;
    {
      std::lock_guard<std::mutex> lock(table.mutex);
      for (char* at = buffer; at < buffer + got;) {
        auto* ev = reinterpret_cast<inotify_event*>(at);
        at += sizeof(inotify_event) + ev->len;
        if (ev->mask & IN_Q_OVERFLOW) {
          // Changes were lost: every registration may have missed its own.
          std::unordered_set<Registration*> all;
          for (auto& entry : table.byWatch) all.insert(entry.second.begin(), entry.second.end());
          for (Registration* reg : all) {
            Forget(table, reg);
            ended.push_back(reg);
          }
          continue;
        }
        auto found = table.byWatch.find(ev->wd);
        if (found == table.byWatch.end()) continue;
        if (ev->mask & IN_IGNORED) {
          // The directory is gone and the kernel dropped its watch.
          for (Registration* reg : found->second)
            for (int& wd : reg->watches)
              if (wd == ev->wd) wd = -1;
          table.byWatch.erase(found);
          continue;
        }
        std::vector<Registration*> fired;
        for (Registration* reg : found->second)
          if (Fires(*reg, ev->wd, *ev)) fired.push_back(reg);
        for (Registration* reg : fired) {
          Forget(table, reg);
          ended.push_back(reg);
        }
      }
    }
    Finish(ended);
  }
}

// Starts the instance and its reader on first use; false when inotify is not
// available.
bool Ready(Table& table) {
  static std::once_flag once;
  std::call_once(once, [&table] {
    table.fd = inotify_init1(IN_CLOEXEC);
    if (table.fd >= 0) std::thread(ReadEvents).detach();
  });
  return table.fd >= 0;
}

// Watches dir, then lists it: a subkey made after the watch fires, one made
// before is found by the listing. The caller holds the table's lock.
int WatchTree(Table& table, Registration* reg, const std::string& dir, bool recurse) {
  int wd = inotify_add_watch(table.fd, dir.c_str(), kWatchMask);
  if (wd < 0) return -errno;
  table.byWatch[wd].insert(reg);
  reg->watches.push_back(wd);
  if (!recurse) return wd;
  if (DIR* listing = opendir(dir.c_str())) {
    while (dirent* entry = readdir(listing)) {
      std::string name = entry->d_name;
      if (name == "." || name == ".." || IsValueFile(name.c_str())) continue;
      if (entry->d_type != DT_DIR && entry->d_type != DT_UNKNOWN) continue;
      // A subkey deleted meanwhile fails here, and its deletion fires anyway.
      WatchTree(table, reg, dir + "/" + name, true);
    }
    closedir(listing);
  }
  return wd;
}

LSTATUS Register(HKEY key, bool subtree, DWORD filter, Event* event) {
  std::string dir = KeyDirectory(key);
  if (dir.empty()) return ERROR_INVALID_HANDLE;
  if ((KeyAccess(key) & KEY_NOTIFY) == 0) return ERROR_ACCESS_DENIED;
  Table& table = Notify();
  if (!Ready(table)) return ERROR_NOT_ENOUGH_MEMORY;
  auto reg = std::make_unique<Registration>();
  reg->key = key;
  reg->event = event;
  reg->subtree = subtree;
  reg->filter = filter;
  std::lock_guard<std::mutex> lock(table.mutex);
  int wd = WatchTree(table, reg.get(), dir, subtree);
  if (wd < 0) {
    Forget(table, reg.get());
    return wd == -ENOENT || wd == -ENOTDIR ? ERROR_KEY_DELETED : ERROR_NOT_ENOUGH_MEMORY;
  }
  reg->rootWatch = wd;
  reg.release();
  return ERROR_SUCCESS;
}

}  // namespace

void EndKeyNotifications(HKEY key) {
  Table& table = Notify();
  std::vector<Registration*> ended;
  {
    std::lock_guard<std::mutex> lock(table.mutex);
    std::unordered_set<Registration*> mine;
    for (auto& entry : table.byWatch)
      for (Registration* reg : entry.second)
        if (reg->key == key) mine.insert(reg);
    for (Registration* reg : mine) {
      Forget(table, reg);
      ended.push_back(reg);
    }
  }
  Finish(ended);
}

}  // namespace standin

using namespace standin;

LSTATUS RegNotifyChangeKeyValue(HKEY key, BOOL watchSubtree, DWORD filter, HANDLE event,
                                BOOL asynchronous) {
  if (!asynchronous) {
    // Synchronous: wait here on an event of our own.
    auto* own = new Event(false, false, std::u16string());
    own->Retain();
    LSTATUS status = Register(key, watchSubtree != FALSE, filter, own);
    if (status == ERROR_SUCCESS)
      own->Wait(INFINITE);
    else
      own->Release();
    own->Release();
    return status;
  }
  Event* target = Event::FromEventHandle(event);
  if (target == nullptr) return ERROR_INVALID_HANDLE;
  LSTATUS status = Register(key, watchSubtree != FALSE, filter, target);
  if (status != ERROR_SUCCESS) target->Release();
  return status;
}
