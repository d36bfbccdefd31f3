/*
 * Windows helpers for text conversion, path and disk queries, starting programs and listing the
 * shell's Apps folder. Paths and parameters mostly arrive as UTF-8 and pass through
 * StringToWstring just before the system call; names read from the shell come back through
 * LPCWSTRToString. Both elevated starts share ElevatedStart and differ in what they do with the
 * process handle. The functions keep no state between calls, and a failure reaches the caller as
 * an empty, false, null or -1 result rather than an error code.
 */
#include "commonFunc.h"

#include <vector>

#include "Logger.h"
#include "Owners.h"

static constexpr const char* kLogFile = "commonFunc";

WString StringToWstring(const std::string& text) {
  // The terminator is counted, so an empty text needs one unit.
  const int bytes = static_cast<int>(text.size()) + 1;
  int units = MultiByteToWideChar(CP_UTF8, 0, text.c_str(), bytes, nullptr, 0);
  if (units <= 0) {
    HELLO_LOG(LogLevel::Info, "StringToWstring", "illegal malloc length! size: %d", units);
    return WString();
  }
  // The same byte count goes into both calls, so the measured size fits. It includes the
  // terminator: "abc" is 4 bytes and gives 4 units, the last a NUL.
  std::vector<WCHAR> buffer(static_cast<size_t>(units), 0);
  MultiByteToWideChar(CP_UTF8, 0, text.c_str(), bytes, buffer.data(), units);
  return WString(buffer.data());  // up to the first NUL
}

// text is walked to its NUL without a null check, so the caller must rule out null.
std::string LPCWSTRToString(LPCWSTR text) {
  int units = 0;
  while (text[units] != 0) ++units;
  // units leaves out the terminator. WideCharToMultiByte refuses a length of 0, so an empty text
  // skips the call and takes the logged path below.
  int bytes =
      units == 0 ? 0 : WideCharToMultiByte(CP_UTF8, 0, text, units, nullptr, 0, nullptr, nullptr);
  if (bytes <= 0) {
    HELLO_LOG(LogLevel::Info, "LPCWSTRToString", "illegal malloc length! size: %d", bytes);
    return std::string();
  }
  // With an explicit length no terminator is written; the extra zero byte supplies it. One unit
  // U+00E9 measures 2 bytes and gets a buffer of 3.
  std::vector<char> buffer(static_cast<size_t>(bytes) + 1, '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, units, buffer.data(), bytes, nullptr, nullptr);
  return std::string(buffer.data());  // up to the first NUL
}

bool PathExists(const std::string& path) {
  if (path.empty()) return false;
  // Mode 0 asks for existence alone, so a directory counts as well as a file.
  return _waccess(StringToWstring(path).c_str(), 0) == 0;
}

std::string ReplaceAll(const std::string& source, const std::string& from, const std::string& to) {
  std::string result = source;
  // An empty from would match at every position and the loop would never end.
  if (from.empty()) return result;
  // Stepping over the inserted text keeps it from being matched again: "a" to "aa" in "aba"
  // resumes at 2, then at 5, and ends with "aabaa".
  for (size_t at = 0; (at = result.find(from, at)) != std::string::npos; at += to.size())
    result.replace(at, from.size(), to);
  return result;
}

// Gives the space free to the calling user in MiB, not the size of the disk; -1 means the query
// failed.
int32_t GetDiskCapacity(const std::string& path) {
  HELLO_LOG(LogLevel::Info, "GetDiskCapacity", "enter GetDiskCapacity:diskPath=%s", path.c_str());
  std::string root;
  // Only the first character counts, so path must start with its drive letter: "D:\data" asks
  // about "D:/".
  if (!path.empty()) root = std::string(1, path[0]) + ":/";
  ULARGE_INTEGER freeToCaller, total, totalFree;
  if (!GetDiskFreeSpaceExW(StringToWstring(root).c_str(), &freeToCaller, &total, &totalFree)) {
    HELLO_LOG(LogLevel::Error, "GetDiskCapacity", "Get disk capacity failed!");
    return -1;
  }
  // Shifting by 20 turns bytes into MiB: 10737418240 bytes become 10240.
  return static_cast<int32_t>(static_cast<uint32_t>(freeToCaller.QuadPart >> 20));
}

// The layouts Windows expects (64-bit, and 32-bit x86); the stand-in declares the same.
static_assert(sizeof(STARTUPINFOW) == (sizeof(void*) == 8 ? 104 : 68), "STARTUPINFOW layout");
static_assert(sizeof(SHELLEXECUTEINFOW) == (sizeof(void*) == 8 ? 112 : 60),
              "SHELLEXECUTEINFOW layout");

// Returns as soon as the process is created. With no application name given, Windows takes the
// program from the start of commandLine, so a path with spaces needs quotes.
bool LaunchApp(WString commandLine) {
  HELLO_LOG(LogLevel::Info, "LaunchApp", "enter LaunchApp:commandLine=%ws", commandLine.c_str());
  STARTUPINFOW startup{};
  startup.cb = sizeof(STARTUPINFOW);
  startup.dwFlags = STARTF_USESHOWWINDOW;
  startup.wShowWindow = SW_SHOWNORMAL;
  PROCESS_INFORMATION process{};
  // CreateProcessW may write into the command line, so it gets a buffer of its own.
  std::vector<WCHAR> buffer(commandLine.begin(), commandLine.end());
  buffer.push_back(0);
  if (!CreateProcessW(nullptr, buffer.data(), nullptr, nullptr, FALSE, CREATE_NEW_CONSOLE, nullptr,
                      nullptr, &startup, &process)) {
    // Read before logging, since later system calls may overwrite it.
    const DWORD error = GetLastError();
    HELLO_LOG(LogLevel::Error, "LaunchApp", "CreateProcess error:%d", static_cast<int>(error));
    return false;
  }
  Handle processHandle(process.hProcess);
  Handle threadHandle(process.hThread);
  return true;
}

namespace {
// The elevated start both StartProcess forms make; its failure is logged
// under operation. process is the handle the shell hands back, if any.
bool ElevatedStart(const char* operation, const std::string& appPath, const std::string& para,
                   HANDLE& process) {
  // info keeps bare pointers into these two strings, so they must live until ShellExecuteExW
  // returns.
  const WString file = StringToWstring(appPath);
  const WString parameters = StringToWstring(para);
  SHELLEXECUTEINFOW info{};
  info.cbSize = sizeof(SHELLEXECUTEINFOW);
  // Without this flag the shell hands back no process handle; with it, closing the handle falls to
  // the caller.
  info.fMask = SEE_MASK_NOCLOSEPROCESS;
  info.hwnd = nullptr;
  // The verb that requests elevation; a user who declines the prompt makes the call fail.
  info.lpVerb = WIDE("runas");
  info.lpFile = file.c_str();
  info.lpParameters = parameters.c_str();  // empty, never left out
  info.lpDirectory = nullptr;
  info.nShow = SW_SHOW;
  if (!ShellExecuteExW(&info)) {
    HELLO_LOG(LogLevel::Error, operation, "Create process failed!");
    return false;
  }
  process = info.hProcess;
  return true;
}
}  // namespace

// The caller must close the returned handle. Null means either a failed start or a success for
// which the shell gave no handle.
HANDLE StartProcess(const std::string& appPath, const std::string& para) {
  HELLO_LOG(LogLevel::Info, "StartProcess", "enter StartProcess:appPath=%s, para=%s",
            appPath.c_str(), para.c_str());
  HANDLE process = nullptr;
  ElevatedStart("StartProcess", appPath, para, process);
  return process;
}

// Blocks without a time limit until the process ends. True says that the start succeeded, not how
// the program exited.
bool StartProcessAndWait(const std::string& appPath, const std::string& para) {
  HELLO_LOG(LogLevel::Info, "StartProcessAndWait", "enter StartProcessAndWait:appPath=%s, para=%s",
            appPath.c_str(), para.c_str());
  HANDLE started = nullptr;
  if (!ElevatedStart("StartProcessAndWait", appPath, para, started)) return false;
  // The shell may start nothing new (no handle): then there is nothing to wait for.
  Handle process(started);
  if (process) WaitForSingleObject(process.Get(), INFINITE);
  return true;
}

void GetAppsFolderInfo(std::vector<AppsFolderEntry>& entries) {
  HELLO_LOG(LogLevel::Info, "GetAppsFolderInfo", "enter GetAppsFolderInfo");
  // Declared first so that it ends last, after every object below is released.
  ComScope com;
  // Cleared before anything can fail, so an early return leaves an empty list, not old entries.
  entries.clear();
  ComPtr<IShellItem> folder;
  if (FAILED(SHCreateItemFromParsingName(WIDE("shell:appsFolder"), nullptr, IID_IShellItem,
                                         folder.PutVoid()))) {
    HELLO_LOG(LogLevel::Error, "GetAppsFolderInfo", "SHCreateItemFromParsingName failed");
    return;
  }
  ComPtr<IEnumShellItems> items;
  if (FAILED(
          folder->BindToHandler(nullptr, BHID_EnumItems, IID_IEnumShellItems, items.PutVoid()))) {
    folder.Reset();
    HELLO_LOG(LogLevel::Error, "GetAppsFolderInfo", "BindToHandler failed");
    return;
  }
  for (;;) {
    ComPtr<IShellItem> item;
    // S_FALSE (the end) and errors alike end the walk.
    if (items->Next(1, item.Put(), nullptr) != S_OK || !item) break;
    // A name that can't be read comes back empty, and the entry is still added.
    std::string displayName = GetItemDisplayName(item.Get(), SIGDN_NORMALDISPLAY);
    std::string parsingName = GetItemDisplayName(item.Get(), SIGDN_DESKTOPABSOLUTEPARSING);
    entries.push_back({std::move(displayName), std::move(parsingName)});
  }
}

std::string GetItemDisplayName(IShellItem* item, SIGDN kind) {
  CoTaskText name;
  // The null test matters because LPCWSTRToString dereferences its argument at once.
  if (FAILED(item->GetDisplayName(kind, name.Put())) || name.Get() == nullptr) return std::string();
  return LPCWSTRToString(name.Get());
}
