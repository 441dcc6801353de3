// zentrel-log's summary and page on logs written by the program's own log
// writer: what is counted, how each figure says what it counts, and a page
// that fetches nothing and shows the log's text only escaped.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "state/OperatorTexts.h"
#include "tests/tools/LogWriting.h"
#include "tools/LogReportPage.h"
#include "tools/LogSummary.h"
#include "tools/StatusAdvice.h"

namespace zentrel::testing {
namespace {

using tools::LogSummary;

TEST(LogTimeTest, SecondsAndDatesConvertBothWays) {
  struct Row {
    const char* timestamp;
    std::int64_t seconds;
  };
  const Row rows[] = {
      {"1970-01-01  0:00:00", 0},          {"2000-02-29 23:59:59", 951868799},
      {"2012-03-09  8:07:39", 1331280459}, {"2026-12-16  8:00:00", kTestLogStart},
      {"2100-03-01  0:00:00", 4107542400},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(tools::SecondsOfTimestamp(row.timestamp), row.seconds) << row.timestamp;
    const eventlog::LocalTime time = tools::LocalTimeOfSeconds(row.seconds);
    EXPECT_EQ(eventlog::FormatPrefix(time).substr(0, eventlog::kTimestampLength), row.timestamp);
  }
}

// A day at the desk, written line by line: the log begins in the middle of a
// session whose start was dropped, one session ends without its quit line,
// the last is still running.
std::string DayAtTheDesk() {
  LogWriting log;
  log.After(0, "CD/DVD tray to close");
  log.After(5, "Quit Zentrel");
  log.After(0, "---------------------------------------------------------------------");
  log.After(60, "Start Run Zentrel (Ver:2.1.0)");
  log.After(1, "ALX Device Name: Tarrow TK40");
  log.After(10, "AT+R01: OK{0,1,0}AT+O");  // loaded
  log.After(10, "AT+R01: AT+S07");         // loaded
  log.After(10, "AT+R01: AT+S14");         // refused: the input is empty
  log.After(10, "AT+G01: AT+O");
  log.After(5, "AT+R02: AT+O");  // a plain unload
  log.After(10, "AT+G01: AT+O");
  log.After(5, "AT+R03: AT+O");  // a Reject
  log.After(10, "AT+G99: AT+O");
  log.After(5, "AT+R03: AT+O");  // a Reflash
  log.After(10, "AT+G99: AT+O");
  log.After(5, "AT+R03: AT+E");                               // a Reflash refused at its second step
  for (int i = 0; i < 3; ++i) log.After(30, "Device error");  // one line, the time of the first
  log.After(7200, "Load disc error");                         // the longest gap, after the repeats
  log.After(10, "AT+C00: error 5");                           // a device reply, not an error line
  log.After(10, "Save <failed> & \"ERROR\"");
  log.After(10, "ALX device removed");
  log.After(3600, "ALX Device Name: Tarrow TK40");  // back
  log.After(10, "ALX device removed");
  log.After(10, "Start Run Zentrel (Ver:2.1.0)");  // the previous run never quit
  log.After(10, "ALX Device Name: Tarrow TK40");   // an opening, not a re-arrival
  log.After(10, "Start Run Zentrel (Ver:2.1.0)");
  return log.Bytes();
}

TEST(LogSummaryTest, CountsWhatTheLinesTell) {
  const LogSummary s = tools::SummarizeLog(DayAtTheDesk());
  EXPECT_EQ(s.lines, 26u);
  EXPECT_EQ(s.skipped, 0u);
  ASSERT_EQ(s.sessions.size(), 4u);
  EXPECT_FALSE(s.sessions[0].start);
  EXPECT_TRUE(s.sessions[0].quit);
  EXPECT_TRUE(s.sessions[1].start);
  EXPECT_FALSE(s.sessions[1].quit);
  EXPECT_TRUE(s.sessions[1].endedUnseen);
  EXPECT_TRUE(s.sessions[2].endedUnseen);
  EXPECT_FALSE(s.sessions[3].quit);
  EXPECT_FALSE(s.sessions[3].endedUnseen);
  EXPECT_EQ(s.loaded, 2u);
  EXPECT_EQ(s.loadsRefused, 1u);
  EXPECT_EQ(s.unloaded, 1u);
  EXPECT_EQ(s.rejected, 1u);
  EXPECT_EQ(s.reflashed, 1u);
  const std::map<std::string, std::uint64_t> errors = {
      {"Device error", 3}, {"Load disc error", 1}, {"Save <failed> & \"ERROR\"", 1}};
  EXPECT_EQ(s.errors, errors);
  EXPECT_EQ(s.removals, 2u);
  EXPECT_EQ(s.reArrivals, 1u);
  // The three "Device error" messages share the first one's time.
  EXPECT_EQ(s.longestGap, 30 + 30 + 7200);  // from the first "Device error"
  EXPECT_EQ(s.gapFrom->text, "Device error  (x3)");
  EXPECT_EQ(s.gapTo->text, "Load disc error");
}

TEST(LogSummaryTest, TextSaysHowEachFigureIsCounted) {
  std::ostringstream out;
  tools::WriteSummaryText(tools::SummarizeLog(DayAtTheDesk()), out);
  // Up to the first incident's end; each is told the same way.
  const std::string text = out.str();
  EXPECT_EQ(text.substr(0, text.find("\n  2026-12-16 10:04:06  session 2: Load disc error") + 1),
            R"(Lines: 26 log lines, from 2026-12-16  8:00:00 to 2026-12-16 11:05:16

sessions: 4
    (a "Start Run Zentrel" line opens one, a "Quit Zentrel" line (or the row of dashes after it) ends it)
discs loaded: 2
    (complete load exchanges: lines "AT+R01" whose reply holds "AT+O" or "AT+S07")
loads refused: 1
    (lines "AT+R01" with any other reply)
discs unloaded: 1
    (second steps of plain unloads: lines "AT+R02" whose reply holds "AT+O")
discs rejected: 1
    (second steps "AT+R03" carried out ("AT+O") after a first step "AT+G01")
discs reflashed: 1
    (second steps "AT+R03" carried out ("AT+O") after a first step "AT+G99")
error lines: 5
    (the operator's error lines, and any other line but a device reply that says "error"; by text below)
autoloader removals: 2
    (lines "ALX device removed")
autoloader re-arrivals: 1
    (an "ALX Device Name" line after an "ALX device removed" line in the same session; drive removals are not logged, so they cannot be counted)
longest gap between two lines: 2 h 01 min 00 s
    (from 2026-12-16  8:03:06 to 2026-12-16 10:04:06; a repeated line keeps the time of its first occurrence, so a long run of repeats shows as a gap)

Sessions:
  1  before the log's first line to 2026-12-16  8:00:05; 0 discs loaded, 0 error lines
  2  2026-12-16  8:01:05 to 2026-12-16 11:04:46, its last line: no quit line, it ended unseen; 2 discs loaded, 5 error lines
  3  2026-12-16 11:04:56 to 2026-12-16 11:05:06, its last line: no quit line, it ended unseen; 0 discs loaded, 0 error lines
  4  2026-12-16 11:05:16 to 2026-12-16 11:05:16, the log's last line: no quit line (still running, or ended unseen); 0 discs loaded, 0 error lines

Error lines by text:
  3  Device error
  1  Load disc error
  1  Save <failed> & "ERROR"

Incidents (error lines, autoloader removals, sessions ended without their quit):
  2026-12-16  8:03:06  session 2: Device error  (x3)
    what to do: Check power and the USB cable, then end Zentrel and start it again.
      2026-12-16  8:02:06  AT+R03: AT+O
      2026-12-16  8:02:16  AT+G99: AT+O
      2026-12-16  8:02:21  AT+R03: AT+O
      2026-12-16  8:02:31  AT+G99: AT+O
      2026-12-16  8:02:36  AT+R03: AT+E
)");
}

// Each error line, each removal and each session that ended without its quit
// is an incident, with its session, the lines before it and the status whose
// advice the help gives.
TEST(LogSummaryTest, IncidentsTellWhatStoppedTheDesk) {
  using Kind = tools::Incident::Kind;
  const LogSummary s = tools::SummarizeLog(DayAtTheDesk());
  struct Row {
    Kind kind;
    const char* time;
    std::size_t session;
    const char* status;
    const char* lastBefore;  // the line just before it
  } const rows[] = {
      {Kind::kError, " 8:03:06", 2, "Status: Device error", "AT+R03: AT+E"},
      {Kind::kError, "10:04:06", 2, "Status: Load disc error", "Device error  (x3)"},
      {Kind::kError, "10:04:26", 2, "", "AT+C00: error 5"},  // not an operator's text: no advice
      {Kind::kRemoval, "10:04:36", 2, "Status: No devices found", "Save <failed> & \"ERROR\""},
      {Kind::kRemoval, "11:04:46", 2, "Status: No devices found", "ALX Device Name: Tarrow TK40"},
      {Kind::kEndedUnseen, "11:04:46", 2, "", "ALX Device Name: Tarrow TK40"},
      {Kind::kEndedUnseen, "11:05:06", 3, "", "Start Run Zentrel (Ver:2.1.0)"},
  };
  ASSERT_EQ(s.incidents.size(), std::size(rows));
  for (std::size_t i = 0; i < std::size(rows); ++i) {
    const tools::Incident& incident = s.incidents[i];
    SCOPED_TRACE(incident.line.timestamp + "  " + incident.line.text);
    EXPECT_EQ(incident.kind, rows[i].kind);
    EXPECT_EQ(incident.line.timestamp, std::string("2026-12-16 ") + rows[i].time);
    EXPECT_EQ(incident.session, rows[i].session);
    EXPECT_EQ(incident.status, rows[i].status);
    ASSERT_EQ(incident.before.size(), tools::kLinesBeforeIncident);
    EXPECT_EQ(incident.before.back().text, rows[i].lastBefore);
    // The advice is the help's for an operator's text, and says so when there is none.
    const std::string advice = tools::IncidentAdvice(incident);
    EXPECT_EQ(advice.find("The help has no advice") == 0, incident.status.empty()) << advice;
  }
  EXPECT_EQ(s.sessions[1].loaded, 2u);
  EXPECT_EQ(s.sessions[1].errors, 5u);
}

// The advice comes from the help's page of status texts, for every status
// that goes with an error line or a removal.
TEST(LogSummaryTest, TheHelpAdvisesAtEveryErrorStatus) {
  for (const OperatorText& text :
       {texts::kDeviceError, texts::kTrayOutError, texts::kTrayInError, texts::kLoadError,
        texts::kUnloadError, texts::kRejectError, texts::kNoDeviceFound, texts::kDeviceRemoved}) {
    EXPECT_TRUE(tools::HelpAdvice(text.status)) << text.status;
  }
  EXPECT_EQ(tools::HelpAdvice("Status: Device error"),
            "Check power and the USB cable, then end Zentrel and start it again.");
  EXPECT_EQ(tools::HelpAdvice("Status: No device found"),
            "Switch the autoloader on, check its USB cable and driver, and check that its drive shows up in "
            "Windows with a drive letter. Then press Retry, or Cancel to end Zentrel. See Start-up.");
  EXPECT_FALSE(tools::HelpAdvice("Status: Tray detecting"));  // its table has no advice
}

// The log rolls by dropping its oldest line, so it can begin with any line
// of a session: its row of dashes alone tells that the session quit.
TEST(LogSummaryTest, HowASessionBegunBeforeTheLogEnded) {
  const std::string kRule(69, '-');
  struct Row {
    const char* name;
    std::vector<std::string> before;  // the lines before the next start
    const char* end;                  // how the first session ended
  } const rows[] = {
      {"its quit line and the row of dashes", {"Quit Zentrel", kRule}, "2026-12-16  8:00:00"},
      {"the row of dashes alone",
       {kRule},
       "2026-12-16  8:00:00, quit (its quit line is no longer in the log)"},
      {"neither",
       {"CD/DVD tray to close"},
       "2026-12-16  8:00:00, its last line: no quit line, it ended unseen"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    LogWriting log;
    for (const std::string& line : row.before) log.After(0, line);
    log.After(60, "Start Run Zentrel (Ver:2.1.0)");
    const LogSummary s = tools::SummarizeLog(log.Bytes());
    ASSERT_EQ(s.sessions.size(), 2u);
    EXPECT_FALSE(s.sessions[0].start);
    EXPECT_EQ(tools::SessionEnd(s.sessions[0]), row.end);
    EXPECT_EQ(s.sessions[0].endedUnseen, !s.sessions[0].quit);
  }
}

// A file of any size is summarised in bounded memory: the oldest sessions
// and marks, and error texts beyond the first ones, are counted, not kept.
// (The file is larger than a log the program keeps: its lines are made here.)
TEST(LogSummaryTest, KeepsWhatItListsWithinBounds) {
  std::string file;
  std::int64_t seconds = kTestLogStart;
  const auto add = [&](std::string_view message) {
    std::string line = eventlog::FormatPrefix(tools::LocalTimeOfSeconds(++seconds));
    eventlog::AppendScrambled(message, eventlog::ScrambleKey(line), line);
    file += line + "\r\n";
  };
  for (std::size_t i = 0; i < tools::kMaxSessions + 20; ++i) add("Start Run Zentrel (Ver:2.1.0)");
  for (std::size_t i = 0; i < tools::kMaxErrorTexts + 30; ++i) add("error " + std::to_string(i));
  const LogSummary s = tools::SummarizeLog(file);
  EXPECT_EQ(s.sessions.size(), tools::kMaxSessions);
  EXPECT_EQ(s.sessionsNotKept, 20u);
  EXPECT_EQ(s.errors.size(), tools::kMaxErrorTexts + 1);
  EXPECT_EQ(s.errors.at(tools::kOtherErrorTexts), 30u);
  std::ostringstream text;
  tools::WriteSummaryText(s, text);
  EXPECT_NE(text.str().find("sessions: 1020\n"), std::string::npos);
  EXPECT_NE(text.str().find("(the first 20 are not listed)\n  21  "), std::string::npos);
}

TEST(LogSummaryTest, PageFetchesNothingAndEscapesTheLog) {
  LogWriting log;
  log.After(0, "Start Run Zentrel (Ver:2.1.0)");
  log.After(1, "<script>alert('x')</script> error & \"quote\" \xE9 \x1B");
  log.After(1, "AT+R01: <img src=x onerror=1>AT+O");
  log.After(1, "ALX device removed");
  std::ostringstream page;
  tools::WriteReportPage(tools::SummarizeLog(log.Bytes()), "Zentrel <1>.log", page);
  const std::string html = page.str();

  for (const char* tag : {"<script", "<img", "<link", "<iframe", "<object", "<embed"}) {
    EXPECT_EQ(html.find(tag), std::string::npos) << tag;
  }
  EXPECT_NE(
      html.find("&lt;script&gt;alert(&#39;x&#39;)&lt;/script&gt; error &amp; &quot;quote&quot; &#233; \\x1B"),
      std::string::npos)
      << html;
  EXPECT_NE(html.find("AT+R01: &lt;img src=x"), std::string::npos);  // as text, inside a tooltip
  EXPECT_NE(html.find("Zentrel log: Zentrel &lt;1&gt;.log"), std::string::npos);
  for (const unsigned char c : html) EXPECT_TRUE(c == '\n' || (c >= 0x20 && c < 0x7F)) << int(c);
}

}  // namespace
}  // namespace zentrel::testing
