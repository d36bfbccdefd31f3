// The live inventory's native side: one thread that watches the three
// Uninstall locations and hands what changed in each location's list to a
// sink. Knows nothing of JavaScript (the companion module's interface,
// src/interface/apps/watch/, is the sink).
#pragma once

#include <array>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "../../../platform/win32.h"
#include "../entries/AppEntry.h"
#include "ListDelta.h"

namespace inventory {

// A location's list as getAllAppList gives its part (EncodeList), or what
// changed in it (EncodeDelta, ListDelta.h).
using ListText = std::shared_ptr<const std::string>;

// A location's entries (the entries mode), as listApps({ hidden: true })
// gives its part.
using EntryList = std::shared_ptr<const std::vector<apps::AppEntry>>;

// What changed in a location's entries: hunks over its entries as in
// ListDelta.h (an updated entry is one removed and inserted at its place),
// with the entries inserted, in order.
struct EntryChange {
  std::vector<Hunk> hunks;
  std::vector<apps::AppEntry> inserted;
};
using EntryDelta = std::shared_ptr<const EntryChange>;

// A location that cannot be watched or read, with the Windows error code.
struct LocationError {
  int location = 0;
  LSTATUS code = ERROR_SUCCESS;
  std::string message;
};

// Called on the watch thread; nothing of it may wait long.
class Sink {
 public:
  virtual ~Sink() = default;
  // Whether anyone listens; while nobody does, nothing is watched.
  virtual bool Listening() = 0;
  // Whether anyone listens for entries; only then are they read.
  virtual bool WantsEntries() = 0;
  // The current lists (made by lists(), called only when somebody wants
  // them), the entries when anyone wants them (else null), and the locations
  // in error, for whoever asked for a snapshot since the last call (often
  // nobody).
  virtual void SendSnapshots(const std::function<std::array<ListText, 3>()>& lists,
                             const std::array<EntryList, 3>& entries,
                             const std::vector<LocationError>& errors) = 0;
  // What changed in a location's list since the last snapshot or change.
  virtual void Change(int location, const ListText& delta) = 0;
  // What changed in a location's entries, while anyone wants them.
  virtual void EntriesChange(int location, const EntryDelta& delta) = 0;
  virtual void Error(const LocationError& error) = 0;
};

// The process's one watch, on a thread of its own started by its first user
// and kept for the process's life: while its sink has nobody listening it
// holds no watch and waits for a Wake(). Never destroyed (its thread outlives
// the environments that use it).
class InventoryWatch {
 public:
  static InventoryWatch& Instance();

  // Starts the thread for sink unless it runs (always with the first sink);
  // false when no thread can be started.
  bool Start(Sink* sink);
  // Asks the thread to look at its sink now: a snapshot asked for, or
  // somebody listening again.
  void Wake();

 private:
  InventoryWatch();
  void Run(Sink* sink);

  std::mutex mutex;  // guards started
  bool started = false;
  HANDLE control = nullptr;
};

// Timings of the watch thread, with the reasons at their definition.
extern const DWORD kCoalesceMs;
extern const DWORD kRecheckMs;

}  // namespace inventory
