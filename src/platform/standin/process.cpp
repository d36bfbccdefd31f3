// CreateProcessW and ShellExecuteExW over posix_spawn. Command lines are split
// as a Windows program's C runtime splits them, Windows paths map to the
// stand-in drives, and every call is appended to system/launches.log so a
// test can see what reached the operating system. OpenProcess and the
// process queries serve the programs started here and any host process.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "handles.h"
#include "internal.h"
#include "proc.h"

extern char** environ;

using namespace standin;

namespace {

// The shell's own failure codes in hInstApp (values at most 32).
constexpr intptr_t kSeErrFileNotFound = 2;
constexpr intptr_t kSeErrAccessDenied = 5;
constexpr intptr_t kSeErrNoAssociation = 31;
constexpr intptr_t kSeSuccess = 42;
constexpr DWORD kErrorBadExeFormat = 193;
constexpr DWORD kErrorDirectory = 267;
constexpr DWORD kErrorNoAssociation = 1155;

// A process: one the stand-in started, whose reaper thread holds a reference
// until waitpid has collected it (so nothing stays a zombie whether or not
// anyone waits), or another host process opened by pid, which a thread of its
// own watches through a pidfd.
class ProcessObject : public KernelObject {
 public:
  ProcessObject(DWORD pid, unsigned long long created) : pid(pid), created(created) {}
  DWORD Wait(DWORD milliseconds) override {
    std::unique_lock<std::mutex> lock(mutex);
    if (milliseconds == INFINITE) {
      ended.wait(lock, [this] { return done; });
      return WAIT_OBJECT_0;
    }
    return ended.wait_for(lock, std::chrono::milliseconds(milliseconds), [this] { return done; })
               ? WAIT_OBJECT_0
               : WAIT_TIMEOUT;
  }
  bool TryAcquire() override {
    std::lock_guard<std::mutex> lock(mutex);
    return done;
  }
  // known: whether the exit code is known (not for a process started by
  // another one, whose status only its parent collects).
  void End(bool known, DWORD code) {
    {
      std::lock_guard<std::mutex> lock(mutex);
      done = true;
      exitKnown = known;
      exitCode = code;
    }
    ended.notify_all();
    WakeWaiters();
  }
  // STILL_ACTIVE while it runs; false when it ended with a code unknown here.
  bool ExitCode(DWORD& code) {
    std::lock_guard<std::mutex> lock(mutex);
    if (!done) {
      code = STILL_ACTIVE;
      return true;
    }
    code = exitCode;
    return exitKnown;
  }

  const DWORD pid;
  const unsigned long long created;  // FILETIME units, from /proc like the snapshot's

 private:
  std::mutex mutex;
  std::condition_variable ended;
  bool done = false;
  bool exitKnown = false;
  DWORD exitCode = 0;
};

// The programs started here, by pid, while their objects live.
std::mutex gStartedMutex;
std::map<DWORD, ProcessObject*>& Started() {
  static auto* started = new std::map<DWORD, ProcessObject*>();
  return *started;
}

// A host exit status is 8 bits; a program that ends with a Windows exit code
// writes it to system/exit-codes/<its pid> first (docs/standin.md). False
// when there is no such file.
bool NotedExitCode(DWORD pid, unsigned long long& code) {
  std::string file = UnderRoot("system/exit-codes/" + std::to_string(pid)), text;
  if (file.empty() || !ReadFile(file, text)) return false;
  unlink(file.c_str());
  char* end = nullptr;
  code = std::strtoull(text.c_str(), &end, 10);
  return end != text.c_str() && code <= 0xFFFFFFFFull;
}

DWORD ExitCodeOf(pid_t pid, int status) {
  if (!WIFEXITED(status)) return 1;  // ended by a signal
  DWORD code = static_cast<DWORD>(WEXITSTATUS(status));
  unsigned long long full = 0;
  if (NotedExitCode(static_cast<DWORD>(pid), full) && (full & 0xFF) == code)
    code = static_cast<DWORD>(full);
  return code;
}

unsigned long long CreatedOf(pid_t pid) {
  HostProcess process;
  return ReadHostProcess(static_cast<DWORD>(pid), process) ? StartFileTime(process.startTicks) : 0;
}

bool IsSpace(char16_t c) { return c == u' ' || c == u'\t'; }

// The program name: quotes group and are dropped, backslashes are plain.
size_t ParseProgram(const std::u16string& text, std::u16string& program) {
  size_t i = 0;
  bool quoted = false;
  for (; i < text.size(); ++i) {
    char16_t c = text[i];
    if (c == u'"') {
      quoted = !quoted;
      continue;
    }
    if (!quoted && IsSpace(c)) break;
    program.push_back(c);
  }
  return i;
}

// Arguments after the program: 2n backslashes before a quote give n and the
// quote groups, 2n+1 give n and a literal quote; "" inside quotes is a quote.
std::vector<std::u16string> ParseArguments(const std::u16string& text, size_t i) {
  std::vector<std::u16string> args;
  for (;;) {
    while (i < text.size() && IsSpace(text[i])) ++i;
    if (i >= text.size()) break;
    std::u16string arg;
    bool quoted = false;
    while (i < text.size()) {
      size_t slashes = 0;
      while (i < text.size() && text[i] == u'\\') ++slashes, ++i;
      if (i < text.size() && text[i] == u'"') {
        arg.append(slashes / 2, u'\\');
        if (slashes % 2 == 1) {
          arg.push_back(u'"');
        } else if (quoted && i + 1 < text.size() && text[i + 1] == u'"') {
          arg.push_back(u'"');
          ++i;
        } else {
          quoted = !quoted;
        }
        ++i;
        continue;
      }
      arg.append(slashes, u'\\');
      if (i >= text.size() || (!quoted && IsSpace(text[i]))) break;
      arg.push_back(text[i++]);
    }
    args.push_back(arg);
  }
  return args;
}

std::u16string LastComponent(const std::u16string& path) {
  size_t at = path.find_last_of(u"\\/:");
  return at == std::u16string::npos ? path : path.substr(at + 1);
}

bool IsBareName(const std::u16string& name) {
  return name.find_first_of(u"\\/:") == std::u16string::npos;
}

// The Windows directory, as GetSystemWindowsDirectoryW gives it, of any
// length.
std::u16string WindowsDirectory() {
  const UINT needed = GetSystemWindowsDirectoryW(nullptr, 0);
  if (needed == 0) return std::u16string();
  std::u16string buffer(needed, u'\0');
  const UINT length = GetSystemWindowsDirectoryW(buffer.data(), needed);
  return length == 0 || length >= needed ? std::u16string() : buffer.substr(0, length);
}

// The file a bare program name (no \\, / or :) is found as, searched for as
// Windows searches: the current directory first (the host's), then System32
// and the Windows directory. The shell itself is the Windows directory's
// explorer.exe, built in (kShell) unless the fixture took it away.
const char kShell[] = "<shell>";

std::string SearchBareName(const std::u16string& program) {
  char cwd[4096];
  if (getcwd(cwd, sizeof(cwd)) != nullptr) {
    std::string candidate = std::string(cwd) + "/" + Utf16ToUtf8(program);
    if (FileExists(candidate)) return candidate;
  }
  const std::u16string windows = WindowsDirectory();
  if (windows.empty()) return std::string();
  for (const std::u16string& dir : {windows + u"\\System32\\", windows + u"\\"}) {
    std::string candidate = MapPath(dir + program);
    if (FileExists(candidate)) return candidate;
  }
  if (CompareNoCase(program, u"explorer.exe") == 0 && !FileExists(UnderRoot("system/no-explorer")))
    return kShell;
  return std::string();
}

// The host file of a program name, or kShell for the shell itself.
std::string ResolveProgram(const std::u16string& program) {
  if (program.empty()) return std::string();
  if (IsBareName(program)) return SearchBareName(program);
  const std::u16string windows = WindowsDirectory();
  if (!windows.empty() && CompareNoCase(program, windows + u"\\explorer.exe") == 0 &&
      !FileExists(UnderRoot("system/no-explorer")))
    return kShell;
  return MapPath(program);
}

DWORD ErrorFromErrno(int error) {
  switch (error) {
    case EACCES:
    case EPERM:
    case EISDIR:
      return ERROR_ACCESS_DENIED;
    case ENOEXEC:
      return kErrorBadExeFormat;
    case ENOMEM:
      return ERROR_NOT_ENOUGH_MEMORY;
    default:
      return ERROR_FILE_NOT_FOUND;
  }
}

// ---- the launch record -----------------------------------------------------
std::string Json(const std::u16string& text) {
  std::string in = Utf16ToUtf8(text), out = "\"";
  for (unsigned char c : in) {
    if (c == '"' || c == '\\') {
      out.push_back('\\');
      out.push_back(static_cast<char>(c));
    } else if (c < 0x20) {
      char escaped[8];
      std::snprintf(escaped, sizeof(escaped), "\\u%04x", c);
      out += escaped;
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  return out + "\"";
}

std::string Json(LPCWSTR text) { return text == nullptr ? "null" : Json(FromWide(text)); }

std::string Json(const std::vector<std::u16string>& list) {
  std::string out = "[";
  for (size_t i = 0; i < list.size(); ++i) out += (i ? "," : "") + Json(list[i]);
  return out + "]";
}

std::mutex gLogMutex;

// One JSON object per line; a single write keeps lines whole across processes.
void RecordLaunch(const std::string& fields) {
  std::string path = UnderRoot("system/launches.log");
  if (path.empty()) return;
  std::string line = "{" + fields + "}\n";
  std::lock_guard<std::mutex> lock(gLogMutex);
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return;
  ssize_t written = write(fd, line.data(), line.size());
  (void)written;
  close(fd);
}

// ---- spawning --------------------------------------------------------------
struct Launch {
  std::u16string program;            // as Windows sees it
  std::vector<std::u16string> args;  // after argv[0]
  std::u16string argv0;
  std::string directory;  // host directory, empty for the caller's
  bool newConsole = false;
  bool closeOtherFiles = true;
};

// Starts the program; the new object carries one reference for the caller.
// Null with the Windows error in error.
ProcessObject* Spawn(const Launch& launch, DWORD& pid, DWORD& error) {
  std::string host = ResolveProgram(launch.program);
  if (host == kShell) {
    // The shell hands the request on and its process ends at once.
    auto* process = new ProcessObject(0, 0);
    process->End(true, 0);
    pid = 0;
    error = 0;
    return process;
  }
  struct stat st;
  if (host.empty() || stat(host.c_str(), &st) != 0) {
    error = ERROR_FILE_NOT_FOUND;
    return nullptr;
  }
  if (S_ISDIR(st.st_mode)) {
    error = ERROR_ACCESS_DENIED;
    return nullptr;
  }

  std::vector<std::string> argvText;
  argvText.push_back(Utf16ToUtf8(launch.argv0));
  for (const auto& arg : launch.args) argvText.push_back(Utf16ToUtf8(arg));
  std::vector<char*> argv;
  for (auto& arg : argvText) argv.push_back(&arg[0]);
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (launch.newConsole) {
    // A console of its own: nothing the program prints reaches ours.
    for (int fd = 0; fd <= 2; ++fd)
      posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
  }
#if defined(__GLIBC__) && (__GLIBC__ > 2 || __GLIBC_MINOR__ >= 34)
  if (launch.closeOtherFiles) posix_spawn_file_actions_addclosefrom_np(&actions, 3);
#endif
  if (!launch.directory.empty())
    posix_spawn_file_actions_addchdir_np(&actions, launch.directory.c_str());
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  // The program starts with default signal handling, not the host's mask.
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK);

  pid_t child = 0;
  int result = posix_spawn(&child, host.c_str(), &actions, &attributes, argv.data(), environ);
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  if (result != 0) {
    error = ErrorFromErrno(result);
    return nullptr;
  }

  // Read before the reaper can collect it: a zombie still has its /proc entry.
  auto* process = new ProcessObject(static_cast<DWORD>(child), CreatedOf(child));
  process->Retain();  // the reaper's
  {
    std::lock_guard<std::mutex> lock(gStartedMutex);
    Started()[process->pid] = process;
  }
  try {
    std::thread([process, child] {
      int status = 0;
      pid_t got;
      while ((got = waitpid(child, &status, 0)) < 0 && errno == EINTR) {
      }
      {
        std::lock_guard<std::mutex> lock(gStartedMutex);
        auto at = Started().find(process->pid);
        if (at != Started().end() && at->second == process) Started().erase(at);
      }
      process->End(got == child, got == child ? ExitCodeOf(child, status) : 1);
      process->Release();
    }).detach();
  } catch (...) {
    // No thread to reap it: end it here rather than leave a zombie behind.
    kill(child, SIGKILL);
    while (waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
    }
    {
      std::lock_guard<std::mutex> lock(gStartedMutex);
      Started().erase(process->pid);
    }
    process->Release();
    process->Release();
    error = ERROR_NOT_ENOUGH_MEMORY;
    return nullptr;
  }
  pid = static_cast<DWORD>(child);
  error = 0;
  return process;
}

// lpFile with its environment references expanded.
std::u16string ExpandedFile(LPCWSTR file) {
  const std::u16string text = FromWide(file);
  if (text.find(u'%') == std::u16string::npos) return text;
  std::vector<WCHAR> buffer(ExpandEnvironmentStringsW(text.c_str(), nullptr, 0) + 1);
  if (ExpandEnvironmentStringsW(text.c_str(), buffer.data(), static_cast<DWORD>(buffer.size())) ==
      0)
    return text;
  return std::u16string(buffer.data());
}

bool Declined() {
  std::string text;
  if (!ReadFile(UnderRoot("system/elevation"), text)) return false;
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
    text.pop_back();
  return text == "decline";
}

}  // namespace

BOOL CreateProcessW(LPCWSTR applicationName, LPWSTR commandLine,
                    LPSECURITY_ATTRIBUTES processAttributes, LPSECURITY_ATTRIBUTES threadAttributes,
                    BOOL inheritHandles, DWORD creationFlags, LPVOID environment,
                    LPCWSTR currentDirectory, LPSTARTUPINFOW startupInfo,
                    LPPROCESS_INFORMATION processInformation) {
  (void)processAttributes;
  (void)threadAttributes;
  std::string fields = "\"api\":\"CreateProcessW\",\"applicationName\":" + Json(applicationName) +
                       ",\"commandLine\":" + Json(commandLine) +
                       ",\"inheritHandles\":" + (inheritHandles ? "true" : "false") +
                       ",\"creationFlags\":" + std::to_string(creationFlags) +
                       ",\"currentDirectory\":" + Json(currentDirectory);
  if (startupInfo != nullptr) {
    fields += ",\"startupCb\":" + std::to_string(startupInfo->cb) +
              ",\"startupFlags\":" + std::to_string(startupInfo->dwFlags) +
              ",\"showWindow\":" + std::to_string(startupInfo->wShowWindow);
  }
  auto fail = [&](DWORD error) {
    RecordLaunch(fields + ",\"error\":" + std::to_string(error));
    SetLastError(error);
    return FALSE;
  };
  // A caller-made environment block is not imitated.
  if ((applicationName == nullptr && commandLine == nullptr) || startupInfo == nullptr ||
      processInformation == nullptr || environment != nullptr)
    return fail(ERROR_INVALID_PARAMETER);

  Launch launch;
  std::u16string line = FromWide(commandLine != nullptr ? commandLine : applicationName);
  size_t end = ParseProgram(line, launch.argv0);
  launch.args = ParseArguments(line, end);
  if (applicationName != nullptr) {
    launch.program = FromWide(applicationName);
  } else {
    launch.program = launch.argv0;
    // A command line's program without an extension is taken as .exe.
    if (!launch.program.empty() && LastComponent(launch.program).find(u'.') == std::u16string::npos)
      launch.program += u".exe";
  }
  fields += ",\"program\":" + Json(launch.program) + ",\"args\":" + Json(launch.args);
  if (currentDirectory != nullptr) {
    launch.directory = MapPath(FromWide(currentDirectory));
    struct stat st;
    if (launch.directory.empty() || stat(launch.directory.c_str(), &st) != 0 ||
        !S_ISDIR(st.st_mode))
      return fail(kErrorDirectory);
  }
  launch.newConsole = (creationFlags & CREATE_NEW_CONSOLE) != 0;
  launch.closeOtherFiles = !inheritHandles;

  DWORD pid = 0, error = 0;
  ProcessObject* process = Spawn(launch, pid, error);
  if (process == nullptr) return fail(error);
  RecordLaunch(fields + ",\"pid\":" + std::to_string(pid) + ",\"error\":0");
  process->Retain();  // the thread handle's
  processInformation->hProcess = ToHandle(process);
  processInformation->hThread = ToHandle(process);
  processInformation->dwProcessId = pid;
  processInformation->dwThreadId = pid;
  return TRUE;
}

BOOL ShellExecuteExW(SHELLEXECUTEINFOW* info) {
  if (info == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::string fields =
      "\"api\":\"ShellExecuteExW\",\"cbSize\":" + std::to_string(info->cbSize) +
      ",\"mask\":" + std::to_string(info->fMask) + ",\"verb\":" + Json(info->lpVerb) +
      ",\"file\":" + Json(info->lpFile) + ",\"parameters\":" + Json(info->lpParameters) +
      ",\"directory\":" + Json(info->lpDirectory) + ",\"show\":" + std::to_string(info->nShow);
  info->hProcess = nullptr;
  auto fail = [&](DWORD error, intptr_t shellError) {
    RecordLaunch(fields + ",\"error\":" + std::to_string(error));
    info->hInstApp = reinterpret_cast<HINSTANCE>(shellError);
    SetLastError(error);
    return FALSE;
  };
  if (info->cbSize != sizeof(SHELLEXECUTEINFOW)) return fail(ERROR_INVALID_PARAMETER, 0);

  std::u16string verb = FromWide(info->lpVerb);
  bool elevate = CompareNoCase(verb, u"runas") == 0;
  if (!elevate && !verb.empty() && CompareNoCase(verb, u"open") != 0)
    return fail(kErrorNoAssociation, kSeErrNoAssociation);

  Launch launch;
  // The shell takes a file given in quotes as the file inside them, and
  // expands the environment references in it, unasked (both probed under
  // Wine); an uninstall command's program keeps its quotes.
  launch.program = ExpandedFile(info->lpFile);
  if (launch.program.size() >= 2 && launch.program.front() == u'"' && launch.program.back() == u'"')
    launch.program = launch.program.substr(1, launch.program.size() - 2);
  launch.argv0 = launch.program;
  launch.args = ParseArguments(FromWide(info->lpParameters), 0);
  launch.newConsole = true;  // as a program started by the shell gets
  fields += ",\"args\":" + Json(launch.args);
  if (info->lpDirectory != nullptr) launch.directory = MapPath(FromWide(info->lpDirectory));

  // The shell finds the file before it asks for elevation.
  const std::string host = ResolveProgram(launch.program);
  struct stat st;
  if (host != kShell && (host.empty() || stat(host.c_str(), &st) != 0))
    return fail(ERROR_FILE_NOT_FOUND, kSeErrFileNotFound);
  if (elevate && Declined()) return fail(ERROR_CANCELLED, kSeErrAccessDenied);

  DWORD pid = 0, error = 0;
  ProcessObject* process = Spawn(launch, pid, error);
  if (process == nullptr)
    return fail(error, error == ERROR_FILE_NOT_FOUND ? kSeErrFileNotFound : kSeErrAccessDenied);
  RecordLaunch(fields + ",\"elevated\":" + (elevate ? "true" : "false") +
               ",\"pid\":" + std::to_string(pid) + ",\"error\":0");
  info->hInstApp = reinterpret_cast<HINSTANCE>(kSeSuccess);
  if ((info->fMask & SEE_MASK_NOCLOSEPROCESS) != 0)
    info->hProcess = ToHandle(process);
  else
    process->Release();
  return TRUE;
}

// ---- process queries -------------------------------------------------------
namespace {

ProcessObject* ProcessOf(HANDLE handle) {
  KernelObject* object = FromHandle(handle);
  auto* process = dynamic_cast<ProcessObject*>(object);
  if (process == nullptr) {
    if (object != nullptr) object->Release();
    SetLastError(ERROR_INVALID_HANDLE);
  }
  return process;
}

// A host process the stand-in did not start: a thread waits on its pidfd
// and holds a reference until the process has ended. Its exit status goes to
// its parent, so only a code it noted (system/exit-codes) is known.
ProcessObject* Watch(const HostProcess& host) {
#ifdef SYS_pidfd_open
  int fd = static_cast<int>(syscall(SYS_pidfd_open, static_cast<pid_t>(host.pid), 0));
#else
  int fd = -1;
#endif
  auto* process = new ProcessObject(host.pid, StartFileTime(host.startTicks));
  process->Retain();  // the watcher's
  try {
    std::thread([process, fd, host] {
      if (fd >= 0) {
        pollfd ready = {fd, POLLIN, 0};
        while (poll(&ready, 1, -1) < 0 && errno == EINTR) {
        }
        close(fd);
      } else {
        // No pidfd: the process is looked for until it is gone.
        HostProcess now;
        while (ReadHostProcess(host.pid, now) && now.startTicks == host.startTicks &&
               now.state != 'Z' && now.state != 'X')
          std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
      // Its status goes to its own parent; only a noted code is known here.
      unsigned long long code = 0;
      bool known = NotedExitCode(host.pid, code);
      process->End(known, static_cast<DWORD>(code));
      process->Release();
    }).detach();
  } catch (...) {
    if (fd >= 0) close(fd);
    process->Release();
    process->Release();
    return nullptr;
  }
  return process;
}

}  // namespace

DWORD GetCurrentProcessId() { return static_cast<DWORD>(getpid()); }

DWORD GetProcessId(HANDLE process) {
  ProcessObject* object = ProcessOf(process);
  if (object == nullptr) return 0;
  DWORD pid = object->pid;
  object->Release();
  return pid;
}

HANDLE OpenProcess(DWORD access, BOOL inheritHandle, DWORD processId) {
  (void)access;
  (void)inheritHandle;
  {
    std::lock_guard<std::mutex> lock(gStartedMutex);
    auto at = Started().find(processId);
    if (at != Started().end() && at->second->TryRetain()) return ToHandle(at->second);
  }
  HostProcess host;
  if (processId == 0 || !ReadHostProcess(processId, host) || host.state == 'Z' ||
      host.state == 'X') {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  ProcessObject* process = Watch(host);
  if (process == nullptr) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  return ToHandle(process);
}

BOOL GetExitCodeProcess(HANDLE process, LPDWORD exitCode) {
  if (exitCode == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  ProcessObject* object = ProcessOf(process);
  if (object == nullptr) return FALSE;
  DWORD code = 0;
  bool known = object->ExitCode(code);
  object->Release();
  if (!known) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return FALSE;
  }
  *exitCode = code;
  return TRUE;
}

BOOL GetProcessTimes(HANDLE process, LPFILETIME creationTime, LPFILETIME exitTime,
                     LPFILETIME kernelTime, LPFILETIME userTime) {
  if (creationTime == nullptr || exitTime == nullptr || kernelTime == nullptr ||
      userTime == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  ProcessObject* object = ProcessOf(process);
  if (object == nullptr) return FALSE;
  unsigned long long created = object->created;
  object->Release();
  creationTime->dwLowDateTime = static_cast<DWORD>(created);
  creationTime->dwHighDateTime = static_cast<DWORD>(created >> 32);
  // Only the creation time is imitated.
  *exitTime = FILETIME{0, 0};
  *kernelTime = FILETIME{0, 0};
  *userTime = FILETIME{0, 0};
  return TRUE;
}
