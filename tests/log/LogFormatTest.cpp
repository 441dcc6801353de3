/*
 * Pins the log's line format down to the byte: the plain 26-character timestamp prefix, the
 * scrambled message after it, the repeat suffix, the counting of repeats, and the way back from a
 * line to its parts. The tests share no state, and most walk a table and name the row that fails.
 * Writing goes through FormatPrefix, ScrambleKey on that prefix, ComposeMessage and
 * AppendScrambled. Line builds input for the reading tests the same way but without
 * ComposeMessage, so that a row can hold a suffix the composer would not write.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "log/LogFormat.h"
#include "log/RepeatCounter.h"

namespace zentrel::eventlog {
namespace {

std::string Hex(std::string_view bytes) {
  std::string text;
  // Two digits, a blank and the closing NUL fill the four bytes exactly.
  char digits[4];
  for (char c : bytes) {
    // Without the cast a byte such as 0xF8 would, where char is signed, widen to a negative int
    // and print as FFFFFFF8, cut to fit the buffer.
    std::snprintf(digits, sizeof digits, "%02X ", static_cast<unsigned char>(c));
    text += digits;
  }
  return text;
}

TEST(LogFormatTest, WorkedExampleByteForByte) {
  const std::string prefix = FormatPrefix({2012, 3, 9, 8, 7, 39});
  EXPECT_EQ(prefix, "2012-03-09  8:07:39 : [0] ");
  // The key is worked out from the prefix, which stays plain in the file, so a reader can find it
  // again. Here 12 equals 3 + 9, the digits of the seconds.
  EXPECT_EQ(ScrambleKey(prefix), 12);

  std::string first;
  AppendScrambled(ComposeMessage("abc", 1), 12, first);
  EXPECT_EQ(Hex(first), "5B 65 6F ");

  // The first three bytes match the single message above, because a byte's image depends on the
  // byte and the key, not on its position or the count.
  std::string repeat;
  AppendScrambled(ComposeMessage("abc", 2), 12, repeat);
  EXPECT_EQ(Hex(repeat), "5B 65 6F 23 F8 F8 26 23 ED 23 AD A2 CA 7A A3 ");
}

// Year 12345 would push the message one place along, so it is held at 9999, and second 60 becomes
// 59. A one-digit hour is padded with a blank, not a zero.
TEST(LogFormatTest, PrefixKeepsItsLayoutForAnyTime) {
  struct Row {
    const char* name;
    LocalTime time;
    const char* prefix;
  };
  const Row rows[] = {
      {"two-digit hour", {2024, 12, 31, 23, 59, 59}, "2024-12-31 23:59:59 : [0] "},
      {"midnight, seconds 00", {2012, 1, 1, 0, 0, 0}, "2012-01-01  0:00:00 : [0] "},
      {"leap second clamped", {2012, 6, 30, 23, 59, 60}, "2012-06-30 23:59:59 : [0] "},
      {"five-digit year clamped", {12345, 1, 2, 3, 4, 5}, "9999-01-02  3:04:05 : [0] "},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(FormatPrefix(row.time), row.prefix) << row.name;
  }
}

// The byte is taken as signed, its tens and units digits change places, a hundreds digit stays,
// the key is added, and a sum below 32 gets 220 more. A blank, 32, becomes 23: with key 8 the sum
// is 31 and ends at 251, with key 9 it is 32 and stays. The last two rows give two bytes the same
// image, 122, so reading back cannot be exact for every byte.
TEST(LogFormatTest, ScrambledBytes) {
  struct Row {
    const char* name;
    std::uint8_t byte;
    int key;
    std::uint8_t scrambled;
  };
  const Row rows[] = {
      {"a, digits swap: 79 + 12", 'a', 12, 0x5B},
      {"blank with key 12", ' ', 12, 0x23},
      {"equals sign wraps: 16 + 12 + 220", '=', 12, 0xF8},
      {"digit 2 wraps: 5 + 12 + 220", '2', 12, 0xED},
      {"blank with key 0 gives 243", ' ', 0, 243},
      {"blank with key 8 gives 251", ' ', 8, 251},
      {"blank with key 9 stays without the addition", ' ', 9, 32},
      {"0xFF is -1: units -1 become tens -10, + 14 + 220", 0xFF, 14, 224},
      {"0x80 is -128: -100 - 80 - 2 + 220", 0x80, 0, 38},
      {"'p' 112 -> 121 + 1", 'p', 1, 122},
      {"0x9D is -99 -> -99 + 1 + 220: same as 'p'", 0x9D, 1, 122},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(ScrambleByte(row.byte, row.key), row.scrambled) << row.name;
  }
}

// Whatever the message holds, a scrambled line never contains NUL, CR or LF,
// so it stays one line of the file.
TEST(LogFormatTest, NoKeyAndByteGiveNulCrOrLf) {
  for (int key = 0; key <= 14; ++key) {
    for (int byte = 0; byte < 256; ++byte) {
      const std::uint8_t out = ScrambleByte(static_cast<std::uint8_t>(byte), key);
      // Both bounds are reached: 0x89 is -119, which swaps to -191 and with key 0 and 220 gives
      // 29, while a sum of 31 gives 251.
      EXPECT_TRUE(out >= 29 && out <= 251) << "key " << key << " byte " << byte << " gives " << int{out};
    }
  }
}

// Every printable ASCII byte reads back as itself; a byte above 127 reads
// back as itself unless it scrambles exactly like a printable ASCII byte,
// which then wins. CR and LF (device replies may end with them) read back.
TEST(LogFormatTest, UnscrambleRoundTrip) {
  for (int key = 0; key <= 14; ++key) {
    // Maps a scrambled value to the printable byte that produces it under this key, or to -1 when
    // none does.
    std::vector<int> printableTwin(256, -1);
    for (int byte = 0x20; byte < 0x7F; ++byte)
      printableTwin[ScrambleByte(static_cast<std::uint8_t>(byte), key)] = byte;
    // NUL is left out: its image, 220 + key, is not one that reads back, as the rejection test
    // below shows for key 12.
    for (int byte = 1; byte < 256; ++byte) {
      const std::uint8_t scrambled = ScrambleByte(static_cast<std::uint8_t>(byte), key);
      const auto back = UnscrambleByte(scrambled, key);
      ASSERT_TRUE(back.has_value()) << "key " << key << " byte " << byte;
      // Bytes 1 to 31 and 127 match neither branch below. For them it is enough that something
      // reads back, with CR and LF checked exactly after the loop.
      const bool printable = byte >= 0x20 && byte < 0x7F;
      if (printable || (byte >= 0x80 && printableTwin[scrambled] < 0)) {
        EXPECT_EQ(*back, byte) << "key " << key << " byte " << byte;
      } else if (byte >= 0x80) {
        EXPECT_EQ(*back, printableTwin[scrambled]) << "key " << key << " byte " << byte;
      }
    }
    EXPECT_EQ(UnscrambleByte(ScrambleByte('\r', key), key), '\r') << "key " << key;
    EXPECT_EQ(UnscrambleByte(ScrambleByte('\n', key), key), '\n') << "key " << key;
  }
}

TEST(LogFormatTest, MessagesAreCutToFitKeepingTheRepeatSuffixWhole) {
  const std::string longText(400, 'x');
  struct Row {
    const char* name;
    std::string text;
    std::uint32_t count;
    std::string expected;
  };
  // The cut shortens the text, never the suffix. " ==> 2 times" takes 12 characters, so 273 - 12 =
  // 261 characters of text remain.
  const Row rows[] = {
      {"fits as it is", "abc", 1, "abc"},
      {"longest that fits", std::string(273, 'x'), 1, std::string(273, 'x')},
      {"too long", longText, 1, std::string(273, 'x')},
      {"too long, repeated", longText, 2, std::string(273 - 12, 'x') + " ==> 2 times"},
      {"at the cap", "x", kMaxRepeatCount, "x ==> 2147483647 times"},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(ComposeMessage(row.text, row.count), row.expected) << row.name;
  }
}

TEST(LogFormatTest, RepeatCounterStopsAtTheCap) {
  struct Row {
    const char* name;
    RepeatCounter counter;
    const char* message;
    std::uint32_t expected;
  };
  // The braces hold the previous message and its count so far; empty braces mean nothing has been
  // logged yet.
  const Row rows[] = {
      {"first message of a run", {}, "A", 1},
      {"equal message", {"A", 1}, "A", 2},
      {"differs only in case", {"Status: Ready", 1}, "status: ready", 2},
      {"different message", {"A", 5}, "B", 1},
      {"empty previous message never repeats", {"", 1}, "", 1},
      {"one below the cap still counts", {"A", kMaxRepeatCount - 1}, "A", kMaxRepeatCount},
      {"at the cap starts a new line", {"A", kMaxRepeatCount}, "A", 1},
  };
  // Count changes the counter it is called on, so the loop takes a copy of the const row.
  for (Row row : rows) {
    EXPECT_EQ(row.counter.Count(row.message), row.expected) << row.name;
  }
  // The equal message at the cap gives 1, not a larger count, and begins a run of its own: the
  // next call gives 2, although the case differs.
  RepeatCounter counter("A", kMaxRepeatCount);
  EXPECT_EQ(counter.Count("a"), 1u);
  EXPECT_EQ(counter.Count("A"), 2u) << "after the cap a new run starts";
}

// CR LF is one line end, while a CR or LF on its own is one too. A final line end adds no empty
// line after it, but text after the last line end still counts as a line.
TEST(LogFormatTest, SplitLinesAtEveryKindOfLineEnd) {
  struct Row {
    const char* name;
    std::string bytes;
    std::vector<std::string> lines;
  };
  const Row rows[] = {
      {"empty file", "", {}},
      {"CR LF", "a\r\nb\r\n", {"a", "b"}},
      {"lone LF", "a\nb\n", {"a", "b"}},
      {"lone CR", "a\rb\r", {"a", "b"}},
      {"mixed, no final line end", "a\r\nb\rc\nd", {"a", "b", "c", "d"}},
      {"LF CR is two line ends", "a\n\rb", {"a", "", "b"}},
      {"empty lines are lines", "\r\n\r\na", {"", "", "a"}},
  };
  for (const Row& row : rows) {
    const auto lines = SplitLines(row.bytes);
    EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.end()), row.lines) << row.name;
  }
}

// The key must come from the same prefix that goes into the line, or the message would not read
// back.
std::string Line(std::string_view prefix, std::string_view message) {
  std::string line(prefix);
  AppendScrambled(message, ScrambleKey(prefix), line);
  return line;
}

TEST(LogFormatTest, UnscrambleLineReadsTimestampMessageAndCount) {
  const std::string prefix = "2012-03-09  8:07:39 : [0] ";
  struct Row {
    const char* name;
    std::string message;
    std::string expectedMessage;
    std::uint32_t expectedCount;
  };
  // A suffix counts from 2 to 2147483647 without a leading zero, as ComposeMessage writes it;
  // otherwise it stays in the message and the count is 1.
  const Row rows[] = {
      {"plain", "abc", "abc", 1},
      {"empty message", "", "", 1},
      {"repeat", "abc ==> 2 times", "abc", 2},
      {"repeat at the cap", "abc ==> 2147483647 times", "abc", kMaxRepeatCount},
      {"count 1 is not a repeat suffix", "abc ==> 1 times", "abc ==> 1 times", 1},
      {"leading zero is not a repeat suffix", "abc ==> 02 times", "abc ==> 02 times", 1},
      {"past the cap is not a repeat suffix", "abc ==> 2147483648 times", "abc ==> 2147483648 times", 1},
      {"no count", "abc ==>  times", "abc ==>  times", 1},
      {"suffix alone", " ==> 3 times", "", 3},
  };
  for (const Row& row : rows) {
    const auto entry = UnscrambleLine(Line(prefix, row.message));
    ASSERT_TRUE(entry.has_value()) << row.name;
    EXPECT_EQ(entry->timestamp, "2012-03-09  8:07:39") << row.name;
    EXPECT_EQ(entry->message, row.expectedMessage) << row.name;
    EXPECT_EQ(entry->repeatCount, row.expectedCount) << row.name;
  }
}

TEST(LogFormatTest, UnscrambleLineRejectsWhatTheLogNeverWrites) {
  const std::string good = Line("2012-03-09  8:07:39 : [0] ", "abc");
  struct Row {
    const char* name;
    std::string line;
  };
  // 25 characters are one short of a prefix. The plain text is longer than that, so its layout has
  // to rule it out. The last row has a valid prefix: NUL swaps to 0, 0 + 12 is below 32, and 220
  // more gives 232, which no byte from 1 to 255 yields under key 12.
  const Row rows[] = {
      {"empty", ""},
      {"shorter than a prefix", good.substr(0, 25)},
      {"plain text", "Start Run Zentrel (Ver:2.1.0) and more text"},
      {"bracket not [0]", "2012-03-09  8:07:39 : [1] abc"},
      {"letter in the seconds", "2012-03-09  8:07:3x : [0] abc"},
      {"blank year", "    -03-09  8:07:39 : [0] abc"},
      {"byte no message byte scrambles to (NUL's image)", good + static_cast<char>(220 + 12)},
  };
  for (const Row& row : rows) {
    EXPECT_FALSE(UnscrambleLine(row.line).has_value()) << row.name;
  }
}

}  // namespace
}  // namespace zentrel::eventlog
