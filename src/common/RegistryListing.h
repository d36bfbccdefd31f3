// The subkey names of a key, listed so that none that exists, unchanged, for
// the whole listing is missed or listed twice, although other programs add
// and delete subkeys meanwhile.
#pragma once

#include <chrono>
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
  // names of all readings (their number: readings), read until no subkey
  // that stays could be expected to be unseen (settled) or the bound was
  // reached.
  int rereads = 0;
  bool complete = true;
  int readings = 1;
  bool settled = true;
};

// How many checked passes are made before quick passes take over.
constexpr int kNamePasses = 4;

// How long the listing of a key that keeps changing may take; the checked
// passes get the first half of it.
constexpr std::chrono::milliseconds kListingBound{1500};

struct ListingLimits {
  int checkedPasses = kNamePasses;
  std::chrono::milliseconds bound = kListingBound;
};

// Lists the subkeys of an open key (KEY_READ). onReread, when given, runs
// before each checked pass, so that a caller can say why the key is read
// again. A key that cannot be measured (or is gone) gives the one quick pass.
SubkeyNames ReadSubkeyNames(HKEY key, const std::function<void()>& onReread = {},
                            const ListingLimits& limits = {});
