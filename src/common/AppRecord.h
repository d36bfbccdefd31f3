// The facts of one application as a lookup writes them ("DisplayName",
// "DisplayVersion", ..., "RegHkey", "RegPath") and as results show them.
#pragma once

#include <string>
#include <unordered_map>

// Empty means "not found".
using AppRecord = std::unordered_map<std::string, std::string>;

// The value of key, or the empty string when the record lacks it.
inline const std::string& RecordValue(const AppRecord& record, const std::string& key) {
  static const std::string empty;
  auto it = record.find(key);
  return it == record.end() ? empty : it->second;
}
