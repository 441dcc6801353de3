// The event log: "Zentrel.log" in the current directory, a bounded list of
// timestamped lines with scrambled message texts, saved after every message
// (in place where only the last line's repeat count changed, else whole).
// Safe to call from any thread: each WriteLog runs whole, save included,
// under one lock. Messages before OpenLog or after CloseLog are dropped.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>  // __MINGW_PRINTF_FORMAT
#include <functional>
#include <string>
#include <string_view>

#include "log/LogClock.h"
#include "log/LogFileSystem.h"

// Lets the compiler check WriteLog's format against its arguments. MinGW's
// C++ runtime formats like glibc (gnu_printf), not like msvcrt.
#if defined(__MINGW32__)
#define ZENTREL_PRINTF_FORMAT(formatIndex, firstArg) \
  __attribute__((format(__MINGW_PRINTF_FORMAT, formatIndex, firstArg)))
#else
#define ZENTREL_PRINTF_FORMAT(formatIndex, firstArg) __attribute__((format(printf, formatIndex, firstArg)))
#endif

namespace zentrel {

inline constexpr const char* kLogFileName = "Zentrel.log";
// Each save is written here first and then put in the place of the log, so
// a failed or interrupted save never leaves a half-written log.
inline constexpr const char* kLogTempFileName = "Zentrel.log.tmp";
// A leftover temporary file that holds more than whole log lines (a save cut
// short, zeros after a power cut) is kept under this name, and the first
// message of the session is followed by this line.
inline constexpr const char* kLogSetAsideFileName = "Zentrel.log.tmp.damaged";
inline constexpr const char* kLogSetAsideLine =
    "Damaged Zentrel.log.tmp set aside as Zentrel.log.tmp.damaged";
// The most bytes the file may take; the oldest lines are dropped to stay
// within it.
inline constexpr std::size_t kLogBudgetBytes = 102700;

// Opens the log: loads the lines of an existing "Zentrel.log" that the first
// save can keep (its last kLogBudgetBytes bytes; the read never depends on
// the file's size). A leftover temporary file from an interrupted save is
// deleted when the log exists. When the log is missing, the leftover's
// whole log lines become the log's first lines; if it holds anything more,
// it is set aside (kLogSetAsideFileName) and a line after the session's
// first message says so. An
// existing log that cannot be read is never overwritten: messages are kept
// in memory, and later messages try the load again; once it succeeds, the
// file's lines go before the kept ones. Does nothing when the log is already
// open.
void OpenLog();
bool IsLogOpen();

// Formats one message printf-style (cut to fit a line) and logs it: a new
// line stamped with the local time, or, when it equals the previous message
// without regard to case, the previous line again with " ==> N times"
// appended. Then saves the log before returning. A failed save keeps every
// line in memory; the next attempt, 1 s later and then at doubling intervals
// up to 60 s, saves them all.
void WriteLog(const char* format, ...) ZENTREL_PRINTF_FORMAT(1, 2);
// Logs a message already made, as WriteLog("%s", message) would: cut at a
// NUL and to fit a line.
void WriteLogText(std::string_view message);

// Releases the lines. If the last save failed, tries once more first,
// whatever the wait between attempts.
void CloseLog();

// Whether the log's messages reach its file.
struct LogSaveState {
  bool saving = true;  // false while messages are kept in memory only
  // While not saving: why, the file concerned, and the local time of the
  // first failure.
  eventlog::FileError error = eventlog::FileError::kNone;
  std::string file;
  eventlog::LocalTime since;
};
LogSaveState CurrentLogSaveState();

// `onChange` is called each time saving stops, its reason changes, or it
// starts again; it runs on the thread that logged, outside the log's lock,
// and reads the new state with CurrentLogSaveState. CloseLog forgets it.
void SetLogSaveListener(std::function<void()> onChange);

// For tests only: forgets all state (the log is closed, nothing is saved)
// and routes file access and the clocks through `fileSystem`, `clock` and
// `steadyClock`.
void ResetLogForTests(eventlog::LogFileSystem& fileSystem = eventlog::SystemLogFileSystem(),
                      eventlog::LogClock clock = eventlog::SystemLocalTime,
                      eventlog::SteadyClock steadyClock = eventlog::SystemSteadyTime);
// For tests only: `observer` is told of every message the log takes, with
// its text as logged (cut to fit), once its save is done and still under the
// log's lock, so in the order of the lines. ResetLogForTests forgets it.
void SetLogObserverForTests(std::function<void(std::string_view message)> observer);
// For tests only: counts the run of equal messages on the last line as
// `repeatCount` long, as if it had been logged that many times.
void ContinueRepeatRunForTests(std::uint32_t repeatCount);

}  // namespace zentrel
