#include "InstallCommand.h"

#include <vector>

#include "../../../common/Parsers.h"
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

std::string WithoutQuotes(const std::string& text) { return ReplaceAll(text, "\"", ""); }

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

std::string MsiexecPath() {
  WCHAR buffer[MAX_PATH + 1] = {};
  const UINT length = GetSystemDirectoryW(buffer, MAX_PATH);
  std::string folder = length > 0 && length < MAX_PATH ? LPCWSTRToString(buffer) : "";
  if (folder.empty()) folder = ExpandEnvironment("%SystemRoot%\\System32");
  return folder + "\\msiexec.exe";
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
    command.program = MsiexecPath();
    command.parameters = "/i " + Quoted(file);
  } else {
    command.program = file;
  }
  Append(command.parameters, switches);
  Append(command.parameters, LogSwitch(type, options.log));
  return command;
}

std::string ExpandEnvironment(const std::string& text) {
  const WString wide = StringToWstring(text);
  if (wide.empty()) return text;
  DWORD size = ExpandEnvironmentStringsW(wide.c_str(), nullptr, 0);
  for (int attempt = 0; attempt < 3 && size > 0; ++attempt) {
    std::vector<WCHAR> buffer(size + 1, 0);
    const DWORD needed =
        ExpandEnvironmentStringsW(wide.c_str(), buffer.data(), static_cast<DWORD>(buffer.size()));
    if (needed == 0) break;
    if (needed <= buffer.size()) return LPCWSTRToString(buffer.data());
    size = needed;  // a variable grew meanwhile
  }
  return text;
}

UninstallCommand EntryUninstallCommand(const InstallEntry& entry, bool silent) {
  UninstallCommand result;
  // Windows Installer's own entry: msiexec removes the product by its code.
  if (entry.windowsInstaller && !entry.productCode.empty()) {
    result.type = InstallerType::Msi;
    result.source = "ProductCode";
    result.command.program = MsiexecPath();
    result.command.parameters = "/x " + entry.productCode;
    if (silent) Append(result.command.parameters, SilentSwitches(InstallerType::Msi));
    return result;
  }
  const bool quiet = silent && !entry.quietUninstallString.empty();
  std::string text = quiet ? entry.quietUninstallString : entry.uninstallString;
  result.source = quiet ? "QuietUninstallString" : "UninstallString";
  if (text.empty()) {
    result.problem = UninstallCommand::Problem::NoCommand;
    return result;
  }
  if (quiet ? entry.quietUninstallExpand : entry.uninstallExpand) text = ExpandEnvironment(text);
  const UninstallSplit split = SplitUninstallCommand(text);
  result.command.program = WithoutQuotes(split.exeFile);
  result.command.parameters = split.para;
  if (IsMsiexec(result.command.program)) {
    // A system program is started by its full path, whatever the entry says.
    result.command.program = MsiexecPath();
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
