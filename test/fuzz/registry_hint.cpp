// The registry-path hint split into root and path, and the lookup through it
// on a stand-in registry that holds one application.
#include <fcntl.h>

#include "../../src/common/Parsers.h"
#include "../../src/common/Text.h"
#include "../../src/workers/AppLookup.h"
#include "../../src/workers/InventoryKeys.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  const std::string root = FuzzMachine({"registry/HKEY_LOCAL_MACHINE/SOFTWARE/Fuzz/App",
                                        "registry/HKEY_CURRENT_USER/SOFTWARE/Fuzz"});
  // "DisplayName" = "fuzz", REG_SZ with its terminator.
  const char value[] = "\x01\0\0\0f\0u\0z\0z\0\0\0";
  FILE* file = std::fopen(
      (root + "/registry/HKEY_LOCAL_MACHINE/SOFTWARE/Fuzz/App/=DisplayName").c_str(), "wb");
  if (file == nullptr) std::abort();
  std::fwrite(value, 1, sizeof(value) - 1, file);
  std::fclose(file);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string regPath(reinterpret_cast<const char*>(data), size);
  const RegistryHint hint = SplitRegistryHint(regPath);
  FUZZ_CHECK(hint.path.size() <= regPath.size());
  if (hint.path.find('\\') == std::string::npos) {
    FUZZ_CHECK(hint.hKeyRoot == hint.path && hint.pathStr == hint.path);
  } else {
    FUZZ_CHECK(hint.hKeyRoot + "\\" + hint.pathStr == hint.path);
    FUZZ_CHECK(hint.hKeyRoot.find('\\') == std::string::npos);
  }
  const FoundApp found = RegFindApplication("fuzz", regPath);
  const AppRecord& record = found.record;
  if (!record.empty()) {
    FUZZ_CHECK(RecordValue(record, "DisplayName") == "fuzz");
    FUZZ_CHECK(RecordValue(record, "RegHkey") == hint.hKeyRoot);
    FUZZ_CHECK(RecordValue(record, "RegPath") == hint.pathStr);
    // The typed key is the one the record's texts name.
    FUZZ_CHECK(found.key.root == RootKeyFromName(hint.hKeyRoot));
    FUZZ_CHECK(found.key.view == KEY_WOW64_64KEY);
    FUZZ_CHECK(found.key.path == StringToWstring(hint.pathStr));
  } else {
    FUZZ_CHECK(found.key.root == nullptr && found.key.path.empty());
  }
  return 0;
}
