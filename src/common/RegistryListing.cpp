#include "RegistryListing.h"

#include <iterator>
#include <list>
#include <unordered_map>
#include <unordered_set>

namespace {

// The longest key name Windows allows, 255 units, and its terminator.
constexpr DWORD kNameBufferUnits = 256;

// One pass by index. A name too long for the buffer, longer than Windows
// allows, is left out and counted in skipped.
void EnumerateNames(HKEY key, SubkeyNames& out, DWORD& skipped) {
  WCHAR name[kNameBufferUnits];
  out.names.clear();
  skipped = 0;
  for (DWORD index = 0;; ++index) {
    DWORD size = kNameBufferUnits;
    LSTATUS status = RegEnumKeyExW(key, index, name, &size, nullptr, nullptr, nullptr, nullptr);
    if (status == ERROR_MORE_DATA) {
      ++skipped;
      continue;
    }
    if (status != ERROR_SUCCESS) {
      out.endStatus = status;
      out.endIndex = index;
      return;
    }
    out.names.emplace_back(name, size);
  }
}

// What tells that a key's subkeys changed: their number and the key's
// last-write time, which moves whenever a subkey is added or deleted.
struct KeyShape {
  DWORD subkeys = 0;
  FILETIME written = {};
  bool operator==(const KeyShape& other) const {
    return subkeys == other.subkeys && written.dwLowDateTime == other.written.dwLowDateTime &&
           written.dwHighDateTime == other.written.dwHighDateTime;
  }
};

bool QueryShape(HKEY key, KeyShape& shape) {
  return RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, &shape.subkeys, nullptr, nullptr, nullptr,
                          nullptr, nullptr, nullptr, &shape.written) == ERROR_SUCCESS;
}

// Names gathered over several passes, each once, in enumeration order: a
// name new to the list goes right after the name that came before it in the
// pass that found it.
class NameList {
 public:
  // Adds name after the name at `after` (or first when null); the position
  // of name, new or known.
  const WString* Add(const WString& name, const WString* after) {
    auto known = at.find(name);
    if (known != at.end()) return &*known->second;
    auto where = after == nullptr ? names.begin() : std::next(at.find(*after)->second);
    auto added = names.insert(where, name);
    at.emplace(name, added);
    return &*added;
  }
  void AddPass(const std::vector<WString>& pass) {
    const WString* previous = nullptr;
    for (const WString& name : pass) previous = Add(name, previous);
  }
  std::vector<WString> Take() { return std::vector<WString>(names.begin(), names.end()); }

 private:
  std::list<WString> names;
  std::unordered_map<WString, std::list<WString>::iterator> at;
};

// One index of an enumeration; a name longer than Windows allows (which the
// buffer cannot hold) reads as empty.
LSTATUS ReadName(HKEY key, DWORD index, WString& name) {
  WCHAR buffer[kNameBufferUnits];
  DWORD size = kNameBufferUnits;
  LSTATUS status = RegEnumKeyExW(key, index, buffer, &size, nullptr, nullptr, nullptr, nullptr);
  name.assign(buffer, status == ERROR_SUCCESS ? size : 0);
  return status;
}

// A pass over a key that changes while it is read, in short steps: a
// step reads the name at index p + 1 and the name at p again, between two
// looks at the key's count and time, and takes the new name as the one
// that follows the name at p only when p still holds that name and the
// key did not change meanwhile. When it changed, the step is made again;
// when the name at p moved, it is found again nearby (or one before it). False
// when the pass ran out of steps before the end.
bool CheckedPass(HKEY key, DWORD expected, NameList& list, SubkeyNames& out) {
  constexpr DWORD kSearch = 8;  // how far a name that moved is looked for
  struct Step {
    WString name;
    DWORD index;
    const WString* listed;
  };
  std::vector<Step> trail;  // the names taken so far, where they were last seen
  WString name, again;
  // Generous: a change costs a step or two.
  for (DWORD budget = 16 * (expected + 16); budget > 0; --budget) {
    const DWORD next = trail.empty() ? 0 : trail.back().index + 1;
    KeyShape before, after;
    if (!QueryShape(key, before)) return false;
    const LSTATUS status = ReadName(key, next, name);
    const bool held = trail.empty() || (ReadName(key, trail.back().index, again) == ERROR_SUCCESS &&
                                        again == trail.back().name);
    if (!QueryShape(key, after)) return false;
    if (!(before == after)) continue;
    if (!held) {
      // The name at p moved: find it again, else the one before it.
      Step& last = trail.back();
      bool found = false;
      for (DWORD d = 1; d <= kSearch && !found; ++d) {
        for (DWORD q : {last.index - d, last.index + d}) {
          if (q > last.index + kSearch) continue;  // below 0
          if (ReadName(key, q, again) == ERROR_SUCCESS && again == last.name) {
            last.index = q;
            found = true;
            break;
          }
        }
      }
      if (!found) trail.pop_back();
      continue;
    }
    if (status == ERROR_MORE_DATA) {
      // Cannot be a name on Windows; stepped over as the fast pass does.
      if (trail.empty()) return false;
      ++trail.back().index;
      continue;
    }
    if (status != ERROR_SUCCESS) {
      out.endStatus = status;
      out.endIndex = next;
      return true;
    }
    const WString* listed = list.Add(name, trail.empty() ? nullptr : trail.back().listed);
    trail.push_back({name, next, listed});
  }
  return false;
}

}  // namespace

// Enumeration goes by index over a list that others change: a subkey added or
// deleted before the cursor shifts the rest by one, so a walk that opened each
// subkey as it went repeated or skipped one. So the names come first, in a
// quick pass that opens nothing, and the pass is taken only when the key's
// subkey count and last-write time are the same before and after it, it found
// as many names as that count, and no name twice. Count and time alone would
// miss an addition and a deletion within one tick of the clock that stamps the
// key (coarse on Windows); the names catch what such a pair does to a pass: an
// addition before the cursor repeats a name, a deletion before it leaves fewer
// names than the count. A pass that fails this is followed by checked passes
// (CheckedPass), which hold up however often the key changes. As callers read
// the subkeys only once their names are settled, a repeated pass makes them
// read nothing twice.
SubkeyNames ReadSubkeyNames(HKEY key, const std::function<void()>& onReread) {
  SubkeyNames pass;
  KeyShape before, after;
  DWORD skipped = 0;
  const bool measured = QueryShape(key, before);
  EnumerateNames(key, pass, skipped);
  if (!measured || !QueryShape(key, after)) return pass;
  bool settled = before == after;
  if (settled && pass.endStatus == ERROR_NO_MORE_ITEMS)
    settled = pass.names.size() + skipped == after.subkeys;
  if (settled) {
    std::unordered_set<WString> seen(pass.names.begin(), pass.names.end());
    settled = seen.size() == pass.names.size();
  }
  if (settled) return pass;

  // The fast pass's names are kept too: a name too many is only a subkey that
  // no longer opens.
  NameList list;
  list.AddPass(pass.names);
  SubkeyNames merged;
  bool complete = false;
  int rereads = 0;
  while (rereads < kNamePasses && !complete) {
    ++rereads;
    if (onReread) onReread();
    merged = SubkeyNames();
    complete = CheckedPass(key, after.subkeys, list, merged);
  }
  merged.names = list.Take();
  merged.rereads = rereads;
  merged.complete = complete;
  return merged;
}
