// The event log: "Zentrel.log" in the current directory, a bounded list of
// timestamped lines with scrambled message texts, written back whole after
// every message. Safe to call from any thread: each WriteLog runs whole,
// save included, under one lock. Messages before OpenLog or after CloseLog
// are dropped.
#pragma once

#include <cstddef>
#include <cstdio>  // __MINGW_PRINTF_FORMAT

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
// The most bytes the file may take; the oldest lines are dropped to stay
// within it.
inline constexpr std::size_t kLogBudgetBytes = 102700;

// Opens the log: loads an existing "Zentrel.log". A leftover temporary file
// from an interrupted save is first taken as the log (when the log itself is
// missing) or deleted. An existing log that cannot be read is never
// overwritten: messages are kept in memory, and each later message tries the
// load again; once it succeeds, the file's lines go before the kept ones.
// Does nothing when the log is already open.
void OpenLog();
bool IsLogOpen();

// Formats one message printf-style (cut to fit a line) and logs it: a new
// line stamped with the local time, or, when it equals the previous message
// without regard to case, the previous line again with " ==> N times"
// appended. Then saves the whole log. A failed save keeps every line in
// memory for the next one.
void WriteLog(const char* format, ...) ZENTREL_PRINTF_FORMAT(1, 2);

// Releases the lines. If the last save failed, tries once more first.
void CloseLog();

// For tests only: forgets all state (the log is closed, nothing is saved)
// and routes file access and the time through `fileSystem` and `clock`.
void ResetLogForTests(eventlog::LogFileSystem& fileSystem = eventlog::SystemLogFileSystem(),
                      eventlog::LogClock clock = eventlog::SystemLocalTime);

}  // namespace zentrel
