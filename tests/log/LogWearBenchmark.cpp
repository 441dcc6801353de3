// What the feeding loop's polls cost the disk and the processor once the log
// is full: every poll logs the same status reply again. Side by side in one
// run: the plain whole-file writer (a new temporary file and a replace for
// every message, as every message was saved before) and the event log's own
// saving (the changed end of the last line, in place). Prints the bytes
// handed to the file system and the CPU time per poll. Then what a whole
// save of a full log (a new line) costs with and without waiting for the
// disk (the flush of the temporary file and the written-through replace).
// Decides nothing.
//
//   log_wear_benchmark [polls]     (default 2000; runs in a temporary folder)
#ifdef _WIN32
#include <windows.h>
#else
#include <time.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>

#include "log/EventLog.h"
#include "log/LogFileSystem.h"
#include "log/LogFormat.h"
#include "platform/Sync.h"
#include "tests/log/WholeFileLog.h"

namespace zentrel::testing {
namespace {

using eventlog::FileError;

// The process's CPU time, user and system, in microseconds.
double CpuMicroseconds() {
#ifdef _WIN32
  FILETIME created, exited, kernel, user;
  ::GetProcessTimes(::GetCurrentProcess(), &created, &exited, &kernel, &user);
  const auto ticks = [](const FILETIME& time) {
    return (static_cast<unsigned long long>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
  };
  return static_cast<double>(ticks(kernel) + ticks(user)) / 10.0;  // 100 ns ticks
#else
  timespec now{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) * 1e6 + static_cast<double>(now.tv_nsec) / 1e3;
#endif
}

unsigned long ProcessId() {
#ifdef _WIN32
  return ::GetCurrentProcessId();
#else
  return static_cast<unsigned long>(::getpid());
#endif
}

// The system's file operations, counting the bytes written. Unless
// `waitForDisk`, nothing is flushed and a replace is a plain rename, as saves
// were before they were made durable.
class CountingFileSystem final : public eventlog::LogFileSystem {
 public:
  std::size_t bytesWritten = 0;
  int filesReplaced = 0;
  bool waitForDisk = true;

  FileError ReadTail(const std::string& path, std::size_t maxBytes, std::string& bytes) override {
    return system_.ReadTail(path, maxBytes, bytes);
  }
  FileError WriteWhole(const std::string& path, std::string_view bytes) override {
    bytesWritten += bytes.size();
    return system_.WriteWhole(path, bytes);
  }
  FileError WriteTail(const std::string& path, std::uint64_t expectedSize, std::string_view expectedEnd,
                      std::uint64_t offset, std::string_view bytes) override {
    bytesWritten += bytes.size();
    return system_.WriteTail(path, expectedSize, expectedEnd, offset, bytes);
  }
  FileError Flush(const std::string& path) override {
    return waitForDisk ? system_.Flush(path) : FileError::kNone;
  }
  FileError Replace(const std::string& from, const std::string& to) override {
    ++filesReplaced;
    if (waitForDisk) return system_.Replace(from, to);
    std::error_code error;
    std::filesystem::rename(from, to, error);
    return error ? FileError::kOther : FileError::kNone;
  }
  bool Remove(const std::string& path) override { return system_.Remove(path); }
  bool Exists(const std::string& path) override { return system_.Exists(path); }

 private:
  eventlog::LogFileSystem& system_ = eventlog::SystemLogFileSystem();
};

constexpr eventlog::LocalTime kNow{2012, 3, 9, 8, 7, 39};
constexpr const char* kReply = "AT+C00: S 1 0 0 1 0 25";

// A log of reply lines up to its budget.
std::string FullLog() {
  std::string bytes;
  for (int i = 0;; ++i) {
    std::string line = eventlog::FormatPrefix(kNow);
    eventlog::AppendScrambled("AT+C00: OK " + std::to_string(i), eventlog::ScrambleKey(line), line);
    if (bytes.size() + line.size() + 2 > kLogBudgetBytes) return bytes;
    bytes.append(line).append("\r\n");
  }
}

struct Figures {
  double bytesPerPoll = 0;
  double cpuMicrosecondsPerPoll = 0;
  double replacesPerPoll = 0;
  std::uintmax_t fileBytes = 0;
};

// Runs `polls` polls of `poll` (the reply, logged once already) and measures.
Figures Measure(int polls, CountingFileSystem& files, const std::function<void()>& poll) {
  files.bytesWritten = 0;
  files.filesReplaced = 0;
  const double cpuStart = CpuMicroseconds();
  for (int i = 0; i < polls; ++i) poll();
  Figures figures;
  figures.cpuMicrosecondsPerPoll = (CpuMicroseconds() - cpuStart) / polls;
  figures.bytesPerPoll = static_cast<double>(files.bytesWritten) / polls;
  figures.replacesPerPoll = static_cast<double>(files.filesReplaced) / polls;
  figures.fileBytes = std::filesystem::file_size(kLogFileName);
  return figures;
}

Figures WholeFileWriter(int polls, CountingFileSystem& files) {
  files.waitForDisk = false;
  files.WriteWhole(kLogFileName, FullLog());
  WholeFileLog log(FullLog());
  const auto save = [&] {
    const std::string& image = log.Write(kReply, kNow);
    if (files.WriteWhole(kLogTempFileName, image) != FileError::kNone ||
        files.Replace(kLogTempFileName, kLogFileName) != FileError::kNone) {
      std::fprintf(stderr, "whole-file save failed\n");
      std::exit(1);
    }
  };
  save();
  return Measure(polls, files, save);
}

Figures EventLogWriter(int polls, CountingFileSystem& files) {
  files.waitForDisk = true;
  files.WriteWhole(kLogFileName, FullLog());
  ResetLogForTests(files, [] { return kNow; });
  OpenLog();
  WriteLog("%s", kReply);
  const Figures figures = Measure(polls, files, [] { WriteLog("%s", kReply); });
  if (!CurrentLogSaveState().saving) {
    std::fprintf(stderr, "event log save failed\n");
    std::exit(1);
  }
  CloseLog();
  return figures;
}

struct SaveCost {
  double wallMillisecondsPerSave = 0;
  double cpuMicrosecondsPerSave = 0;
};

// `saves` new lines logged on a full log, each saved whole.
SaveCost WholeSaves(int saves, CountingFileSystem& files, bool waitForDisk) {
  files.waitForDisk = waitForDisk;
  files.WriteWhole(kLogFileName, FullLog());
  ResetLogForTests(files, [] { return kNow; });
  OpenLog();
  const double cpuStart = CpuMicroseconds();
  const auto wallStart = platform::SteadyNow();
  for (int i = 0; i < saves; ++i) WriteLog("Load disc success %d", i);
  const std::chrono::duration<double, std::milli> wall = platform::SteadyNow() - wallStart;
  SaveCost cost{wall.count() / saves, (CpuMicroseconds() - cpuStart) / saves};
  if (!CurrentLogSaveState().saving) {
    std::fprintf(stderr, "event log save failed\n");
    std::exit(1);
  }
  CloseLog();
  return cost;
}

void Print(const char* name, const Figures& figures) {
  std::printf("[  FIGURE  ] %-30s %14.1f %14.1f %12.2f %12ju\n", name, figures.bytesPerPoll,
              figures.cpuMicrosecondsPerPoll, figures.replacesPerPoll, figures.fileBytes);
}

}  // namespace
}  // namespace zentrel::testing

int main(int argc, char** argv) {
  using namespace zentrel::testing;
  const int polls = argc > 1 ? std::atoi(argv[1]) : 2000;
  if (polls <= 0) {
    std::fprintf(stderr, "usage: log_wear_benchmark [polls]\n");
    return 2;
  }
  const std::filesystem::path start = std::filesystem::current_path();
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("zentrel-log-wear-" + std::to_string(ProcessId()));
  std::filesystem::create_directories(dir);
  std::filesystem::current_path(dir);

  CountingFileSystem files;
  const Figures before = WholeFileWriter(polls, files);
  std::filesystem::remove(zentrel::kLogFileName);
  const Figures after = EventLogWriter(polls, files);

  std::printf("[  FIGURE  ] %d polls of a repeated status reply, full log (%zu-byte budget)\n", polls,
              zentrel::kLogBudgetBytes);
  std::printf("[  FIGURE  ] %-30s %14s %14s %12s %12s\n", "writer", "bytes/poll", "CPU us/poll", "replaces",
              "file bytes");
  Print("whole file (before)", before);
  Print("changed tail in place (after)", after);
  std::printf("[  FIGURE  ] bytes written: %.0f times fewer; CPU: %.1f times less\n",
              before.bytesPerPoll / after.bytesPerPoll,
              before.cpuMicrosecondsPerPoll / after.cpuMicrosecondsPerPoll);

  const int saves = std::max(polls / 10, 10);
  const SaveCost cached = WholeSaves(saves, files, false);
  const SaveCost durable = WholeSaves(saves, files, true);
  std::printf("[  FIGURE  ] %d whole saves of a full log (a new line each)\n", saves);
  std::printf("[  FIGURE  ] %-30s %14s %14s\n", "save", "wall ms/save", "CPU us/save");
  std::printf("[  FIGURE  ] %-30s %14.2f %14.1f\n", "not flushed (before)", cached.wallMillisecondsPerSave,
              cached.cpuMicrosecondsPerSave);
  std::printf("[  FIGURE  ] %-30s %14.2f %14.1f\n", "flushed, written through",
              durable.wallMillisecondsPerSave, durable.cpuMicrosecondsPerSave);
  std::printf(
      "[  FIGURE  ] waiting for the disk costs %.2f ms per whole save; repeats in place wait for nothing\n",
      durable.wallMillisecondsPerSave - cached.wallMillisecondsPerSave);

  std::filesystem::current_path(start);
  std::filesystem::remove_all(dir);
  return 0;
}
