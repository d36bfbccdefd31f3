// What changed in one location's list between two rescans, as the watch
// thread posts it: the JavaScript side applies it to its snapshot with work
// in proportion to the change, not to the inventory.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace inventory {

// An entry as getAllAppList gives it: { name, version }.
using Entry = std::vector<std::string>;
using Entries = std::vector<Entry>;

// Entries [at, at + removed) of the old list give way to entries
// [from, from + inserted) of the new one. Hunks are in list order and do not
// touch: between two of them at least one entry stays.
struct Hunk {
  size_t at = 0;
  size_t removed = 0;
  size_t from = 0;
  size_t inserted = 0;
};

// The fewest removals and insertions that turn `before` into `after` (an
// entry equals another when both name and version do); more than `maxEdits`
// of them become one hunk over the whole stretch between the common head and
// tail, which costs the receiver no more than the change itself.
std::vector<Hunk> DiffEntries(const Entries& before, const Entries& after, size_t maxEdits);

// The delta as text: for each hunk, "at", "removed", "inserted", then for
// each removed entry its rank (how many entries of its name come before it in
// `before`), then for each inserted one its name, version and rank in
// `after`; every field ends with U+0000 (a registry text read up to its first
// NUL holds none). The ranks let the receiver keep, per name, the versions in
// list order without looking through the list.
std::string EncodeDelta(const Entries& before, const Entries& after,
                        const std::vector<Hunk>& hunks);

// A location's whole list: name, U+0000, version, U+0000, and so on.
std::string EncodeList(const Entries& entries);

}  // namespace inventory
