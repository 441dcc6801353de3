// The event log's file as its format defines it, written here a second time,
// plainly and apart from the product's writer: a list of lines, each a
// timestamp and the message scrambled digit by digit, equal messages in a
// row counted on one line, the oldest lines dropped to stay within the
// budget. The simulation feeds it every message the product logs and
// compares the two files.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <string_view>

namespace zentrel::simulation {

// A local date and time, as the log stamps a line.
struct Stamp {
  int year;
  int month;
  int day;
  int hour;
  int minute;
  int second;
};

class ReferenceLog {
 public:
  static constexpr std::size_t kBudget = 102700;

  // Starts from the file's bytes at the program's start (split at CR LF, a
  // lone CR and a lone LF).
  explicit ReferenceLog(std::string_view existing = {});

  // Logs `message` (already cut to fit a line) stamped `now`.
  void Write(std::string_view message, const Stamp& now);
  // The program starts again: the repeat count starts afresh.
  void Restart();

  // The whole file.
  std::string Image() const;
  std::size_t Size() const { return image_.size() - Front(); }
  // The first and the last line, each with its CR LF; empty when the file
  // is. Valid until the next Write.
  std::string_view FirstLine() const;
  std::string_view LastLine() const;

 private:
  // Where the file begins in `image_`.
  std::size_t Front() const { return starts_.empty() ? image_.size() : starts_.front(); }

  // The file's bytes, each line with its CR LF, from Front() on: the
  // oldest lines are dropped by moving the front, and the bytes before it
  // are let go once they are half the buffer.
  std::string image_;
  std::deque<std::size_t> starts_;  // where each line begins in `image_`
  std::string previous_;
  std::uint32_t repeats_ = 0;
};

}  // namespace zentrel::simulation
