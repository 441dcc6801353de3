#include "tests/simulation/ReferenceLog.h"

#include <array>
#include <charconv>

namespace zentrel::simulation {
namespace {

constexpr std::size_t kPrefix = 26;
constexpr std::uint32_t kRepeatCap = 2147483647u;

char Fold(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Equal bytes, the common case (a message repeated), are found without
// folding.
bool SameText(std::string_view a, std::string_view b) {
  if (a == b) return true;
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (Fold(a[i]) != Fold(b[i])) return false;
  }
  return true;
}

// One character: tens and units swap places, the key is added, values below
// 32 are lifted by 220, the low 8 bits are kept.
char Scramble(char plain, int key) {
  // With key 11, 'a' (97) turns into 79 and then 90; a space (32) with key 0 turns into 23, which
  // is lifted to 243.
  const int c = static_cast<signed char>(plain);
  const int h = c / 100;
  const int t = (c - 100 * h) / 10;
  const int u = c - 100 * h - 10 * t;
  int v = 100 * h + 10 * u + t + key;
  if (v < 32) v += 220;
  return static_cast<char>(static_cast<unsigned char>(v & 0xFF));
}

// Scramble for each key a stamp's seconds can give (their two digits'
// codes, less 96) and each byte.
constexpr int kKeys = 19;
const auto kScrambled = [] {
  std::array<std::array<char, 256>, kKeys> table{};
  for (int key = 0; key < kKeys; ++key) {
    for (int byte = 0; byte < 256; ++byte) table[key][byte] = Scramble(static_cast<char>(byte), key);
  }
  return table;
}();

// `value` in decimal, right-aligned in `width` characters filled with `fill`
// (printf's %4d, %2d and %02d for the values a stamp holds).
void AppendNumber(std::string& out, unsigned value, std::size_t width, char fill) {
  char digits[16];
  const std::size_t length =
      static_cast<std::size_t>(std::to_chars(digits, digits + sizeof digits, value).ptr - digits);
  if (length < width) out.append(width - length, fill);
  out.append(digits, length);
}

}  // namespace

ReferenceLog::ReferenceLog(std::string_view existing) {
  const auto add = [&](std::string_view line) {
    starts_.push_back(image_.size());
    image_.append(line).append("\r\n");
  };
  image_.reserve(existing.size() + existing.size() / 16);
  // Each line ends at its first CR or LF; the search for the LF comes first,
  // then for a CR before it (the file is long, its lines are short).
  for (std::size_t start = 0; start < existing.size();) {
    std::size_t end = existing.find('\n', start);
    if (end == std::string_view::npos) end = existing.size();
    const std::size_t cr = existing.substr(0, end).find('\r', start);
    if (cr != std::string_view::npos) end = cr;
    add(existing.substr(start, end - start));
    if (end == existing.size()) break;
    start = end + (existing.substr(end, 2) == "\r\n" ? 2 : 1);
  }
}

std::string ReferenceLog::Image() const {
  return image_.substr(Front());
}

std::string_view ReferenceLog::FirstLine() const {
  if (starts_.empty()) return {};
  const std::size_t end = starts_.size() > 1 ? starts_[1] : image_.size();
  return std::string_view(image_).substr(starts_.front(), end - starts_.front());
}

std::string_view ReferenceLog::LastLine() const {
  return starts_.empty() ? std::string_view() : std::string_view(image_).substr(starts_.back());
}

void ReferenceLog::Restart() {
  previous_.clear();
  repeats_ = 0;
}

void ReferenceLog::Write(std::string_view message, const Stamp& now) {
  const bool repeat =
      !previous_.empty() && repeats_ < kRepeatCap && SameText(message, previous_) && !starts_.empty();
  // The new line goes after the file's end; a repeat takes the place of the
  // last line, with that line's prefix (always a whole one: only a written
  // line is repeated).
  const std::size_t at = repeat ? starts_.back() : image_.size();
  if (repeat) {
    ++repeats_;
    starts_.pop_back();
    image_.resize(at + kPrefix);
  } else {
    previous_.assign(message);
    repeats_ = 1;
    // "%4d-%02d-%02d %2d:%02d:%02d : [0] "
    const struct {
      int value;
      std::size_t width;
      char fill;
      const char* after;
    } fields[] = {{now.year, 4, ' ', "-"}, {now.month, 2, '0', "-"},  {now.day, 2, '0', " "},
                  {now.hour, 2, ' ', ":"}, {now.minute, 2, '0', ":"}, {now.second, 2, '0', " : [0] "}};
    for (const auto& field : fields) {
      AppendNumber(image_, static_cast<unsigned>(field.value), field.width, field.fill);
      image_ += field.after;
    }
  }
  const int key = image_[at + 17] + image_[at + 18] - 96;
  const auto scrambled = [&](std::string_view text) {
    const std::size_t from = image_.size();
    image_.resize(from + text.size());
    char* out = image_.data() + from;
    if (key >= 0 && key < kKeys) {
      for (char c : text) *out++ = kScrambled[key][static_cast<unsigned char>(c)];
    } else {
      for (char c : text) *out++ = Scramble(c, key);
    }
  };
  scrambled(message);
  if (repeat) {
    char count[16];
    scrambled(" ==> ");
    scrambled(
        {count, static_cast<std::size_t>(std::to_chars(count, count + sizeof count, repeats_).ptr - count)});
    scrambled(" times");
  }
  image_ += "\r\n";
  // The oldest lines go until the new one fits in the budget.
  const std::size_t cost = image_.size() - at;
  while (!starts_.empty() && (at - starts_.front()) + cost > kBudget) starts_.pop_front();
  starts_.push_back(at);
  // The bytes before the file are let go once they are half the buffer.
  if (const std::size_t front = starts_.front(); front > image_.size() / 2) {
    image_.erase(0, front);
    for (std::size_t& start : starts_) start -= front;
  }
}

}  // namespace zentrel::simulation
