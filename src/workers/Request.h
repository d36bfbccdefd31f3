// What a request of each kind asks for, and what a request or a lookup came
// to.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "../common/AppRecord.h"

struct InstallRequest {
  std::string installPath;
  std::string appName;
  std::string regPath;
};

struct UninstallRequest {
  std::string appName;
  std::string regPath;
};

using Request = std::variant<InstallRequest, UninstallRequest>;

// An outcome row by row, as its result object shows it: "Result" always, each
// other row where it is set.
struct Outcome {
  std::string result;  // "Success", "Fail" or "Cancel"
  std::optional<std::string> errMsg;
  std::optional<std::string> displayName;
  // "DisplayVersion", "AppExecutePath" and "AppUninstallPath" come from it.
  std::optional<AppRecord> facts;
};

// A request's outcome: its reason ("NULL" on success) and the display name,
// with the application's facts where the request reports them.
inline Outcome RequestOutcome(std::string result, std::string errMsg, std::string displayName,
                              std::optional<AppRecord> facts = std::nullopt) {
  return {std::move(result), std::move(errMsg), std::move(displayName), std::move(facts)};
}
