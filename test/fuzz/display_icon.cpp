// The executable inside a "DisplayIcon" value, against the pattern it stands
// for: the full match of "(.*\.exe).*", in any case, after the quotes go.
#include <regex>

#include "../../src/common/Parsers.h"
#include "../../src/common/Text.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string icon(reinterpret_cast<const char*>(data), size);
  const std::string path = ExtractExePath(icon);
  const std::string text = ReplaceAll(icon, "\"", "");
  if (!path.empty()) {
    FUZZ_CHECK(path.size() >= 4 && text.compare(0, path.size(), path) == 0);
    FUZZ_CHECK(path.find_first_of("\r\n\"") == std::string::npos);
  }
  // The recursive matcher overflows the stack on long values: short ones only.
  if (text.size() <= 200) {
    static const std::regex pattern("(.*\\.exe).*", std::regex::ECMAScript | std::regex::icase);
    std::smatch match;
    const std::string expected =
        std::regex_match(text, match, pattern) && match[1].matched ? match[1].str() : std::string();
    FUZZ_CHECK(path == expected);
  }
  return 0;
}
