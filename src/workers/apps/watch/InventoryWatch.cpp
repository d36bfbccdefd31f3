#include "InventoryWatch.h"

#include <system_error>
#include <thread>
#include <utility>

#include "../../../common/Owners.h"
#include "../../../common/RegistryWatch.h"
#include "../../../common/Text.h"
#include "../../AppListing.h"
#include "../../InventoryKeys.h"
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

// One Uninstall location: its watch, its list and its error.
class LocationWatch {
 public:
  explicit LocationWatch(int index)
      : index(index),
        where(UninstallLocations[index]),
        idle(CreateEventW(nullptr, FALSE, FALSE, nullptr)),
        list(std::make_shared<const std::string>()) {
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
  const ListText& List() const {
    if (!list) list = std::make_shared<const std::string>(EncodeList(entries));
    return list;
  }
  bool Failed() const { return status != ERROR_SUCCESS; }
  LocationError Error() const { return {index, status, message}; }

  struct Outcome {
    ListText delta;       // what changed in the list (EncodeDelta), or null
    bool failed = false;  // newly in error
  };

  // Arms the watch first, then reads the list: a change after the arming
  // signals again, one before it is read.
  Outcome Refresh() {
    const LSTATUS before = status;
    Arm();
    Outcome outcome;
    outcome.failed = status != ERROR_SUCCESS && status != before;
    Entries now = RegFindAllApps(where.root, where.keyPath);
    if (now != entries) {
      outcome.delta = std::make_shared<const std::string>(
          EncodeDelta(entries, now, DiffEntries(entries, now, kMaxEdits)));
      entries = std::move(now);
      list.reset();
    }
    return outcome;
  }

  // Ends the watch (nobody listens).
  void Disarm() {
    watch.reset();
    probe.Reset();
    watching = atLocation = false;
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

  void Fail(LSTATUS code, const char* what) {
    status = code;
    message = std::string(what) + " (error " + std::to_string(code) + ")";
    Disarm();
  }

  // Watches root\path (depth parts) in scope, with a probe of it that can
  // tell when it is deleted; the status of the open or of the arming.
  LSTATUS WatchKey(size_t depth, WatchScope scope) {
    Disarm();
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
      Disarm();
      return armed;
    }
    watching = true;
    return ERROR_SUCCESS;
  }

  bool Exists(size_t depth) const {
    RegKey key;
    return key.Open(where.root, Prefix(depth).c_str(), KEY_QUERY_VALUE | KEY_WOW64_64KEY);
  }

  // The location itself, with its subtree. A missing one through the
  // nearest key above it that exists, for a new subkey in it; then it is
  // looked for again, since the next part may have been made meanwhile.
  void Arm() {
    status = ERROR_SUCCESS;
    message.clear();
    // The key watched is still there: only a new registration is needed.
    if (watching && atLocation && !Stale()) {
      if (watch->Arm() == ERROR_SUCCESS) return;
    }
    for (int attempt = 0; attempt < 8; ++attempt) {
      const LSTATUS here = WatchKey(parts.size(), kLocationChanges);
      if (here == ERROR_SUCCESS) {
        atLocation = true;
        return;
      }
      if (here != ERROR_FILE_NOT_FOUND) {
        Fail(here, "cannot be watched");
        return;
      }
      size_t depth = parts.size() - 1;
      while (depth > 0 && !Exists(depth)) --depth;
      // Not even the root can be watched (an empty stand-in machine): the
      // slow re-check looks again, and a missing location is no error.
      if (WatchKey(depth, {false, REG_NOTIFY_CHANGE_NAME}) != ERROR_SUCCESS) return;
      atLocation = false;
      if (!Exists(depth + 1)) return;  // still missing: the watch above it stands
    }
  }

  const int index;
  const UninstallLocation where;
  std::vector<std::string> parts;
  Handle idle;
  std::unique_ptr<KeyWatch> watch;  // the location, or the key above it
  RegKey probe;                     // the same key, to tell whether it is still there
  bool watching = false;
  bool atLocation = false;
  LSTATUS status = ERROR_SUCCESS;
  std::string message;
  Entries entries;
  mutable ListText list;  // entries as a text, made when a snapshot asks for it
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
  try {
    std::thread([this, sink] { Run(sink); }).detach();
  } catch (const std::system_error&) {
    return false;
  }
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
      for (const auto& location : locations) location->Refresh();
      paused = false;
    }
    std::vector<LocationError> errors;
    for (const auto& location : locations)
      if (location->Failed()) errors.push_back(location->Error());
    sink->SendSnapshots(lists, errors);

    // A location's event changes when it is watched through another key.
    const HANDLE handles[4] = {control, locations[0]->Event(), locations[1]->Event(),
                               locations[2]->Event()};
    std::array<bool, 3> due{};
    const DWORD woke = WaitForMultipleObjects(4, handles, FALSE, kRecheckMs);
    if (woke == WAIT_OBJECT_0) continue;  // a request, or nobody listening
    if (woke > WAIT_OBJECT_0 && woke <= WAIT_OBJECT_0 + 3) {
      // A request cuts the wait short; the next round answers it.
      WaitForSingleObject(control, kCoalesceMs);
      due[woke - WAIT_OBJECT_0 - 1] = true;
      for (int i = 0; i < 3; ++i)
        if (!due[i] && WaitForSingleObject(locations[i]->Event(), 0) == WAIT_OBJECT_0)
          due[i] = true;
    } else if (woke == WAIT_TIMEOUT) {
      for (int i = 0; i < 3; ++i) due[i] = locations[i]->Stale();
    } else {
      // Cannot wait on the handles: look again after a while rather than spin.
      WaitForSingleObject(control, kRecheckMs);
      due = {true, true, true};
    }
    for (int i = 0; i < 3; ++i) {
      if (!due[i]) continue;
      const LocationWatch::Outcome outcome = locations[i]->Refresh();
      if (outcome.failed) sink->Error(locations[i]->Error());
      if (outcome.delta) sink->Change(i, outcome.delta);
    }
  }
}

}  // namespace inventory
