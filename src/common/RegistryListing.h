// The subkey names of a key, listed so that none that exists, unchanged, for
// the whole listing is missed or listed twice, although other programs add
// and delete subkeys meanwhile.
#pragma once

#include <functional>
#include <vector>

#include "../platform/win32.h"

// The subkey names of one key, in enumeration order, and what ended the
// enumeration: ERROR_NO_MORE_ITEMS after the last subkey, or the error (with
// its index) that would otherwise recur at every index.
struct SubkeyNames {
  std::vector<WString> names;
  LSTATUS endStatus = ERROR_NO_MORE_ITEMS;
  DWORD endIndex = 0;
  // Checked passes made because the key changed while it was read, and
  // whether one of them reached the end; when none did, names holds the
  // names of all readings.
  int rereads = 0;
  bool complete = true;
};

// How many checked passes are made before the names are taken as they are.
constexpr int kNamePasses = 4;

// Lists the subkeys of an open key (KEY_READ). onReread, when given, runs
// before each checked pass, so that a caller can say why the key is read
// again. A key that cannot be measured (or is gone) gives the one quick pass.
SubkeyNames ReadSubkeyNames(HKEY key, const std::function<void()>& onReread = {});
