// How startApp finds what to start for a display name, whichever form of it
// asks: the Apps-folder entry of exactly that name, else the application's
// Uninstall entry, else an Apps-folder entry whose name is a whole-word part
// of it.
#pragma once

#include <cstdint>
#include <string>

// kind 1 holds an Apps-folder parsing name, kind 2 a registry "DisplayIcon"
// value, kind 0 nothing.
struct StartTarget {
  std::string text;
  int32_t kind = 0;
  // Kind 2: whether the entry is machine-wide, so its program runs elevated;
  // a per-user entry's runs with the user's own rights.
  bool elevated = false;
};

constexpr int32_t kNothingFound = 0;
constexpr int32_t kAppsFolderTarget = 1;
constexpr int32_t kRegistryTarget = 2;

StartTarget FindStartTarget(const std::string& displayName);

// Whether part occurs in name as whole words: bounded at each end by the
// text's end or a character that is no ASCII letter or digit (other UTF-8
// bytes count as letters). An empty part never does.
bool ContainsWholeWords(const std::string& name, const std::string& part);
