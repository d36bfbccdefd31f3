#include "StartApp.h"

#include <vector>

#include "../common/AppsFolder.h"
#include "../common/ElevatedStart.h"
#include "../common/Launch.h"
#include "../common/Logger.h"
#include "../common/Owners.h"
#include "../common/Parsers.h"
#include "../common/Paths.h"
#include "../common/Text.h"
#include "AppLookup.h"

// The records of a start are the module's own, whichever form made it.
static constexpr const char* kLogFile = "addon";

namespace {

// How an application can be started: kind 1 holds an Apps-folder parsing
// name, kind 2 a registry "DisplayIcon" value, kind 0 nothing.
struct StartTarget {
  std::string text;
  int32_t kind = 0;
};

constexpr int32_t kNothingFound = 0;
constexpr int32_t kAppsFolderTarget = 1;
constexpr int32_t kRegistryTarget = 2;

StartTarget FindStartTarget(const std::string& displayName) {
  std::vector<AppsFolderEntry> entries;
  GetAppsFolderInfo(entries);
  // The exact name wins over one that only occurs inside it, wherever it
  // stands; an empty name would occur inside every name, so it never matches.
  const AppsFolderEntry* contained = nullptr;
  for (const AppsFolderEntry& entry : entries) {
    const std::string& name = entry[0];
    if (name.empty()) continue;
    if (name == displayName) return {entry[1], kAppsFolderTarget};
    if (contained == nullptr && displayName.find(name) != std::string::npos) contained = &entry;
  }
  if (contained != nullptr) return {(*contained)[1], kAppsFolderTarget};

  const AppRecord record = RegInquryInstallInfo(displayName, std::string()).record;
  if (!record.empty()) return {RecordValue(record, "DisplayIcon"), kRegistryTarget};
  return {std::string(), kNothingFound};
}

}  // namespace

bool StartApp(const std::string& displayName) {
  const StartTarget target = FindStartTarget(displayName);
  if (target.kind == kAppsFolderTarget) return LaunchAppsFolderEntry(target.text);
  if (target.kind == kRegistryTarget) {
    // Tested as it will start: with its references expanded.
    const std::string path = ProgramPathToStart(ExtractExePath(target.text));
    if (!path.empty() && PathExists(path)) {
      // The application is not waited for; a refused start still counts as made.
      Handle process(StartProcess(path, std::string()));
      return true;
    }
    HELLO_LOG(LogLevel::Error, "StartApp", "start app fail, %s is not exist", displayName.c_str());
    return false;
  }
  return false;
}
