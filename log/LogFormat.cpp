#include "log/LogFormat.h"

#include <array>
#include <charconv>
#include <iterator>

namespace zentrel::eventlog {
namespace {

// The scrambling rule on the byte's signed 8-bit value c: h, t and u are its
// hundreds, tens and units (negative for negative c, since the divisions
// truncate towards zero); the tens and units change places and the key is
// added.
constexpr std::uint8_t Scramble(std::uint8_t byte, int key) {
  const int c = static_cast<std::int8_t>(byte);
  const int h = c / 100;
  const int t = (c - 100 * h) / 10;
  const int u = c - 100 * h - 10 * t;
  int v = 100 * h + 10 * u + t + key;
  if (v < 32) v += 220;
  return static_cast<std::uint8_t>(v & 0xFF);
}

// Which of two message bytes with the same scrambled form a reader is shown.
constexpr int Preference(int byte) {
  if (byte >= 0x20 && byte < 0x7F) return 3;  // printable ASCII
  if (byte >= 0x80) return 2;                 // ANSI characters above 127
  return 1;                                   // control characters
}

constexpr std::int16_t kNoByte = -1;
using InverseTable = std::array<std::array<std::int16_t, 256>, kMaxKey + 1>;

constexpr InverseTable BuildInverse() {
  InverseTable table{};
  for (auto& row : table) row.fill(kNoByte);
  for (int key = 0; key <= kMaxKey; ++key) {
    for (int byte = 1; byte < 256; ++byte) {  // NUL ends a message, never part of it
      std::int16_t& slot = table[key][Scramble(static_cast<std::uint8_t>(byte), key)];
      if (slot == kNoByte || Preference(byte) > Preference(slot)) slot = static_cast<std::int16_t>(byte);
    }
  }
  return table;
}

constexpr InverseTable kInverse = BuildInverse();

// Scramble by table for the keys a written prefix gives.
constexpr auto kScrambled = [] {
  std::array<std::array<std::uint8_t, 256>, kMaxKey + 1> table{};
  for (int key = 0; key <= kMaxKey; ++key) {
    for (int byte = 0; byte < 256; ++byte) table[key][byte] = Scramble(static_cast<std::uint8_t>(byte), key);
  }
  return table;
}();

// The repeat suffix, " ==> N times", as it is written and read back.
constexpr std::string_view kArrow = " ==> ";
constexpr std::string_view kTimes = " times";

// `value` (0 .. 9999) right-aligned in `width` characters filled with `fill`,
// as printf's %4d, %2d and %02d write it.
void AppendNumber(std::string& out, int value, std::size_t width, char fill) {
  char digits[8];
  const auto length = static_cast<std::size_t>(std::to_chars(digits, std::end(digits), value).ptr - digits);
  if (length < width) out.append(width - length, fill);
  out.append(digits, length);
}

constexpr int Clamp(int value, int low, int high) {
  return std::min(std::max(value, low), high);
}

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}
bool AllDigits(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), IsDigit);
}

// The prefix as FormatPrefix writes it: digits and blanks where the numbers
// go, the separators in place, and the bracket reading [0].
bool IsPrefix(std::string_view p) {
  const std::size_t yearStart = std::min(p.find_first_not_of(' '), std::size_t{4});
  return AllDigits(p.substr(yearStart, 4 - yearStart)) && p[4] == '-' && AllDigits(p.substr(5, 2)) &&
         p[7] == '-' && AllDigits(p.substr(8, 2)) && p[10] == ' ' && (p[11] == ' ' || IsDigit(p[11])) &&
         IsDigit(p[12]) && p[13] == ':' && AllDigits(p.substr(14, 2)) && p[16] == ':' &&
         AllDigits(p.substr(17, 2)) && p.substr(19, 7) == " : [0] ";
}

// Takes " ==> N times" (N from 2 to the cap, as ComposeMessage writes it) off
// the end of the entry's message and keeps N as its repeat count.
void TakeRepeatSuffix(LogEntry& entry) {
  std::string_view text = entry.message;
  if (text.size() < kTimes.size() || text.substr(text.size() - kTimes.size()) != kTimes) return;
  text.remove_suffix(kTimes.size());
  const std::size_t digitsStart = text.find_last_not_of("0123456789") + 1;  // npos + 1 == 0
  const std::string_view digits = text.substr(digitsStart);
  if (digits.empty() || digits.size() > 10 || digits[0] == '0') return;
  std::uint64_t count = 0;
  for (char d : digits) count = count * 10 + static_cast<std::uint64_t>(d - '0');
  if (count < 2 || count > kMaxRepeatCount) return;
  text.remove_suffix(digits.size());
  if (text.size() < kArrow.size() || text.substr(text.size() - kArrow.size()) != kArrow) return;
  entry.message.resize(text.size() - kArrow.size());
  entry.repeatCount = static_cast<std::uint32_t>(count);
}

}  // namespace

std::string FormatPrefix(const LocalTime& time) {
  std::string prefix;
  prefix.reserve(kPrefixLength);
  AppendPrefix(time, prefix);
  return prefix;
}

void AppendPrefix(const LocalTime& time, std::string& line) {
  // "%4d-%02d-%02d %2d:%02d:%02d : [0] "
  struct Field {
    int value;
    std::size_t width;
    char fill;
    const char* after;
  };
  const Field fields[] = {
      {Clamp(time.year, 0, 9999), 4, ' ', "-"}, {Clamp(time.month, 1, 12), 2, '0', "-"},
      {Clamp(time.day, 1, 31), 2, '0', " "},    {Clamp(time.hour, 0, 23), 2, ' ', ":"},
      {Clamp(time.minute, 0, 59), 2, '0', ":"}, {Clamp(time.second, 0, 59), 2, '0', " : [0] "}};
  for (const Field& field : fields) {
    AppendNumber(line, field.value, field.width, field.fill);
    line += field.after;
  }
}

int ScrambleKey(std::string_view prefix) {
  return static_cast<unsigned char>(prefix[17]) + static_cast<unsigned char>(prefix[18]) - 96;
}

std::uint8_t ScrambleByte(std::uint8_t byte, int key) {
  return Scramble(byte, key);
}

void AppendScrambled(std::string_view message, int key, std::string& line) {
  const std::size_t from = line.size();
  line.resize(from + message.size());
  char* out = line.data() + from;
  for (char c : message) {
    const auto byte = static_cast<std::uint8_t>(c);
    *out++ = static_cast<char>(key >= 0 && key <= kMaxKey ? kScrambled[key][byte] : Scramble(byte, key));
  }
}

std::optional<std::uint8_t> UnscrambleByte(std::uint8_t scrambled, int key) {
  if (key < 0 || key > kMaxKey) return std::nullopt;
  const std::int16_t byte = kInverse[key][scrambled];
  if (byte == kNoByte) return std::nullopt;
  return static_cast<std::uint8_t>(byte);
}

std::string ComposeMessage(std::string_view message, std::uint32_t repeatCount) {
  std::string text;
  AppendMessage(message, repeatCount, text);
  return text;
}

void AppendMessage(std::string_view message, std::uint32_t repeatCount, std::string& text) {
  if (repeatCount <= 1) {
    text.append(message.substr(0, kMaxMessageLength));
    return;
  }
  char count[16];
  const std::string_view digits(
      count, static_cast<std::size_t>(
                 std::to_chars(count, std::end(count), std::min(repeatCount, kMaxRepeatCount)).ptr - count));
  text.append(message.substr(0, kMaxMessageLength - kArrow.size() - digits.size() - kTimes.size()));
  text.append(kArrow).append(digits).append(kTimes);
}

std::vector<std::string_view> SplitLines(std::string_view bytes) {
  std::vector<std::string_view> lines;
  // Each line ends at its first CR or LF: the LF is searched for first, then
  // a CR before it (a log's lines are short, the file long).
  for (std::size_t start = 0; start < bytes.size();) {
    std::size_t end = std::min(bytes.find('\n', start), bytes.size());
    end = std::min(bytes.substr(0, end).find('\r', start), end);
    lines.push_back(bytes.substr(start, end - start));
    start = end + (bytes.substr(end, 2) == "\r\n" ? 2 : 1);
  }
  return lines;
}

std::size_t WholeLogLinesLength(std::string_view bytes) {
  constexpr std::string_view kLineEnd = "\r\n";
  std::size_t whole = 0;
  for (std::size_t end; (end = bytes.find(kLineEnd, whole)) != std::string_view::npos;
       whole = end + kLineEnd.size()) {
    if (!UnscrambleLine(bytes.substr(whole, end - whole))) break;
  }
  return whole;
}

std::optional<LogEntry> UnscrambleLine(std::string_view line) {
  if (line.size() < kPrefixLength || !IsPrefix(line.substr(0, kPrefixLength))) return std::nullopt;
  const int key = ScrambleKey(line);
  LogEntry entry;
  entry.timestamp = line.substr(0, kTimestampLength);
  entry.message.reserve(line.size() - kPrefixLength);
  for (char c : line.substr(kPrefixLength)) {
    const std::optional<std::uint8_t> byte = UnscrambleByte(static_cast<std::uint8_t>(c), key);
    if (!byte) return std::nullopt;
    entry.message.push_back(static_cast<char>(*byte));
  }
  TakeRepeatSuffix(entry);
  return entry;
}

}  // namespace zentrel::eventlog
