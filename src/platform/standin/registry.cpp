// The registry over a directory tree below the root: a key per directory, a
// value per file "=<name>" holding a 4-byte little-endian type and then the
// data bytes. docs/standin.md ("Registry") is the reference for fixtures.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <utility>
#include <vector>

#include "internal.h"
#include "key_listing.h"

namespace standin {

namespace {

constexpr REGSAM kGenericRead = 0x80000000u;
constexpr REGSAM kGenericAll = 0x10000000u;
constexpr REGSAM kMaximumAllowed = 0x02000000u;

struct Key {
  Key(std::string dir, REGSAM access) : dir(std::move(dir)), access(access) {}
  const std::string dir;
  const REGSAM access;
  // The value files as the last RegEnumValueW listed them (null before it),
  // for the call after it: an enumeration reads the directory once, not
  // once an index (on Windows each index is a lookup).
  std::mutex valuesMutex;
  std::shared_ptr<const std::vector<std::string>> valueFiles;
  DWORD valuesIndex = 0;  // the index of that call
};

std::mutex gKeysMutex;
std::unordered_map<uintptr_t, std::shared_ptr<Key>>& Keys() {
  static auto* keys = new std::unordered_map<uintptr_t, std::shared_ptr<Key>>();
  return *keys;
}
uintptr_t gNextKey = 0x1000;

const char* HiveName(HKEY key) {
  if (key == HKEY_CURRENT_USER) return "HKEY_CURRENT_USER";
  if (key == HKEY_LOCAL_MACHINE) return "HKEY_LOCAL_MACHINE";
  return nullptr;
}

// What a handle stands for: a predefined root or an open key.
struct Resolved {
  std::shared_ptr<Key> key;  // null for a root
  std::string dir;           // empty: a root of an empty machine
  REGSAM access = 0;
};

bool Resolve(HKEY handle, Resolved& out) {
  if (const char* hive = HiveName(handle)) {
    out.dir = UnderRoot(std::string("registry/") + hive);
    out.access = KEY_READ;
    return true;
  }
  std::lock_guard<std::mutex> lock(gKeysMutex);
  auto it = Keys().find(reinterpret_cast<uintptr_t>(handle));
  if (it == Keys().end()) return false;
  out.key = it->second;
  out.dir = it->second->dir;
  out.access = it->second->access;
  return true;
}

HKEY NewKey(const std::string& dir, REGSAM access) {
  if (access & (kGenericRead | kGenericAll | kMaximumAllowed)) access |= KEY_READ;
  auto key = std::make_shared<Key>(dir, access);
  std::lock_guard<std::mutex> lock(gKeysMutex);
  uintptr_t id = gNextKey;
  gNextKey += 4;
  Keys().emplace(id, std::move(key));
  return reinterpret_cast<HKEY>(id);
}

bool IsDirectory(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Key and value names become file names: '%' and '/' are written %XX, and so
// is a key name's leading '=' or '.', so that no key looks like a value file
// or like "." and "..".
std::string EncodeName(const std::u16string& name, bool keyName) {
  std::string utf8 = Utf16ToUtf8(name);
  std::string out;
  out.reserve(utf8.size());
  for (size_t i = 0; i < utf8.size(); ++i) {
    char c = utf8[i];
    if (c == '%' || c == '/' || (keyName && i == 0 && (c == '=' || c == '.'))) {
      char escaped[4];
      std::snprintf(escaped, sizeof(escaped), "%%%02X", static_cast<unsigned char>(c));
      out += escaped;
    } else {
      out += c;
    }
  }
  return out;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

std::u16string DecodeName(const std::string& entry) {
  std::string utf8;
  utf8.reserve(entry.size());
  for (size_t i = 0; i < entry.size(); ++i) {
    int hi, lo;
    if (entry[i] == '%' && i + 2 < entry.size() && (hi = HexDigit(entry[i + 1])) >= 0 &&
        (lo = HexDigit(entry[i + 2])) >= 0) {
      utf8 += static_cast<char>(hi * 16 + lo);
      i += 2;
    } else {
      utf8 += entry[i];
    }
  }
  return Utf8ToUtf16(utf8);
}

// The directory of subkey name below dir: its exact encoding when that
// exists, else the first case-insensitive match; empty when there is none.
std::string FindSubkey(const std::string& dir, const std::u16string& name) {
  std::string exact = dir + "/" + EncodeName(name, true);
  if (IsDirectory(exact)) return exact;
  std::string found;
  ForEachEntry(dir, [&](const std::string& entry, bool isDir) {
    if (isDir && CompareNoCase(DecodeName(entry), name) == 0) {
      found = dir + "/" + entry;
      return false;
    }
    return true;
  });
  return found;
}

bool ReadWholeFile(const std::string& path, std::string& content) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st;
  bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  content.clear();
  if (ok) {
    content.resize(static_cast<size_t>(st.st_size));
    size_t done = 0;
    while (done < content.size()) {
      ssize_t n = read(fd, &content[done], content.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
    content.resize(done);
  }
  close(fd);
  return ok;
}

// The file of value name in dir, read whole; false when there is none.
bool ReadValueFile(const std::string& dir, const std::u16string& name, std::string& content) {
  if (ReadWholeFile(dir + "/=" + EncodeName(name, false), content)) return true;
  std::string found;
  ForEachEntry(dir, [&](const std::string& entry, bool isDir) {
    if (!isDir && entry[0] == '=' && CompareNoCase(DecodeName(entry.substr(1)), name) == 0) {
      found = dir + "/" + entry;
      return false;
    }
    return true;
  });
  return !found.empty() && ReadWholeFile(found, content);
}

void ToFileTime(const struct timespec& time, PFILETIME out) {
  // 100-ns intervals since 1601-01-01.
  ULONGLONG ticks = (static_cast<ULONGLONG>(time.tv_sec) + 11644473600ull) * 10000000ull +
                    static_cast<ULONGLONG>(time.tv_nsec) / 100;
  out->dwLowDateTime = static_cast<DWORD>(ticks);
  out->dwHighDateTime = static_cast<DWORD>(ticks >> 32);
}

// A value file's content (its type in 4 little-endian bytes, then its data)
// handed out as RegQueryValueExW and RegEnumValueW do. A file too short to
// hold a type is a REG_NONE value without data.
LSTATUS ValueOut(const std::string& content, LPDWORD type, LPBYTE data, LPDWORD dataLen) {
  DWORD valueType = REG_NONE;
  size_t offset = content.size();
  if (content.size() >= 4) {
    const unsigned char* b = reinterpret_cast<const unsigned char*>(content.data());
    valueType = static_cast<DWORD>(b[0]) | (static_cast<DWORD>(b[1]) << 8) |
                (static_cast<DWORD>(b[2]) << 16) | (static_cast<DWORD>(b[3]) << 24);
    offset = 4;
  }
  const DWORD size = static_cast<DWORD>(content.size() - offset);
  if (type != nullptr) *type = valueType;
  if (data == nullptr) {
    if (dataLen != nullptr) *dataLen = size;
    return ERROR_SUCCESS;
  }
  if (*dataLen < size) {
    *dataLen = size;
    return ERROR_MORE_DATA;
  }
  std::memcpy(data, content.data() + offset, size);
  *dataLen = size;
  return ERROR_SUCCESS;
}

}  // namespace

std::string RegistryFileName(const std::u16string& name, bool keyName) {
  return EncodeName(name, keyName);
}

std::u16string RegistryNameOfFile(const std::string& entry) { return DecodeName(entry); }

std::string KeyDirectory(HKEY key) {
  Resolved resolved;
  return Resolve(key, resolved) ? resolved.dir : std::string();
}

REGSAM KeyAccess(HKEY key) {
  Resolved resolved;
  return Resolve(key, resolved) ? resolved.access : 0;
}

}  // namespace standin

using namespace standin;

LSTATUS RegOpenKeyExW(HKEY key, LPCWSTR subKey, DWORD /*options*/, REGSAM desired, PHKEY result) {
  if (result == nullptr) return ERROR_INVALID_PARAMETER;
  Resolved base;
  if (!Resolve(key, base)) return ERROR_INVALID_HANDLE;
  std::u16string path = FromWide(subKey);
  if (!path.empty() && path[0] == u'\\') return ERROR_BAD_PATHNAME;
  // Empty components (a trailing or doubled backslash) are passed over.
  std::vector<std::u16string> parts;
  for (size_t start = 0; start <= path.size();) {
    size_t end = path.find(u'\\', start);
    if (end == std::u16string::npos) end = path.size();
    if (end > start) parts.push_back(path.substr(start, end - start));
    start = end + 1;
  }
  if (parts.empty() && base.key == nullptr) {
    *result = key;  // the predefined handle itself
    return ERROR_SUCCESS;
  }
  if (base.dir.empty()) return ERROR_FILE_NOT_FOUND;
  if (!IsDirectory(base.dir)) return base.key ? ERROR_KEY_DELETED : ERROR_FILE_NOT_FOUND;
  // Fixtures write canonical names, so the exact path usually exists: one
  // stat instead of a directory scan per component.
  std::string dir = base.dir;
  for (const auto& part : parts) dir += "/" + EncodeName(part, true);
  if (!IsDirectory(dir)) {
    dir = base.dir;
    for (const auto& part : parts) {
      dir = FindSubkey(dir, part);
      if (dir.empty()) return ERROR_FILE_NOT_FOUND;
    }
  }
  if (access(dir.c_str(), R_OK | X_OK) != 0) return ERROR_ACCESS_DENIED;
  *result = NewKey(dir, desired);
  return ERROR_SUCCESS;
}

LSTATUS RegEnumKeyExW(HKEY key, DWORD index, LPWSTR name, LPDWORD nameLen, LPDWORD reserved,
                      LPWSTR className, LPDWORD classLen, PFILETIME lastWriteTime) {
  if (reserved != nullptr || name == nullptr || nameLen == nullptr ||
      (className != nullptr && classLen == nullptr))
    return ERROR_INVALID_PARAMETER;
  Resolved resolved;
  if (!Resolve(key, resolved)) return ERROR_INVALID_HANDLE;
  if (!(resolved.access & KEY_ENUMERATE_SUB_KEYS)) return ERROR_ACCESS_DENIED;
  Subkey entry;
  bool found = false;
  struct timespec keyTime = {};
  if (resolved.dir.empty() || !WithKeyListing(resolved.dir, [&](const KeyListing& listing) {
        keyTime = listing.time;
        if (index >= listing.subkeys.size()) return;
        entry.name = listing.subkeys[index].name;
        entry.entry = listing.subkeys[index].entry;
        found = true;
      }))
    return resolved.key ? ERROR_KEY_DELETED : ERROR_NO_MORE_ITEMS;
  if (!found) return ERROR_NO_MORE_ITEMS;

  // The size counts the terminator; on a too-small buffer neither it nor the
  // buffer is touched.
  if (entry.name.size() + 1 > *nameLen) return ERROR_MORE_DATA;
  std::copy(entry.name.begin(), entry.name.end(), name);
  name[entry.name.size()] = 0;
  *nameLen = static_cast<DWORD>(entry.name.size());
  if (className != nullptr && *classLen > 0) className[0] = 0;
  if (classLen != nullptr) *classLen = 0;
  if (lastWriteTime != nullptr) {
    struct stat sub;
    ToFileTime(stat((resolved.dir + "/" + entry.entry).c_str(), &sub) == 0 ? sub.st_mtim : keyTime,
               lastWriteTime);
  }
  return ERROR_SUCCESS;
}

LSTATUS RegQueryValueExW(HKEY key, LPCWSTR valueName, LPDWORD reserved, LPDWORD type, LPBYTE data,
                         LPDWORD dataLen) {
  if (reserved != nullptr || (data != nullptr && dataLen == nullptr))
    return ERROR_INVALID_PARAMETER;
  Resolved resolved;
  if (!Resolve(key, resolved)) return ERROR_INVALID_HANDLE;
  if (!(resolved.access & KEY_QUERY_VALUE)) return ERROR_ACCESS_DENIED;
  std::string content;
  if (resolved.dir.empty() || !ReadValueFile(resolved.dir, FromWide(valueName), content)) {
    if (resolved.key && !IsDirectory(resolved.dir)) return ERROR_KEY_DELETED;
    return ERROR_FILE_NOT_FOUND;
  }
  return ValueOut(content, type, data, dataLen);
}

LSTATUS RegQueryInfoKeyW(HKEY key, LPWSTR className, LPDWORD classLen, LPDWORD reserved,
                         LPDWORD subKeys, LPDWORD maxSubKeyLen, LPDWORD maxClassLen, LPDWORD values,
                         LPDWORD maxValueNameLen, LPDWORD maxValueLen, LPDWORD securityDescriptor,
                         PFILETIME lastWriteTime) {
  // reserved is not looked at, as Wine does not.
  (void)reserved;
  if (className != nullptr && classLen == nullptr) return ERROR_INVALID_PARAMETER;
  Resolved resolved;
  if (!Resolve(key, resolved)) return ERROR_INVALID_HANDLE;
  if (!(resolved.access & KEY_QUERY_VALUE)) return ERROR_ACCESS_DENIED;
  // Counts and time come from one listing: they belong together.
  DWORD keyCount = 0, keyLen = 0, valueCount = 0, nameLen = 0, dataLen = 0;
  struct timespec keyTime = {};  // an empty hive: no entries, never written
  const bool listed =
      !resolved.dir.empty() && WithKeyListing(resolved.dir, [&](const KeyListing& listing) {
        keyCount = static_cast<DWORD>(listing.subkeys.size());
        // Only when asked: a lookup otherwise, as the counts are.
        if (maxSubKeyLen != nullptr)
          for (const Subkey& subkey : listing.subkeys)
            keyLen = std::max(keyLen, static_cast<DWORD>(subkey.name.size()));
        valueCount = listing.values;
        nameLen = listing.maxValueNameLen;
        dataLen = listing.maxValueLen;
        keyTime = listing.time;
      });
  if (!listed && resolved.key) return ERROR_KEY_DELETED;
  if (className != nullptr && *classLen > 0) className[0] = 0;
  if (classLen != nullptr) *classLen = 0;
  if (subKeys != nullptr) *subKeys = keyCount;
  if (maxSubKeyLen != nullptr) *maxSubKeyLen = keyLen;
  if (maxClassLen != nullptr) *maxClassLen = 0;
  if (values != nullptr) *values = valueCount;
  if (maxValueNameLen != nullptr) *maxValueNameLen = nameLen;
  if (maxValueLen != nullptr) *maxValueLen = dataLen;
  if (securityDescriptor != nullptr) *securityDescriptor = 0;
  if (lastWriteTime != nullptr) {
    if (keyTime.tv_sec == 0 && keyTime.tv_nsec == 0)
      *lastWriteTime = FILETIME{0, 0};
    else
      ToFileTime(keyTime, lastWriteTime);
  }
  return ERROR_SUCCESS;
}

LSTATUS RegEnumValueW(HKEY key, DWORD index, LPWSTR valueName, LPDWORD valueNameLen,
                      LPDWORD reserved, LPDWORD type, LPBYTE data, LPDWORD dataLen) {
  if (reserved != nullptr || valueName == nullptr || valueNameLen == nullptr ||
      (data != nullptr && dataLen == nullptr))
    return ERROR_INVALID_PARAMETER;
  Resolved resolved;
  if (!Resolve(key, resolved)) return ERROR_INVALID_HANDLE;
  if (!(resolved.access & KEY_QUERY_VALUE)) return ERROR_ACCESS_DENIED;
  // The value files in one order that holds while the key does not change.
  // Listed again unless this call goes on from the last one on this handle
  // (the same index again, or the next), and once more when a file listed
  // is gone or the list has run out.
  std::shared_ptr<const std::vector<std::string>> files;
  if (resolved.key != nullptr) {
    std::lock_guard<std::mutex> lock(resolved.key->valuesMutex);
    const DWORD last = resolved.key->valuesIndex;
    if (index == last || index == last + 1) files = resolved.key->valueFiles;
  }
  std::string content;
  for (bool fresh = files == nullptr;; fresh = true) {
    if (fresh) {
      auto listed = std::make_shared<std::vector<std::string>>();
      if (resolved.dir.empty() ||
          !ForEachEntry(resolved.dir, [&](const std::string& entry, bool isDir) {
            if (!isDir && entry[0] == '=') listed->push_back(entry);
            return true;
          }))
        return resolved.key ? ERROR_KEY_DELETED : ERROR_NO_MORE_ITEMS;
      std::sort(listed->begin(), listed->end());
      files = std::move(listed);
    }
    if (resolved.key != nullptr) {
      std::lock_guard<std::mutex> lock(resolved.key->valuesMutex);
      resolved.key->valueFiles = files;
      resolved.key->valuesIndex = index;
    }
    if (index < files->size() && ReadWholeFile(resolved.dir + "/" + (*files)[index], content))
      break;
    if (fresh) return ERROR_NO_MORE_ITEMS;
  }
  const std::u16string name = DecodeName((*files)[index].substr(1));
  if (name.size() + 1 > *valueNameLen) return ERROR_MORE_DATA;
  std::copy(name.begin(), name.end(), valueName);
  valueName[name.size()] = 0;
  *valueNameLen = static_cast<DWORD>(name.size());
  return ValueOut(content, type, data, dataLen);
}

LSTATUS RegCloseKey(HKEY key) {
  if (HiveName(key) != nullptr) return ERROR_SUCCESS;
  {
    std::lock_guard<std::mutex> lock(gKeysMutex);
    if (Keys().erase(reinterpret_cast<uintptr_t>(key)) != 1) return ERROR_INVALID_HANDLE;
  }
  // Closing a key ends its change notifications and signals their events.
  EndKeyNotifications(key);
  return ERROR_SUCCESS;
}
