// The uninstall command split into its program and parameters, with the
// existence test the split relies on, on a stand-in machine where a program
// and a shorter one inside its path both exist.
#include "../../src/common/Parsers.h"
#include "../../src/common/Paths.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  FuzzMachine({"drives/C/Program Files/Hello/My.exe Tools/uninst.exe",
               "drives/C/Program Files/Hello/My.exe", "drives/D"});
  setenv("HELLO_FUZZ_DIR", "C:\\Program Files\\Hello", 1);
  return 0;
}

namespace {
bool EndsInExe(const std::string& text) {
  if (text.size() < 4) return false;
  std::string end = text.substr(text.size() - 4);
  for (char& c : end)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return end == ".exe";
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string command(reinterpret_cast<const char*>(data), size);
  const UninstallSplit split = SplitUninstallCommand(command, UninstallProgramExists);
  const bool quoted =
      !command.empty() && command[0] == '"' && command.find('"', 1) != std::string::npos;
  if (split.exeFile.size() == command.size()) {
    FUZZ_CHECK(split.exeFile == command && split.para.empty());
  } else if (quoted) {
    // The quoted text, then the rest with one space dropped.
    FUZZ_CHECK(split.exeFile.size() >= 2 && split.exeFile.back() == '"');
    FUZZ_CHECK(split.exeFile.find('"', 1) == split.exeFile.size() - 1);
    FUZZ_CHECK(split.exeFile + split.para == command ||
               split.exeFile + " " + split.para == command);
  } else {
    FUZZ_CHECK(split.exeFile + " " + split.para == command);
    FUZZ_CHECK(split.exeFile.find(' ') == std::string::npos ||
               split.exeFile.size() >= 4);  // a space only before the ".exe"
  }
  if (!quoted && EndsInExe(split.exeFile) && UninstallProgramExists(split.exeFile)) {
    // No longer program of the command exists.
    for (size_t at = split.exeFile.size() + 1; at <= command.size(); ++at) {
      if (at < command.size() && command[at] != ' ') continue;
      FUZZ_CHECK(!EndsInExe(command.substr(0, at)) ||
                 !UninstallProgramExists(command.substr(0, at)));
    }
  }
  const UninstallProgram program = ProgramOfCommand(split.exeFile);
  if (program.usable && !program.checked.empty()) {
    FUZZ_CHECK(program.checked.find('"') == std::string::npos);
    PathExists(program.checked);
  }
  return 0;
}
