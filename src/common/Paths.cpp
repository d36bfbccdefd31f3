/*
 * Turns program names and command text into the paths that are tested and started. Environment
 * references are expanded first, and the existence test and the start string are then both derived
 * from that one expanded path, so they refer to the same file. A path that still holds a reference
 * afterwards comes back empty, which callers treat as unusable or nonexistent. System programs
 * take a separate route that asks Windows for the folder.
 */
#include "Paths.h"

#include <vector>

#include "Logger.h"
#include "Parsers.h"
#include "Text.h"

// The utilities' records name the file they have always named.
static constexpr const char* kLogFile = "commonFunc";

bool PathExists(const std::string& path) {
  if (path.empty()) return false;
  return _waccess(StringToWstring(path).c_str(), 0) == 0;
}

WString ExpandEnvironment(const WString& text) {
  std::vector<WCHAR> buffer(text.size() + 1);
  // The environment may change between the measure and the copy.
  for (int attempt = 0; attempt < 4; ++attempt) {
    // The returned size counts the terminator, so needed equal to the buffer's size still fits.
    // For "%A%" with a ten-character value the buffer starts at 4, needed is 11, and the second
    // pass succeeds.
    const DWORD needed =
        ExpandEnvironmentStringsW(text.c_str(), buffer.data(), static_cast<DWORD>(buffer.size()));
    if (needed == 0) return text;
    if (needed <= buffer.size()) return WString(buffer.data());
    buffer.assign(needed, 0);
  }
  return text;
}

std::optional<WString> SystemProgramPath(SystemFolder folder, const WCHAR* name,
                                         const char* operation) {
  const bool windows = folder == SystemFolder::Windows;
  const auto query = [windows](std::vector<WCHAR>& buffer) {
    const UINT size = static_cast<UINT>(buffer.size());
    return windows ? GetSystemWindowsDirectoryW(buffer.data(), size)
                   : GetSystemDirectoryW(buffer.data(), size);
  };
  std::vector<WCHAR> buffer(MAX_PATH);
  // On success the length excludes the terminator and is below the buffer's size; a length at or
  // above it therefore means too small, and 0 means failure.
  UINT length = query(buffer);
  // Too small, the call gives the size it needs, terminator included.
  for (int attempt = 0; attempt < 4 && length >= buffer.size(); ++attempt) {
    buffer.assign(length, 0);
    length = query(buffer);
  }
  if (length == 0 || length >= buffer.size()) {
    // Read before the record is written, since logging may itself change the last error; it is set
    // again afterwards for the caller.
    const DWORD error = length == 0 ? GetLastError() : ERROR_INSUFFICIENT_BUFFER;
    HELLO_LOG(LogLevel::Error, operation, "%s error:%d",
              windows ? "GetSystemWindowsDirectory" : "GetSystemDirectory",
              static_cast<int>(error));
    SetLastError(error);
    return std::nullopt;
  }
  WString path(buffer.data(), length);
  // A folder that is a drive's root already ends in a backslash.
  if (path.back() != WCHAR{'\\'}) path.push_back(WCHAR{'\\'});
  path += name;
  return path;
}

std::string ProgramPathToStart(const std::string& path) {
  if (path.empty()) return std::string();
  const WString wide = StringToWstring(path);
  if (wide.find(WCHAR{'%'}) == WString::npos) return path;
  const WString expanded = ExpandEnvironment(wide);
  // With X undefined, "C:\%X%\a.exe" stays as written: open is 3, close is 5, and the path is
  // refused. A single "%" with no partner is accepted.
  for (size_t open = expanded.find(WCHAR{'%'}); open != WString::npos;) {
    const size_t close = expanded.find(WCHAR{'%'}, open + 1);
    if (close == WString::npos) break;
    if (close > open + 1) return std::string();  // "%%" names nothing
    open = expanded.find(WCHAR{'%'}, close + 1);
  }
  return LPCWSTRToString(expanded.c_str());
}

UninstallProgram ProgramOfCommand(const std::string& exeFile) {
  UninstallProgram program;
  const std::string unquoted = ReplaceAll(exeFile, "\"", "");
  program.shown = unquoted;
  program.started = exeFile;
  // An empty program cannot start; the start says so.
  if (unquoted.empty()) return program;
  const std::string expanded = ProgramPathToStart(unquoted);
  if (expanded.empty()) {
    // Here started keeps the unexpanded command and checked stays empty, so usable must be looked
    // at before either.
    program.usable = false;
    return program;
  }
  program.shown = expanded;
  program.checked = ProgramToCheck(expanded);
  const bool quoted = exeFile.size() >= 2 && exeFile.front() == '"' && exeFile.back() == '"';
  program.started = quoted ? "\"" + expanded + "\"" : expanded;
  return program;
}

bool UninstallProgramExists(const std::string& program) {
  // A refused expansion is empty, so checked is empty too and the answer is false without touching
  // the disk.
  const std::string expanded = ProgramPathToStart(program);
  const std::string checked = ProgramToCheck(expanded);
  return !checked.empty() && PathExists(checked);
}
