// A key's directory as the registry calls see it: its subkeys in Windows'
// order and the sizes of its values. A key that is enumerated is followed
// through inotify from then on, so that while other processes keep changing
// it a call costs a lookup, as on Windows, instead of a read of the directory.
#pragma once

#include <dirent.h>
#include <sys/stat.h>

#include <functional>
#include <string>
#include <vector>

#include "internal.h"

namespace standin {

struct Subkey {
  std::u16string name;    // as RegEnumKeyExW returns it
  std::u16string folded;  // what orders it: upper-case folded
  std::string entry;      // the directory entry behind it
};

struct KeyListing {
  std::vector<Subkey> subkeys;  // in Windows' order
  DWORD values = 0, maxValueNameLen = 0, maxValueLen = 0;
  struct timespec time = {};  // the directory's modification time, which the rest belongs to
};

// Runs use with the listing of dir as it stands now, under a lock that
// use must not leave; false, without running it, when dir is no directory.
bool WithKeyListing(const std::string& dir, const std::function<void(const KeyListing&)>& use);

// Calls visit(entry name, is a directory) for each entry of dir but "." and
// ".."; visit returns false to stop. False when dir cannot be read.
template <typename Visit>
bool ForEachEntry(const std::string& dir, Visit visit) {
  DIR* d = opendir(dir.c_str());
  if (d == nullptr) return false;
  while (struct dirent* e = readdir(d)) {
    const char* n = e->d_name;
    if (n[0] == '.' && (n[1] == 0 || (n[1] == '.' && n[2] == 0))) continue;
    bool isDir;
    if (e->d_type == DT_DIR) {
      isDir = true;
    } else if (e->d_type == DT_REG) {
      isDir = false;
    } else {
      struct stat st;
      if (stat((dir + "/" + n).c_str(), &st) != 0) continue;
      isDir = S_ISDIR(st.st_mode);
    }
    if (!visit(std::string(n), isDir)) break;
  }
  closedir(d);
  return true;
}

}  // namespace standin
