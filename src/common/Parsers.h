// The parsing of text that installers and callers control: a "DisplayIcon"
// value, an uninstall command, a registry-path hint. Pure functions; where a
// split depends on which programs exist, the caller says.
#pragma once

#include <functional>
#include <string>

// The executable inside a "DisplayIcon" value: without its quotes, everything
// up to and including the last ".exe" (in any case), when the whole value is
// free of line breaks; empty otherwise.
std::string ExtractExePath(const std::string& iconText);

// An uninstall command split into its program and the parameters after it.
// A command that opens with a quote has the quoted text as its program
// (quotes kept); the parameters follow the closing quote (one space
// dropped). Otherwise the program ends at a ".exe" (in any case) followed by
// a space or the end, the longest such that exists: a shorter one that exists
// while the whole does not is what a planted file makes, as "C:\x\My.exe"
// for "C:\x\My.exe Tools\uninst.exe". When none exists, the split is at the
// first space at or after the first ".exe"; without such a space the whole
// command is the program. The space split at belongs to neither part.
struct UninstallSplit {
  std::string exeFile;
  std::string para;
};
using ProgramExists = std::function<bool(const std::string& program)>;
UninstallSplit SplitUninstallCommand(const std::string& uninstallPath, const ProgramExists& exists);

// The program of an uninstall command as its existence is tested: without its
// quotes when it holds ":\" (an absolute path); empty when it is not tested.
std::string ProgramToCheck(const std::string& exeFile);

// A registry-path hint with its backslash pairs made single, split at its
// first backslash into the root's name and the path below it (both the whole
// path when it has no backslash).
struct RegistryHint {
  std::string path;
  std::string hKeyRoot;
  std::string pathStr;
};
RegistryHint SplitRegistryHint(const std::string& regPath);
