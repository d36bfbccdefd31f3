#include "ProcessTree.h"

#include <algorithm>
#include <chrono>
#include <set>
#include <thread>

namespace {

uint64_t FileTimeOf(const FILETIME& time) {
  return static_cast<uint64_t>(time.dwHighDateTime) << 32 | time.dwLowDateTime;
}

// When a process was created, or 0 when that cannot be read.
uint64_t CreationTime(HANDLE process) {
  FILETIME created, exited, kernel, user;
  if (!GetProcessTimes(process, &created, &exited, &kernel, &user)) return 0;
  return FileTimeOf(created);
}

WString ImageOf(const PROCESSENTRY32W& entry) {
  size_t length = 0;
  while (length < MAX_PATH && entry.szExeFile[length] != 0) ++length;
  return WString(entry.szExeFile, entry.szExeFile + length);
}

struct Tracked {
  FollowedProcess info;
  HANDLE handle = nullptr;
  bool ownsHandle = false;
  uint64_t created = 0;
  bool inLastSnapshot = true;
};

class Follower {
 public:
  Follower(HANDLE root, const FollowOptions& options)
      : options(options), start(std::chrono::steady_clock::now()) {
    Tracked first;
    first.info.pid = GetProcessId(root);
    first.info.opened = true;
    first.handle = root;
    first.created = CreationTime(root);
    tracked.push_back(first);
  }

  ~Follower() {
    for (Tracked& process : tracked)
      if (process.ownsHandle) CloseHandle(process.handle);
  }

  FollowResult Run() {
    FollowResult result;
    if (tracked[0].info.pid == 0) {
      result.error = GetLastError();
      return Finish(result, FollowResult::End::Failed);
    }
    if (options.onSeen) options.onSeen(tracked[0].info);
    for (;;) {
      // Which have ended is looked at before the snapshot: a process still
      // running then may start another just before it ends, and only a
      // snapshot taken after its end is sure to show that one.
      bool allEnded = CheckEnded();
      size_t before = tracked.size();
      if (!Snapshot(result)) return Finish(result, FollowResult::End::Failed);
      if (allEnded && tracked.size() == before) return Finish(result, FollowResult::End::AllEnded);

      uint64_t elapsed = ElapsedMs();
      if (options.timeoutMs != INFINITE && elapsed >= options.timeoutMs)
        return Finish(result, FollowResult::End::TimedOut);
      DWORD wait = options.pollMs;
      if (options.timeoutMs != INFINITE)
        wait = static_cast<DWORD>(std::min<uint64_t>(wait, options.timeoutMs - elapsed));
      if (WaitForAny(wait)) return Finish(result, FollowResult::End::Cancelled);
    }
  }

 private:
  uint64_t ElapsedMs() const {
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                     std::chrono::steady_clock::now() - start)
                                     .count());
  }

  FollowResult Finish(FollowResult& result, FollowResult::End end) {
    result.end = end;
    for (const Tracked& process : tracked) result.processes.push_back(process.info);
    return result;
  }

  void MarkEnded(Tracked& process) {
    process.info.ended = true;
    process.info.endedMs = ElapsedMs();
    if (process.handle != nullptr) {
      DWORD code = 0;
      if (GetExitCodeProcess(process.handle, &code) && code != STILL_ACTIVE) {
        process.info.exitCodeKnown = true;
        process.info.exitCode = code;
      }
    }
    if (options.onEnded) options.onEnded(process.info);
  }

  // Whether every process followed has ended; marks those that have.
  bool CheckEnded() {
    bool all = true;
    for (Tracked& process : tracked) {
      if (process.info.ended) continue;
      bool ended = process.handle != nullptr
                       ? WaitForSingleObject(process.handle, 0) == WAIT_OBJECT_0
                       : !process.inLastSnapshot;
      if (ended)
        MarkEnded(process);
      else
        all = false;
    }
    return all;
  }

  // Takes a snapshot and follows the new descendants in it.
  bool Snapshot(FollowResult& result) {
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE) {
      result.error = GetLastError();
      return false;
    }
    ++result.snapshots;
    std::vector<PROCESSENTRY32W> entries;
    PROCESSENTRY32W entry = {};
    entry.dwSize = sizeof(entry);
    for (BOOL more = Process32FirstW(snapshot, &entry); more;
         more = Process32NextW(snapshot, &entry))
      entries.push_back(entry);
    CloseHandle(snapshot);

    std::set<DWORD> present;
    for (const PROCESSENTRY32W& e : entries) present.insert(e.th32ProcessID);
    for (Tracked& process : tracked) {
      process.inLastSnapshot = present.count(process.info.pid) > 0;
      // A process just created may have no name yet (Wine names it once it
      // has started), and the root has none until a snapshot shows it.
      if (process.info.image.empty() && process.inLastSnapshot && !process.info.ended)
        for (const PROCESSENTRY32W& e : entries)
          if (e.th32ProcessID == process.info.pid) {
            process.info.image = ImageOf(e);
            if (process.info.parentPid == 0) process.info.parentPid = e.th32ParentProcessID;
          }
    }

    // A child may come before its parent in the list: until nothing is added.
    for (bool added = true; added;) {
      added = false;
      for (const PROCESSENTRY32W& e : entries) {
        if (tracked.size() >= options.maxProcesses) return true;
        if (e.th32ProcessID == 0 || IndexOf(e.th32ProcessID) >= 0) continue;
        int parent = IndexOf(e.th32ParentProcessID);
        if (parent < 0) continue;
        if (Follow(e, static_cast<size_t>(parent))) added = true;
      }
    }
    return true;
  }

  bool Follow(const PROCESSENTRY32W& e, size_t parent) {
    Tracked child;
    child.info.pid = e.th32ProcessID;
    child.info.parentPid = e.th32ParentProcessID;
    child.info.image = ImageOf(e);
    child.handle =
        OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, child.info.pid);
    if (child.handle != nullptr) {
      child.ownsHandle = true;
      child.info.opened = true;
      child.created = CreationTime(child.handle);
      // Older than the parent it names: that id belonged to another
      // process, which has ended, and this one is not of the tree.
      uint64_t parentCreated = tracked[parent].created;
      if (child.created != 0 && parentCreated != 0 && child.created < parentCreated) {
        CloseHandle(child.handle);
        return false;
      }
    }
    child.info.seenMs = ElapsedMs();
    tracked.push_back(child);
    if (options.onSeen) options.onSeen(tracked.back().info);
    return true;
  }

  int IndexOf(DWORD pid) const {
    // The newest first: an id the snapshots gave an unopened process that
    // ended may have been given again.
    for (size_t i = tracked.size(); i-- > 0;)
      if (tracked[i].info.pid == pid && (tracked[i].info.opened || !tracked[i].info.ended))
        return static_cast<int>(i);
    return -1;
  }

  // Waits for a followed process to end, the cancel event or the time; true
  // when cancelled.
  bool WaitForAny(DWORD milliseconds) {
    std::vector<HANDLE> handles;
    if (options.cancel != nullptr) handles.push_back(options.cancel);
    for (const Tracked& process : tracked) {
      if (handles.size() >= MAXIMUM_WAIT_OBJECTS) break;
      if (!process.info.ended && process.handle != nullptr) handles.push_back(process.handle);
    }
    if (handles.empty()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
      return false;
    }
    DWORD result = WaitForMultipleObjects(static_cast<DWORD>(handles.size()), handles.data(), FALSE,
                                          milliseconds);
    return options.cancel != nullptr && result == WAIT_OBJECT_0;
  }

  const FollowOptions& options;
  const std::chrono::steady_clock::time_point start;
  std::vector<Tracked> tracked;
};

}  // namespace

FollowResult FollowProcessTree(HANDLE root, const FollowOptions& options) {
  Follower follower(root, options);
  return follower.Run();
}
