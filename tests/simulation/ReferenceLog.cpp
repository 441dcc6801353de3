/*
 * Keeps the log as a list of finished, scrambled lines and joins them on demand. Write either
 * replaces the last line with one that carries a higher count or starts a new one, then drops
 * lines from the front until the new one fits. The running size must follow each change to the
 * list, because the trimming relies on it.
 */
#include "tests/simulation/ReferenceLog.h"

#include <cstdio>

namespace zentrel::simulation {
namespace {

constexpr std::size_t kPrefix = 26;
constexpr std::uint32_t kRepeatCap = 2147483647u;

char Fold(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool SameText(std::string_view a, std::string_view b) {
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

}  // namespace

ReferenceLog::ReferenceLog(std::string_view existing) {
  std::size_t start = 0;
  for (std::size_t i = 0; i < existing.size(); ++i) {
    if (existing[i] != '\r' && existing[i] != '\n') continue;
    lines_.emplace_back(existing.substr(start, i - start));
    if (existing[i] == '\r' && i + 1 < existing.size() && existing[i + 1] == '\n') ++i;
    start = i + 1;
  }
  if (start < existing.size()) lines_.emplace_back(existing.substr(start));
  for (const std::string& line : lines_) size_ += line.size() + 2;
}

std::string ReferenceLog::Image() const {
  std::string image;
  image.reserve(size_);
  for (const std::string& line : lines_) image.append(line).append("\r\n");
  return image;
}

std::string ReferenceLog::FirstLine() const {
  return lines_.empty() ? std::string() : lines_.front() + "\r\n";
}

std::string ReferenceLog::LastLine() const {
  return lines_.empty() ? std::string() : lines_.back() + "\r\n";
}

void ReferenceLog::Restart() {
  previous_.clear();
  repeats_ = 0;
}

void ReferenceLog::Write(std::string_view message, const Stamp& now) {
  std::string text(message);
  std::string line;
  // previous_ holds the text without its count, so a third equal message still matches and reads
  // 3. Restart empties it, which forces a new line.
  if (!previous_.empty() && repeats_ < kRepeatCap && SameText(message, previous_) && !lines_.empty()) {
    ++repeats_;
    char suffix[32];
    std::snprintf(suffix, sizeof suffix, " ==> %u times", repeats_);
    text += suffix;
    line = lines_.back().substr(0, kPrefix);
    size_ -= lines_.back().size() + 2;
    lines_.pop_back();
  } else {
    previous_ = text;
    repeats_ = 1;
    char prefix[64];
    std::snprintf(prefix, sizeof prefix, "%4d-%02d-%02d %2d:%02d:%02d : [%d] ", now.year, now.month, now.day,
                  now.hour, now.minute, now.second, 0);
    line = prefix;
  }
  // Columns 17 and 18 hold the seconds, so the key is the sum of their digits: 47 gives 11. A
  // repeat keeps the old prefix and so the old key.
  const int key = line[17] + line[18] - 96;
  for (char c : text) line += Scramble(c, key);
  const std::size_t cost = line.size() + 2;
  while (!lines_.empty() && size_ + cost > kBudget) {
    size_ -= lines_.front().size() + 2;
    lines_.pop_front();
  }
  size_ += cost;
  lines_.push_back(std::move(line));
}

}  // namespace zentrel::simulation
