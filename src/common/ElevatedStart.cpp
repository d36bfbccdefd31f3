#include "ElevatedStart.h"

#include "Logger.h"
#include "Owners.h"
#include "Text.h"

// The utilities' records name the file they have always named.
static constexpr const char* kLogFile = "commonFunc";

// The layout Windows expects (64-bit, and 32-bit x86); the stand-in declares the same.
static_assert(sizeof(SHELLEXECUTEINFOW) == (sizeof(void*) == 8 ? 112 : 60),
              "SHELLEXECUTEINFOW layout");

namespace {
// The elevated start both StartProcess forms make; its failure is logged
// under operation. process is the handle the shell hands back, if any.
bool ElevatedStart(const char* operation, const std::string& appPath, const std::string& para,
                   StartRights rights, HANDLE& process) {
  const WString file = StringToWstring(appPath);
  const WString parameters = StringToWstring(para);
  SHELLEXECUTEINFOW info{};
  info.cbSize = sizeof(SHELLEXECUTEINFOW);
  info.fMask = SEE_MASK_NOCLOSEPROCESS;
  info.hwnd = nullptr;
  info.lpVerb = rights == StartRights::Elevated ? WIDE("runas") : WIDE("open");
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

HANDLE StartProcess(const std::string& appPath, const std::string& para, StartRights rights) {
  HELLO_LOG(LogLevel::Info, "StartProcess", "enter StartProcess:appPath=%s, para=%s",
            appPath.c_str(), para.c_str());
  HANDLE process = nullptr;
  ElevatedStart("StartProcess", appPath, para, rights, process);
  return process;
}

bool StartProcessAndWait(const std::string& appPath, const std::string& para, StartRights rights) {
  HELLO_LOG(LogLevel::Info, "StartProcessAndWait", "enter StartProcessAndWait:appPath=%s, para=%s",
            appPath.c_str(), para.c_str());
  HANDLE started = nullptr;
  if (!ElevatedStart("StartProcessAndWait", appPath, para, rights, started)) return false;
  // The shell may start nothing new (no handle): then there is nothing to wait for.
  Handle process(started);
  if (process) WaitForSingleObject(process.Get(), INFINITE);
  return true;
}
