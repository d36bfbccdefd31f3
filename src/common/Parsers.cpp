/*
 * Cuts installer-supplied strings into parts: an executable's path, a program and its parameters,
 * a registry root and subpath. Both command and icon parsing rest on one case-blind test for
 * ".exe" at a given offset, scanned from the front or the back. No state is kept between calls,
 * and the disk is consulted only through the predicate the caller passes in.
 */
#include "Parsers.h"

#include "Text.h"

namespace {

// Needs at + 4 <= text.size(), which the loops calling it ensure. Folding only A to Z keeps the
// result independent of the locale.
bool IsExeAt(const std::string& text, size_t at) {
  static const char kExe[] = ".exe";
  for (size_t i = 0; i < 4; ++i) {
    char c = text[at + i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != kExe[i]) return false;
  }
  return true;
}

// Windows file names ignore case, and older installers write ".EXE".
size_t FindExe(const std::string& text) {
  for (size_t at = 0; at + 4 <= text.size(); ++at)
    if (IsExeAt(text, at)) return at;
  return std::string::npos;
}

size_t FindLastExe(const std::string& text) {
  // Here at is the end of the candidate, so stopping at 4 keeps the unsigned at - 4 from wrapping;
  // shorter text skips the loop.
  for (size_t at = text.size(); at >= 4; --at)
    if (IsExeAt(text, at - 4)) return at - 4;
  return std::string::npos;
}

}  // namespace

// The full match of "(.*\.exe).*" with a dot that stops at '\n' and '\r',
// done without the recursive matcher, which overflows the stack on long
// values.
std::string ExtractExePath(const std::string& iconText) {
  const std::string text = ReplaceAll(iconText, "\"", "");
  if (text.find_first_of("\r\n") != std::string::npos) return std::string();
  const size_t at = FindLastExe(text);
  if (at == std::string::npos) return std::string();
  return text.substr(0, at + 4);
}

UninstallSplit SplitUninstallCommand(const std::string& uninstallPath,
                                     const ProgramExists& exists) {
  // An opening quote without a closing one falls through to the scan below, with the quote still
  // part of the text.
  if (!uninstallPath.empty() && uninstallPath[0] == '"') {
    const size_t close = uninstallPath.find('"', 1);
    if (close != std::string::npos) {
      size_t rest = close + 1;
      if (rest < uninstallPath.size() && uninstallPath[rest] == ' ') ++rest;
      return {uninstallPath.substr(0, close + 1), uninstallPath.substr(rest)};
    }
  }
  // The longest program that exists; the boundaries are tried from the end.
  for (size_t at = uninstallPath.size(); at >= 4; --at) {
    if (!IsExeAt(uninstallPath, at - 4)) continue;
    // A ".exe" inside a longer name, as in "a.exe.bak", is no boundary, and exists is not asked
    // about it.
    if (at < uninstallPath.size() && uninstallPath[at] != ' ') continue;
    if (!exists(uninstallPath.substr(0, at))) continue;
    return {uninstallPath.substr(0, at),
            at < uninstallPath.size() ? uninstallPath.substr(at + 1) : std::string()};
  }
  const size_t exe = FindExe(uninstallPath);
  // With nothing found to exist, "setup.exe /S" has exe at 5 and space at 9, giving "setup.exe"
  // and "/S".
  const size_t space = exe == std::string::npos ? std::string::npos : uninstallPath.find(' ', exe);
  if (space == std::string::npos) return {uninstallPath, std::string()};
  return {uninstallPath.substr(0, space), uninstallPath.substr(space + 1)};
}

std::string ProgramToCheck(const std::string& exeFile) {
  if (exeFile.find(":\\") == std::string::npos) return std::string();
  return ReplaceAll(exeFile, "\"", "");
}

RegistryHint SplitRegistryHint(const std::string& regPath) {
  RegistryHint hint;
  hint.path = ReplaceAll(regPath, "\\\\", "\\");
  const size_t slash = hint.path.find('\\');
  hint.hKeyRoot = slash == std::string::npos ? hint.path : hint.path.substr(0, slash);
  hint.pathStr = slash == std::string::npos ? hint.path : hint.path.substr(slash + 1);
  return hint;
}
