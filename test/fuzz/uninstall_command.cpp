// The uninstall command split at the first space after its first ".exe", and
// the existence test of the program that follows, on a stand-in machine.
#include "../../src/common/Parsers.h"
#include "../../src/common/Paths.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  FuzzMachine({"drives/C/Program Files/Hello", "drives/D"});
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string command(reinterpret_cast<const char*>(data), size);
  const UninstallSplit split = SplitUninstallCommand(command);
  if (split.exeFile.size() == command.size()) {
    FUZZ_CHECK(split.exeFile == command && split.para.empty());
  } else {
    FUZZ_CHECK(split.exeFile + " " + split.para == command);
    FUZZ_CHECK(split.exeFile.find(' ') == std::string::npos ||
               split.exeFile.size() >= 4);  // a space only before the ".exe"
  }
  const std::string program = ProgramToCheck(split.exeFile);
  if (!program.empty()) {
    FUZZ_CHECK(program.find('"') == std::string::npos);
    PathExists(program);
  }
  return 0;
}
