/*
 * Builds a running summary from log lines and then words it for reading. The line reader hands
 * over one entry at a time; OnEntry keeps the line count, the time span and the longest gap, then
 * Count sorts the line by its text into session, disc, autoloader or error figures. Marks and
 * incidents are added as a side product of that sorting. Lines have to arrive in log order,
 * because a few flags and a short queue of recent lines carry what earlier lines said. The
 * functions at the end take the summary, or a session or incident from it, and change nothing in
 * it.
 */
#include "tools/LogSummary.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <ostream>
#include <utility>

#include "platform/AsciiCase.h"
#include "state/OperatorTexts.h"
#include "tools/LogPrinter.h"
#include "tools/StatusAdvice.h"

namespace zentrel::tools {
namespace {

// The program's own lines that open and close a run.
constexpr std::string_view kStartLine = "Start Run Zentrel";
constexpr std::string_view kQuitLine = "Quit Zentrel";
// The line of every autoloader that device selection opens.
constexpr std::string_view kLoaderFound = "ALX Device Name";

// The operator's error lines, with the status each goes with; any other line
// with "error" in it counts too.
constexpr std::array kErrorTexts = {
    texts::kDeviceError, texts::kTrayOutError, texts::kTrayInError,   texts::kLoadError,
    texts::kUnloadError, texts::kRejectError,  texts::kNoDeviceFound,
};

// The status shown with an error line; empty for a line of no operator text.
std::string ErrorStatus(std::string_view message) {
  // The whole line has to equal an operator text. A line that merely contains one gets the empty
  // status and can still count as an error through the word "error".
  for (const OperatorText& text : kErrorTexts) {
    if (message == text.line) return text.status;
  }
  return "";
}

// substr cuts at the end of the text, so a text shorter than `start` compares unequal instead of
// reading past its end.
bool StartsWith(std::string_view text, std::string_view start) {
  return text.substr(0, start.size()) == start;
}

// The status of an error line (empty for one of no operator text); none for
// a line that is not an error line.
std::optional<std::string> ErrorLineStatus(std::string_view message) {
  // Tested first, so that a device reply containing "error" is counted as an exchange and not as
  // an error line.
  if (StartsWith(message, "AT+")) return std::nullopt;  // a device reply, whatever it says
  std::string status = ErrorStatus(message);
  // An operator text counts by its status even if the word "error" is not in it. An empty string
  // returned below means an error line without a status, which differs from nullopt, no error line
  // at all.
  if (status.empty() && platform::ToLowerAscii(message).find("error") == std::string::npos)
    return std::nullopt;
  return status;
}

// Days from 1970-01-01 to a civil date (proleptic Gregorian).
std::int64_t DaysFromCivil(std::int64_t year, int month, int day) {
  // Years are counted from March, so that the leap day falls at the end of a year. 1970-01-01 is
  // thus in year 1969: era 4, year of era 369, day of year 306, day of era 135080, and 4 * 146097
  // + 135080 - 719468 = 0.
  year -= month <= 2 ? 1 : 0;
  // Division truncates toward zero; taking off 399 first rounds a negative year down to its era.
  const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
  const std::int64_t yearOfEra = year - era * 400;
  const std::int64_t dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const std::int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  return era * 146097 + dayOfEra - 719468;
}

}  // namespace

bool StartsSession(std::string_view message) {
  return StartsWith(message, kStartLine);
}

eventlog::LocalTime LocalTimeOfSeconds(std::int64_t seconds) {
  std::int64_t days = seconds / 86400;
  std::int64_t rest = seconds % 86400;
  // A time before 1970 leaves a negative remainder. For -1 second, this turns day 0 and rest -1
  // into day -1 and rest 86399, which is 1969-12-31 23:59:59.
  if (rest < 0) {
    rest += 86400;
    --days;
  }
  // Civil date from days since 1970-01-01, the inverse of DaysFromCivil.
  const std::int64_t z = days + 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const std::int64_t dayOfEra = z - era * 146097;
  // The corrections take out the leap days before dividing by 365. On an era's last day, 146096,
  // they give (146096 - 100 + 4 - 1) / 365 = 399; without the last term it would be 400, a year
  // outside the era.
  const std::int64_t yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  const std::int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  // `mp` is the month counted from March as 0. Day of year 306 gives 1532 / 153 = 10, which is
  // January, and its day comes out as 306 - 306 + 1 = 1.
  const std::int64_t mp = (5 * dayOfYear + 2) / 153;
  eventlog::LocalTime time;
  time.day = static_cast<int>(dayOfYear - (153 * mp + 2) / 5 + 1);
  time.month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  // Needs time.month set already: January and February belong to the March-based year that began
  // the year before.
  time.year = static_cast<int>(yearOfEra + era * 400 + (time.month <= 2 ? 1 : 0));
  time.hour = static_cast<int>(rest / 3600);
  time.minute = static_cast<int>(rest / 60 % 60);
  time.second = static_cast<int>(rest % 60);
  return time;
}

std::optional<std::int64_t> SecondsOfTimestamp(std::string_view timestamp) {
  // sscanf needs a terminated string, which a string_view does not promise.
  const std::string text(timestamp);
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  // %d skips leading blanks, so an hour padded with a space, as in "2012-03-09  8:07:39", is read
  // too. Fewer than six numbers give nullopt.
  if (std::sscanf(text.c_str(), "%d-%d-%d %d:%d:%d", &year, &month, &day, &hour, &minute, &second) != 6) {
    return std::nullopt;
  }
  return DaysFromCivil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second;
}

void LogSummarizer::OnEntry(const eventlog::LogEntry& entry) {
  LineAt line;
  line.timestamp = entry.timestamp;
  line.seconds = SecondsOfTimestamp(entry.timestamp).value_or(0);
  line.text = ShownMessage(entry.message, entry.repeatCount);

  LogSummary& s = summary_;
  ++s.lines;
  if (!s.first) s.first = line;
  // s.last is still the previous line here, so it must be replaced only after this test. Of
  // equally long gaps the first is kept, and a clock set back gives a negative gap, which is not
  // recorded.
  if (s.last && line.seconds - s.last->seconds > s.longestGap) {
    s.longestGap = line.seconds - s.last->seconds;
    s.gapFrom = s.last;
    s.gapTo = line;
  }
  s.last = line;
  // Count gets the raw message, since line.text can carry a repeat suffix that would break the
  // exact comparisons. It runs before the line joins recent_, so that an incident's preceding
  // lines do not include the incident itself.
  Count(line, entry.message, entry.repeatCount);
  recent_.push_back(std::move(line));
  // One more than an incident shows: a session's last line may be one.
  if (recent_.size() > kLinesBeforeIncident + 1) recent_.pop_front();
}

// Takes the first branch that matches, so the order of the tests matters. `times` is the line's
// repeat count: discs, removals and errors grow by it, while a repeated line adds a single mark
// and a single incident.
void LogSummarizer::Count(const LineAt& line, std::string_view message, std::uint32_t times) {
  LogSummary& s = summary_;
  if (StartsSession(message)) {
    // A start while a session is still open means that no quit was seen. This has to be settled
    // before StartSession, while sessions.back() is still the old session and AddIncident still
    // gives its number. recent_ is not empty here, since the line that opened the session was put
    // there.
    if (inSession_) {
      s.sessions.back().endedUnseen = true;
      // The session's last line is the line just before this one, and the
      // incident itself: the lines before it are the ones before that.
      AddIncident(Incident::Kind::kEndedUnseen, recent_.back(), "", 1);
    }
    StartSession(line, line);
    // A new run finds its autoloaders anew, so a removal in the previous session must not make
    // that look like a re-arrival.
    removedSinceArrival_ = false;
    return;
  }
  // The reference stays good to the end of the method, because no branch below adds or drops a
  // session.
  Session& session = CurrentSession(line);
  session.last = line;
  if (message == kQuitLine) {
    session.quit = line;
    inSession_ = false;
  } else if (message == texts::kQuitRule && !session.quit) {
    // The log rolls by dropping its oldest line, so the row of dashes can be
    // left first without the quit line it followed: the session quit.
    session.quit = line;
    session.quitLineDropped = true;
    inSession_ = false;
  } else if (StartsWith(message, "AT+")) {
    // CountExchange updates the log-wide totals for every kind of exchange; its result only
    // decides whether the session and the timeline gain a disc.
    if (CountExchange(message, times)) {
      session.loaded += times;
      AddMark(TimelineMark::Kind::kDisc, line);
    }
  } else if (message == texts::kDeviceRemoved.line) {
    s.removals += times;
    removedSinceArrival_ = true;
    AddMark(TimelineMark::Kind::kRemoval, line);
    AddIncident(Incident::Kind::kRemoval, line, texts::kDeviceRemoved.status);
  } else if (StartsWith(message, kLoaderFound)) {
    // The flag is cleared by the first such line, so when one device selection opens several
    // autoloaders after a removal, one re-arrival is counted.
    if (removedSinceArrival_) {
      ++s.reArrivals;
      AddMark(TimelineMark::Kind::kArrival, line);
    }
    removedSinceArrival_ = false;
  } else if (const std::optional<std::string> status = ErrorLineStatus(message)) {
    const std::string text = VisibleText(message);
    // A text already in the map keeps its own count even when the map is full. With 100 texts
    // held, a new one goes under the shared key, so the map can reach 101 entries.
    const bool kept = s.errors.count(text) != 0 || s.errors.size() < kMaxErrorTexts;
    s.errors[kept ? text : kOtherErrorTexts] += times;
    session.errors += times;
    AddMark(TimelineMark::Kind::kError, line);
    AddIncident(Incident::Kind::kError, line, *status);
  }
}

void LogSummarizer::OnSkipped(std::size_t) {
  ++summary_.skipped;
}

// A line before the log's first start line belongs to a session whose start
// was dropped from the log; a line after a quit line (its row of dashes) to
// the session that quit.
Session& LogSummarizer::CurrentSession(const LineAt& line) {
  // Happens only for the log's first line, if that is not a start line: once there is a session,
  // the list is not emptied again.
  if (summary_.sessions.empty()) StartSession(std::nullopt, line);
  return summary_.sessions.back();
}

void LogSummarizer::StartSession(std::optional<LineAt> start, const LineAt& line) {
  // The values follow the order of Session's fields, so a field added or moved there must be
  // matched here.
  summary_.sessions.push_back(Session{std::move(start), std::nullopt, false, line, false, 0, 0});
  inSession_ = true;
  // Dropping the oldest and counting it keeps the numbering steady: at the 1001st session, 1 not
  // kept plus 1000 kept still gives 1001.
  if (summary_.sessions.size() > kMaxSessions) {
    summary_.sessions.pop_front();
    ++summary_.sessionsNotKept;
  }
}

void LogSummarizer::AddIncident(Incident::Kind kind, const LineAt& line, std::string status,
                                std::size_t newestLeftOut) {
  LogSummary& s = summary_;
  // newestLeftOut must not exceed recent_.size(), as the subtraction is unsigned. With six recent
  // lines, leaving out none shows the newest five, and leaving out one shows the five before the
  // newest.
  const auto before = recent_.end() - static_cast<std::ptrdiff_t>(newestLeftOut);
  const std::size_t shown = std::min(recent_.size() - newestLeftOut, kLinesBeforeIncident);
  s.incidents.push_back({kind, line, s.sessionsNotKept + s.sessions.size(),
                         std::vector<LineAt>(before - static_cast<std::ptrdiff_t>(shown), before),
                         std::move(status)});
  if (s.incidents.size() > kMaxIncidents) {
    s.incidents.pop_front();
    ++s.incidentsNotKept;
  }
}

void LogSummarizer::AddMark(TimelineMark::Kind kind, const LineAt& line) {
  summary_.marks.push_back({kind, line});
  if (summary_.marks.size() > kMaxMarks) {
    summary_.marks.pop_front();
    ++summary_.marksNotKept;
  }
}

// Exchange lines read "AT+<letter><parameter>: <reply>", the letter and
// parameter those of the frame sent. A load is frame R01, carried out when
// its reply holds "AT+O" or "AT+S07". An unload is a first step (G01, or G99
// for a Reflash) and a second step: R02 for a plain unload, R03 for a Reject
// or a Reflash, carried out when its reply holds "AT+O".
bool LogSummarizer::CountExchange(std::string_view message, std::uint32_t times) {
  // "AT+R01: AT+O" splits at position 6 into the frame "AT+R01" and the reply "AT+O". A line
  // without the separator counts for nothing.
  const std::size_t colon = message.find(": ");
  if (colon == std::string_view::npos) return false;
  const std::string_view frame = message.substr(0, colon);
  const std::string_view reply = message.substr(colon + 2);
  const bool carriedOut = reply.find("AT+O") != std::string_view::npos;
  LogSummary& s = summary_;
  if (frame == "AT+R01") {
    if (carriedOut || reply.find("AT+S07") != std::string_view::npos) {
      s.loaded += times;
      return true;
    }
    s.loadsRefused += times;
  } else if (frame == "AT+G01" || frame == "AT+G99") {
    // Remembered whatever the reply says, until the next first step, because R03 alone does not
    // tell a Reject from a Reflash.
    reflashUnderway_ = frame == "AT+G99";
  } else if (frame == "AT+R02" && carriedOut) {
    s.unloaded += times;
  } else if (frame == "AT+R03" && carriedOut) {
    (reflashUnderway_ ? s.reflashed : s.rejected) += times;
  }
  // Reached by refused loads and by all unload steps too: false means that no disc was loaded, not
  // that the line was unknown.
  return false;
}

LogSummary SummarizeLog(std::string_view fileBytes) {
  LogSummarizer summarizer;
  summarizer.Feed(fileBytes);
  summarizer.Finish();
  // Returns a copy, so the result outlives the local summarizer.
  return summarizer.summary();
}

namespace {

// Expects zero or more seconds, which longestGap keeps to, as it starts at 0 and only grows. From
// a day up the seconds are left off: 93784 gives "1 d 2 h 03 min", and 3725 gives "1 h 02 min 05
// s".
std::string Duration(std::int64_t seconds) {
  char text[64];
  const std::int64_t days = seconds / 86400;
  const int hours = static_cast<int>(seconds / 3600 % 24);
  const int minutes = static_cast<int>(seconds / 60 % 60);
  const int secs = static_cast<int>(seconds % 60);
  if (days > 0) {
    std::snprintf(text, sizeof text, "%lld d %d h %02d min", static_cast<long long>(days), hours, minutes);
  } else if (hours > 0) {
    std::snprintf(text, sizeof text, "%d h %02d min %02d s", hours, minutes, secs);
  } else if (minutes > 0) {
    std::snprintf(text, sizeof text, "%d min %02d s", minutes, secs);
  } else {
    std::snprintf(text, sizeof text, "%d s", secs);
  }
  return text;
}

}  // namespace

std::string SessionEnd(const Session& session) {
  // Comes before the plain quit test, because such a session has `quit` set as well, to the row of
  // dashes.
  if (session.quitLineDropped)
    return session.quit->timestamp + ", quit (its quit line is no longer in the log)";
  if (session.quit) return session.quit->timestamp;
  if (session.endedUnseen) return session.last.timestamp + ", its last line: no quit line, it ended unseen";
  // Left for a session with neither a quit nor a later start.
  return session.last.timestamp + ", the log's last line: no quit line (still running, or ended unseen)";
}

std::string SessionStart(const Session& session) {
  return session.start ? session.start->timestamp : "before the log's first line";
}

std::string IncidentText(const Incident& incident) {
  // The incident's line is the session's last line, which may be quite ordinary, so its text alone
  // would not tell what happened.
  if (incident.kind == Incident::Kind::kEndedUnseen) {
    return "the program ended without its quit (killed, crashed, or the power lost) after: " +
           incident.line.text;
  }
  return incident.line.text;
}

std::string IncidentAdvice(const Incident& incident) {
  // Decided by kind before the lookup, since this kind is recorded with an empty status.
  if (incident.kind == Incident::Kind::kEndedUnseen) {
    return "The help has no advice for this: ask the operator what happened at this time (Windows shut "
           "down, the program ended from the Task Manager, a power cut).";
  }
  if (const auto advice = HelpAdvice(incident.status)) return std::string(*advice);
  return "The help has no advice for this line: it is not one of the operator's status texts.";
}

std::vector<Figure> Figures(const LogSummary& s) {
  std::vector<Figure> rows;
  auto count = [](std::uint64_t n) { return std::to_string(n); };
  rows.push_back(
      {count(s.sessions.size() + s.sessionsNotKept), "sessions",
       "a \"Start Run Zentrel\" line opens one, a \"Quit Zentrel\" line (or the row of dashes after "
       "it) ends it"});
  rows.push_back({count(s.loaded), "discs loaded",
                  "complete load exchanges: lines \"AT+R01\" whose reply holds \"AT+O\" or \"AT+S07\""});
  rows.push_back({count(s.loadsRefused), "loads refused", "lines \"AT+R01\" with any other reply"});
  rows.push_back({count(s.unloaded), "discs unloaded",
                  "second steps of plain unloads: lines \"AT+R02\" whose reply holds \"AT+O\""});
  rows.push_back({count(s.rejected), "discs rejected",
                  "second steps \"AT+R03\" carried out (\"AT+O\") after a first step \"AT+G01\""});
  rows.push_back({count(s.reflashed), "discs reflashed",
                  "second steps \"AT+R03\" carried out (\"AT+O\") after a first step \"AT+G99\""});
  std::uint64_t errors = 0;
  // The sum includes the entry for further texts, so the limit on distinct texts does not lower
  // the total.
  for (const auto& [text, n] : s.errors) errors += n;
  rows.push_back({count(errors), "error lines",
                  "the operator's error lines, and any other line but a device reply that says \"error\"; "
                  "by text below"});
  rows.push_back({count(s.removals), "autoloader removals", "lines \"ALX device removed\""});
  rows.push_back({count(s.reArrivals), "autoloader re-arrivals",
                  "an \"ALX Device Name\" line after an \"ALX device removed\" line in the same session; "
                  "drive removals are not logged, so they cannot be counted"});
  if (s.gapFrom && s.gapTo) {
    rows.push_back({Duration(s.longestGap), "longest gap between two lines",
                    "from " + s.gapFrom->timestamp + " to " + s.gapTo->timestamp +
                        "; a repeated line keeps the time of its first occurrence, so a long run of repeats "
                        "shows as a gap"});
  } else {
    rows.push_back({"none", "longest gap between two lines", "fewer than two lines"});
  }
  return rows;
}

void WriteSummaryText(const LogSummary& s, std::ostream& out) {
  out << "Lines: " << s.lines << " log lines";
  if (s.skipped > 0) out << ", " << s.skipped << " not log lines (skipped)";
  if (s.first && s.last) out << ", from " << s.first->timestamp << " to " << s.last->timestamp;
  out << "\n\n";
  for (const Figure& row : Figures(s)) {
    out << row.what << ": " << row.value << "\n    (" << row.how << ")\n";
  }
  out << "\nSessions:\n";
  if (s.sessions.empty()) out << "  none\n";
  if (s.sessionsNotKept > 0) out << "  (the first " << s.sessionsNotKept << " are not listed)\n";
  for (std::size_t i = 0; i < s.sessions.size(); ++i) {
    const Session& session = s.sessions[i];
    // Numbered the way AddIncident numbers sessions, so an incident's session can be found in this
    // list: with 3 sessions not kept, the first one listed is 4.
    out << "  " << s.sessionsNotKept + i + 1 << "  " << SessionStart(session) << " to " << SessionEnd(session)
        << "; " << session.loaded << " discs loaded, " << session.errors << " error lines\n";
  }
  out << "\nError lines by text:\n";
  if (s.errors.empty()) out << "  none\n";
  // The map gives the texts in their sort order, not by how often they occur.
  for (const auto& [text, n] : s.errors) out << "  " << n << "  " << text << '\n';
  out << "\nIncidents (error lines, autoloader removals, sessions ended without their quit):\n";
  if (s.incidents.empty()) out << "  none\n";
  if (s.incidentsNotKept > 0) out << "  (the first " << s.incidentsNotKept << " are not listed)\n";
  for (const Incident& incident : s.incidents) {
    out << "  " << incident.line.timestamp << "  session " << incident.session << ": "
        << IncidentText(incident) << "\n    what to do: " << IncidentAdvice(incident) << '\n';
    for (const LineAt& line : incident.before) out << "      " << line.timestamp << "  " << line.text << '\n';
  }
}

}  // namespace zentrel::tools
