// Host processes as /proc shows them, for the process snapshot and for
// OpenProcess of a process the stand-in did not start.
#pragma once

#include <string>
#include <vector>

#include "standin.h"

namespace standin {

struct HostProcess {
  DWORD pid = 0;
  DWORD parentPid = 0;
  DWORD threads = 0;
  unsigned long long startTicks = 0;  // clock ticks after boot
  char state = '?';
  std::string name;  // as Linux names it (comm): the program file's name, at most 15 bytes
};

// One process, false when it is gone.
bool ReadHostProcess(DWORD pid, HostProcess& process);
// Every process there is now.
std::vector<HostProcess> HostProcesses();
// When a process started, as a FILETIME count (100 ns units after 1601).
unsigned long long StartFileTime(unsigned long long startTicks);

}  // namespace standin
