#include "InventoryWatch.h"

#include <utility>

#include "../../../common/Owners.h"
#include "../../../common/RegistryWatch.h"
#include "../../../common/Text.h"
#include "../../../common/Threads.h"
#include "../../AppListing.h"
#include "../../InventoryKeys.h"
#include "../entries/EntryListing.h"
#include "ListDelta.h"

namespace inventory {

// Writes come in bursts (an installer sets a key's values one by one): after
// a wake the thread waits this long unarmed, so that one rescan takes the
// burst whole. Changes made then are not lost: the watch is armed again
// before the rescan, which reads them.
const DWORD kCoalesceMs = 50;
// How often the thread looks, without a notification, at whether the key it
// watches is still there, and tries again a location that could not be
// watched. Only the deletion of the watched key itself goes unsignalled under
// Wine, and then only that of an empty one (deleting a subkey signals first),
// so no entry is missed meanwhile: what is late is the watch of a location
// made again after that. Every 2 s it cost an idle watcher about 20 ms of CPU
// a minute under Wine (the wineserver's share included); every 30 s, a
// fifteenth of that.
const DWORD kRecheckMs = 30000;

namespace {

// More edits than this in one rescan of a location (a large installer,
// a restored backup) are sent as one stretch of the list: the shortest-edit
// search costs time and memory with the square of the edits.
constexpr size_t kMaxEdits = 400;

// The location's subtree: names, values, and its access (a location closed
// to us, and opened again, is read again at once).
constexpr WatchScope kWatchedChanges = {true, kLocationChanges.filter | REG_NOTIFY_CHANGE_SECURITY};

// An entry as the entries' difference compares it: its id, then every field.
Entry EntryKey(const apps::AppEntry& e) {
  std::string fields;
  for (const std::string* text :
       {&e.location, &e.keyName, &e.scope, &e.name, &e.version, &e.publisher, &e.installLocation,
        &e.installDate, &e.icon, &e.uninstallString, &e.quietUninstallString, &e.modifyPath,
        &e.helpLink, &e.urlInfoAbout, &e.productCode, &e.parentKeyName, &e.releaseType}) {
    fields += *text;
    fields.push_back('\0');
  }
  fields += std::to_string(e.hasSize ? static_cast<long long>(e.estimatedSizeKiB) : -1LL);
  for (bool flag : {e.windowsInstaller, e.systemComponent, e.noRemove, e.noModify, e.hidden})
    fields.push_back(flag ? '1' : '0');
  return {e.id, std::move(fields)};
}

// One Uninstall location: its watch, its subkeys as last read, its list and
// entries, and its error.
class LocationWatch {
 public:
  explicit LocationWatch(int index)
      : index(index),
        where(UninstallLocations[index]),
        idle(CreateEventW(nullptr, FALSE, FALSE, nullptr)),
        cache(index),
        list(std::make_shared<const std::string>()),
        entryList(std::make_shared<const std::vector<apps::AppEntry>>()) {
    std::string path = where.keyPath;
    for (size_t start = 0; start < path.size();) {
      size_t end = path.find('\\', start);
      if (end == std::string::npos) end = path.size();
      if (end > start) parts.push_back(path.substr(start, end - start));
      start = end + 1;
    }
  }

  // The event of the watch, or one that is never signalled while nothing is
  // watched.
  HANDLE Event() const { return watching ? watch->Event() : idle.Get(); }
  // The event of the watch on the location's parent, which tells of the
  // location's own deletion (Wine does not signal that on the location).
  HANDLE ParentEvent() const { return parent ? parent->Event() : idle.Get(); }
  const ListText& List() const {
    if (!list) list = std::make_shared<const std::string>(EncodeList(entries));
    return list;
  }
  const EntryList& Entries() const { return entryList; }
  bool Failed() const { return status != ERROR_SUCCESS; }
  LocationError Error() const { return {index, status, message}; }

  struct Outcome {
    ListText delta;           // what changed in the list (EncodeDelta), or null
    EntryDelta entriesDelta;  // what changed in the entries, or null
    bool failed = false;      // newly in error
  };

  // Arms the watch first, then reads the subkeys that changed: a change
  // after the arming signals again, one before it is read. A location that
  // the reading finds gone or closed to it is watched through the key above
  // it at once, and read again (it may be back meanwhile). withEntries: the
  // entries are kept too; newly so, they are read without a delta.
  Outcome Refresh(bool withEntries) {
    const LSTATUS before = status;
    Arm();
    LSTATUS read = cache.Refresh(withEntries);
    if (read != ERROR_SUCCESS && atLocation) {
      Rearm();
      read = cache.Refresh(withEntries);
    }
    if (read != ERROR_SUCCESS && read != ERROR_FILE_NOT_FOUND && read != ERROR_KEY_DELETED &&
        status == ERROR_SUCCESS) {
      // Its list is what a listing gives: nothing, after an error.
      status = read;
      message = "cannot be read (error " + std::to_string(read) + ")";
    }
    Outcome outcome;
    outcome.failed = status != ERROR_SUCCESS && status != before;

    inventory::Entries now;
    std::vector<apps::AppEntry> nowEntries;
    for (const apps::SubkeyItem& item : cache.Items()) {
      if (!item.displayName.empty()) now.push_back({item.displayName, item.displayVersion});
      if (withEntries && item.hasEntry && !item.entry.name.empty())
        nowEntries.push_back(item.entry);
    }
    if (now != entries) {
      outcome.delta = std::make_shared<const std::string>(
          EncodeDelta(entries, now, DiffEntries(entries, now, kMaxEdits)));
      entries = std::move(now);
      list.reset();
    }
    if (!withEntries) {
      if (hasEntries) entryList = std::make_shared<const std::vector<apps::AppEntry>>();
      hasEntries = false;
      entryKeys.clear();
      return outcome;
    }
    inventory::Entries keys;
    keys.reserve(nowEntries.size());
    for (const apps::AppEntry& entry : nowEntries) keys.push_back(EntryKey(entry));
    if (!hasEntries || keys != entryKeys) {
      if (hasEntries) {
        auto change = std::make_shared<EntryChange>();
        change->hunks = DiffEntries(entryKeys, keys, kMaxEdits);
        for (const Hunk& hunk : change->hunks)
          for (size_t j = hunk.from; j < hunk.from + hunk.inserted; ++j)
            change->inserted.push_back(nowEntries[j]);
        outcome.entriesDelta = change;
      }
      entryKeys = std::move(keys);
      entryList = std::make_shared<const std::vector<apps::AppEntry>>(std::move(nowEntries));
      hasEntries = true;
    }
    return outcome;
  }

  // Ends the watch (nobody listens); the next Refresh reads every subkey.
  void Disarm() {
    Unwatch();
    cache.Clear();
  }

  // Whether the watch needs to be set again without a notification: the key
  // it watches is gone (Wine does not signal that), or nothing is watched.
  bool Stale() const {
    if (!watching || !probe) return true;
    // A new handle of the same key: fails (ERROR_KEY_DELETED) once it is
    // deleted, and reads nothing of it, however many subkeys it has.
    RegKey again;
    return !again.Open(probe.Get(), WIDE(""), KEY_QUERY_VALUE | KEY_WOW64_64KEY);
  }

 private:
  // The path of the first `depth` parts, below the root.
  WString Prefix(size_t depth) const {
    std::string path;
    for (size_t i = 0; i < depth; ++i) path += (i == 0 ? "" : "\\") + parts[i];
    return StringToWstring(path);
  }

  void Unwatch() {
    watch.reset();
    parent.reset();
    probe.Reset();
    watching = atLocation = false;
  }

  // Watches root\path (depth parts) in scope, with a probe of it that can
  // tell when it is deleted; the status of the open or of the arming.
  LSTATUS WatchKey(size_t depth, WatchScope scope) {
    Unwatch();
    const WString path = Prefix(depth);
    HKEY opened = nullptr;
    LSTATUS open =
        RegOpenKeyExW(where.root, path.c_str(), 0, KEY_QUERY_VALUE | KEY_WOW64_64KEY, &opened);
    if (open != ERROR_SUCCESS) return open;
    probe = RegKey(opened);
    watch = std::make_unique<KeyWatch>();
    if (watch->Open(where.root, path, KEY_WOW64_64KEY, scope) != KeyWatch::Setup::Ready) {
      watch.reset();
      probe.Reset();
      return ERROR_NOT_ENOUGH_MEMORY;
    }
    const LSTATUS armed = watch->Arm();
    if (armed != ERROR_SUCCESS) {
      Unwatch();
      return armed;
    }
    watching = true;
    return ERROR_SUCCESS;
  }

  // The parent's subkey names, beside a watch of the location itself.
  void WatchParent() {
    parent = std::make_unique<KeyWatch>();
    if (parent->Open(where.root, Prefix(parts.size() - 1), KEY_WOW64_64KEY,
                     {false, REG_NOTIFY_CHANGE_NAME}) != KeyWatch::Setup::Ready ||
        parent->Arm() != ERROR_SUCCESS)
      parent.reset();
  }

  bool Exists(size_t depth) const {
    RegKey key;
    return key.Open(where.root, Prefix(depth).c_str(), KEY_QUERY_VALUE | KEY_WOW64_64KEY);
  }

  // The location itself, with its subtree, and its parent's names. A
  // missing one, or one that cannot be watched, through the nearest key
  // above it that exists: its subkey names, and its subtree's values and
  // security when the location is there but closed to us; then it is looked
  // for again, since the next part may have been made meanwhile.
  void Arm() {
    status = ERROR_SUCCESS;
    message.clear();
    // The key watched is still there: only new registrations are needed.
    if (watching && atLocation && !Stale()) {
      if (watch->Arm() == ERROR_SUCCESS) {
        if (!parent || parent->Arm() != ERROR_SUCCESS) WatchParent();
        return;
      }
    }
    Rearm();
  }

  void Rearm() {
    status = ERROR_SUCCESS;
    message.clear();
    for (int attempt = 0; attempt < 8; ++attempt) {
      const LSTATUS here = WatchKey(parts.size(), kWatchedChanges);
      if (here == ERROR_SUCCESS) {
        atLocation = true;
        WatchParent();
        return;
      }
      const bool missing = here == ERROR_FILE_NOT_FOUND || here == ERROR_KEY_DELETED;
      size_t depth = parts.size() - 1;
      while (depth > 0 && !Exists(depth)) --depth;
      const WatchScope above =
          missing ? WatchScope{false, REG_NOTIFY_CHANGE_NAME} : kWatchedChanges;
      // Not even the root can be watched (an empty stand-in machine): the
      // slow re-check looks again, and a missing location is no error.
      const LSTATUS watched = WatchKey(depth, above);
      atLocation = false;
      if (!missing) {
        // Its list is what a listing gives: nothing, after an error.
        status = here;
        message = "cannot be watched (error " + std::to_string(here) + ")";
        return;
      }
      if (watched != ERROR_SUCCESS) return;
      if (!Exists(depth + 1)) return;  // still missing: the watch above it stands
    }
  }

  const int index;
  const UninstallLocation where;
  std::vector<std::string> parts;
  Handle idle;
  std::unique_ptr<KeyWatch> watch;   // the location, or the key above it
  std::unique_ptr<KeyWatch> parent;  // the location's parent, beside a watch of the location
  RegKey probe;                      // the watched key, to tell whether it is still there
  bool watching = false;
  bool atLocation = false;
  LSTATUS status = ERROR_SUCCESS;
  std::string message;
  apps::SubkeyCache cache;
  inventory::Entries entries;
  mutable ListText list;  // entries as a text, made when a snapshot asks for it
  bool hasEntries = false;
  inventory::Entries entryKeys;  // the entries as their difference compares them
  EntryList entryList;
};

}  // namespace

InventoryWatch& InventoryWatch::Instance() {
  static InventoryWatch* const instance = new InventoryWatch();
  return *instance;
}

InventoryWatch::InventoryWatch() : control(CreateEventW(nullptr, FALSE, FALSE, nullptr)) {}

bool InventoryWatch::Start(Sink* sink) {
  std::lock_guard<std::mutex> lock(mutex);
  if (started) return true;
  if (control == nullptr) return false;
  if (!StartDetachedThread([this, sink] { Run(sink); })) return false;
  started = true;
  return true;
}

void InventoryWatch::Wake() { SetEvent(control); }

void InventoryWatch::Run(Sink* sink) {
  std::array<std::unique_ptr<LocationWatch>, 3> locations;
  for (int i = 0; i < 3; ++i) locations[i] = std::make_unique<LocationWatch>(i);
  const std::function<std::array<ListText, 3>()> lists = [&] {
    return std::array<ListText, 3>{locations[0]->List(), locations[1]->List(),
                                   locations[2]->List()};
  };
  bool paused = true;
  bool withEntries = false;
  bool asked = false;  // woken by a request (a snapshot, or somebody gone)
  const auto refresh = [&](int i) {
    const LocationWatch::Outcome outcome = locations[i]->Refresh(withEntries);
    if (outcome.failed) sink->Error(locations[i]->Error());
    if (outcome.delta) sink->Change(i, outcome.delta);
    if (outcome.entriesDelta) sink->EntriesChange(i, outcome.entriesDelta);
  };
  const auto signalled = [&](int i) {
    return WaitForSingleObject(locations[i]->Event(), 0) == WAIT_OBJECT_0 ||
           WaitForSingleObject(locations[i]->ParentEvent(), 0) == WAIT_OBJECT_0;
  };
  for (;;) {
    if (!sink->Listening()) {
      if (!paused)
        for (const auto& location : locations) location->Disarm();
      paused = true;
      WaitForSingleObject(control, INFINITE);
      continue;
    }
    if (paused) {
      // Nothing was watched meanwhile: every list is read afresh.
      withEntries = sink->WantsEntries();
      for (const auto& location : locations) location->Refresh(withEntries);
      paused = false;
    } else if (sink->WantsEntries() != withEntries) {
      // Entries wanted from now on are read once whole (the snapshot after
      // this gives them); no longer wanted, they are let go.
      withEntries = !withEntries;
      for (int i = 0; i < 3; ++i) refresh(i);
    } else if (asked) {
      // A snapshot holds what was written before it was asked for, even
      // when that change has not been signalled yet; the watchers there
      // already are told it first.
      for (int i = 0; i < 3; ++i) refresh(i);
    }
    asked = false;
    std::vector<LocationError> errors;
    std::array<EntryList, 3> entries;
    for (int i = 0; i < 3; ++i) {
      if (locations[i]->Failed()) errors.push_back(locations[i]->Error());
      if (withEntries) entries[i] = locations[i]->Entries();
    }
    sink->SendSnapshots(lists, entries, errors);

    // A location's events change when it is watched through another key.
    HANDLE handles[7] = {control};
    for (int i = 0; i < 3; ++i) {
      handles[1 + i] = locations[i]->Event();
      handles[4 + i] = locations[i]->ParentEvent();
    }
    std::array<bool, 3> due{};
    const DWORD woke = WaitForMultipleObjects(7, handles, FALSE, kRecheckMs);
    if (woke == WAIT_OBJECT_0) {  // a request, or nobody listening
      asked = true;
      continue;
    }
    if (woke > WAIT_OBJECT_0 && woke <= WAIT_OBJECT_0 + 6) {
      // A request cuts the wait short; the next round answers it.
      WaitForSingleObject(control, kCoalesceMs);
      due[(woke - WAIT_OBJECT_0 - 1) % 3] = true;
      for (int i = 0; i < 3; ++i)
        if (!due[i] && signalled(i)) due[i] = true;
    } else if (woke == WAIT_TIMEOUT) {
      for (int i = 0; i < 3; ++i) due[i] = locations[i]->Stale();
    } else {
      // Cannot wait on the handles: look again after a while rather than spin.
      WaitForSingleObject(control, kRecheckMs);
      due = {true, true, true};
    }
    for (int i = 0; i < 3; ++i)
      if (due[i]) refresh(i);
  }
}

}  // namespace inventory
