// The parsing of text that installers and callers control: a "DisplayIcon"
// value, an uninstall command, a registry-path hint. Pure functions, apart
// from the existence test of a program.
#pragma once

#include <string>

// The executable inside a "DisplayIcon" value: without its quotes, everything
// up to and including the last ".exe" (in any case), when the whole value is
// free of line breaks; empty otherwise.
std::string ExtractExePath(const std::string& iconText);

// An uninstall command split at the first space at or after its first ".exe"
// (in any case): the program before it and the parameters after it. Without
// such a space the whole command is the program. Quotes are not special.
struct UninstallSplit {
  std::string exeFile;
  std::string para;
};
UninstallSplit SplitUninstallCommand(const std::string& uninstallPath);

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
