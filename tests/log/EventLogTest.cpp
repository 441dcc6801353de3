/*
 * Drives the event log through OpenLog, WriteLog and CloseLog and judges it by what reaches the
 * file, either as exact bytes or as entries read back and unscrambled. Tests steer it through
 * fixture members: now_ supplies the timestamps, steadyNow_ the time that passes between save
 * attempts, and fileSystem_ the faults, which stay set until Heal. Table tests reuse one fixture
 * for many rows, so a row first rewrites or removes the log file and then opens and closes its own
 * run. Expected bytes are built with the formatting and scrambling functions of the log itself,
 * except in the worked example, which pins them as literals.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "log/EventLog.h"
#include "log/LogFormat.h"
#include "platform/Sync.h"
#include "tests/log/LogTestFixture.h"

namespace zentrel::testing {
namespace {

using eventlog::LogEntry;

class EventLogTest : public LogFixture {
 protected:
  // The timestamp of a message logged `seconds` after the fixture's start time.
  std::string TimestampAfter(int seconds) const {
    // The seconds may pass 59 here and are carried into the minutes below: 21 gives second 60,
    // which becomes 8:08:00. Minutes are not carried into hours, so the offset must stay under 52
    // minutes 21 seconds.
    eventlog::LocalTime time{2012, 3, 9, 8, 7, 39 + seconds};
    time.minute += time.second / 60;
    time.second %= 60;
    return eventlog::FormatPrefix(time).substr(0, eventlog::kTimestampLength);
  }
  // Texts in file order without their repeat counts, so a collapsed run shows up as one element.
  std::vector<std::string> Messages() const {
    std::vector<std::string> messages;
    for (const LogEntry& entry : LogEntries()) messages.push_back(entry.message);
    return messages;
  }
};

// Pins the file format byte for byte, so a change to the prefix, the scrambling or the repeat
// suffix fails here even if writing and reading back still agree with each other.
TEST_F(EventLogTest, WorkedExampleFileBytes) {
  OpenLog();
  WriteLog("abc");
  const std::string prefix = "2012-03-09  8:07:39 : [0] ";
  EXPECT_EQ(LogBytes(), prefix + "\x5B\x65\x6F\r\n") << "a start without a log: exactly one line and CR LF";
  AdvanceSeconds(20);
  WriteLog("%s", "abc");
  // The line grows by 12 bytes, the length of " ==> 2 times", while the first three scrambled
  // bytes stay the same because the kept prefix gives the same key.
  EXPECT_EQ(LogBytes(), prefix + "\x5B\x65\x6F\x23\xF8\xF8\x26\x23\xED\x23\xAD\xA2\xCA\x7A\xA3\r\n")
      << "the repeat replaces the line and keeps the first timestamp";
  EXPECT_FALSE(TempFileExists());
  CloseLog();
}

// A message joins the line before it when the two differ at most in case. The line then takes the
// newer text but keeps the older timestamp, and any different message in between ends the run.
TEST_F(EventLogTest, EqualMessagesInARowCollapseIntoOneLine) {
  struct Line {
    int firstMessage;  // the message whose timestamp the line keeps
    std::string message;
    std::uint32_t count;
  };
  struct Row {
    const char* name;
    std::vector<std::string> messages;
    std::vector<Line> lines;
  };
  const Row rows[] = {
      {"three equal messages",
       {"Load disc error", "Load disc error", "Load disc error"},
       {{0, "Load disc error", 3}}},
      {"differs only in case: the later text shows",
       {"Status: Ready", "status: ready"},
       {{0, "status: ready", 2}}},
      {"A, B, A: the third starts again at 1", {"A", "B", "A"}, {{0, "A", 1}, {1, "B", 1}, {2, "A", 1}}},
      {"two runs", {"A", "A", "B", "B", "B"}, {{0, "A", 2}, {2, "B", 3}}},
      {"empty messages never collapse", {"", ""}, {{0, "", 1}, {1, "", 1}}},
  };
  for (const Row& row : rows) {
    std::filesystem::remove(kLogFileName);
    // Messages are logged one second apart from this time, so a message's index is also its offset
    // in seconds: the first B of "two runs" has index 2 and the timestamp 8:07:41.
    now_ = {2012, 3, 9, 8, 7, 39};
    OpenLog();
    for (const std::string& message : row.messages) {
      WriteLog("%s", message.c_str());
      AdvanceSeconds(1);
    }
    CloseLog();
    const std::vector<LogEntry> entries = LogEntries();
    ASSERT_EQ(entries.size(), row.lines.size()) << row.name;
    for (std::size_t i = 0; i < entries.size(); ++i) {
      EXPECT_EQ(entries[i].timestamp, TimestampAfter(row.lines[i].firstMessage))
          << row.name << ", line " << i;
      EXPECT_EQ(entries[i].message, row.lines[i].message) << row.name << ", line " << i;
      EXPECT_EQ(entries[i].repeatCount, row.lines[i].count) << row.name << ", line " << i;
    }
  }
}

// Repeats are counted within one run of the program, so the same text after a reopen gets a line
// of its own with count 1.
TEST_F(EventLogTest, ANewRunNeverContinuesTheFilesLastLine) {
  OpenLog();
  WriteLog("Quit Zentrel");
  CloseLog();
  OpenLog();
  WriteLog("Quit Zentrel");
  CloseLog();
  const std::vector<LogEntry> entries = LogEntries();
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[1].repeatCount, 1u);
}

TEST_F(EventLogTest, LongMessagesAreCutToFitALine) {
  const std::string longText(400, 'x');
  OpenLog();
  WriteLog("%s", longText.c_str());
  // The prefix takes 26 characters and leaves 273 for the message: 26 + 273 = 299, and CR LF makes
  // 301 bytes.
  EXPECT_EQ(LogBytes().size(), eventlog::kLineBufferBytes - 1 + 2) << "299 characters and CR LF";
  WriteLog("%s", longText.c_str());
  const std::vector<LogEntry> entries = LogEntries();
  ASSERT_EQ(entries.size(), 1u);
  // The suffix " ==> 2 times" needs 12 characters of the same 273, so the repeat shortens the text
  // to 261 instead of lengthening the line.
  EXPECT_EQ(entries[0].message, std::string(273 - 12, 'x'));
  EXPECT_EQ(entries[0].repeatCount, 2u);
  CloseLog();
}

TEST_F(EventLogTest, MessagesOutsideOpenAndCloseAreDropped) {
  WriteLog("before OpenLog");
  EXPECT_FALSE(IsLogOpen());
  // A message before OpenLog must not even create the file.
  EXPECT_FALSE(std::filesystem::exists(kLogFileName));
  OpenLog();
  EXPECT_TRUE(IsLogOpen());
  WriteLog("while open");
  CloseLog();
  EXPECT_FALSE(IsLogOpen());
  const std::string closed = LogBytes();
  WriteLog("after CloseLog");
  EXPECT_EQ(LogBytes(), closed);
}

// 1027 lines of 98 characters, each counted with CR LF: exactly the budget.
constexpr int kFullLines = 1027;
constexpr std::size_t kFullLineCost = 100;
// The trimming tests count dropped lines from a log without a spare byte. If the budget changes,
// this stops the build until the line count fits it again.
static_assert(kFullLines * kFullLineCost == kLogBudgetBytes);

// The number makes each line distinct, so a comparison shows which lines were dropped. Dots pad it
// to 98 characters, leaving two of its 100 bytes for CR LF.
std::string FullLogLine(int number) {
  char start[32];
  std::snprintf(start, sizeof start, "line %04d ", number);
  std::string line(start);
  line.resize(kFullLineCost - 2, '.');
  return line;
}

std::string FullLog(std::string_view lineEnd, int firstLine = 0) {
  std::string bytes;
  for (int i = firstLine; i < kFullLines; ++i) bytes.append(FullLogLine(i)).append(lineEnd);
  return bytes;
}

// A new line costs 26 bytes of prefix, its text and CR LF, and whole old lines of 100 bytes make
// room for it. A text of 72 characters costs 100 and drops one line, 73 costs 101 and drops two,
// and the longest costs 301 and drops four.
TEST_F(EventLogTest, AFullLogDropsAsFewOldestLinesAsTheNextMessageNeeds) {
  struct Row {
    const char* name;
    std::size_t messageLength;
    int dropped;
  };
  const Row rows[] = {
      {"short message", 4, 1},
      {"line costs exactly one old line", kFullLineCost - 2 - eventlog::kPrefixLength, 1},
      {"line costs one byte more", kFullLineCost - 1 - eventlog::kPrefixLength, 2},
      {"longest line (301 bytes)", 400, 4},
  };
  for (const Row& row : rows) {
    WriteBytes(kLogFileName, FullLog("\r\n"));
    const std::string message(row.messageLength, 'm');
    OpenLog();
    WriteLog("%s", message.c_str());
    CloseLog();
    std::string newLine = eventlog::FormatPrefix(now_);
    // The key comes from the prefix, so the prefix must be complete before the text is appended to
    // it. The clock has not moved since WriteLog, so now_ still gives the logged timestamp.
    eventlog::AppendScrambled(message.substr(0, eventlog::kMaxMessageLength), eventlog::ScrambleKey(newLine),
                              newLine);
    const std::string bytes = LogBytes();
    EXPECT_LE(bytes.size(), kLogBudgetBytes) << row.name;
    EXPECT_EQ(bytes, FullLog("\r\n", row.dropped) + newLine + "\r\n") << row.name;
  }
}

// A loaded file is counted as if every line ended with CR LF, whatever it
// holds; the first save writes CR LF.
TEST_F(EventLogTest, LoadedLineEndsCountAsCrLf) {
  struct Row {
    const char* name;
    std::string file;
  };
  // With one-byte line ends the file is about 1000 bytes under the budget, and the 32 bytes of
  // "next" would fit if raw bytes were counted. One line must go all the same, because the file is
  // rewritten with CR LF.
  const Row rows[] = {
      {"lone LF", FullLog("\n")},
      {"lone CR", FullLog("\r")},
      {"CR LF", FullLog("\r\n")},
      {"LF, last line without line end", FullLog("\n").substr(0, FullLog("\n").size() - 1)},
  };
  for (const Row& row : rows) {
    WriteBytes(kLogFileName, row.file);
    OpenLog();
    WriteLog("next");
    CloseLog();
    std::string newLine = eventlog::FormatPrefix(now_);
    eventlog::AppendScrambled("next", eventlog::ScrambleKey(newLine), newLine);
    EXPECT_EQ(LogBytes(), FullLog("\r\n", 1) + newLine + "\r\n") << row.name;
  }
}

// Messages of many lengths, with repeats, until every loaded line has been
// trimmed twice over: the file never passes the budget, never falls further
// below it than one line, and its newest line is always the last message.
TEST_F(EventLogTest, FileStaysWithinTheBudgetThroughManySaves) {
  WriteBytes(kLogFileName, FullLog("\r\n"));
  OpenLog();
  for (int i = 0; i < 800; ++i) {
    // Lengths run from 150 to 299, so some messages are cut and others are not. The letter changes
    // with each step, so messages collapse only where the loop logs one twice.
    const std::string message(static_cast<std::size_t>(150 + i * 37 % 150), static_cast<char>('a' + i % 26));
    WriteLog("%s", message.c_str());
    if (i % 5 == 0) WriteLog("%s", message.c_str());
    const std::string bytes = LogBytes();
    ASSERT_LE(bytes.size(), kLogBudgetBytes) << "message " << i;
    // The longest line costs 301 bytes with CR LF. Dropping no more lines than needed leaves less
    // free space than that.
    ASSERT_GT(bytes.size(), kLogBudgetBytes - (eventlog::kLineBufferBytes + 1)) << "message " << i;
    // The search starts just before the file's closing CR LF, so it finds the line end in front of
    // the newest line.
    const std::size_t newestStart = bytes.rfind("\r\n", bytes.size() - 3) + 2;
    const auto newest =
        eventlog::UnscrambleLine(std::string_view(bytes).substr(newestStart, bytes.size() - 2 - newestStart));
    ASSERT_TRUE(newest.has_value()) << "message " << i;
    // A message logged twice loses 12 more characters to its repeat suffix: 261 remain instead of
    // 273. Shorter texts are unaffected by the cut.
    ASSERT_EQ(newest->message, message.substr(0, eventlog::kMaxMessageLength - (i % 5 == 0 ? 12 : 0)))
        << "message " << i;
  }
  CloseLog();
  // At 301 bytes or less per line, a log this close to its budget holds about 340 lines or more.
  EXPECT_GT(LogEntries().size(), 300u) << "every line reads back";
}

TEST_F(EventLogTest, ThreadsLoggingAtOnceWriteWholeLines) {
  constexpr int kThreads = 4;
  constexpr int kMessagesEach = 40;
  OpenLog();
  std::vector<platform::Thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back("logger", [t] {
      for (int i = 0; i < kMessagesEach; ++i) {
        WriteLog("thread %d message %d", t, i);
        WriteLog("Status poll");
      }
    });
  }
  // All threads must finish before CloseLog, since messages logged after it are dropped.
  for (platform::Thread& thread : threads) thread.join();
  CloseLog();

  std::map<std::string, std::uint32_t> counts;
  // How the threads interleave decides which polls are neighbours and collapse, so the number of
  // poll lines varies between runs. Their summed counts must still come to 160.
  for (const LogEntry& entry : LogEntries()) counts[entry.message] += entry.repeatCount;
  EXPECT_EQ(counts["Status poll"], static_cast<std::uint32_t>(kThreads * kMessagesEach));
  // 160 numbered messages that are all different, plus the shared poll text.
  EXPECT_EQ(counts.size(), static_cast<std::size_t>(kThreads * kMessagesEach + 1));
  for (const auto& [message, count] : counts) EXPECT_TRUE(message == "Status poll" || count == 1) << message;
}

// While the existing log cannot be read, new messages are held back and the file stays untouched,
// since saving them alone would wipe out the earlier run. Once it reads again, they follow the old
// lines in order.
TEST_F(EventLogTest, ALogThatCannotBeReadIsNeverOverwritten) {
  OpenLog();
  WriteLog("from an earlier run");
  CloseLog();
  const std::string earlier = LogBytes();
  struct Row {
    const char* name;
    eventlog::FileError readError;
    bool outOfMemory;
  };
  const Row rows[] = {
      {"held by another program", eventlog::FileError::kInUse, false},
      {"no permission", eventlog::FileError::kAccessDenied, false},
      {"out of memory while reading", eventlog::FileError::kNone, true},
  };
  for (const Row& row : rows) {
    for (const bool readableAgainBeforeClose : {false, true}) {
      const std::string name =
          std::string(row.name) +
          (readableAgainBeforeClose ? ", readable again for a later message" : ", readable again at close");
      WriteBytes(kLogFileName, earlier);
      fileSystem_.readError = row.readError;
      fileSystem_.readRunsOutOfMemory = row.outOfMemory;
      OpenLog();
      WriteLog("kept 1");
      steadyNow_ += std::chrono::seconds(1);
      WriteLog("kept 2");
      EXPECT_EQ(LogBytes(), earlier) << name;
      EXPECT_FALSE(TempFileExists()) << name;
      fileSystem_.Heal();
      std::vector<std::string> expected = {"from an earlier run", "kept 1", "kept 2"};
      if (readableAgainBeforeClose) {
        steadyNow_ += std::chrono::seconds(2);
        WriteLog("kept 3");
        expected.push_back("kept 3");
        EXPECT_EQ(Messages(), expected) << name << ": saved by the first message after the wait";
      }
      // Without a later message, closing is what reads the old log and saves the held messages.
      CloseLog();
      EXPECT_EQ(Messages(), expected) << name;
    }
  }
}

// The two faults strike at different steps, writing the new copy and putting it in the log's
// place. Either way the old log must survive, no temporary file may remain, and the unsaved
// message goes out with the next save or at close.
TEST_F(EventLogTest, AFailedSaveLosesNothing) {
  struct Row {
    const char* name;
    eventlog::FileError writeError;
    eventlog::FileError replaceError;
  };
  const Row rows[] = {
      {"disk full", eventlog::FileError::kDiskFull, eventlog::FileError::kNone},
      {"log held by another program", eventlog::FileError::kNone, eventlog::FileError::kInUse},
  };
  for (const Row& row : rows) {
    for (const bool savedAtClose : {false, true}) {
      const std::string name = std::string(row.name) + (savedAtClose ? ", saved at close" : ", next save");
      std::filesystem::remove(kLogFileName);
      OpenLog();
      WriteLog("one");
      const std::string saved = LogBytes();
      fileSystem_.writeError = row.writeError;
      fileSystem_.replaceError = row.replaceError;
      WriteLog("two");
      EXPECT_EQ(LogBytes(), saved) << name << ": the log is as it was";
      EXPECT_FALSE(TempFileExists()) << name;
      fileSystem_.Heal();
      std::vector<std::string> expected = {"one", "two"};
      if (!savedAtClose) {
        steadyNow_ += std::chrono::seconds(1);
        WriteLog("three");
        expected.push_back("three");
        EXPECT_EQ(Messages(), expected) << name;
      }
      CloseLog();
      EXPECT_EQ(Messages(), expected) << name;
      EXPECT_FALSE(TempFileExists()) << name;
    }
  }
}

TEST_F(EventLogTest, ATemporaryFileLeftByACrashIsRecoveredOrRemoved) {
  OpenLog();
  WriteLog("one");
  CloseLog();
  const std::string whole = LogBytes();
  struct Row {
    const char* name;
    bool logPresent;
    std::string tempFile;
    std::vector<std::string> messages;
  };
  const Row rows[] = {
      {"log present: the temporary file may be cut short and goes",
       true,
       whole.substr(0, 20),
       {"one", "start"}},
      {"log missing: the temporary file is the newest copy", false, whole, {"one", "start"}},
  };
  for (const Row& row : rows) {
    std::filesystem::remove(kLogFileName);
    if (row.logPresent) WriteBytes(kLogFileName, whole);
    WriteBytes(kLogTempFileName, row.tempFile);
    OpenLog();
    // Checked before any message is logged, so it is opening the log that deals with the leftover,
    // not a later save.
    EXPECT_FALSE(TempFileExists()) << row.name;
    WriteLog("start");
    CloseLog();
    EXPECT_EQ(Messages(), row.messages) << row.name;
  }
}

}  // namespace
}  // namespace zentrel::testing
