// The pure parsers of discovery: serial text, interface paths, descriptions,
// UTF-16 search, drive lists and node keys; and the Windows names it builds.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "usb/NodeKey.h"
#include "usb/Text.h"
#include "usb/WindowsNames.h"

namespace zentrel::usb {
namespace {

// The data area of a string-descriptor answer holding `units`.
std::vector<std::uint8_t> Descriptor(const std::u16string& units, std::size_t areaBytes = 64) {
  std::vector<std::uint8_t> data(areaBytes, 0);
  // An area of one byte has no room for the header, so writing data[1] would run past the vector.
  if (areaBytes >= 2) {
    // The length byte counts the two header bytes as well: "A1B2C3" gives 2 + 2 * 6 = 14. It is
    // not capped to the area, so 40 units claim 82 bytes in an area of 64.
    data[0] = static_cast<std::uint8_t>(2 + 2 * units.size());
    data[1] = 3;
  }
  // The bound tests the index of the high byte, so a unit is written whole or not at all. With 7
  // bytes, "ABC" stores A at 2 and B at 4; C would need index 7 and is left out, although the
  // length byte still says 8.
  for (std::size_t i = 0; i < units.size() && 3 + 2 * i < areaBytes; ++i) {
    data[2 + 2 * i] = static_cast<std::uint8_t>(units[i] & 0xFF);
    data[3 + 2 * i] = static_cast<std::uint8_t>(units[i] >> 8);
  }
  return data;
}

// Keeping just the low byte of a wide unit would turn U+4E2D into '-' and U+0100 into a NUL, so
// the text must end before such a unit. The limit of 31 units is what a 64-byte area holds after
// its header: (64 - 2) / 2.
TEST(SerialTextTest, TakesEightBitUnitsUpToTheFirstStop) {
  struct Case {
    const char* name;
    std::u16string units;
    std::size_t areaBytes;
    std::string expected;
  } cases[] = {
      {"plain serial", u"A1B2C3", 64, "A1B2C3"},
      {"spaces become underscores", u"AB 12 C", 64, "AB_12_C"},
      {"Latin-1 stays one byte", u"AB\u00e9C", 64,
       "AB\xe9"
       "C"},
      {"cut before a unit beyond 8 bits", u"AB\u4e2dCD", 64, "AB"},
      {"cut before a unit with low byte 0", u"AB\u0100CD", 64, "AB"},
      {"at most 31 units", std::u16string(40, u'X'), 64, std::string(31, 'X')},
      {"empty descriptor", u"", 64, ""},
      {"area shorter than the header", u"", 1, ""},
      {"odd area cuts the last unit", u"ABC", 7, "AB"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SerialTextFromDescriptor(Descriptor(c.units, c.areaBytes)), c.expected) << c.name;
  }
}

TEST(InterfacePathTest, SplitsAtEveryHash) {
  const auto parts =
      SplitInterfacePath("\\\\?\\usb#root_hub20#4&2b4f6e9e&0#{f18a0e88-c30c-11d0-8815-00a0c906bed8}");
  // The checks below index into the parts, so a wrong count must end the test here.
  ASSERT_EQ(parts.size(), 4u);
  EXPECT_EQ(parts[1], "root_hub20");
  EXPECT_EQ(parts[2], "4&2b4f6e9e&0");
  EXPECT_EQ(SplitInterfacePath("no hashes").size(), 1u);
  EXPECT_EQ(SplitInterfacePath("a##b").size(), 3u) << "empty parts are kept";
  // The explicit length 8 carries the text past its NUL; without it std::string would stop there
  // itself and the parser would not be tested.
  EXPECT_EQ(SplitInterfacePath(std::string("a#b\0#c#d", 8)).size(), 2u) << "a NUL ends the path";
}

TEST(TextTest, DescriptionsPathsAndDriveLists) {
  EXPECT_EQ(DescriptionAfterSemicolon("@oem5.inf,%hp%;HP LaserJet 1020"), "HP LaserJet 1020");
  EXPECT_EQ(DescriptionAfterSemicolon("a;b;Model"), "Model") << "after the last ';'";
  EXPECT_EQ(DescriptionAfterSemicolon("Generic USB Hub"), "Generic USB Hub");
  EXPECT_EQ(DescriptionAfterSemicolon("ends;"), "");

  EXPECT_EQ(AfterLastBackslash("USBSTOR\\CdRom&Ven_x\\7&1&0&0"), "7&1&0&0");
  EXPECT_EQ(AfterLastBackslash("plain"), "plain");
  // Outer backslashes are dropped and a doubled one counts once, so no empty part appears between
  // the '#' signs.
  EXPECT_EQ(JoinWithHash("\\USBSTOR\\\\CdRom&Ven_x\\7&1&0&0\\"), "USBSTOR#CdRom&Ven_x#7&1&0&0");

  // Each entry takes four bytes, "C:\" and its NUL, and one more NUL closes the list: 4 + 4 + 1 =
  // 9.
  EXPECT_EQ(DriveLettersOf(std::string_view("C:\\\0E:\\\0\0", 9)), "CE");
  // Five bytes end right after the 'E', and the letter alone is enough to count the drive.
  EXPECT_EQ(DriveLettersOf(std::string_view("C:\\\0E:\\\0", 5)), "CE") << "an entry cut by the length";
  EXPECT_EQ(DriveLettersOf(""), "");
}

TEST(Utf16ContainsTest, SearchesUnitsWithinTheLengthRead) {
  // Widens each character with a zero high byte, low byte first, which is correct for the ASCII
  // texts used here.
  auto utf16 = [](const std::string& text) {
    std::vector<std::uint8_t> bytes;
    for (char c : text) {
      bytes.push_back(static_cast<std::uint8_t>(c));
      bytes.push_back(0);
    }
    return bytes;
  };
  const auto value = utf16("\\??\\USBSTOR#CdRom&Ven_x#7&1&0&0#{53f5630d}");
  struct Case {
    const char* name;
    // Raw bytes, so that a row can hold half a unit or a non-zero high byte: {'a', 1} is U+0161,
    // not 'a'.
    std::vector<std::uint8_t> data;
    std::string text;
    bool expected;
  } cases[] = {
      {"contained", value, "USBSTOR#CdRom&Ven_x#7&1&0&0", true},
      {"case matters", value, "usbstor", false},
      {"at the very end", value, "{53f5630d}", true},
      {"text longer than the data", utf16("ab"), "abc", false},
      {"odd length drops the last byte", {'a', 0, 'b'}, "ab", false},
      {"a unit with a high byte is not the character", {'a', 1, 'b', 0}, "ab", false},
      {"empty data", {}, "a", false},
  };
  for (const Case& c : cases) EXPECT_EQ(Utf16Contains(c.data, c.text), c.expected) << c.name;
}

// The port takes one character at index 5, whatever its size, so the identity starts at index 6.
// Ports from 10 use letters: 10 gives 'A' and 35 gives 'Z'. Port 200 gives '+', but its decimal
// number still ends the instance.
TEST(NodeKeyTest, KeepsTheIdentityAtPositionSixForEveryPort) {
  struct Case {
    const char* name;
    int port;
    std::string expected;
  } cases[] = {
      {"port 3", 3, "000003vid_7158&pid_0611#6&1a2b3c4d&0&3"},
      {"port 9", 9, "000009vid_7158&pid_0611#6&1a2b3c4d&0&9"},
      {"port 10 as A", 10, "00000Avid_7158&pid_0611#6&1a2b3c4d&0&10"},
      {"port 35 as Z", 35, "00000Zvid_7158&pid_0611#6&1a2b3c4d&0&35"},
      {"port 200 as +", 200, "00000+vid_7158&pid_0611#6&1a2b3c4d&0&200"},
  };
  for (const Case& c : cases) {
    const std::string key = BuildNodeKey(c.port, 0x7158, 0x0611, LocationInstance("6&1a2b3c4d&0", c.port));
    EXPECT_EQ(key, c.expected) << c.name;
    EXPECT_EQ(NodeIdentity(key).substr(0, 4), "vid_") << c.name;
  }
  EXPECT_EQ(BuildNodeKey(1, 0xABCD, 0x00EF, "a1b2c3"), "000001vid_abcd&pid_00ef#a1b2c3") << "lower-case hex";
}

TEST(NodeKeyTest, KindLetterAndVidPid) {
  EXPECT_EQ(KindLetterOf("000003vid_7158&pid_0611#x"), 'A');
  EXPECT_EQ(KindLetterOf("000003vid_8158&pid_0001#x"), 'M');
  EXPECT_EQ(KindLetterOf("000003vid_0781&pid_5567#x"), 'N');
  // The vendor in the identity is 0781, yet the match in the instance part decides the letter.
  EXPECT_EQ(KindLetterOf("000003vid_0781&pid_5567#vid_7158"), 'A') << "the whole key is searched";

  // The longest result, "VID_7158&PID_0611", is 17 characters plus the NUL. The buffer is reused,
  // so the shorter results below also show that each call ends its own text.
  char vidPid[20];
  CopyVidPid("00A0Y3vid_7158&pid_0611#6&1a2b3c4d&0&3", vidPid);
  EXPECT_STREQ(vidPid, "VID_7158&PID_0611");
  CopyVidPid("00A0Y3vid_71", vidPid);
  EXPECT_STREQ(vidPid, "VID_71") << "a short key gives what it has";
  CopyVidPid("00A0Y3", vidPid);
  EXPECT_STREQ(vidPid, "");
  // Five characters are fewer than the prefix; a plain substr(6) would throw here, while a key of
  // exactly six would give an empty string.
  EXPECT_EQ(NodeIdentity("00A0Y"), "");
}

TEST(WindowsNamesTest, SpelledAsWindowsSpellsThem) {
  // The class GUID is written from its numeric form: the byte order of each
  // field, lower case, braces.
  EXPECT_EQ(UsbDeviceInterfacePath("vid_7158&pid_0611#6&1a2b3c4d&0&3"),
            "\\\\?\\usb#vid_7158&pid_0611#6&1a2b3c4d&0&3#{a5dcbf10-6530-11d2-901f-00c04fb951ed}");
  EXPECT_EQ(MountedDeviceValueName('E'), "\\DosDevices\\E:");
}

}  // namespace
}  // namespace zentrel::usb
