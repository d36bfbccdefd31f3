#include "InstallFlow.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <memory>
#include <optional>
#include <thread>

#include "../../../common/InstallerExit.h"
#include "../../../common/Logger.h"
#include "../../../common/Owners.h"
#include "../../../common/Paths.h"
#include "../../../common/ProcessTree.h"
#include "../../../common/Text.h"
#include "InstallCommand.h"

static constexpr const char* kLogFile = "InstallerRun";

namespace {

using Clock = std::chrono::steady_clock;

// A watch can miss a change (a location key made while we wait): the
// entries are read again at least this often.
constexpr DWORD kRecheckMs = 2000;

class Deadline {
 public:
  explicit Deadline(DWORD timeoutMs) : start(Clock::now()), timeoutMs(timeoutMs) {}
  uint64_t ElapsedMs() const {
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
  }
  DWORD RemainingMs() const {
    const uint64_t elapsed = ElapsedMs();
    return elapsed >= timeoutMs ? 0 : static_cast<DWORD>(timeoutMs - elapsed);
  }

 private:
  Clock::time_point start;
  DWORD timeoutMs;
};

struct Started {
  Handle process;
  bool ok = false;
  DWORD error = 0;
};

// Elevated through the shell's prompt, or with the caller's own rights.
// A command without its program's path starts nothing.
Started StartProgram(const StartCommand& command, bool elevate) {
  Started started;
  if (command.pathError) {
    started.error = *command.pathError;
    return started;
  }
  const WString program = StringToWstring(command.program);
  const WString parameters = StringToWstring(command.parameters);
  if (elevate) {
    SHELLEXECUTEINFOW info{};
    info.cbSize = sizeof(info);
    info.fMask = SEE_MASK_NOCLOSEPROCESS;
    info.lpVerb = WIDE("runas");
    info.lpFile = program.c_str();
    info.lpParameters = parameters.c_str();
    info.nShow = SW_SHOW;
    if (!ShellExecuteExW(&info)) {
      started.error = GetLastError();
      return started;
    }
    started.process = Handle(info.hProcess);
    started.ok = true;
    return started;
  }
  // The program is named apart; the line's first token is only what the
  // program is told it was started as.
  WString line = WIDE("\"") + program + WIDE("\"");
  if (!parameters.empty()) line += WIDE(" ") + parameters;
  std::vector<WCHAR> buffer(line.begin(), line.end());
  buffer.push_back(0);
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  startup.dwFlags = STARTF_USESHOWWINDOW;
  startup.wShowWindow = SW_SHOWNORMAL;
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(program.c_str(), buffer.data(), nullptr, nullptr, FALSE, CREATE_NEW_CONSOLE,
                      nullptr, nullptr, &startup, &process)) {
    started.error = GetLastError();
    return started;
  }
  Handle thread(process.hThread);
  started.process = Handle(process.hProcess);
  started.ok = true;
  return started;
}

bool IsNsisCopy(const WString& image) {
  std::string name = LPCWSTRToString(image.c_str());
  for (char& c : name)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return name == "un.exe" || name == "au_.exe" || name == "un_a.exe";
}

struct Followed {
  bool timedOut = false;
  std::optional<DWORD> exitCode;
  size_t processes = 0;
};

// Follows the started process and its descendants. The code reported is the
// started process's own, except for an NSIS uninstaller: it copies itself to
// the temporary folder, starts the copy and ends with 0 at once, and the
// copy's code is the uninstall's.
Followed FollowStarted(HANDLE process, DWORD timeoutMs, InstallerType type) {
  Followed followed;
  FollowOptions options;
  options.timeoutMs = timeoutMs;
  options.onSeen = [](const FollowedProcess& seen) {
    HELLO_LOG(LogLevel::Info, "FollowStarted", "process %d (parent %d) started",
              static_cast<int>(seen.pid), static_cast<int>(seen.parentPid));
  };
  FollowResult result = FollowProcessTree(process, options);
  if (result.end == FollowResult::End::Failed) {
    // No snapshot: the started process alone is waited for.
    HELLO_LOG(LogLevel::Error, "FollowStarted", "cannot follow its processes, error %d",
              static_cast<int>(result.error));
    if (WaitForSingleObject(process, timeoutMs) != WAIT_OBJECT_0) {
      followed.timedOut = true;
      return followed;
    }
    DWORD code = 0;
    if (GetExitCodeProcess(process, &code) && code != STILL_ACTIVE) followed.exitCode = code;
    followed.processes = 1;
    return followed;
  }
  followed.processes = result.processes.size();
  followed.timedOut = result.end != FollowResult::End::AllEnded;
  const FollowedProcess& root = result.processes.front();
  if (root.ended && root.exitCodeKnown) followed.exitCode = root.exitCode;
  if (type == InstallerType::Nsis && followed.exitCode == DWORD{0}) {
    for (const FollowedProcess& child : result.processes)
      if (child.parentPid == root.pid && IsNsisCopy(child.image) && child.exitCodeKnown)
        followed.exitCode = child.exitCode;
  }
  HELLO_LOG(LogLevel::Info, "FollowStarted", "%d processes followed, %s, exit code %s",
            static_cast<int>(followed.processes), followed.timedOut ? "not all ended" : "all ended",
            followed.exitCode ? std::to_string(*followed.exitCode).c_str() : "unknown");
  return followed;
}

// An entry found on a change, after the installer ended, is read again once
// the locations have been quiet this long: what writes it then (a service,
// a process not followed) writes its values one at a time, and the name may
// come before the version. Long beside a program's writes, short beside the
// recheck of a location that could not be watched.
constexpr DWORD kQuietMs = 1000;
constexpr int kQuietRounds = 4;

// Waits on the Uninstall locations until done() says so after a change, the
// time has passed or stop; done() is asked first, before any wait. Each
// round arms the watches before it reads, so no change between a read and
// the next wait is missed. With quietMs, a done() that says so after a wait
// is asked again on each change until the locations have been quiet that
// long (at most kQuietRounds times more, within ms).
template <typename Done>
void WaitOnLocations(const std::vector<EntryLocationKey>& keys, DWORD ms, WatchStop& stop,
                     Done done, DWORD quietMs = 0) {
  const Deadline deadline(ms);
  std::vector<std::unique_ptr<KeyWatch>> watches;
  for (const EntryLocationKey& key : keys) {
    auto watch = std::make_unique<KeyWatch>();
    if (watch->Open(key.root, key.path, KEY_WOW64_64KEY, kLocationChanges) ==
        KeyWatch::Setup::Ready)
      watches.push_back(std::move(watch));
  }
  Handle stopped(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  StopArm arm(&stop, stopped.Get());
  bool waited = false;
  std::optional<Deadline> quiet;  // since done() last said so after a wait
  int quietRounds = 0;
  for (;;) {
    std::vector<HANDLE> events;
    if (stopped) events.push_back(stopped.Get());
    for (auto& watch : watches)
      if (watch->Arm() == ERROR_SUCCESS) events.push_back(watch->Event());
    if (quiet && quiet->RemainingMs() == 0) return;  // nothing changed since that read
    if (done()) {
      if (!waited || quietMs == 0 || quietRounds++ == kQuietRounds) return;
      quiet.emplace(quietMs);
    } else {
      quiet.reset();
    }
    DWORD remaining = deadline.RemainingMs();
    if (quiet) remaining = std::min(remaining, quiet->RemainingMs());
    if (remaining == 0 || stop.Stopped()) return;
    const DWORD wait = std::min(remaining, kRecheckMs);
    if (events.empty())
      std::this_thread::sleep_for(std::chrono::milliseconds(wait));
    else
      WaitForMultipleObjects(static_cast<DWORD>(events.size()), events.data(), FALSE, wait);
    waited = true;
  }
}

std::string Named(const apps::AppEntry& entry) {
  std::string text = "\"" + entry.name + "\"";
  if (!entry.version.empty()) text += " " + entry.version;
  return text;
}

std::string RestartNote(const ExitMeaning& meaning) {
  if (!meaning.rebootRequired || meaning.meaning == nullptr) return std::string();
  return std::string("; ") + meaning.meaning;
}

std::string ExpectText(const EntryExpect& expect) {
  switch (expect.kind) {
    case EntryExpect::Kind::Name:
      return "named \"" + expect.text + "\"";
    case EntryExpect::Kind::ProductCode:
      return "with product code " + expect.text;
    case EntryExpect::Kind::Id:
      return "with id " + expect.text;
    default:
      return std::string();
  }
}

// Ends a run's outcome: its status and message, its time, and a record.
class Finish {
 public:
  Finish(RunOutcome& outcome, const Deadline& deadline, const char* operation)
      : outcome(outcome), deadline(deadline), operation(operation) {}
  RunOutcome operator()(std::string status, std::string message) const {
    outcome.status = std::move(status);
    outcome.message = std::move(message);
    outcome.elapsedMs = deadline.ElapsedMs();
    HELLO_LOG(LogLevel::Info, operation, "%s after %d ms: %s", outcome.status.c_str(),
              static_cast<int>(outcome.elapsedMs), outcome.message.c_str());
    return outcome;
  }
  // A program (what: "installer", "uninstaller") that did not start.
  RunOutcome NotStarted(const char* what, DWORD error) const {
    if (error == ERROR_CANCELLED) return (*this)("cancelled", "the elevation prompt was declined");
    return (*this)("failed", std::string("the ") + what + " could not be started (Windows error " +
                                 std::to_string(error) + ")");
  }

 private:
  RunOutcome& outcome;
  const Deadline& deadline;
  const char* const operation;
};

}  // namespace

RunOutcome RunInstaller(const InstallerRequest& request, WatchStop& stop) {
  const Deadline deadline(request.timeoutMs);
  RunOutcome outcome;
  outcome.installerType = request.type;
  HELLO_LOG(LogLevel::Info, "RunInstaller", "enter RunInstaller:file=%s, type=%s",
            request.file.c_str(), InstallerTypeName(request.type));

  const std::vector<SeenEntry> before = ReadSeenEntries();
  const SeenEntry* previous = FindEntry(before, request.expect);
  if (previous != nullptr) outcome.previous = previous->app;

  InstallerCommandOptions options;
  options.silent = request.silent;
  options.hasArgs = request.hasArgs;
  options.args = request.args;
  options.log = request.log;
  const StartCommand command = InstallerCommand(request.type, request.file, options);
  if (!command.pathError)
    HELLO_LOG(LogLevel::Info, "RunInstaller", "starting %s %s%s", command.program.c_str(),
              command.parameters.c_str(), request.elevate ? " elevated" : "");
  Started started = StartProgram(command, request.elevate);
  const Finish finish(outcome, deadline, "RunInstaller");
  const auto readAfter = [&] {
    const std::vector<SeenEntry> after = ReadSeenEntries();
    outcome.changes = CompareEntries(before, after);
    const SeenEntry* found = FindEntry(after, request.expect);
    if (found != nullptr) outcome.app = found->app;
  };
  if (!started.ok) {
    readAfter();
    return finish.NotStarted("installer", started.error);
  }

  Followed followed;
  if (started.process)
    followed = FollowStarted(started.process.Get(), deadline.RemainingMs(), request.type);
  outcome.exitCode = followed.exitCode;
  if (followed.timedOut) {
    readAfter();
    return finish("timedOut",
                  "the installer did not end within " + std::to_string(request.timeoutMs) + " ms");
  }
  const DWORD code = followed.exitCode.value_or(0);
  const ExitMeaning meaning = MeaningOfExitCode(request.type, code);
  outcome.rebootRequired = meaning.rebootRequired;
  if (meaning.kind != ExitKind::Success) {
    readAfter();
    const std::string described = DescribeExitCode(request.type, code);
    if (meaning.kind == ExitKind::Cancelled)
      return finish("cancelled", "the installation was cancelled: " + described);
    return finish("failed", "the installer failed: " + described);
  }

  // The installer and what it started have ended: now the entry, as soon as
  // it appears or changes.
  const auto decided = [&] {
    readAfter();
    if (request.expect.kind != EntryExpect::Kind::None) {
      for (const auto* list : {&outcome.changes.added, &outcome.changes.updated})
        for (const apps::AppEntry& entry : *list)
          if (Matches(entry, request.expect)) return true;
      return false;
    }
    return !outcome.changes.empty();
  };
  // Found on a change rather than at once: read again once it is all there.
  if (!stop.Stopped())
    WaitOnLocations(EntryLocationKeys(), std::min(request.registrationMs, deadline.RemainingMs()),
                    stop, decided, kQuietMs);
  else
    decided();
  if (stop.Stopped()) return finish("failed", "the caller has gone");

  const std::string restart = RestartNote(meaning);
  if (request.expect.kind == EntryExpect::Kind::None && outcome.changes.size() == 1) {
    outcome.app = outcome.changes.added.empty() ? outcome.changes.updated.front()
                                                : outcome.changes.added.front();
    const SeenEntry* old = FindById(before, outcome.app->id);
    if (old != nullptr) outcome.previous = old->app;
  }
  if (outcome.app) {
    const apps::AppEntry& app = *outcome.app;
    const bool written = FindById(outcome.changes.added, app.id) != nullptr ||
                         FindById(outcome.changes.updated, app.id) != nullptr;
    if (!outcome.previous) return finish("installed", "installed " + Named(app) + restart);
    if (outcome.previous->version != app.version)
      return finish("updated", "updated \"" + app.name + "\" from " + outcome.previous->version +
                                   " to " + app.version + restart);
    // A value set to what it holds leaves the key's time alone (Wine does
    // so): a same-version run may leave no trace in its entry.
    return finish("unchanged", Named(app) +
                                   (written ? " was installed again at the same version"
                                            : " is installed at the same version; the "
                                              "installer did not write its entry again") +
                                   restart);
  }
  if (!outcome.changes.empty()) {
    // Several entries changed and nothing says which is the application.
    std::string names;
    for (const auto* list : {&outcome.changes.added, &outcome.changes.updated})
      for (const apps::AppEntry& entry : *list) names += (names.empty() ? "" : ", ") + Named(entry);
    const bool expected = request.expect.kind != EntryExpect::Kind::None;
    const std::string status = !outcome.changes.added.empty() ? "installed" : "updated";
    if (expected)
      return finish("failed", "the installer ended without registering an application " +
                                  ExpectText(request.expect) + " (it changed " + names + ")");
    return finish(status, "the installer changed " + std::to_string(outcome.changes.size()) +
                              " entries (" + names +
                              "); name the application with `expect` to tell which" + restart);
  }
  if (deadline.RemainingMs() == 0 && request.registrationMs > 0)
    return finish("timedOut", "no entry appeared within the call's " +
                                  std::to_string(request.timeoutMs) + " ms");
  return finish("failed", "the installer ended without registering an application");
}

RunOutcome RunUninstaller(const UninstallerRequest& request, WatchStop& stop) {
  const Deadline deadline(request.timeoutMs);
  RunOutcome outcome;
  HELLO_LOG(LogLevel::Info, "RunUninstaller", "enter RunUninstaller:app=%s",
            request.app.text.c_str());
  const Finish finish(outcome, deadline, "RunUninstaller");

  const std::vector<SeenEntry> entries = ReadSeenEntries();
  const SeenEntry* found = FindEntry(entries, request.app);
  if (found == nullptr)
    return finish("notInstalled", "no application " + ExpectText(request.app) + " is installed");
  const SeenEntry seen = *found;
  const apps::AppEntry& entry = seen.app;
  outcome.app = entry;

  const UninstallCommand uninstall = EntryUninstallCommand(entry, request.silent);
  outcome.installerType = uninstall.type;
  if (uninstall.problem == UninstallCommand::Problem::NoSilentSwitches) {
    outcome.errorCode = "ERR_HELLO_NO_SILENT_SWITCHES";
    outcome.errorMessage = "the uninstaller of \"" + entry.name + "\" (" +
                           uninstall.command.program +
                           ") has no known silent switches: pass silent: false to run it as "
                           "it is";
    return finish("failed", outcome.errorMessage);
  }
  if (uninstall.problem == UninstallCommand::Problem::NoCommand)
    return finish("failed", "the entry of \"" + entry.name + "\" has no uninstall command");
  const std::string& program = uninstall.command.program;
  if (uninstall.problem == UninstallCommand::Problem::Unusable)
    return finish("failed", "the uninstaller's path " + program +
                                " names an environment variable that is not set");
  if (!uninstall.checked.empty() && !PathExists(uninstall.checked))
    return finish("failed", "the uninstaller " + program + " does not exist");

  // A program that only a per-user entry names runs with the user's rights:
  // any program of the user can write that entry.
  const bool elevate = request.elevate && seen.machineWide();
  if (!uninstall.command.pathError)
    HELLO_LOG(LogLevel::Info, "RunUninstaller", "starting %s %s (from %s)%s", program.c_str(),
              uninstall.command.parameters.c_str(), uninstall.source.c_str(),
              elevate ? " elevated" : "");
  Started started = StartProgram(uninstall.command, elevate);
  if (!started.ok) return finish.NotStarted("uninstaller", started.error);
  Followed followed;
  if (started.process)
    followed = FollowStarted(started.process.Get(), deadline.RemainingMs(), uninstall.type);
  outcome.exitCode = followed.exitCode;
  if (followed.timedOut)
    return finish("timedOut", "the uninstaller did not end within " +
                                  std::to_string(request.timeoutMs) + " ms");
  const DWORD code = followed.exitCode.value_or(0);
  const ExitMeaning meaning = MeaningOfExitCode(uninstall.type, code);
  outcome.rebootRequired = meaning.rebootRequired;
  if (meaning.kind == ExitKind::Cancelled)
    return finish("cancelled",
                  "the removal was cancelled: " + DescribeExitCode(uninstall.type, code));

  SeenEntry now;
  const auto gone = [&] { return !ReadEntryById(entry.id, now); };
  if (meaning.kind == ExitKind::Success && !stop.Stopped()) {
    std::vector<EntryLocationKey> location{LocationKeyOf(seen)};
    WaitOnLocations(location, std::min(request.removalMs, deadline.RemainingMs()), stop, gone);
  }
  if (stop.Stopped()) return finish("failed", "the caller has gone");
  const std::string restart = RestartNote(meaning);
  if (gone()) {
    std::string message = "removed " + Named(entry) + restart;
    if (meaning.kind == ExitKind::Failed)
      message += "; the uninstaller ended with " + DescribeExitCode(uninstall.type, code);
    return finish("removed", message);
  }
  if (meaning.kind == ExitKind::Failed)
    return finish("failed", "the uninstaller failed: " + DescribeExitCode(uninstall.type, code));
  if (deadline.RemainingMs() == 0)
    return finish("timedOut", "the entry of \"" + entry.name +
                                  "\" was still there after the call's " +
                                  std::to_string(request.timeoutMs) + " ms");
  return finish("failed",
                "the uninstaller ended, but the entry of \"" + entry.name + "\" is still there");
}
