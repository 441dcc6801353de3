// zentrel-log's page: a log's summary as one self-contained HTML file, read
// offline. It holds no script and no address of any kind: nothing is fetched.
#pragma once

#include <cstddef>
#include <ostream>
#include <string>
#include <string_view>

#include "tools/LogSummary.h"

namespace zentrel::tools {

// A timeline of the log (sessions as bands, loaded discs as ticks, errors,
// removals and re-arrivals as marks, each with its line as a tooltip), the
// incidents (each with its time, its session, the lines before it and what
// the help says to do), the sessions with their figures and the summary's
// tables, readable on a screen of any width and in print. `title` names the
// log file. Every text from the log is escaped: the log is outside input.
void WriteReportPage(const LogSummary& summary, std::string_view title, std::ostream& out);

// Whether a file that begins with `start` (its first kPageMarkBytes bytes,
// or all of a shorter file) is a page WriteReportPage wrote: only such a file
// is written over.
inline constexpr std::size_t kPageMarkBytes = 256;
bool IsReportPage(std::string_view start);

// Text made safe inside HTML elements and attribute values. The page is pure
// ASCII: a byte from 0xA0 up is written as the Latin-1 character it stands
// for in the operator's ANSI text, any other byte without a character to show
// as \xNN.
std::string EscapeHtml(std::string_view text);

}  // namespace zentrel::tools
