// QueryText and TrimBlanks on the stand-in: what a value of each type and
// size reads as (a value file is a 4-byte type, then the data).
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "../../../src/common/Owners.h"
#include "../../../src/common/RegistryValue.h"
#include "native_fixture.h"

namespace {

constexpr const char* kKey = "Software\\ValueProbe";

// UTF-16 units as little-endian bytes; cut drops that many bytes at the end.
std::string Bytes(const std::u16string& units, size_t cut = 0) {
  std::string out;
  for (char16_t u : units) {
    out.push_back(static_cast<char>(u & 0xFF));
    out.push_back(static_cast<char>(u >> 8));
  }
  // cut must not exceed the byte count, as the subtraction is unsigned. Bytes(u"ab", 1) builds 61
  // 00 62 00 and keeps 61 00 62, one whole unit and half of another.
  out.resize(out.size() - cut);
  return out;
}

class ValueText : public hellotest::StandinMachine {
 protected:
  void SetUp() override {
    StandinMachine::SetUp();
    MakeKey(kKey);
    ASSERT_TRUE(
        key.Open(HKEY_CURRENT_USER, WIDE("Software\\ValueProbe"), KEY_READ | KEY_WOW64_64KEY));
  }
  // Opening the stream truncates the file, so a second Write replaces the value, and the stream's
  // destructor flushes it before the caller can query.
  void Write(DWORD type, const std::string& data) {
    std::ofstream out(KeyPath(kKey) + "/=Probe", std::ios::binary);
    // Lowest byte first: REG_EXPAND_SZ, which is 2, is stored as 02 00 00 00.
    for (int shift = 0; shift < 32; shift += 8) out.put(static_cast<char>((type >> shift) & 0xFF));
    out.write(data.data(), static_cast<std::streamsize>(data.size()));
  }
  RegKey key;
};

TEST_F(ValueText, EachTypeAndSizeReadsAsItsUnitsUpToTheFirstNul) {
  const std::u16string x200(200, u'x'), y1000(1000, u'y');
  // Text with a NUL inside needs an explicit length, since a plain literal would stop there: 17
  // units, the NUL and 17 more make 35. Around the first buffer, 200 units fill its 400 bytes
  // exactly, and 201 units less one byte make 401, which must still read as 200 units.
  struct Case {
    const char* what;
    DWORD type;
    std::string data;
    std::u16string text;
  } cases[] = {
      {"REG_SZ with its terminator", REG_SZ, Bytes(u"abc", 0) + std::string(2, '\0'), u"abc"},
      {"no terminator", REG_SZ, Bytes(u"abc"), u"abc"},
      {"an odd byte count drops the last byte", REG_SZ, Bytes(u"ab", 1), u"a"},
      {"a NUL inside ends the text", REG_SZ, Bytes(std::u16string(u"ab\0cd", 5)), u"ab"},
      {"REG_EXPAND_SZ is expanded", REG_EXPAND_SZ,
       Bytes(u"%HELLO_VALUE_DIR%\\a.exe") + std::string(2, '\0'), u"C:\\Hello Value\\a.exe"},
      {"an unknown variable stays", REG_EXPAND_SZ, Bytes(u"%HELLO_VALUE_NONE%\\a.exe"),
       u"%HELLO_VALUE_NONE%\\a.exe"},
      {"the text ends at its NUL before it is expanded", REG_EXPAND_SZ,
       Bytes(std::u16string(u"%HELLO_VALUE_DIR%\0%HELLO_VALUE_DIR%", 35)), u"C:\\Hello Value"},
      {"no data", REG_SZ, std::string(), u""},
      {"non-BMP text stays whole", REG_SZ, Bytes(u"\U0001F389 \u00fc"), u"\U0001F389 \u00fc"},
      {"exactly the first buffer (400 bytes), no NUL", REG_SZ, Bytes(x200), x200},
      {"one odd byte past the first buffer", REG_SZ, Bytes(x200 + u"z", 1), x200},
      {"far longer than the first buffer", REG_SZ, Bytes(y1000 + u"\0"), y1000},
  };
  setenv("HELLO_VALUE_DIR", "C:\\Hello Value", 1);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Write(c.type, c.data);
    // A value without data must still replace this content, as its expected text is empty.
    WString text = WIDE("untouched");
    ASSERT_EQ(QueryText(key.Get(), WIDE("Probe"), text), ERROR_SUCCESS);
    EXPECT_EQ(std::u16string(text.begin(), text.end()), c.text);
  }
  unsetenv("HELLO_VALUE_DIR");
}

TEST_F(ValueText, AValueOfAnyOtherTypeIsNoTextAndReadsAsMissing) {
  // The bytes 31 00 32 00 would read as "12" if the type were ignored, so the refusal has to come
  // from the type and not from the data.
  const std::pair<DWORD, std::string> cases[] = {
      {REG_MULTI_SZ, Bytes(std::u16string(u"one\0two\0\0", 9))},
      {REG_DWORD, std::string("\x31\x00\x32\x00", 4)},
      {REG_DWORD, std::string(4, '\0')},
      {REG_BINARY, Bytes(u"abc")},
      {REG_QWORD, Bytes(u"abcd")},
      {REG_NONE, Bytes(u"abc")},
  };
  for (const auto& [type, data] : cases) {
    SCOPED_TRACE(type);
    Write(type, data);
    WString text = WIDE("untouched");
    EXPECT_EQ(QueryText(key.Get(), WIDE("Probe"), text), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(text, WIDE("untouched"));
  }
}

TEST_F(ValueText, AValueThatCannotBeReadGivesItsStatusAndLeavesTheTextAlone) {
  WString text = WIDE("untouched");
  EXPECT_EQ(QueryText(key.Get(), WIDE("Missing"), text), ERROR_FILE_NOT_FOUND);
  RegKey names;  // opened without KEY_QUERY_VALUE
  ASSERT_TRUE(names.Open(HKEY_CURRENT_USER, WIDE("Software\\ValueProbe"), KEY_NOTIFY));
  // The value exists by now, so the denial below comes from the handle's rights and not from a
  // missing value.
  Write(REG_SZ, Bytes(u"abc"));
  EXPECT_EQ(QueryText(names.Get(), WIDE("Probe"), text), ERROR_ACCESS_DENIED);
  EXPECT_EQ(text, WIDE("untouched"));
}

// The stand-in lists a key's values once for an enumeration on one handle;
// what changes meanwhile must still show as it would on Windows.
TEST_F(ValueText, AnEnumerationOnOneHandleSeesValuesRemovedAndAddedMeanwhile) {
  const auto write = [&](const char* name) {
    std::ofstream(KeyPath(kKey) + "/=" + name, std::ios::binary) << std::string(4, '\0');
  };
  // Gives the name at an index, or the status as decimal text, so that a name and an end of the
  // list compare in the same way. units goes in as the buffer's capacity and comes back as the
  // name's length without its terminator.
  const auto nameAt = [&](DWORD index) {
    WCHAR name[32];
    DWORD units = 32;
    const LSTATUS status =
        RegEnumValueW(key.Get(), index, name, &units, nullptr, nullptr, nullptr, nullptr);
    return status == ERROR_SUCCESS ? std::string(name, name + units) : std::to_string(status);
  };
  const std::string noMore = std::to_string(ERROR_NO_MORE_ITEMS);
  for (const char* name : {"A", "B", "C"}) write(name);
  EXPECT_EQ(nameAt(0), "A");
  std::filesystem::remove(KeyPath(kKey) + "/=B");
  EXPECT_EQ(nameAt(1), "C");  // the next index of the key as it is now
  EXPECT_EQ(nameAt(2), noMore);
  write("D");
  EXPECT_EQ(nameAt(2), "D");  // asked again after the end: listed again
  // E arrives after index 2 was answered; starting over at index 0 is what brings it into view.
  write("E");
  // A new enumeration lists the key again.
  const char* const now[] = {"A", "C", "D", "E"};
  for (DWORD i = 0; i < 4; ++i) EXPECT_EQ(nameAt(i), now[i]);
  EXPECT_EQ(nameAt(4), noMore);
}

TEST(TrimBlanks, OnlySpacesAndTabsAtEitherEndGo) {
  // Line ends and the UTF-8 no-break space (c2 a0) are not blanks here, inner runs of spaces stay,
  // and a text of blanks alone becomes empty.
  const std::pair<std::string, std::string> cases[] = {
      {" \tName 1.0\t ", "Name 1.0"},
      {"a  b", "a  b"},
      {" \t \t", ""},
      {"", ""},
      {"\nx\r", "\nx\r"},
      {"\xc2\xa0x", "\xc2\xa0x"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(TrimBlanks(in), out) << "[" << in << "]";
}

}  // namespace
