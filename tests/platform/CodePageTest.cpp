// The Windows backend reads ANSI text in the active code page, not as
// Latin-1: Windows-1252's bytes 0x80 to 0x9F are characters of their own.
#include <gtest/gtest.h>

#include <string>

#include "platform/win32/CodePage.h"
#include "platform/win32/Windows.h"

namespace zentrel::platform::win32 {
namespace {

TEST(CodePageTest, AnsiTextIsReadInTheActiveCodePage) {
  if (GetACP() != 1252) GTEST_SKIP() << "the active code page is " << GetACP() << ", not Windows-1252";
  struct Row {
    std::string ansi;
    std::u16string utf16;
  } const rows[] = {
      {"", u""},
      {"TSSTcorp CDDVDW", u"TSSTcorp CDDVDW"},
      {"Disc\x99 \x80 caf\xE9", u"Disc\u2122 \u20ac caf\u00e9"},
      {std::string("a\0b", 3), std::u16string(u"a\0b", 3)},  // a NUL inside is kept
  };
  for (const Row& row : rows) EXPECT_EQ(AnsiToUtf16(row.ansi), row.utf16) << row.ansi;
}

}  // namespace
}  // namespace zentrel::platform::win32
