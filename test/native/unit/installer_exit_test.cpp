// The meaning of installers' exit codes, by technology.
#include <gtest/gtest.h>

#include <string>

#include "../../../src/common/InstallerExit.h"

namespace {

// Turning the enumerator into text lets a failed check print words such as "cancelled" rather than
// a bare number, and lets the table below spell its expectations the same way.
const char* Kind(ExitKind kind) {
  switch (kind) {
    case ExitKind::Success:
      return "success";
    case ExitKind::Cancelled:
      return "cancelled";
    case ExitKind::Failed:
      return "failed";
  }
  // Reached only by a value outside the three cases. No row expects "?", so such a value fails its
  // row.
  return "?";
}

TEST(InstallerExit, EachCodeMeansWhatItsTechnologySays) {
  using T = InstallerType;
  struct Case {
    T type;
    DWORD code;
    const char* kind;
    // Checked apart from the kind, since the two vary independently: 3010 is a success that needs
    // a restart, while Inno's 8 is a failure that needs one.
    bool reboot;
    // Compared in full, number included, so a row also pins how the code is written: decimal for
    // 1602, hexadecimal for 0xC0000005.
    const char* description;
  } cases[] = {
      {T::Msi, 0, "success", false, "exit code 0"},
      {T::Exe, 0, "success", false, "exit code 0"},
      {T::Msi, 3010, "success", true, "a restart is needed to finish (exit code 3010)"},
      {T::Nsis, 3010, "success", true, "a restart is needed to finish (exit code 3010)"},
      {T::Exe, 1641, "success", true, "the installer has started a restart (exit code 1641)"},
      {T::Inno, 1223, "cancelled", false, "the elevation prompt was declined (exit code 1223)"},
      {T::Msi, 1602, "cancelled", false, "the user cancelled the installation (exit code 1602)"},
      {T::Burn, 1602, "cancelled", false, "the user cancelled the installation (exit code 1602)"},
      {T::Msi, 1618, "failed", false, "another installation is in progress (exit code 1618)"},
      {T::Burn, 1638, "failed", false,
       "another version of this product is already installed (exit code 1638)"},
      {T::Msi, 1625, "failed", false, "the installation is blocked by policy (exit code 1625)"},
      {T::Msi, 112, "failed", false, "the disk is full (exit code 112)"},
      {T::Msi, 1603, "failed", false, "fatal error during installation (exit code 1603)"},
      {T::Msi, 1605, "failed", false, "the product is not installed (exit code 1605)"},
      {T::Inno, 2, "cancelled", false,
       "the user cancelled before the installation started (exit code 2)"},
      {T::Inno, 5, "cancelled", false, "the user cancelled the installation (exit code 5)"},
      {T::Inno, 8, "failed", true,
       "the installation cannot go on until the computer restarts (exit code 8)"},
      {T::Nsis, 1, "cancelled", false, "the user cancelled the installation (exit code 1)"},
      {T::Nsis, 2, "failed", false, "the installer aborted (exit code 2)"},
      // A code means something only for its own technology.
      {T::Nsis, 1602, "failed", false, "exit code 1602"},
      {T::Exe, 1618, "failed", false, "exit code 1618"},
      {T::Msi, 2, "failed", false, "exit code 2"},
      {T::Exe, 1, "failed", false, "exit code 1"},
      {T::Inno, 9, "failed", false, "exit code 9"},
      {T::Exe, 0xC0000005, "failed", false, "exit code 0xC0000005"},
  };
  // The checks are EXPECT ones, so a wrong row is reported and the rows after it still run.
  for (const Case& c : cases) {
    ExitMeaning meaning = MeaningOfExitCode(c.type, c.code);
    // Names the row in a failure, as the same code occurs under several technologies. The code is
    // in decimal here, so 0xC0000005 shows as 3221225477.
    std::string label = std::string(InstallerTypeName(c.type)) + " " + std::to_string(c.code);
    EXPECT_STREQ(Kind(meaning.kind), c.kind) << label;
    EXPECT_EQ(meaning.rebootRequired, c.reboot) << label;
    EXPECT_EQ(DescribeExitCode(c.type, c.code), c.description) << label;
  }
}

}  // namespace
