// Following a started process and every process it starts that can be seen:
// a bootstrapper hands its work to a child and ends, an uninstaller copies
// itself to the temporary folder, starts the copy and ends. The follow ends
// when all of them have.
//
// Windows keeps no list of a process's children, so they are found in process
// snapshots by their parent's id: each process followed is held open until the
// follow ends (its id cannot be reused meanwhile), and a process created
// before the parent its entry names is not its child (the id was reused).
// A snapshot is taken whenever a followed process ends and at every poll
// while they run, so a child that starts and ends between two snapshots, and
// the processes it started, are not seen. A job object would see them, but a
// process started elevated for an unelevated caller cannot be put in one,
// and only after it has run a while; the snapshot sees every process.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "../platform/win32.h"

struct FollowedProcess {
  DWORD pid = 0;
  DWORD parentPid = 0;
  WString image;        // the program's file name, as the snapshot gives it
  bool opened = false;  // held open (else followed by the snapshots alone)
  bool ended = false;
  bool exitCodeKnown = false;
  DWORD exitCode = 0;
  uint64_t seenMs = 0;   // after the follow began
  uint64_t endedMs = 0;  // when it was seen to have ended
};

struct FollowOptions {
  DWORD timeoutMs = INFINITE;
  HANDLE cancel = nullptr;  // an event that ends the follow when set
  DWORD pollMs = 100;       // between snapshots while processes run
  size_t maxProcesses = 4096;
  // Told of each process as it is first seen and as it ends (on the
  // follower's thread).
  std::function<void(const FollowedProcess&)> onSeen;
  std::function<void(const FollowedProcess&)> onEnded;
};

struct FollowResult {
  enum class End { AllEnded, TimedOut, Cancelled, Failed };
  End end = End::Failed;
  DWORD error = 0;  // for Failed: the Windows error
  // The root first, then in the order seen.
  std::vector<FollowedProcess> processes;
  size_t snapshots = 0;
};

// Follows root (a process handle with SYNCHRONIZE and
// PROCESS_QUERY_LIMITED_INFORMATION rights, which the caller keeps and closes)
// until it and every process seen to descend from it have ended.
FollowResult FollowProcessTree(HANDLE root, const FollowOptions& options);
