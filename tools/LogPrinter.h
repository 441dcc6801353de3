// What zentrel-log prints: a Zentrel.log in clear, one entry a line.
#pragma once

#include <cstddef>
#include <ostream>
#include <string>
#include <string_view>

#include "log/LogFormat.h"

namespace zentrel::tools {

// "2012-03-09  8:07:39  abc", with "  (x2)" after a message logged twice in a
// row. Control characters in the message show as \r, \n, \t or \xNN; bytes
// above 127 are printed as they are (ANSI text).
std::string FormatEntry(const eventlog::LogEntry& entry);

// Prints every line of a log file's bytes to `out`. A line that is not a log
// line is named by its number (from 1) on `err` and skipped. Returns how many
// lines were skipped.
std::size_t PrintLog(std::string_view fileBytes, std::ostream& out, std::ostream& err);

}  // namespace zentrel::tools
