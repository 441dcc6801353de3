// What one WriteLog costs with an empty, a half-full and a full log, for a
// new line and for a repeat, beside the floor: the same number of bytes
// written to a new file that is then renamed over the old one with plain
// system calls. Runs in a temporary directory of its own.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "log/EventLog.h"
#include "log/LogFileSystem.h"
#include "log/LogFormat.h"

namespace zentrel {
namespace {

enum Level { kEmpty, kHalfFull, kFull };
constexpr const char* kLevelNames[] = {"empty", "half-full", "full"};

// A log file filled with reply lines up to the level's share of the budget.
std::string LevelFile(Level level) {
  const std::size_t target = level == kEmpty ? 0 : level == kHalfFull ? kLogBudgetBytes / 2 : kLogBudgetBytes;
  std::string bytes;
  for (int i = 0;; ++i) {
    std::string line = eventlog::FormatPrefix({2012, 3, 9, 8, 7, i % 60});
    char message[32];
    std::snprintf(message, sizeof message, "AT+C00: OK %06d", i);
    eventlog::AppendScrambled(message, eventlog::ScrambleKey(line), line);
    if (bytes.size() + line.size() + 2 > target) return bytes;
    bytes.append(line).append("\r\n");
  }
}

// Puts the log back at its level: a run of new lines makes it grow.
void Restart(const std::string& levelFile) {
  CloseLog();
  eventlog::SystemLogFileSystem().WriteWhole(kLogFileName, levelFile);
  OpenLog();
  WriteLog("AT+C00: OK repeated");
}

constexpr int kWritesBetweenRestarts = 32;

void BM_WriteLog(benchmark::State& state) {
  const auto level = static_cast<Level>(state.range(0));
  const bool repeat = state.range(1) != 0;
  state.SetLabel(std::string(kLevelNames[level]) + (repeat ? ", repeat" : ", new line"));
  const std::string levelFile = LevelFile(level);
  Restart(levelFile);
  int written = 0;
  for (auto _ : state) {
    if (repeat) {
      WriteLog("AT+C00: OK repeated");
    } else {
      WriteLog("AT+C00: OK %06d", written);
    }
    if (++written % kWritesBetweenRestarts == 0 && level != kFull) {
      state.PauseTiming();
      Restart(levelFile);
      state.ResumeTiming();
    }
  }
  state.counters["file_bytes"] = static_cast<double>(std::filesystem::file_size(kLogFileName));
  CloseLog();
}
BENCHMARK(BM_WriteLog)->ArgsProduct({{kEmpty, kHalfFull, kFull}, {0, 1}});

// The floor: write `bytes` to a new file and rename it over the old one.
void BM_WriteAndRenameFloor(benchmark::State& state) {
  const std::string bytes(static_cast<std::size_t>(state.range(0)), 'x');
  for (auto _ : state) {
    const int fd = ::open("floor.tmp", O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0 || ::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) {
      state.SkipWithError("write failed");
    }
    ::close(fd);
    if (std::rename("floor.tmp", "floor.log") != 0) state.SkipWithError("rename failed");
  }
  state.counters["file_bytes"] = static_cast<double>(bytes.size());
}
BENCHMARK(BM_WriteAndRenameFloor)->Arg(1000)->Arg(kLogBudgetBytes / 2)->Arg(kLogBudgetBytes);

}  // namespace
}  // namespace zentrel

int main(int argc, char** argv) {
  const std::filesystem::path start = std::filesystem::current_path();
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("zentrel-log-bench-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  std::filesystem::current_path(dir);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::filesystem::current_path(start);
  std::filesystem::remove_all(dir);
  return 0;
}
