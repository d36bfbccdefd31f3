#include "ListDelta.h"

#include <algorithm>
#include <unordered_map>

namespace inventory {

namespace {

// The furthest point on diagonal k (x - y) after d edits, from the furthest
// points after d - 1 (`previous`, indexed by k + offset, -1 where none):
// an insertion from diagonal k + 1 or a removal from k - 1, whichever goes
// further without leaving the n by m grid. x, or -1; `down` tells which.
long Furthest(const std::vector<long>& previous, long offset, long k, long n, long m, bool& down) {
  long best = -1;
  const long fromAbove = previous[offset + k + 1];
  if (fromAbove >= 0 && fromAbove - k <= m) {
    best = fromAbove;
    down = true;
  }
  const long fromLeft = previous[offset + k - 1];
  if (fromLeft >= 0 && fromLeft + 1 <= n && fromLeft + 1 > best) {
    best = fromLeft + 1;
    down = false;
  }
  return best;
}

void Field(std::string& text, const std::string& field) {
  text += field;
  text.push_back('\0');
}

void Field(std::string& text, size_t number) { Field(text, std::to_string(number)); }

// For each entry, how many entries of its name come before it.
std::vector<size_t> Ranks(const Entries& entries) {
  std::unordered_map<std::string, size_t> seen;
  std::vector<size_t> ranks(entries.size());
  for (size_t i = 0; i < entries.size(); ++i) ranks[i] = seen[entries[i][0]]++;
  return ranks;
}

}  // namespace

std::vector<Hunk> DiffEntries(const Entries& before, const Entries& after, size_t maxEdits) {
  // The common head and tail: a rescan usually changes one entry.
  size_t start = 0;
  while (start < before.size() && start < after.size() && before[start] == after[start]) ++start;
  size_t endBefore = before.size();
  size_t endAfter = after.size();
  while (endBefore > start && endAfter > start && before[endBefore - 1] == after[endAfter - 1]) {
    --endBefore;
    --endAfter;
  }
  const long n = static_cast<long>(endBefore - start);
  const long m = static_cast<long>(endAfter - start);
  if (n == 0 && m == 0) return {};
  const Hunk whole{start, static_cast<size_t>(n), start, static_cast<size_t>(m)};
  if (n == 0 || m == 0) return {whole};

  // The shortest edit script between the two middles (greedy, furthest
  // point per diagonal), keeping each round's points to trace the path back.
  const long limit = std::min<long>(n + m, static_cast<long>(maxEdits));
  const long offset = limit + 1;
  std::vector<long> v(static_cast<size_t>(2 * limit + 3), -1);
  std::vector<std::vector<long>> rounds;  // v before each round
  auto same = [&](long x, long y) { return before[start + x] == after[start + y]; };
  long edits = -1;
  for (long d = 0; d <= limit && edits < 0; ++d) {
    rounds.push_back(v);
    const std::vector<long>& previous = rounds.back();
    for (long k = -d; k <= d; k += 2) {
      long x = 0;  // round 0: the start, on diagonal 0
      if (d > 0) {
        bool down = false;
        x = Furthest(previous, offset, k, n, m, down);
        if (x < 0) {
          v[offset + k] = -1;
          continue;
        }
      }
      long y = x - k;
      while (x < n && y < m && same(x, y)) {
        ++x;
        ++y;
      }
      v[offset + k] = x;
      if (x == n && y == m) {
        edits = d;
        break;
      }
    }
  }
  if (edits < 0) return {whole};

  // Back from the end: each round's edit, the last first.
  struct Edit {
    long x, y;  // the point before it
    bool insertion;
  };
  std::vector<Edit> script;
  long k = n - m;
  for (long d = edits; d > 0; --d) {
    // The point before this round's edit is the furthest of the round
    // before on the neighbouring diagonal.
    bool down = false;
    const long x = Furthest(rounds[static_cast<size_t>(d)], offset, k, n, m, down);
    const long y = x - k;
    if (down) {
      script.push_back({x, y - 1, true});
      ++k;
    } else {
      script.push_back({x - 1, y, false});
      --k;
    }
  }
  std::reverse(script.begin(), script.end());

  std::vector<Hunk> hunks;
  long endX = -1;
  long endY = -1;
  for (const Edit& edit : script) {
    if (hunks.empty() || edit.x != endX || edit.y != endY) {
      hunks.push_back(
          {start + static_cast<size_t>(edit.x), 0, start + static_cast<size_t>(edit.y), 0});
      endX = edit.x;
      endY = edit.y;
    }
    if (edit.insertion) {
      ++hunks.back().inserted;
      ++endY;
    } else {
      ++hunks.back().removed;
      ++endX;
    }
  }
  return hunks;
}

std::string EncodeDelta(const Entries& before, const Entries& after,
                        const std::vector<Hunk>& hunks) {
  std::string text;
  if (hunks.empty()) return text;
  const std::vector<size_t> oldRanks = Ranks(before);
  const std::vector<size_t> newRanks = Ranks(after);
  for (const Hunk& hunk : hunks) {
    Field(text, hunk.at);
    Field(text, hunk.removed);
    Field(text, hunk.inserted);
    for (size_t i = hunk.at; i < hunk.at + hunk.removed; ++i) Field(text, oldRanks[i]);
    for (size_t j = hunk.from; j < hunk.from + hunk.inserted; ++j) {
      Field(text, after[j][0]);
      Field(text, after[j][1]);
      Field(text, newRanks[j]);
    }
  }
  return text;
}

std::string EncodeList(const Entries& entries) {
  std::string text;
  for (const Entry& entry : entries) {
    Field(text, entry[0]);
    Field(text, entry[1]);
  }
  return text;
}

}  // namespace inventory
