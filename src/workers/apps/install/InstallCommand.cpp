#include "InstallCommand.h"

#include <vector>

#include "../../../common/Parsers.h"
#include "../../../common/Paths.h"
#include "../../../common/Text.h"

namespace {

std::string Quoted(const std::string& text) {
  std::vector<std::string> one{text};
  return JoinArguments(one);
}

void Append(std::string& parameters, const std::string& more) {
  if (more.empty()) return;
  if (!parameters.empty()) parameters += ' ';
  parameters += more;
}

// The silent switches of each technology, as stores pass them.
const char* SilentSwitches(InstallerType type) {
  switch (type) {
    case InstallerType::Msi:
    case InstallerType::Burn:
      return "/quiet /norestart";
    case InstallerType::Nsis:
      return "/S";
    case InstallerType::Inno:
      return "/SP- /VERYSILENT /SUPPRESSMSGBOXES /NORESTART";
    default:
      return nullptr;
  }
}

std::string LogSwitch(InstallerType type, const std::string& log) {
  if (log.empty()) return std::string();
  switch (type) {
    case InstallerType::Msi:
    case InstallerType::Burn:
      return "/log " + Quoted(log);
    case InstallerType::Inno:
      return Quoted("/LOG=" + log);
    default:
      return std::string();  // NSIS and plain programs have none
  }
}

std::string FileNameOf(const std::string& path) {
  const size_t slash = path.find_last_of("\\/");
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool IsMsiexec(const std::string& program) {
  const std::string name = FileNameOf(program);
  std::string lower;
  for (char c : name) lower += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  return lower == "msiexec.exe" || lower == "msiexec";
}

// msiexec as command's program; without it, the error that keeps the command
// from starting.
void UseMsiexec(StartCommand& command) {
  const std::optional<std::string> msiexec = MsiexecPath();
  if (msiexec)
    command.program = *msiexec;
  else
    command.pathError = GetLastError();
}

}  // namespace

// Windows' rules for one argument: quotes around text with blanks or quotes
// (or none at all), a quote escaped, and the backslashes before a quote (or
// before the closing one) doubled.
std::string JoinArguments(const std::vector<std::string>& args) {
  std::string line;
  for (const std::string& arg : args) {
    if (!line.empty()) line += ' ';
    if (!arg.empty() && arg.find_first_of(" \t\n\v\"") == std::string::npos) {
      line += arg;
      continue;
    }
    line += '"';
    size_t backslashes = 0;
    for (char c : arg) {
      if (c == '\\') {
        ++backslashes;
        continue;
      }
      if (c == '"') backslashes = backslashes * 2 + 1;
      line.append(backslashes, '\\');
      backslashes = 0;
      line += c;
    }
    line.append(backslashes * 2, '\\');
    line += '"';
  }
  return line;
}

std::optional<std::string> MsiexecPath() {
  // msiexec runs elevated: no variable of the caller's environment may
  // choose which program that is.
  const std::optional<WString> path =
      SystemProgramPath(SystemFolder::System, WIDE("msiexec.exe"), "MsiexecPath");
  if (!path) return std::nullopt;
  return LPCWSTRToString(path->c_str());
}

bool HasSilentSwitches(InstallerType type) { return SilentSwitches(type) != nullptr; }

StartCommand InstallerCommand(InstallerType type, const std::string& file,
                              const InstallerCommandOptions& options) {
  StartCommand command;
  std::string switches;
  if (options.hasArgs)
    switches = JoinArguments(options.args);
  else if (options.silent && SilentSwitches(type) != nullptr)
    switches = SilentSwitches(type);
  if (type == InstallerType::Msi) {
    UseMsiexec(command);
    command.parameters = "/i " + Quoted(file);
  } else {
    command.program = file;
  }
  Append(command.parameters, switches);
  Append(command.parameters, LogSwitch(type, options.log));
  return command;
}

UninstallCommand EntryUninstallCommand(const apps::AppEntry& entry, bool silent) {
  UninstallCommand result;
  // Windows Installer's own entry: msiexec removes the product by its code.
  if (entry.windowsInstaller && !entry.productCode.empty()) {
    result.type = InstallerType::Msi;
    result.source = "ProductCode";
    UseMsiexec(result.command);
    result.command.parameters = "/x " + entry.productCode;
    if (silent) Append(result.command.parameters, SilentSwitches(InstallerType::Msi));
    return result;
  }
  const bool quiet = silent && !entry.quietUninstallString.empty();
  // The entry's text comes expanded when it is REG_EXPAND_SZ.
  const std::string& text = quiet ? entry.quietUninstallString : entry.uninstallString;
  result.source = quiet ? "QuietUninstallString" : "UninstallString";
  if (text.empty()) {
    result.problem = UninstallCommand::Problem::NoCommand;
    return result;
  }
  const UninstallSplit split = SplitUninstallCommand(text, UninstallProgramExists);
  // What is checked is what starts: a name still holding a %name% could be
  // expanded again by what starts it.
  const UninstallProgram program = ProgramOfCommand(split.exeFile);
  if (!program.usable) {
    result.problem = UninstallCommand::Problem::Unusable;
    result.command.program = program.shown;
    return result;
  }
  result.command.program = program.shown;
  result.checked = program.checked;
  result.command.parameters = split.para;
  if (IsMsiexec(result.command.program)) {
    // A system program is started by its full path, whatever the entry says.
    result.command.program.clear();
    UseMsiexec(result.command);
    result.checked = result.command.program;
    result.type = InstallerType::Msi;
  } else {
    const InstallerFileType file = DetectInstallerFile(StringToWstring(result.command.program));
    result.type = file.problem == InstallerFileType::Problem::None ? file.type : InstallerType::Exe;
  }
  if (quiet || !silent) return result;
  const char* switches = result.type == InstallerType::Inno
                             ? "/VERYSILENT /SUPPRESSMSGBOXES /NORESTART"
                             : SilentSwitches(result.type);
  if (switches == nullptr) {
    result.problem = UninstallCommand::Problem::NoSilentSwitches;
    return result;
  }
  Append(result.command.parameters, switches);
  return result;
}
