// CreateToolhelp32Snapshot over /proc. Linux gives an orphan a new parent
// (init or a subreaper) where Windows keeps naming the one that started it:
// each process is reported with the parent this process's snapshots first saw
// it with, so a process whose parent ended after a snapshot saw it keeps it.
#include <dirent.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>

#include "handles.h"
#include "internal.h"
#include "proc.h"

namespace standin {

bool ReadHostProcess(DWORD pid, HostProcess& process) {
  std::string text;
  if (!ReadFile("/proc/" + std::to_string(pid) + "/stat", text)) return false;
  // "pid (name) state ppid ...": the name may hold spaces and parentheses.
  size_t open = text.find('('), close = text.rfind(')');
  if (open == std::string::npos || close == std::string::npos || close < open) return false;
  process.pid = pid;
  process.name = text.substr(open + 1, close - open - 1);
  std::istringstream rest(text.substr(close + 1));
  std::vector<std::string> fields;
  std::string field;
  while (rest >> field) fields.push_back(field);
  // After the name: state (3), ppid (4), ..., num_threads (20), starttime (22).
  if (fields.size() < 20) return false;
  process.state = fields[0].empty() ? '?' : fields[0][0];
  process.parentPid = static_cast<DWORD>(std::strtoul(fields[1].c_str(), nullptr, 10));
  process.threads = static_cast<DWORD>(std::strtoul(fields[17].c_str(), nullptr, 10));
  process.startTicks = std::strtoull(fields[19].c_str(), nullptr, 10);
  return true;
}

std::vector<HostProcess> HostProcesses() {
  std::vector<HostProcess> list;
  DIR* dir = opendir("/proc");
  if (dir == nullptr) return list;
  while (dirent* entry = readdir(dir)) {
    char* end = nullptr;
    unsigned long pid = std::strtoul(entry->d_name, &end, 10);
    if (end == entry->d_name || *end != '\0' || pid == 0) continue;
    HostProcess process;
    if (ReadHostProcess(static_cast<DWORD>(pid), process)) list.push_back(process);
  }
  closedir(dir);
  return list;
}

unsigned long long StartFileTime(unsigned long long startTicks) {
  static const unsigned long long bootSeconds = [] {
    std::ifstream stat("/proc/stat");
    std::string key;
    unsigned long long value = 0;
    while (stat >> key) {
      if (key == "btime") {
        stat >> value;
        break;
      }
    }
    return value;
  }();
  static const long ticksPerSecond = sysconf(_SC_CLK_TCK) > 0 ? sysconf(_SC_CLK_TCK) : 100;
  constexpr unsigned long long kUnixEpochIn1601 = 11644473600ULL;
  return (bootSeconds + kUnixEpochIn1601) * 10000000ULL +
         startTicks * (10000000ULL / static_cast<unsigned long long>(ticksPerSecond));
}

}  // namespace standin

using namespace standin;

namespace {

class SnapshotObject : public KernelObject {
 public:
  // A snapshot is not a waitable object.
  DWORD Wait(DWORD) override {
    SetLastError(ERROR_INVALID_HANDLE);
    return WAIT_FAILED;
  }
  bool TryAcquire() override { return false; }

  std::vector<PROCESSENTRY32W> entries;
  size_t next = 0;
  std::mutex mutex;
};

// The parent each process was first seen with, by pid and start time.
std::mutex gParentsMutex;
std::map<std::pair<DWORD, unsigned long long>, DWORD>& FirstParents() {
  static auto* parents = new std::map<std::pair<DWORD, unsigned long long>, DWORD>();
  return *parents;
}

BOOL Take(HANDLE snapshot, LPPROCESSENTRY32W entry, bool first) {
  if (entry == nullptr || entry->dwSize != sizeof(PROCESSENTRY32W)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  KernelObject* object = FromHandle(snapshot);
  auto* list = dynamic_cast<SnapshotObject*>(object);
  if (list == nullptr) {
    if (object != nullptr) object->Release();
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  BOOL found = FALSE;
  {
    std::lock_guard<std::mutex> lock(list->mutex);
    if (first) list->next = 0;
    if (list->next < list->entries.size()) {
      *entry = list->entries[list->next++];
      found = TRUE;
    }
  }
  list->Release();
  if (!found) SetLastError(ERROR_NO_MORE_FILES);
  return found;
}

}  // namespace

HANDLE CreateToolhelp32Snapshot(DWORD flags, DWORD processId) {
  (void)processId;  // only asked for by module snapshots
  if ((flags & TH32CS_SNAPPROCESS) == 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  auto* snapshot = new SnapshotObject();
  std::vector<HostProcess> processes = HostProcesses();
  std::lock_guard<std::mutex> lock(gParentsMutex);
  auto& parents = FirstParents();
  std::map<std::pair<DWORD, unsigned long long>, DWORD> seen;
  for (const HostProcess& process : processes) {
    // An ended process that is not yet reaped is no longer listed on Windows.
    if (process.state == 'Z' || process.state == 'X') continue;
    auto key = std::make_pair(process.pid, process.startTicks);
    auto known = parents.find(key);
    DWORD parent = known != parents.end() ? known->second : process.parentPid;
    seen[key] = parent;
    PROCESSENTRY32W entry = {};
    entry.dwSize = sizeof(entry);
    entry.cntUsage = 0;
    entry.th32ProcessID = process.pid;
    entry.cntThreads = process.threads;
    entry.th32ParentProcessID = parent;
    entry.pcPriClassBase = 8;
    std::u16string name = Utf8ToUtf16(process.name);
    name.resize(std::min<size_t>(name.size(), MAX_PATH - 1));
    std::memcpy(entry.szExeFile, name.data(), name.size() * sizeof(WCHAR));
    snapshot->entries.push_back(entry);
  }
  // Only the processes still there are remembered, so the table stays small.
  parents.swap(seen);
  return ToHandle(snapshot);
}

BOOL Process32FirstW(HANDLE snapshot, LPPROCESSENTRY32W entry) {
  return Take(snapshot, entry, true);
}

BOOL Process32NextW(HANDLE snapshot, LPPROCESSENTRY32W entry) {
  return Take(snapshot, entry, false);
}
