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
#include <string>
#include <vector>

#include "log/EventLog.h"
#include "log/LogFormat.h"
#include "tests/support/NothingLeftBehind.h"
#include "tests/support/ProcessReset.h"

namespace zentrel::testing {

// Forwards to the system's file operations, failing those a test asks for.
class FaultyFileSystem : public eventlog::LogFileSystem {
 public:
  bool failRead = false;     // the log exists but cannot be read (locked, no permission)
  bool failWrite = false;    // the disk fills up: half the bytes are written, then the write fails
  bool failReplace = false;  // the log is held by another program
  bool replaceLosesTarget =
      false;  // with failReplace: the old log is already gone, as ReplaceFile can leave it

  eventlog::ReadOutcome ReadWhole(const std::string& path, std::string& bytes) override {
    if (failRead && system_.Exists(path)) return eventlog::ReadOutcome::kFailed;
    return system_.ReadWhole(path, bytes);
  }
  bool WriteWhole(const std::string& path, std::string_view bytes) override {
    if (failWrite) {
      system_.WriteWhole(path, bytes.substr(0, bytes.size() / 2));
      return false;
    }
    return system_.WriteWhole(path, bytes);
  }
  bool Replace(const std::string& from, const std::string& to) override {
    if (failReplace) {
      if (replaceLosesTarget) system_.Remove(to);
      return false;
    }
    return system_.Replace(from, to);
  }
  bool Remove(const std::string& path) override { return system_.Remove(path); }
  bool Exists(const std::string& path) override { return system_.Exists(path); }
  void Heal() { failRead = failWrite = failReplace = replaceLosesTarget = false; }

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
    const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
    dir_ = std::filesystem::temp_directory_path() / ("zentrel-log-test-" + std::to_string(stamp));
    std::filesystem::create_directories(dir_);
    std::filesystem::current_path(dir_);
    ResetProcessForTests(nullptr, fileSystem_, [this] { return now_; });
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
  FaultyFileSystem fileSystem_;
  std::filesystem::path dir_;

 private:
  std::filesystem::path startDir_ = std::filesystem::current_path();
};

}  // namespace zentrel::testing
