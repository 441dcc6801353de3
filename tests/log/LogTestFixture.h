// A fixture for tests of the event log against real files: each test runs in
// a fresh temporary directory (the log's file lives in the current one),
// with a fixed clock and a file system that fails on demand. Tests run as
// root, where a read-only folder is still writable, so failures are made
// here instead.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <new>
#include <string>
#include <vector>

#include "log/EventLog.h"
#include "log/LogFormat.h"
#include "platform/Sync.h"
#include "tests/support/NothingLeftBehind.h"
#include "tests/support/ProcessReset.h"

namespace zentrel::testing {

// Forwards to the system's file operations, failing those a test asks for,
// and counts what reaches them.
class FaultyFileSystem : public eventlog::LogFileSystem {
 public:
  using FileError = eventlog::FileError;
  enum class TailFault {
    kNone,
    kFails,        // the write fails before a byte is written (the log is held)
    kPartlyWrites  // half the bytes reach the file, then the write fails (disk full)
  };

  FileError readError = FileError::kNone;  // the log exists but cannot be read
  bool readRunsOutOfMemory = false;        // the read of the log throws std::bad_alloc
  // A read of more than this many bytes throws std::bad_alloc, as it would in
  // a process that cannot hold them (a 32-bit process cannot hold 2 GB).
  std::size_t memoryLimitBytes = std::size_t(64) << 20;
  FileError writeError = FileError::kNone;  // half the bytes are written, then the write fails
  FileError replaceError = FileError::kNone;
  TailFault tailFault = TailFault::kNone;

  // What reached the file system (reads, whole writes, tail writes, replaces).
  int reads = 0;
  int wholeWrites = 0;
  int tailWrites = 0;
  std::size_t tailBytes = 0;  // bytes handed to tail writes
  int replaces = 0;

  FileError ReadTail(const std::string& path, std::size_t maxBytes, std::string& bytes) override {
    ++reads;
    if (system_.Exists(path) && readRunsOutOfMemory) throw std::bad_alloc();
    if (system_.Exists(path) && readError != FileError::kNone) return readError;
    std::error_code noSize;
    if (maxBytes > memoryLimitBytes && std::filesystem::file_size(path, noSize) > memoryLimitBytes && !noSize)
      throw std::bad_alloc();
    return system_.ReadTail(path, maxBytes, bytes);
  }
  FileError WriteWhole(const std::string& path, std::string_view bytes) override {
    ++wholeWrites;
    if (writeError != FileError::kNone) {
      system_.WriteWhole(path, bytes.substr(0, bytes.size() / 2));
      return writeError;
    }
    return system_.WriteWhole(path, bytes);
  }
  FileError WriteTail(const std::string& path, std::uint64_t expectedSize, std::uint64_t offset,
                      std::string_view bytes) override {
    ++tailWrites;
    tailBytes += bytes.size();
    switch (tailFault) {
      case TailFault::kNone:
        return system_.WriteTail(path, expectedSize, offset, bytes);
      case TailFault::kFails:
        return FileError::kInUse;
      case TailFault::kPartlyWrites:
        system_.WriteTail(path, expectedSize, offset, bytes.substr(0, bytes.size() / 2));
        return FileError::kDiskFull;
    }
    return FileError::kOther;
  }
  FileError Replace(const std::string& from, const std::string& to) override {
    ++replaces;
    if (replaceError != FileError::kNone) return replaceError;
    return system_.Replace(from, to);
  }
  bool Remove(const std::string& path) override { return system_.Remove(path); }
  bool Exists(const std::string& path) override { return system_.Exists(path); }
  void Heal() {
    readError = writeError = replaceError = FileError::kNone;
    readRunsOutOfMemory = false;
    tailFault = TailFault::kNone;
  }
  void ResetCounts() {
    reads = wholeWrites = tailWrites = replaces = 0;
    tailBytes = 0;
  }

 private:
  eventlog::LogFileSystem& system_ = eventlog::SystemLogFileSystem();
};

inline std::string ReadBytes(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary | std::ios::ate);
  if (!file) return {};
  std::string bytes(static_cast<std::size_t>(file.tellg()), '\0');
  file.seekg(0);
  file.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return bytes;
}

inline void WriteBytes(const std::filesystem::path& path, std::string_view bytes) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

class LogFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto stamp = platform::SteadyNow().time_since_epoch().count();
    dir_ = std::filesystem::temp_directory_path() / ("zentrel-log-test-" + std::to_string(stamp));
    std::filesystem::create_directories(dir_);
    std::filesystem::current_path(dir_);
    ResetProcessForTests(
        nullptr, fileSystem_, [this] { return now_; }, [this] { return steadyNow_; });
  }
  void TearDown() override {
    EndTest(nullptr);
    std::filesystem::current_path(startDir_);
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }

  std::string LogBytes() const { return ReadBytes(dir_ / kLogFileName); }
  bool TempFileExists() const { return std::filesystem::exists(dir_ / kLogTempFileName); }
  // The file's lines read back, in order; a line that does not read back
  // fails the test.
  std::vector<eventlog::LogEntry> LogEntries() const {
    std::vector<eventlog::LogEntry> entries;
    const std::string bytes = LogBytes();
    for (std::string_view line : eventlog::SplitLines(bytes)) {
      const auto entry = eventlog::UnscrambleLine(line);
      EXPECT_TRUE(entry.has_value()) << "unreadable line: " << line;
      if (entry) entries.push_back(*entry);
    }
    return entries;
  }
  void AdvanceSeconds(int seconds) {
    const int total = now_.second + seconds;
    now_.minute += total / 60;
    now_.second = total % 60;
  }

  eventlog::LocalTime now_{2012, 3, 9, 8, 7, 39};
  // The steady time that paces retries after failed saves; it moves only
  // when a test moves it.
  eventlog::SteadyTime steadyNow_{};
  FaultyFileSystem fileSystem_;
  std::filesystem::path dir_;

 private:
  std::filesystem::path startDir_ = std::filesystem::current_path();
};

}  // namespace zentrel::testing
