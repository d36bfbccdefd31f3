// The stand-in's enumeration follows a key's directory once it is listed:
// whatever happens to the directory between two calls on an open handle, the
// next call answers as a handle opened afresh would, and as the directory
// itself says.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "../../../src/platform/win32.h"
#include "native_fixture.h"

namespace {

class StandinRegistry : public hellotest::StandinMachine {
 protected:
  HKEY Open(const std::string& path) {
    HKEY key = nullptr;
    const std::u16string wide = standin::Utf8ToUtf16(path);
    EXPECT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, reinterpret_cast<LPCWSTR>(wide.c_str()), 0, KEY_READ,
                            &key),
              ERROR_SUCCESS)
        << path;
    return key;
  }
  struct Answer {
    std::vector<std::string> names;
    DWORD subkeys = 0, values = 0;
    LSTATUS end = ERROR_SUCCESS;
    bool operator==(const Answer& other) const {
      return names == other.names && subkeys == other.subkeys && values == other.values &&
             end == other.end;
    }
  };
  static Answer Ask(HKEY key) {
    Answer answer;
    answer.end = RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, &answer.subkeys, nullptr, nullptr,
                                  &answer.values, nullptr, nullptr, nullptr, nullptr);
    if (answer.end != ERROR_SUCCESS) return answer;
    for (DWORD index = 0;; ++index) {
      WCHAR name[256];
      DWORD length = 256;
      answer.end = RegEnumKeyExW(key, index, name, &length, nullptr, nullptr, nullptr, nullptr);
      if (answer.end != ERROR_SUCCESS) break;
      answer.names.push_back(standin::Utf16ToUtf8(std::u16string(name, name + length)));
    }
    return answer;
  }
  // What the directory holds, in Windows' order (upper-case folded).
  static std::vector<std::string> Expected(std::vector<std::string> names) {
    auto folded = [](std::string text) {
      for (char& c : text)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 0x20);
      return text;
    };
    std::sort(names.begin(), names.end(),
              [&](const std::string& a, const std::string& b) { return folded(a) < folded(b); });
    return names;
  }
};

TEST_F(StandinRegistry, AnOpenHandleAnswersEveryChangeAsAFreshHandleWould) {
  constexpr const char* kKey = "Software\\Follow";
  MakeKey(kKey);
  HKEY held = Open(kKey);
  std::mt19937 random(7);
  std::vector<std::string> present;
  DWORD values = 0;
  for (int step = 0; step < 400; ++step) {
    const int what = static_cast<int>(random() % 10);
    char name[16];
    std::snprintf(name, sizeof(name), "%c%03u", "aBc_"[random() % 4],
                  static_cast<unsigned>(random() % 60));
    const auto at = std::find(present.begin(), present.end(), name);
    if (what < 5 && at == present.end()) {
      MakeKey(std::string(kKey) + "\\" + name);
      present.push_back(name);
    } else if (what < 8 && !present.empty()) {
      const size_t victim = random() % present.size();
      DeleteKey(std::string(kKey) + "\\" + present[victim]);
      present.erase(present.begin() + static_cast<long>(victim));
    } else if (what == 8) {
      SetValue(kKey, "v" + std::to_string(values++));
    } else if (!present.empty()) {
      // A change below a subkey leaves the key's own listing as it is.
      MakeKey(std::string(kKey) + "\\" + present[random() % present.size()] + "\\deeper");
    }
    // Several changes may pass between two calls.
    if (random() % 3 != 0) continue;
    HKEY fresh = Open(kKey);
    const Answer answer = Ask(held);
    EXPECT_EQ(answer, Ask(fresh)) << "step " << step;
    EXPECT_EQ(answer.names, Expected(present)) << "step " << step;
    EXPECT_EQ(answer.subkeys, present.size()) << "step " << step;
    EXPECT_EQ(answer.values, values) << "step " << step;
    EXPECT_EQ(answer.end, ERROR_NO_MORE_ITEMS) << "step " << step;
    RegCloseKey(fresh);
  }
  // The key itself deleted, then made again under the same name.
  DeleteKey(kKey);
  EXPECT_EQ(Ask(held).end, ERROR_KEY_DELETED);
  MakeKey(std::string(kKey) + "\\again");
  EXPECT_EQ(Ask(held).names, std::vector<std::string>{"again"});
  RegCloseKey(held);
}

// Beyond the keys followed, a key is read at every call: the same answers.
TEST_F(StandinRegistry, KeysBeyondThoseFollowedAnswerAlike) {
  constexpr int kKeys = 300;
  std::vector<HKEY> keys;
  for (int i = 0; i < kKeys; ++i) {
    const std::string path = "Software\\Many\\k" + std::to_string(i);
    MakeKey(path + "\\first");
    keys.push_back(Open(path));
    EXPECT_EQ(Ask(keys.back()).names, std::vector<std::string>{"first"}) << i;
  }
  for (int i = 0; i < kKeys; ++i) {
    const std::string path = "Software\\Many\\k" + std::to_string(i);
    MakeKey(path + "\\Second");
    DeleteKey(path + "\\first");
    SetValue(path, "v");
    const Answer answer = Ask(keys[static_cast<size_t>(i)]);
    EXPECT_EQ(answer.names, std::vector<std::string>{"Second"}) << i;
    EXPECT_EQ(answer.values, 1u) << i;
  }
  for (HKEY key : keys) RegCloseKey(key);
}

}  // namespace
