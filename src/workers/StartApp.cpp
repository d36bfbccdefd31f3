#include "StartApp.h"

#include "../common/ElevatedStart.h"
#include "../common/Launch.h"
#include "../common/Logger.h"
#include "../common/Owners.h"
#include "../common/Parsers.h"
#include "../common/Paths.h"
#include "../common/Text.h"
#include "StartTarget.h"

// The records of a start are the module's own, whichever form made it.
static constexpr const char* kLogFile = "addon";

bool StartApp(const std::string& displayName) {
  const StartTarget target = FindStartTarget(displayName);
  if (target.kind == kAppsFolderTarget) return LaunchAppsFolderEntry(target.text);
  if (target.kind == kRegistryTarget) {
    // Tested as it will start: with its references expanded.
    const std::string path = ProgramPathToStart(ExtractExePath(target.text));
    if (!path.empty() && PathExists(path)) {
      // The application is not waited for; a refused start still counts as made.
      Handle process(StartProcess(path, std::string(),
                                  target.elevated ? StartRights::Elevated : StartRights::User));
      return true;
    }
    HELLO_LOG(LogLevel::Error, "StartApp", "start app fail, %s is not exist", displayName.c_str());
    return false;
  }
  return false;
}
