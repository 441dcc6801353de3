// The bytes of one line of "Zentrel.log": a timestamp prefix in clear text,
// then the message scrambled one byte at a time with a key taken from the
// seconds of that timestamp. Pure functions over bytes, shared by the writer
// (log/EventLog) and the reader (tools/zentrel-log).
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "log/LogClock.h"

namespace zentrel::eventlog {

// "%4d-%02d-%02d %2d:%02d:%02d : [%d] " always comes to 26 characters.
constexpr std::size_t kPrefixLength = 26;
// The timestamp part of the prefix, "2012-03-09  8:07:39".
constexpr std::size_t kTimestampLength = 19;
// A message is formatted into 280 bytes and a line built in 300 bytes, each
// with its NUL. The line is the tighter limit: after its prefix it has room
// for 273 message characters, repeat suffix included.
constexpr std::size_t kMessageBufferBytes = 280;
constexpr std::size_t kLineBufferBytes = 300;
constexpr std::size_t kMaxMessageLength =
    std::min(kMessageBufferBytes - 1, kLineBufferBytes - 1 - kPrefixLength);
// The largest repeat count a line can show; the next equal message starts a
// new line.
constexpr std::uint32_t kMaxRepeatCount = 2147483647;
// Keys come from two seconds digits: 0 to 14 for real seconds, up to 18 for
// any pair of digits a foreign file may hold.
constexpr int kMaxKey = 18;

// The 26-character prefix for `time`. A field outside its range (a year past
// 9999, a leap second) is clamped so that the layout never shifts.
std::string FormatPrefix(const LocalTime& time);
// The same appended to `line`.
void AppendPrefix(const LocalTime& time, std::string& line);

// The key of a line: the two characters at positions 17 and 18 of its prefix
// (the seconds digits), summed, minus 96.
int ScrambleKey(std::string_view prefix);

// One message byte scrambled: its tens and units digits, taken as a signed
// 8-bit value, change places, the key is added, and a result below 32 gets
// 220 added. For keys 0 to 14 the result lies between 29 and 251, so it is
// never NUL, CR or LF.
std::uint8_t ScrambleByte(std::uint8_t byte, int key);
void AppendScrambled(std::string_view message, int key, std::string& line);

// The inverse for one key: the message byte that scrambles to `scrambled`, or
// nothing when no byte does (NUL is never a message byte). The rule is not
// one-to-one: some bytes above 127 scramble like a printable ASCII character
// (with any key, 0x9D gives what 'p' gives). Of two such bytes the printable
// ASCII one is returned, else the one above 127, else the control character.
std::optional<std::uint8_t> UnscrambleByte(std::uint8_t scrambled, int key);

// The message text a line holds: `message` alone for the first occurrence,
// else `message` with " ==> %d times" appended. The text is cut to fit
// kMaxMessageLength, keeping the suffix whole.
std::string ComposeMessage(std::string_view message, std::uint32_t repeatCount);
// The same appended to `text`.
void AppendMessage(std::string_view message, std::uint32_t repeatCount, std::string& text);

// Splits a file's bytes into lines at CR LF, at a lone CR and at a lone LF,
// without their line ends. A line end at the very end starts no further line.
std::vector<std::string_view> SplitLines(std::string_view bytes);

struct LogEntry {
  std::string timestamp;          // "2012-03-09  8:07:39"
  std::string message;            // in clear, without the repeat suffix
  std::uint32_t repeatCount = 1;  // 1 unless the line carries a repeat suffix
};

// Reads one line back; nothing when it is not a line the log writes (no
// valid prefix, or a message byte that no message byte scrambles to).
std::optional<LogEntry> UnscrambleLine(std::string_view line);

// How many of the first bytes of `bytes` are whole log lines: lines that
// UnscrambleLine reads, each ended by CR LF.
std::size_t WholeLogLinesLength(std::string_view bytes);

}  // namespace zentrel::eventlog
