// What a Zentrel.log can tell about the desk's days, counted from its lines:
// sessions, discs moved, errors, the autoloader's removals and re-arrivals,
// and the longest silence. Each figure says which lines it counts, since the
// log records no more than its lines: a drive's removal, for one, leaves no
// line at all.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "log/LogClock.h"
#include "tools/LogLineReader.h"

namespace zentrel::tools {

// A line's time as seconds from 1970-01-01, read from its timestamp.
std::optional<std::int64_t> SecondsOfTimestamp(std::string_view timestamp);
// The other way: the date and time of seconds from 1970-01-01.
eventlog::LocalTime LocalTimeOfSeconds(std::int64_t seconds);

// A log line as the summary keeps it: its time and its text in clear.
struct LineAt {
  std::string timestamp;  // "2012-03-09  8:07:39"
  std::int64_t seconds = 0;
  std::string text;  // VisibleText of the message, with "  (xN)" for a repeat
};

// A "Start Run Zentrel" line opens a session; every other line belongs to
// the session open when it comes, and lines before the log's first start
// line to one whose start was dropped from the log.
bool StartsSession(std::string_view message);

struct Session {
  std::optional<LineAt> start;  // none: begun before the log's first line
  // The quit line, or the row of dashes that follows it when the log's roll
  // dropped the quit line (`quitLineDropped`); none: no quit (see
  // `endedUnseen`).
  std::optional<LineAt> quit;
  bool quitLineDropped = false;
  LineAt last;  // the session's last line
  // No quit line and another session's start follows: the program ended
  // without its quit (killed, crashed, power lost).
  bool endedUnseen = false;
  std::uint64_t loaded = 0;  // discs loaded in the session
  std::uint64_t errors = 0;  // its error lines
};

// What may have stopped the desk: an error line, the autoloader's removal,
// or the end of a session without its quit, with the lines just before it.
struct Incident {
  enum class Kind { kError, kRemoval, kEndedUnseen };
  Kind kind = Kind::kError;
  LineAt line;                 // the error or removal line, or the session's last line
  std::size_t session;         // the number of the session it fell in, from 1
  std::vector<LineAt> before;  // the lines just before it, oldest first
  // The status line the program showed with the line ("Status: Device
  // error"), where it shows one: what the help's advice is keyed by.
  std::string status;
};

struct TimelineMark {
  enum class Kind { kDisc, kError, kRemoval, kArrival };
  Kind kind;
  LineAt line;
};

// What a summary keeps, so that a file of any size is summarised in bounded
// memory (the program's own log is far smaller).
inline constexpr std::size_t kMaxSessions = 1000;
inline constexpr std::size_t kMaxMarks = 10000;
inline constexpr std::size_t kMaxErrorTexts = 100;
inline constexpr std::size_t kMaxIncidents = 500;
inline constexpr std::size_t kLinesBeforeIncident = 5;
inline constexpr const char* kOtherErrorTexts = "(other texts)";

struct LogSummary {
  std::size_t lines = 0;    // log lines read
  std::size_t skipped = 0;  // lines that are not log lines
  std::optional<LineAt> first;
  std::optional<LineAt> last;
  // The last kMaxSessions sessions, and how many older ones are not kept.
  std::deque<Session> sessions;
  std::size_t sessionsNotKept = 0;
  std::uint64_t loaded = 0;        // load exchanges answered as carried out
  std::uint64_t loadsRefused = 0;  // load exchanges answered otherwise
  std::uint64_t unloaded = 0;      // plain unloads' second steps carried out
  std::uint64_t rejected = 0;      // second steps of a Reject
  std::uint64_t reflashed = 0;     // second steps of a Reflash
  // Error line text: how many. At most kMaxErrorTexts texts; the lines of
  // any further text count under kOtherErrorTexts.
  std::map<std::string, std::uint64_t> errors;
  std::uint64_t removals = 0;
  std::uint64_t reArrivals = 0;
  // The longest time between two consecutive lines, and the two lines.
  std::int64_t longestGap = 0;
  std::optional<LineAt> gapFrom;
  std::optional<LineAt> gapTo;
  // In the order of the log: the last kMaxMarks, and how many older ones
  // are not kept.
  std::deque<TimelineMark> marks;
  std::size_t marksNotKept = 0;
  // In the order of the log: the last kMaxIncidents, and how many older
  // ones are not kept.
  std::deque<Incident> incidents;
  std::size_t incidentsNotKept = 0;
};

// Summarises a log fed in pieces, as zentrel-log reads it.
class LogSummarizer : public LogLineReader {
 public:
  // The summary so far; its last session is closed as the file's end finds it.
  const LogSummary& summary() const { return summary_; }

 private:
  void OnEntry(const eventlog::LogEntry& entry) override;
  void OnSkipped(std::size_t lineNumber) override;

  // Counts what one line tells.
  void Count(const LineAt& line, std::string_view message, std::uint32_t times);
  // Counts one exchange line; true when it loaded a disc.
  bool CountExchange(std::string_view message, std::uint32_t times);
  void AddMark(TimelineMark::Kind kind, const LineAt& line);
  // Adds an incident at `line`, shown with the lines read before it, all but
  // the `newestLeftOut` newest.
  void AddIncident(Incident::Kind kind, const LineAt& line, std::string status,
                   std::size_t newestLeftOut = 0);
  void StartSession(std::optional<LineAt> start, const LineAt& line);
  Session& CurrentSession(const LineAt& line);

  LogSummary summary_;
  std::deque<LineAt> recent_;  // the last lines before the one being read
  bool inSession_ = false;
  bool removedSinceArrival_ = false;
  bool reflashUnderway_ = false;  // the last first unload step was a Reflash's
};

LogSummary SummarizeLog(std::string_view fileBytes);

// The summary as plain text, each figure with the lines it counts.
void WriteSummaryText(const LogSummary& summary, std::ostream& out);

// One row of the summary: the figure, what it is, and which lines it counts.
struct Figure {
  std::string value;
  std::string what;
  std::string how;
};
std::vector<Figure> Figures(const LogSummary& summary);

// A session's start and end as the summary tells them.
std::string SessionStart(const Session& session);
std::string SessionEnd(const Session& session);

// What an incident is, in a few words: its line's text, or that the session
// ended without its quit.
std::string IncidentText(const Incident& incident);
// What the help says to do at an incident, or why there is no advice.
std::string IncidentAdvice(const Incident& incident);

}  // namespace zentrel::tools
