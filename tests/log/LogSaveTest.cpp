// How the event log reaches its file when the file is hostile: repeats
// written in place and a failure in the middle of one, a log too large to
// read, obstacles that stop every save (told once, retried at growing
// intervals, leaving nothing behind), and loads that only read the end.
#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "log/EventLog.h"
#include "log/LogFormat.h"
#include "log/LogLines.h"
#include "tests/log/LogTestFixture.h"
#include "tests/log/WholeFileLog.h"

namespace zentrel::testing {
namespace {

using namespace std::chrono_literals;
using eventlog::FileError;
using TailFault = FaultyFileSystem::TailFault;

class LogSaveTest : public LogFixture {
 protected:
  // The names in the log's folder.
  std::set<std::string> FolderContents() const {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir_))
      names.insert(entry.path().filename().string());
    return names;
  }
  // Every message of the file, a repeated one as often as it was logged.
  std::vector<std::string> LoggedMessages() const {
    std::vector<std::string> messages;
    for (const eventlog::LogEntry& entry : LogEntries())
      messages.insert(messages.end(), entry.repeatCount, entry.message);
    return messages;
  }
};

#ifdef _WIN32
struct FileCloser {
  void operator()(HANDLE file) const { ::CloseHandle(file); }
};
// An open file, closed when it goes.
using OpenFile = std::unique_ptr<void, FileCloser>;

// Opens an existing file as another program would; empty when it cannot.
OpenFile OpenExisting(const char* path, DWORD access, DWORD share) {
  const HANDLE file =
      ::CreateFileA(path, access, share, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  return OpenFile(file == INVALID_HANDLE_VALUE ? nullptr : file);
}
#endif

// Makes `path` a file of `size` bytes that takes no room on disk: all zero
// bytes, then `end`.
void WriteSparseFile(const std::string& path, std::uint64_t size, std::string_view end) {
#ifdef _WIN32
  const HANDLE created =
      ::CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(created, INVALID_HANDLE_VALUE);
  const OpenFile file(created);
  LARGE_INTEGER offset{};
  offset.QuadPart = static_cast<LONGLONG>(size - end.size());
  DWORD written = 0;
  ASSERT_TRUE(::SetFilePointerEx(file.get(), offset, nullptr, FILE_BEGIN) &&
              ::WriteFile(file.get(), end.data(), static_cast<DWORD>(end.size()), &written, nullptr));
#else
  WriteBytes(path, "");
  ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(size - end.size())), 0);
  std::ofstream file(path, std::ios::binary | std::ios::app);
  file.write(end.data(), static_cast<std::streamsize>(end.size()));
#endif
  ASSERT_EQ(std::filesystem::file_size(path), size);
}

// 1027 lines of 98 characters, each with CR LF: exactly the budget.
std::string FullLog() {
  std::string bytes;
  for (int i = 0; bytes.size() < kLogBudgetBytes; ++i) {
    std::string line = "line " + std::to_string(i) + " ";
    line.resize(98, '.');
    bytes.append(line).append("\r\n");
  }
  return bytes;
}

TEST_F(LogSaveTest, ARepeatWritesOnlyTheChangedEndOfItsLine) {
  struct Row {
    const char* name;
    std::vector<std::string> messages;
    std::size_t lastTailBytes;  // what the last message writes in place
  };
  const Row rows[] = {
      {"count 2 to 3: the digit, \" times\" and CR LF", {"AT+C00: OK", "AT+C00: OK", "AT+C00: OK"}, 9},
      {"count 9 to 10: the file grows by a byte", std::vector<std::string>(10, "AT+C00: OK"), 10},
      {"count 99 to 100", std::vector<std::string>(100, "AT+C00: OK"), 11},
      {"differs only in case: the whole message", {"Status: Ready", "Status: Ready", "status: ready"}, 27},
  };
  for (const Row& row : rows) {
    std::filesystem::remove(kLogFileName);
    WholeFileLog reference;
    OpenLog();
    for (const std::string& message : row.messages) {
      fileSystem_.ResetCounts();
      WriteLog("%s", message.c_str());
      reference.Write(message, now_);
    }
    EXPECT_EQ(fileSystem_.tailWrites, 1) << row.name;
    EXPECT_EQ(fileSystem_.wholeWrites, 0) << row.name;
    EXPECT_EQ(fileSystem_.tailBytes, row.lastTailBytes) << row.name;
    EXPECT_EQ(LogBytes(), reference.Image()) << row.name;
    CloseLog();
  }
}

std::size_t LastLineStart(std::string_view bytes) {
  return bytes.rfind("\r\n", bytes.size() - 3) + 2;
}

// Another program that rewrites the log at the same size (an editor, a sync
// or restore tool, a second machine sharing the folder) must not get the
// next repeat written into its file: the old last line is read back and
// compared first, and a log that differs is saved whole.
TEST_F(LogSaveTest, ARepeatIsNotWrittenIntoALogAnotherProgramRewrote) {
  struct Row {
    const char* name;
    std::function<void(std::string&)> rewrite;  // changes the file, keeping its size
  };
  const Row rows[] = {
      {"every byte another", [](std::string& bytes) { bytes.assign(bytes.size(), 'x'); }},
      {"the last line's timestamp", [](std::string& bytes) { bytes[LastLineStart(bytes) + 3] ^= 1; }},
      {"one byte of the last line's message",
       [](std::string& bytes) { bytes[LastLineStart(bytes) + 27] ^= 1; }},
  };
  for (const Row& row : rows) {
    std::filesystem::remove(kLogFileName);
    WholeFileLog reference;
    OpenLog();
    for (const char* message : {"Start Run Zentrel (Ver:2.1.0)", "AT+C00: OK", "AT+C00: OK"}) {
      WriteLog("%s", message);
      reference.Write(message, now_);
    }
    std::string foreign = LogBytes();
    row.rewrite(foreign);
    WriteBytes(kLogFileName, foreign);
    WriteLog("AT+C00: OK");
    EXPECT_EQ(LogBytes(), reference.Write("AT+C00: OK", now_)) << row.name;
    EXPECT_TRUE(CurrentLogSaveState().saving) << row.name;
    CloseLog();
  }
}

// A whole save reaches the disk before it takes the log's place: the
// temporary file is flushed, then replaces the log written through. A repeat
// in place is not flushed. A flush that fails stops the save, as a failed
// write does.
TEST_F(LogSaveTest, AWholeSaveIsFlushedBeforeItReplacesTheLog) {
  const std::vector<std::string> wholeSave = {"write whole Zentrel.log.tmp", "flush Zentrel.log.tmp",
                                              "replace Zentrel.log with Zentrel.log.tmp"};
  fileSystem_.waitForDisk = true;
  OpenLog();
  WriteLog("Start Run Zentrel (Ver:2.1.0)");
  EXPECT_EQ(fileSystem_.changes, wholeSave) << "the first save";
  fileSystem_.ResetCounts();
  WriteLog("AT+C00: OK");
  EXPECT_EQ(fileSystem_.changes, wholeSave) << "a new line";
  fileSystem_.ResetCounts();
  WriteLog("AT+C00: OK");
  EXPECT_EQ(fileSystem_.changes, std::vector<std::string>{"write tail Zentrel.log"}) << "a repeat";

  const std::string before = LogBytes();
  fileSystem_.ResetCounts();
  fileSystem_.flushError = FileError::kOther;
  WriteLog("Load disc error");
  EXPECT_EQ(fileSystem_.changes, std::vector<std::string>(wholeSave.begin(), wholeSave.begin() + 2))
      << "a failed flush";
  EXPECT_EQ(LogBytes(), before);
  EXPECT_FALSE(TempFileExists());
  EXPECT_FALSE(CurrentLogSaveState().saving);
  EXPECT_EQ(CurrentLogSaveState().file, kLogTempFileName);
  fileSystem_.Heal();
  CloseLog();
  EXPECT_EQ(LoggedMessages(), (std::vector<std::string>{"Start Run Zentrel (Ver:2.1.0)", "AT+C00: OK",
                                                        "AT+C00: OK", "Load disc error"}));
}

// A tail write that fails, or gets only part of its bytes to the file,
// leaves every earlier line as it was; the same save or the next one puts
// the file right, and a start after a crash reads it like any other.
TEST_F(LogSaveTest, AFailedTailWriteDamagesAtMostTheLastLine) {
  struct Row {
    const char* name;
    TailFault fault;
    FileError wholeWriteError;  // what the whole save that follows meets
    bool crashAfterwards;
  };
  const Row rows[] = {
      {"the log is held: the whole save repairs it at once", TailFault::kFails, FileError::kNone, false},
      {"disk full midway: the next save repairs it", TailFault::kPartlyWrites, FileError::kDiskFull, false},
      {"disk full midway, then a crash: the next start reads it", TailFault::kPartlyWrites,
       FileError::kDiskFull, true},
  };
  for (const Row& row : rows) {
    std::filesystem::remove(kLogFileName);
    WholeFileLog reference;
    OpenLog();
    // The start line, then a reply counted to 9: the next count, 10, makes
    // the line a byte longer.
    WriteLog("Start Run Zentrel (Ver:2.1.0)");
    reference.Write("Start Run Zentrel (Ver:2.1.0)", now_);
    for (int i = 0; i < 9; ++i) {
      WriteLog("AT+C00: OK");
      reference.Write("AT+C00: OK", now_);
    }
    const std::string before = LogBytes();
    const std::size_t lastLineStart = before.rfind("\r\n", before.size() - 3) + 2;

    fileSystem_.tailFault = row.fault;
    fileSystem_.writeError = row.wholeWriteError;
    WriteLog("AT+C00: OK");
    const std::string& expected = reference.Write("AT+C00: OK", now_);
    const std::string after = LogBytes();
    EXPECT_EQ(after.substr(0, lastLineStart), before.substr(0, lastLineStart))
        << row.name << ": earlier lines";
    if (row.wholeWriteError == FileError::kNone) {
      EXPECT_EQ(after, expected) << row.name;
    }
    EXPECT_FALSE(TempFileExists()) << row.name;
    fileSystem_.Heal();

    if (row.crashAfterwards) {
      ResetLogForTests(
          fileSystem_, [this] { return now_; }, [this] { return steadyNow_; });
      OpenLog();
      WriteLog("Start Run Zentrel (Ver:2.1.0)");
      CloseLog();
      const std::string restarted = LogBytes();
      EXPECT_EQ(restarted.substr(0, lastLineStart), before.substr(0, lastLineStart)) << row.name;
      EXPECT_EQ(eventlog::SplitLines(restarted).size(), 3u)
          << row.name << ": the damaged line is kept as it is";
      continue;
    }
    steadyNow_ += 1s;
    WriteLog("AT+C00: OK");
    EXPECT_EQ(LogBytes(), reference.Write("AT+C00: OK", now_)) << row.name;
    CloseLog();
  }
}

#ifdef _WIN32
// Support staff copy the log while the program runs: a copy holds it open for
// reading, sharing reading and writing. Repeats still reach the file in place
// and the copy's handle reads them.
TEST_F(LogSaveTest, RepeatsReachTheFileWhileACopyHoldsItOpen) {
  OpenLog();
  WriteLog("AT+C00: OK");
  const OpenFile copy = OpenExisting(kLogFileName, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE);
  ASSERT_TRUE(copy);
  WholeFileLog reference;
  reference.Write("AT+C00: OK", now_);
  fileSystem_.ResetCounts();
  for (int i = 0; i < 20; ++i) {
    WriteLog("AT+C00: OK");
    reference.Write("AT+C00: OK", now_);
  }
  EXPECT_EQ(fileSystem_.tailWrites, 20);
  EXPECT_EQ(fileSystem_.wholeWrites, 0);
  EXPECT_TRUE(CurrentLogSaveState().saving);
  std::string seen(reference.Image().size() + 16, '\0');
  DWORD read = 0;
  EXPECT_TRUE(::ReadFile(copy.get(), seen.data(), static_cast<DWORD>(seen.size()), &read, nullptr));
  seen.resize(read);
  EXPECT_EQ(seen, reference.Image());
  CloseLog();
}
#endif

// The end of a file read on its own: unless it begins the file, its first
// line may be the end of a longer one and is left out with its line end.
TEST(LogLinesTest, AFilesEndLeavesOutTheLineItMayBeginInside) {
  struct Row {
    const char* name;
    std::string_view bytes;
    bool beginsTheFile;
    std::string_view lines;  // what remains, each line with CR LF
  };
  const Row rows[] = {
      {"inside a line", "ne one\r\ntwo\r\n", false, "two\r\n"},
      {"at a line start", "\r\ntwo\r\n", false, "two\r\n"},
      {"between CR and LF", "\ntwo\r\n", false, "two\r\n"},
      {"at a lone CR before an empty line", "\r\r\ntwo", false, "\r\ntwo\r\n"},
      {"inside one long line", "the end of one long line", false, ""},
      {"the whole file", "one\ntwo", true, "one\r\ntwo\r\n"},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(eventlog::LogLines::FromFileTail(row.bytes, row.beginsTheFile).FileImage(), row.lines)
        << row.name;
  }
}

// The first save keeps what it kept when the whole file was read, however
// the end of the file falls: the read begins in the middle of a line, at a
// line start, between CR and LF, with lone CRs and LFs, or in one long line.
TEST_F(LogSaveTest, ReadingOnlyTheEndOfTheLogKeepsWhatAWholeReadKept) {
  std::string base;
  const char* const ends[] = {"\r\n", "\n", "\r", "\r\n", "\r\r\n", "\n\r"};
  for (int i = 0; base.size() < kLogBudgetBytes + 240; ++i) {
    base.append(std::string(static_cast<std::size_t>(i * 7 % 41), static_cast<char>('a' + i % 26)));
    base.append(ends[i % 6]);
  }
  std::vector<std::string> files;
  for (std::size_t cut = 0; cut < 240; ++cut) files.push_back(base.substr(cut));
  files.push_back(std::string(3 * kLogBudgetBytes, 'x'));                    // one line, no line end
  files.push_back(std::string(2 * kLogBudgetBytes, 'x') + "\r\n" + "last");  // ... then a short one
  files.push_back(std::string(kLogBudgetBytes - 2, 'x') + "\r\n");           // exactly the budget
  files.push_back(std::string(kLogBudgetBytes - 1, 'x') + "\r\n");           // a byte more
  files.push_back("\n" + std::string(kLogBudgetBytes - 2, 'x') + "\r\n");
  files.push_back("");

  for (std::size_t i = 0; i < files.size(); ++i) {
    WriteBytes(kLogFileName, files[i]);
    WholeFileLog reference(files[i]);
    OpenLog();
    WriteLog("Start Run Zentrel (Ver:2.1.0)");
    CloseLog();
    ASSERT_EQ(LogBytes(), reference.Write("Start Run Zentrel (Ver:2.1.0)", now_)) << "file " << i;
  }
}

// A log of several gigabytes is read from its last bytes only: the start
// needs no more memory than for a full log, and the lines that the first
// save keeps are kept. A run that cannot read it (out of memory) leaves it
// whole, its quit included.
TEST_F(LogSaveTest, AHugeLogIsReadFromItsEndOnly) {
  constexpr std::uint64_t kHugeBytes = std::uint64_t(5) << 30;
  const std::string end = "\r\n" + FullLog();
  WriteSparseFile(kLogFileName, kHugeBytes, end);
  fileSystem_.memoryLimitBytes = std::size_t(1) << 20;

  fileSystem_.readRunsOutOfMemory = true;
  OpenLog();
  WriteLog("Start Run Zentrel (Ver:2.1.0)");
  WriteLog("Quit Zentrel");
  CloseLog();
  ASSERT_EQ(std::filesystem::file_size(kLogFileName), kHugeBytes)
      << "a run that could not read it replaced it";
  std::string tail;
  ASSERT_EQ(eventlog::SystemLogFileSystem().ReadTail(kLogFileName, end.size(), tail), FileError::kNone);
  EXPECT_EQ(tail, end);
  EXPECT_FALSE(TempFileExists());

  fileSystem_.Heal();
  OpenLog();
  WriteLog("Start Run Zentrel (Ver:2.1.0)");
  CloseLog();
  ASSERT_LE(std::filesystem::file_size(kLogFileName), kLogBudgetBytes) << "the first save replaced the log";
  WholeFileLog reference(FullLog());
  EXPECT_EQ(LogBytes(), reference.Write("Start Run Zentrel (Ver:2.1.0)", now_));
}

// What stops every save, made real where a test can make it (a folder in
// the way; under Windows a log held open by another program and a read-only
// log) and simulated otherwise.
struct Obstacle {
  const char* name;
  FileError error;   // the reason the log reports
  const char* file;  // the file it names
  bool existingLog;  // a log exists before the start
  std::function<void(FaultyFileSystem&)> set;
  std::function<void(FaultyFileSystem&)> clear;
};

#ifdef _WIN32
// Another program's handle on the log that allows reading and writing but
// not deleting, as an editor or a backup holds it: no replace can succeed.
OpenFile g_holder;
#endif

std::vector<Obstacle> Obstacles() {
  std::vector<Obstacle> obstacles = {
      {"a folder named Zentrel.log", FileError::kIsFolder, kLogFileName, false,
       [](FaultyFileSystem&) { std::filesystem::create_directory(kLogFileName); },
       [](FaultyFileSystem&) { std::filesystem::remove(kLogFileName); }},
      {"a folder named Zentrel.log.tmp", FileError::kIsFolder, kLogTempFileName, true,
       [](FaultyFileSystem&) { std::filesystem::create_directory(kLogTempFileName); },
       [](FaultyFileSystem&) { std::filesystem::remove(kLogTempFileName); }},
      // A start must not take the folder for a temporary file left by a crash.
      {"a folder named Zentrel.log.tmp and no log yet", FileError::kIsFolder, kLogTempFileName, false,
       [](FaultyFileSystem&) { std::filesystem::create_directory(kLogTempFileName); },
       [](FaultyFileSystem&) { std::filesystem::remove(kLogTempFileName); }},
      {"a full disk", FileError::kDiskFull, kLogTempFileName, true,
       [](FaultyFileSystem& files) {
         files.writeError = FileError::kDiskFull;
         files.tailFault = TailFault::kPartlyWrites;
       },
       [](FaultyFileSystem& files) { files.Heal(); }},
      {"a log held by another program", FileError::kInUse, kLogFileName, true,
       [](FaultyFileSystem& files) {
         files.replaceError = FileError::kInUse;
         files.tailFault = TailFault::kFails;
       },
       [](FaultyFileSystem& files) { files.Heal(); }},
      {"a log that cannot be read", FileError::kAccessDenied, kLogFileName, true,
       [](FaultyFileSystem& files) { files.readError = FileError::kAccessDenied; },
       [](FaultyFileSystem& files) { files.Heal(); }},
  };
#ifdef _WIN32
  obstacles.push_back({"a log held open by another program", FileError::kInUse, kLogFileName, true,
                       [](FaultyFileSystem&) {
                         g_holder =
                             OpenExisting(kLogFileName, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE);
                       },
                       [](FaultyFileSystem&) { g_holder.reset(); }});
  obstacles.push_back({"a read-only log", FileError::kAccessDenied, kLogFileName, true,
                       [](FaultyFileSystem&) { ::SetFileAttributesA(kLogFileName, FILE_ATTRIBUTE_READONLY); },
                       [](FaultyFileSystem&) { ::SetFileAttributesA(kLogFileName, FILE_ATTRIBUTE_NORMAL); }});
#endif
  return obstacles;
}

// Under any obstacle, for a whole session of polls: every message is kept,
// the operator is told once why nothing is saved, the saves are tried at
// growing intervals, and nothing but the log is left in the folder. Once the
// obstacle goes, the next save writes everything and the operator is told.
TEST_F(LogSaveTest, ObstaclesAreToldOnceRetriedSlowlyAndLeaveNothingBehind) {
  int notices = 0;
  for (const Obstacle& obstacle : Obstacles()) {
    SCOPED_TRACE(obstacle.name);
    std::filesystem::remove_all(kLogFileName);
    std::vector<std::string> expected;
    if (obstacle.existingLog) {
      OpenLog();
      WriteLog("from an earlier run");
      CloseLog();
      expected.push_back("from an earlier run");
    }
    const std::set<std::string> before = FolderContents();
    obstacle.set(fileSystem_);
    const std::set<std::string> withObstacle = FolderContents();

    notices = 0;
    SetLogSaveListener([&notices] {
      ++notices;
      CurrentLogSaveState();  // the listener may read the state: the log's lock is not held
    });
    OpenLog();
    fileSystem_.ResetCounts();
    // Ten minutes of the feeding loop's polls, with a new line now and then.
    for (int poll = 0; poll < 6000; ++poll) {
      const std::string message = poll % 500 == 0 ? "Load disc " + std::to_string(poll) : "AT+C00: OK";
      WriteLog("%s", message.c_str());
      expected.push_back(message);
      steadyNow_ += 100ms;
    }
    const LogSaveState failing = CurrentLogSaveState();
    EXPECT_FALSE(failing.saving);
    EXPECT_EQ(failing.error, obstacle.error);
    EXPECT_EQ(failing.file, obstacle.file);
    EXPECT_EQ(notices, 1);
    // 1, 2, 4, 8, 16, 32 and 60 s apart: 16 attempts in ten minutes.
    EXPECT_LE(fileSystem_.reads + fileSystem_.wholeWrites + fileSystem_.tailWrites, 2 * 16);
    EXPECT_EQ(FolderContents(), withObstacle);

    obstacle.clear(fileSystem_);
    steadyNow_ += 60s;
    WriteLog("AT+C00: OK");
    expected.push_back("AT+C00: OK");
    EXPECT_TRUE(CurrentLogSaveState().saving);
    EXPECT_EQ(notices, 2);
    EXPECT_EQ(LoggedMessages(), expected) << "every message reaches the file";
    CloseLog();
    std::set<std::string> after = before;
    after.insert(kLogFileName);
    EXPECT_EQ(FolderContents(), after);
  }
}

TEST_F(LogSaveTest, SavesAfterAFailureWaitLongerEachTimeUpToAMinute) {
  OpenLog();
  WriteLog("saved");
  fileSystem_.replaceError = FileError::kInUse;
  std::vector<long long> attemptSeconds;
  const eventlog::SteadyTime start = steadyNow_;
  for (int poll = 0; poll < 4000; ++poll) {
    const int before = fileSystem_.replaces;
    WriteLog("line %d", poll / 10);
    if (fileSystem_.replaces != before)
      attemptSeconds.push_back(std::chrono::duration_cast<std::chrono::seconds>(steadyNow_ - start).count());
    steadyNow_ += 100ms;
  }
  const std::vector<long long> expected = {0, 1, 3, 7, 15, 31, 63, 123, 183, 243, 303, 363};
  EXPECT_EQ(attemptSeconds, expected);

  fileSystem_.Heal();
  steadyNow_ += 60s;
  WriteLog("saved again");
  const int replaces = fileSystem_.replaces;
  WriteLog("and at once");
  EXPECT_EQ(fileSystem_.replaces, replaces + 1) << "a success ends the waiting";
  const std::vector<std::string> messages = LoggedMessages();
  ASSERT_EQ(messages.size(), 4003u) << "no message was lost";
  EXPECT_EQ(messages.back(), "and at once");
  CloseLog();
}

}  // namespace
}  // namespace zentrel::testing
