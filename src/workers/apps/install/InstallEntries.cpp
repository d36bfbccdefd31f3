/*
 * Takes snapshots of the Uninstall entries that have a display name and answers questions about
 * them: which entry a caller means, and what differs between two snapshots. ReadSeenEntries and
 * ReadEntryById both build an entry through ReadEntry, so a full listing and a single re-read
 * apply the same rules. The loops over locations follow kOrder and the searches return the first
 * match, so that order decides which of two equally named entries wins. Text is matched through
 * EqualNoCase, which decodes UTF-8 and folds each code point.
 */
#include "InstallEntries.h"

#include "../../../common/Owners.h"
#include "../../../common/RegistryListing.h"
#include "../../../common/Text.h"
#include "../../InventoryKeys.h"

namespace {

// Machine-wide first: only an administrator writes those.
constexpr int kOrder[] = {apps::kMachine, apps::kMachine32, apps::kUser};

// The high half is widened before the shift, since shifting a 32-bit value by 32 is undefined.
// High 1 and low 5 give 0x100000005.
uint64_t Ticks(const FILETIME& time) {
  return static_cast<uint64_t>(time.dwHighDateTime) << 32 | time.dwLowDateTime;
}

// Two readings that both fail give 0 and compare equal, so CompareEntries then has only the
// version to go by.
uint64_t LastWriteOf(HKEY key) {
  FILETIME time{};
  if (RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                       nullptr, nullptr, &time) != ERROR_SUCCESS)
    return 0;
  return Ticks(time);
}

// The path ends in a backslash: ReadEntry appends the key name directly, and the functions that
// return a location key strip it.
WString LocationPath(int location) { return StringToWstring(UninstallLocations[location].keyPath); }

// written: the listing's time of the key, or null to ask the key itself.
bool ReadEntry(int location, const WString& keyName, const FILETIME* written, SeenEntry& entry) {
  RegKey key;
  if (!key.Open(UninstallLocations[location].root, (LocationPath(location) + keyName).c_str(),
                kReadAccess))
    return false;
  apps::EntryValues values;
  if (!values.Read(key.Get())) return false;
  entry.app = apps::MakeAppEntry(location, keyName, values);
  // entry.app is already overwritten here, so a caller may use entry only after true.
  if (entry.app.name.empty()) return false;
  entry.location = location;
  entry.lastWrite = written != nullptr ? Ticks(*written) : LastWriteOf(key.Get());
  return true;
}

// One code point of UTF-8 text at at (advanced); U+FFFD for a bad byte.
uint32_t NextCodePoint(const std::string& text, size_t& at) {
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char first = byte(at++);
  if (first < 0x80) return first;
  // A stray continuation byte (0x80 to 0xBF) gives -1. For the others the mask below keeps the
  // lead byte's payload: C3 A9 has extra 1, mask 0x1F, and yields 3 << 6 | 0x29 = 0xE9.
  int extra = first >= 0xF0 ? 3 : first >= 0xE0 ? 2 : first >= 0xC0 ? 1 : -1;
  if (extra < 0) return 0xFFFD;
  uint32_t point = first & (0x3F >> extra);
  for (int i = 0; i < extra; ++i) {
    // The offending byte is not consumed, so decoding resumes with it as a new first byte.
    if (at >= text.size() || (byte(at) & 0xC0) != 0x80) return 0xFFFD;
    point = point << 6 | (byte(at++) & 0x3F);
  }
  return point;
}

uint32_t FoldCodePoint(uint32_t c) {
  if (c >= 'a' && c <= 'z') return c - 0x20;
  // 0xF7 is the division sign; subtracting 0x20 would make it equal to the multiplication sign.
  if (c >= 0xE0 && c <= 0xFE && c != 0xF7) return c - 0x20;  // Latin-1
  if (c >= 0x100 && c <= 0x17F && c != 0x130 && c != 0x131 && c != 0x138 && c != 0x149 &&
      c != 0x17F) {
    // Latin Extended-A: pairs, upper case first, odd-aligned in two runs.
    const bool oddRun = (c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E);
    // In the odd runs 0x13A folds to 0x139; elsewhere 0x101 folds to 0x100.
    return oddRun ? ((c & 1) == 0 ? c - 1 : c) : (c & ~1u);
  }
  // 0x3C2, the final sigma, has no capital 0x20 below it and stays as it is.
  if (c >= 0x3B1 && c <= 0x3C9 && c != 0x3C2) return c - 0x20;  // Greek
  if (c >= 0x430 && c <= 0x44F) return c - 0x20;                // Cyrillic
  if (c >= 0x450 && c <= 0x45F) return c - 0x50;
  return c;
}

}  // namespace

bool EqualNoCase(const std::string& a, const std::string& b) {
  size_t i = 0, j = 0;
  while (i < a.size() && j < b.size())
    if (FoldCodePoint(NextCodePoint(a, i)) != FoldCodePoint(NextCodePoint(b, j))) return false;
  // Both texts must be used up, or a prefix would equal the longer text.
  return i == a.size() && j == b.size();
}

std::vector<SeenEntry> ReadSeenEntries() {
  std::vector<SeenEntry> entries;
  ListingLimits limits;
  limits.writeTimes = true;
  for (int location : kOrder) {
    RegKey key;
    if (!key.Open(UninstallLocations[location].root, LocationPath(location).c_str(), kReadAccess))
      continue;
    const SubkeyNames subkeys = ReadSubkeyNames(key.Get(), {}, limits);
    // Times are matched to names by index, so they count only when both lists have the same
    // length; otherwise each key is asked for its own.
    const bool timed = subkeys.written.size() == subkeys.names.size();
    for (size_t i = 0; i < subkeys.names.size(); ++i) {
      SeenEntry entry;
      if (ReadEntry(location, subkeys.names[i], timed ? &subkeys.written[i] : nullptr, entry))
        entries.push_back(std::move(entry));
    }
  }
  return entries;
}

bool ReadEntryById(const std::string& id, SeenEntry& entry) {
  for (int location : kOrder) {
    const std::string prefix = std::string(apps::LocationName(location)) + "\\";
    // The prefix is compared exactly, case included, and an id with nothing after it is refused,
    // as an empty key name would open the location itself.
    if (id.size() <= prefix.size() || id.compare(0, prefix.size(), prefix) != 0) continue;
    const std::string key = id.substr(prefix.size());
    // A backslash would reach a key deeper than the location's direct subkeys.
    if (key.find('\\') != std::string::npos) return false;
    return ReadEntry(location, StringToWstring(key), nullptr, entry);
  }
  return false;
}

std::vector<EntryLocationKey> EntryLocationKeys() {
  std::vector<EntryLocationKey> keys;
  for (int location : kOrder) {
    WString path = LocationPath(location);
    path.pop_back();  // the trailing backslash
    keys.push_back({UninstallLocations[location].root, path});
  }
  return keys;
}

EntryLocationKey LocationKeyOf(const SeenEntry& entry) {
  WString path = LocationPath(entry.location);
  path.pop_back();
  return {UninstallLocations[entry.location].root, path};
}

// The result points into entries and is valid only while that vector lives unchanged.
const SeenEntry* FindById(const std::vector<SeenEntry>& entries, const std::string& id) {
  for (const SeenEntry& entry : entries)
    if (EqualNoCase(entry.app.id, id)) return &entry;
  return nullptr;
}

const apps::AppEntry* FindById(const std::vector<apps::AppEntry>& entries, const std::string& id) {
  for (const apps::AppEntry& entry : entries)
    if (EqualNoCase(entry.id, id)) return &entry;
  return nullptr;
}

bool Matches(const apps::AppEntry& entry, const EntryExpect& expect) {
  switch (expect.kind) {
    case EntryExpect::Kind::Name:
      return EqualNoCase(entry.name, expect.text);
    case EntryExpect::Kind::ProductCode:
      // Windows Installer names the entry after the product code.
      return EqualNoCase(entry.keyName, expect.text);
    case EntryExpect::Kind::Id:
      return EqualNoCase(entry.id, expect.text);
    case EntryExpect::Kind::None:
      break;
  }
  return false;
}

const SeenEntry* FindEntry(const std::vector<SeenEntry>& entries, const EntryExpect& expect) {
  for (const SeenEntry& entry : entries)
    if (Matches(entry.app, expect)) return &entry;
  return nullptr;
}

// Entries found only in before are not reported. A differing write time marks an entry as updated
// even when its version is the same.
EntryChanges CompareEntries(const std::vector<SeenEntry>& before,
                            const std::vector<SeenEntry>& after) {
  EntryChanges changes;
  for (const SeenEntry& entry : after) {
    const SeenEntry* old = FindById(before, entry.app.id);
    if (old == nullptr)
      changes.added.push_back(entry.app);
    else if (old->app.version != entry.app.version || old->lastWrite != entry.lastWrite)
      changes.updated.push_back(entry.app);
  }
  return changes;
}
