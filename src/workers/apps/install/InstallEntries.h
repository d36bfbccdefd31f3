// The Uninstall entries an install or an uninstall compares: the subkeys of
// the three locations that have a display name, as Programs and Features
// shows them, each with its key's last-write time, read before an installer
// starts and again after it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "../../../platform/win32.h"

struct InstallEntry {
  // "HKCU\<key>", "HKLM\<key>" (the 64-bit view) or "HKLM32\<key>"
  // (WOW6432Node).
  std::string id;
  std::string keyName;
  std::string name;  // "DisplayName", never empty
  std::string version;
  std::string publisher;
  std::string location;  // "InstallLocation"
  std::string uninstallString;
  std::string quietUninstallString;
  bool uninstallExpand = false;  // the commands are REG_EXPAND_SZ
  bool quietUninstallExpand = false;
  bool windowsInstaller = false;  // "WindowsInstaller" is 1
  // The key name when it is a product code ("{GUID}") and the entry is
  // Windows Installer's; empty otherwise.
  std::string productCode;
  uint64_t lastWrite = 0;  // FILETIME of the key
  // Where it is, as it is opened again.
  HKEY root = nullptr;
  WString path;
  bool machineWide() const { return root == HKEY_LOCAL_MACHINE; }
};

// Every entry of the three locations: machine-wide ones first (the 64-bit
// view, then the 32-bit one), then the current user's.
std::vector<InstallEntry> ReadInstallEntries();

// The entry of an id as it is now; false when it is gone (or has no display
// name any more).
bool ReadEntryById(const std::string& id, InstallEntry& entry);
// The location key that holds an entry's key (its parent).
WString LocationPathOf(const WString& entryPath);

// The three location keys, in the order ReadInstallEntries reads them.
struct EntryLocationKey {
  HKEY root;
  WString path;
};
std::vector<EntryLocationKey> EntryLocationKeys();

// How the caller names the application: DisplayName (exact, ignoring case),
// product code or entry id; None finds nothing.
struct EntryExpect {
  enum class Kind { None, Name, ProductCode, Id } kind = Kind::None;
  std::string text;
};

// The first entry of entries that expect names, or null.
const InstallEntry* FindEntry(const std::vector<InstallEntry>& entries, const EntryExpect& expect);
const InstallEntry* FindById(const std::vector<InstallEntry>& entries, const std::string& id);

// What changed between two readings: entries that appeared, and entries
// whose version changed or whose key was written again.
struct EntryChanges {
  std::vector<InstallEntry> added;
  std::vector<InstallEntry> updated;
  bool empty() const { return added.empty() && updated.empty(); }
  size_t size() const { return added.size() + updated.size(); }
};
EntryChanges CompareEntries(const std::vector<InstallEntry>& before,
                            const std::vector<InstallEntry>& after);

// Whether two texts are equal ignoring case (ASCII, Latin-1, Latin
// Extended-A, Greek and Cyrillic letters; other text compares as it is).
bool EqualNoCase(const std::string& a, const std::string& b);
