#include "Launch.h"

#include <vector>

#include "Logger.h"
#include "Owners.h"
#include "Paths.h"
#include "Text.h"

// The utilities' records name the file they have always named.
static constexpr const char* kLogFile = "commonFunc";

// The layout Windows expects (64-bit, and 32-bit x86); the stand-in declares the same.
static_assert(sizeof(STARTUPINFOW) == (sizeof(void*) == 8 ? 104 : 68), "STARTUPINFOW layout");

bool LaunchApp(WString commandLine, const WString& program) {
  HELLO_LOG(LogLevel::Info, "LaunchApp", "enter LaunchApp:commandLine=%ws", commandLine.c_str());
  STARTUPINFOW startup{};
  startup.cb = sizeof(STARTUPINFOW);
  startup.dwFlags = STARTF_USESHOWWINDOW;
  startup.wShowWindow = SW_SHOWNORMAL;
  PROCESS_INFORMATION process{};
  // CreateProcessW may write into the command line, so it gets a buffer of its own.
  std::vector<WCHAR> buffer(commandLine.begin(), commandLine.end());
  buffer.push_back(0);
  if (!CreateProcessW(program.empty() ? nullptr : program.c_str(), buffer.data(), nullptr, nullptr,
                      FALSE, CREATE_NEW_CONSOLE, nullptr, nullptr, &startup, &process)) {
    const DWORD error = GetLastError();
    HELLO_LOG(LogLevel::Error, "LaunchApp", "CreateProcess error:%d", static_cast<int>(error));
    return false;
  }
  Handle processHandle(process.hProcess);
  Handle threadHandle(process.hThread);
  return true;
}

bool LaunchAppsFolderEntry(const std::string& parsingName) {
  // The shared Windows directory, not a user's own (GetWindowsDirectoryW
  // gives that on a terminal server).
  const std::optional<WString> explorer =
      SystemProgramPath(SystemFolder::Windows, WIDE("explorer.exe"), "LaunchApp");
  if (!explorer) return false;
  return LaunchApp(StringToWstring("explorer.exe shell:AppsFolder\\" + parsingName), *explorer);
}
