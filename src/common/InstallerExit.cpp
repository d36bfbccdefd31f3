/*
 * Classifies an exit code by looking it up in small constant tables: first the one of the
 * installer's technology, if it has one, then the one all technologies share. The row found is
 * copied into an ExitMeaning; without a row the struct's defaults stand, a failure with no known
 * meaning. The message for the user is built on that same lookup, so its wording and the
 * classification come from one row.
 */
#include "InstallerExit.h"

#include <cstdio>

namespace {

// One table row. The meaning points at a string literal or is null, so the pointer stays valid
// after it is copied into a result.
struct Entry {
  DWORD code;
  ExitKind kind;
  bool reboot;
  const char* meaning;
};

// Every technology: Windows' own codes for a restart and a declined prompt.
const Entry kCommon[] = {
    {0, ExitKind::Success, false, nullptr},
    {3010, ExitKind::Success, true, "a restart is needed to finish"},
    {1641, ExitKind::Success, true, "the installer has started a restart"},
    {1223, ExitKind::Cancelled, false, "the elevation prompt was declined"},
};

// Windows Installer's codes, which msiexec and Burn bundles return.
const Entry kWindowsInstaller[] = {
    {1602, ExitKind::Cancelled, false, "the user cancelled the installation"},
    {1618, ExitKind::Failed, false, "another installation is in progress"},
    {1638, ExitKind::Failed, false, "another version of this product is already installed"},
    {1625, ExitKind::Failed, false, "the installation is blocked by policy"},
    {112, ExitKind::Failed, false, "the disk is full"},
    {1603, ExitKind::Failed, false, "fatal error during installation"},
    {1605, ExitKind::Failed, false, "the product is not installed"},
    {1619, ExitKind::Failed, false, "the installation package could not be opened"},
    {1620, ExitKind::Failed, false, "the installation package is not valid"},
    {1633, ExitKind::Failed, false, "the package is not supported on this platform"},
    {1639, ExitKind::Failed, false, "invalid command line"},
};

// Inno Setup's documented setup exit codes.
const Entry kInno[] = {
    {1, ExitKind::Failed, false, "setup failed to initialize"},
    {2, ExitKind::Cancelled, false, "the user cancelled before the installation started"},
    {3, ExitKind::Failed, false, "fatal error while preparing the installation"},
    {4, ExitKind::Failed, false, "fatal error during installation"},
    {5, ExitKind::Cancelled, false, "the user cancelled the installation"},
    {7, ExitKind::Failed, false, "the installation cannot go on"},
    {8, ExitKind::Failed, true, "the installation cannot go on until the computer restarts"},
};

// The same number differs between technologies, so the tables stay apart: 2 is a failure here but
// a cancellation in Inno's table.
const Entry kNsis[] = {
    {1, ExitKind::Cancelled, false, "the user cancelled the installation"},
    {2, ExitKind::Failed, false, "the installer aborted"},
};

// The array's length is deduced from the table, so rows can be added without keeping a count.
template <size_t N>
const Entry* Find(const Entry (&table)[N], DWORD code) {
  for (const Entry& entry : table)
    if (entry.code == code) return &entry;
  return nullptr;
}

}  // namespace

ExitMeaning MeaningOfExitCode(InstallerType type, DWORD code) {
  const Entry* entry = nullptr;
  switch (type) {
    case InstallerType::Msi:
    case InstallerType::Burn:
      entry = Find(kWindowsInstaller, code);
      break;
    case InstallerType::Inno:
      entry = Find(kInno, code);
      break;
    case InstallerType::Nsis:
      entry = Find(kNsis, code);
      break;
    // The remaining types have no table of their own and rely on the shared one.
    default:
      break;
  }
  // A technology's own row wins. For an Msi, 3010 is not in its table, so it is found here as a
  // success that needs a restart.
  if (entry == nullptr) entry = Find(kCommon, code);
  ExitMeaning meaning;
  if (entry != nullptr) {
    meaning.kind = entry->kind;
    meaning.rebootRequired = entry->reboot;
    meaning.meaning = entry->meaning;
  }
  return meaning;
}

std::string DescribeExitCode(InstallerType type, DWORD code) {
  ExitMeaning meaning = MeaningOfExitCode(type, code);
  // An NTSTATUS (a crash, 0xC0000005) reads as one in hex.
  char hex[16];
  std::snprintf(hex, sizeof(hex), "0x%08X", static_cast<unsigned>(code));
  std::string number =
      "exit code " + (code >= 0x80000000u ? std::string(hex) : std::to_string(code));
  // Code 0 has a row but no meaning, so it too ends here, as "exit code 0".
  if (meaning.meaning == nullptr) return number;
  return std::string(meaning.meaning) + " (" + number + ")";
}
