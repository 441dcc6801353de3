// The event log's saving (repeats written in place, everything else whole)
// against the plain whole-file writer: after every message of long, seeded,
// random runs the file on disk holds exactly the reference's bytes. Runs on
// the system's file operations (POSIX natively, Win32 under Wine).
#include <gtest/gtest.h>

#include <cctype>
#include <random>
#include <string>
#include <vector>

#include "log/EventLog.h"
#include "log/LogFormat.h"
#include "tests/log/LogTestFixture.h"
#include "tests/log/WholeFileLog.h"

namespace zentrel::testing {
namespace {

// Builds runs of messages that reach every case the two writers must agree
// on: repeats (also differing in case) whose counts cross 9 to 10 and 99 to
// 100, the repeat cap, messages cut to fit a line, empty messages, and a log
// that keeps crossing its budget.
class MessageSource {
 public:
  explicit MessageSource(std::uint32_t seed) : random_(seed) {}

  int Below(int bound) { return std::uniform_int_distribution<int>(0, bound - 1)(random_); }

  std::string NewMessage() {
    static const char* const kReplies[] = {"AT+C00: OK", "AT+C00: 1 0 1 0", "Status: Ready",
                                           "Load disc error"};
    switch (Below(6)) {
      case 0:
        return kReplies[Below(4)];
      case 1:
        return "";  // never collapses
      case 2:
        return Text(eventlog::kMaxMessageLength - 14 + Below(30));  // cut once the suffix grows
      default:
        return Text(1 + Below(200));
    }
  }

  // `message` with the case of some letters switched.
  std::string CaseVariant(std::string message) {
    for (char& c : message) {
      if (std::isalpha(static_cast<unsigned char>(c)) && Below(3) == 0)
        c = static_cast<char>(std::islower(static_cast<unsigned char>(c)) ? std::toupper(c)
                                                                          : std::tolower(c));
    }
    return message;
  }

  // How many times a message is logged in a row: mostly a few, sometimes
  // past 10 or past 100.
  int RunLength() {
    switch (Below(10)) {
      case 0:
        return 95 + Below(10);
      case 1:
      case 2:
        return 8 + Below(5);
      default:
        return 1 + Below(4);
    }
  }

 private:
  std::string Text(int length) {
    std::string text(static_cast<std::size_t>(length), ' ');
    for (char& c : text) c = static_cast<char>(' ' + Below(95));
    return text;
  }

  std::mt19937 random_;
};

class LogDifferentialTest : public LogFixture {
 protected:
  // Logs `runs` runs of equal messages through both writers, comparing the
  // file after every message. A repeat that keeps every older line must reach
  // the disk as one tail write of at most the last line's bytes.
  void Compare(std::uint32_t seed, int runs, std::string_view existingFile) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    WriteBytes(kLogFileName, existingFile);
    WholeFileLog reference(existingFile);
    MessageSource source(seed);
    OpenLog();
    int tailWrites = 0;
    for (int run = 0; run < runs; ++run) {
      const std::string message = source.NewMessage();
      const int length = source.RunLength();
      for (int i = 0; i < length; ++i) {
        const std::string text = i == 0 ? message : source.CaseVariant(message);
        if (i == 1 && source.Below(40) == 0) {
          const std::uint32_t nearCap =
              eventlog::kMaxRepeatCount - static_cast<std::uint32_t>(source.Below(3));
          ContinueRepeatRunForTests(nearCap);
          reference.ContinueRepeatRun(nearCap);
        }
        fileSystem_.ResetCounts();
        WriteLog("%s", text.c_str());
        const std::string& expected = reference.Write(text, now_);
        ASSERT_EQ(LogBytes(), expected) << "run " << run << ", message " << i;
        if (reference.LastWasRepeatInPlace()) {
          ASSERT_EQ(fileSystem_.tailWrites, 1) << "run " << run << ", message " << i;
          ASSERT_EQ(fileSystem_.wholeWrites, 0) << "run " << run << ", message " << i;
          ASSERT_LE(fileSystem_.tailBytes, eventlog::kLineBufferBytes + 1)
              << "run " << run << ", message " << i;
          ++tailWrites;
        }
        AdvanceSeconds(source.Below(3));
      }
    }
    CloseLog();
    EXPECT_EQ(LogBytes(), reference.Image());
    EXPECT_GT(tailWrites, runs) << "most repeats were written in place";
  }
};

TEST_F(LogDifferentialTest, RandomRunsFromAnEmptyLog) {
  for (const std::uint32_t seed : {1u, 2u, 3u}) Compare(seed, 400, "");
}

// A loaded log full to the byte: the first messages trim it, repeats at the
// budget grow the last line and push out older ones.
TEST_F(LogDifferentialTest, RandomRunsFromAFullLog) {
  std::string full;
  for (int i = 0; full.size() + 100 <= kLogBudgetBytes; ++i) {
    std::string line = eventlog::FormatPrefix(now_);
    eventlog::AppendScrambled("earlier line " + std::to_string(i), eventlog::ScrambleKey(line), line);
    line.resize(98, '.');
    full.append(line).append("\r\n");
  }
  ASSERT_EQ(full.size(), kLogBudgetBytes);
  for (const std::uint32_t seed : {4u, 5u}) Compare(seed, 300, full);
}

}  // namespace
}  // namespace zentrel::testing
