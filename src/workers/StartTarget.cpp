#include "StartTarget.h"

#include <vector>

#include "../common/AppsFolder.h"
#include "AppLookup.h"

namespace {

bool IsWordByte(unsigned char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c >= 0x80;
}

}  // namespace

bool ContainsWholeWords(const std::string& name, const std::string& part) {
  if (part.empty()) return false;
  for (size_t at = name.find(part); at != std::string::npos; at = name.find(part, at + 1)) {
    const size_t end = at + part.size();
    const bool startsWord = at == 0 || !IsWordByte(static_cast<unsigned char>(name[at - 1])) ||
                            !IsWordByte(static_cast<unsigned char>(part.front()));
    const bool endsWord = end == name.size() ||
                          !IsWordByte(static_cast<unsigned char>(name[end])) ||
                          !IsWordByte(static_cast<unsigned char>(part.back()));
    if (startsWord && endsWord) return true;
  }
  return false;
}

StartTarget FindStartTarget(const std::string& displayName) {
  std::vector<AppsFolderEntry> entries;
  GetAppsFolderInfo(entries);
  // Any program of the user can add a Start-menu shortcut of any name: only
  // one of exactly the asked name goes before the application's own entry.
  for (const AppsFolderEntry& entry : entries)
    if (!entry[0].empty() && entry[0] == displayName) return {entry[1], kAppsFolderTarget};

  const FoundApp found = RegFindAppToStart(displayName, std::string());
  if (!found.record.empty())
    return {RecordValue(found.record, "DisplayIcon"), kRegistryTarget, IsMachineWide(found.key)};

  // Found nowhere by its name: a shortcut named by part of it, whole words
  // only, the longest (a short one is what a planted shortcut makes); the
  // first in the folder's order among equals.
  const AppsFolderEntry* contained = nullptr;
  for (const AppsFolderEntry& entry : entries) {
    if (!ContainsWholeWords(displayName, entry[0])) continue;
    if (contained == nullptr || entry[0].size() > (*contained)[0].size()) contained = &entry;
  }
  if (contained != nullptr) return {(*contained)[1], kAppsFolderTarget};
  return {std::string(), kNothingFound};
}
