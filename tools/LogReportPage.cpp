/*
 * Writes a log summary as one HTML page with its style and drawing inside it. WriteReportPage
 * streams the fixed first bytes, the heading, the timeline, the incidents and the tables in that
 * order. The drawing functions share one Timeline, which turns seconds into pixels, so bars and
 * marks stand on one scale. Timestamps and log texts pass through EscapeHtml on their way out, and
 * IsReportPage knows a page by its first bytes.
 */
#include "tools/LogReportPage.h"

#include <algorithm>
#include <cstdio>

#include "tools/TimeAxis.h"

namespace zentrel::tools {
namespace {

// The page's first bytes, which tell a page of this tool from any other file.
constexpr std::string_view kPageStart =
    "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
    "<meta name=\"generator\" content=\"zentrel-log\">";
// A caller that reads only kPageMarkBytes of a file must still get the whole mark, since a shorter
// piece never compares equal in IsReportPage.
static_assert(kPageStart.size() <= kPageMarkBytes);

// The timeline's drawing, in pixels.
constexpr int kWidth = 960;
constexpr int kLabelsWidth = 120;
// 960 - 120 - 20 = 820, so the plot runs from x = 120 to 940. The 20 px left free hold the half of
// a mark that reaches past the right end.
constexpr int kPlotWidth = kWidth - kLabelsWidth - 20;
constexpr int kHeight = 190;
constexpr int kSessionsY = 20;
constexpr int kDiscsY = 60;
constexpr int kErrorsY = 105;
constexpr int kRemovalsY = 135;
constexpr int kAxisY = 158;
constexpr int kAxisCharWidth = 8;  // of a digit at the labels' 14 px, with room to spare

constexpr const char* kStyle =
    "body{font-family:sans-serif;margin:24px;color:#222;background:#fff;max-width:1100px}"
    "h1{font-size:20px}h2{font-size:16px;margin-top:28px}h3{font-size:14px;margin:0 0 4px}"
    "table{border-collapse:collapse}td,th{border:1px solid #ccc;padding:4px 8px;text-align:left;"
    "vertical-align:top;font-size:13px}th{background:#eee}td.n{text-align:right;white-space:nowrap}"
    "svg{width:100%;max-width:960px;height:auto}svg text{font-size:14px;fill:#333}"
    ".legend span{margin-right:18px;font-size:13px;white-space:nowrap}"
    ".sw{display:inline-block;width:12px;height:12px;margin-right:4px;vertical-align:middle}"
    ".incident{border-left:4px solid #c62828;padding:6px 10px;margin:10px "
    "0;background:#fbf3f3;font-size:13px}"
    ".incident.removal{border-color:#ef6c00;background:#fdf6ee}.incident.unseen{border-color:#b8860b;"
    "background:#fbf7ea}.incident p{margin:4px 0}.incident pre{margin:4px 0;font-size:12px;"
    "white-space:pre-wrap;word-break:break-all;color:#555}"
    "@media (max-width:700px){body{margin:8px}}"
    "@media print{body{margin:0;max-width:none}.incident{break-inside:avoid}h2{break-after:avoid}}";

class Timeline {
 public:
  // The span is at least 1: when the first and last line share a second, X would otherwise divide
  // by zero, and when the last is the earlier one, it would clamp to an inverted range.
  Timeline(std::int64_t from, std::int64_t to)
      : from_(from), to_(to), span_(std::max<std::int64_t>(to - from, 1)) {}

  // Times outside the range land on the plot's edges. Multiplying before dividing keeps the
  // fraction: with a span of 3600 s, 900 s after the start gives 900 * 820 / 3600 = 205, so x =
  // 325.
  int X(std::int64_t seconds) const {
    const std::int64_t offset = std::clamp<std::int64_t>(seconds - from_, 0, span_);
    return kLabelsWidth + static_cast<int>(offset * kPlotWidth / span_);
  }
  AxisLayout Axis() const { return {from_, to_, kLabelsWidth, kPlotWidth, kWidth, kAxisCharWidth}; }

 private:
  std::int64_t from_;
  std::int64_t to_;
  std::int64_t span_;
};

// Browsers show an SVG title when the pointer is on its parent element, so callers write this
// before the element's closing tag.
std::string Tooltip(const LineAt& line) {
  return "<title>" + EscapeHtml(line.timestamp + "  " + line.text) + "</title>";
}

// Here y is the middle of the row, and the baseline goes 4 px below it. The label is written
// unescaped, so it must hold no markup characters.
void WriteRowLabel(std::ostream& out, int y, const char* label) {
  out << "<text x=\"4\" y=\"" << y + 4 << "\">" << label << "</text>";
}

void WriteSessions(const LogSummary& s, const Timeline& timeline, std::ostream& out) {
  WriteRowLabel(out, kSessionsY + 10, "sessions");
  for (const Session& session : s.sessions) {
    const LineAt& begin = session.start ? *session.start : session.last;
    // A session without a start line is drawn from the log's first line. WriteTimeline returns
    // early when there is none, so s.first is set here.
    const std::int64_t startSeconds = session.start ? session.start->seconds : s.first->seconds;
    const std::int64_t endSeconds = session.quit ? session.quit->seconds : session.last.seconds;
    const int x = timeline.X(startSeconds);
    // At least 2 px wide, so that a short session stays visible: 10 s in a log of one day come to
    // 0 px. It also keeps the width from going negative when the end lies before the start.
    const int width = std::max(timeline.X(endSeconds) - x, 2);
    const char* colour = session.quit ? "#9cc3e6" : "#f2c48d";  // an unseen end stands out
    out << "<rect x=\"" << x << "\" y=\"" << kSessionsY << "\" width=\"" << width
        << "\" height=\"20\" fill=\"" << colour << "\" stroke=\"#4a7fb0\">"
        << "<title>" << EscapeHtml("session from " + SessionStart(session) + " to " + SessionEnd(session))
        << "\n"
        << EscapeHtml(begin.timestamp + "  " + begin.text) << "</title></rect>";
  }
}

void WriteMarks(const LogSummary& s, const Timeline& timeline, std::ostream& out) {
  WriteRowLabel(out, kDiscsY + 10, "discs loaded");
  WriteRowLabel(out, kErrorsY, "errors");
  WriteRowLabel(out, kRemovalsY, "autoloader");
  for (const TimelineMark& mark : s.marks) {
    const int x = timeline.X(mark.line.seconds);
    switch (mark.kind) {
      case TimelineMark::Kind::kDisc:
        out << "<line x1=\"" << x << "\" y1=\"" << kDiscsY << "\" x2=\"" << x << "\" y2=\"" << kDiscsY + 20
            << "\" stroke=\"#2f7d32\" stroke-width=\"2\">" << Tooltip(mark.line) << "</line>";
        break;
      case TimelineMark::Kind::kError:
        out << "<circle cx=\"" << x << "\" cy=\"" << kErrorsY << "\" r=\"5\" fill=\"#c62828\">"
            << Tooltip(mark.line) << "</circle>";
        break;
      case TimelineMark::Kind::kRemoval:
        // The path runs 12 px along the top, then to a tip 11 px below at x, and closes. The
        // arrival's triangle is the same one upside down, so the two kinds can share a row.
        out << "<path d=\"M" << x - 6 << ' ' << kRemovalsY - 5 << "h12l-6 11z\" fill=\"#ef6c00\">"
            << Tooltip(mark.line) << "</path>";
        break;
      case TimelineMark::Kind::kArrival:
        out << "<path d=\"M" << x - 6 << ' ' << kRemovalsY + 6 << "h12l-6 -11z\" fill=\"#1565c0\">"
            << Tooltip(mark.line) << "</path>";
        break;
    }
  }
}

void WriteAxis(const Timeline& timeline, std::ostream& out) {
  out << "<line x1=\"" << kLabelsWidth << "\" y1=\"" << kAxisY << "\" x2=\"" << kLabelsWidth + kPlotWidth
      << "\" y2=\"" << kAxisY << "\" stroke=\"#555\"/>";
  for (const AxisTick& tick : TimeAxisTicks(timeline.Axis())) {
    out << "<line x1=\"" << tick.x << "\" y1=\"" << kAxisY << "\" x2=\"" << tick.x << "\" y2=\"" << kAxisY + 5
        << "\" stroke=\"#555\"/><text x=\"" << tick.x << "\" y=\"" << kAxisY + 20
        << "\" text-anchor=\"middle\">" << EscapeHtml(tick.label) << "</text>";
  }
}

void WriteTimeline(const LogSummary& s, std::ostream& out) {
  // The legend repeats the colours written in WriteSessions and WriteMarks; a colour changed there
  // must be changed here too.
  out << "<h2>Timeline</h2><p class=\"legend\">"
         "<span><i class=\"sw\" style=\"background:#9cc3e6\"></i>session with its quit line</span>"
         "<span><i class=\"sw\" style=\"background:#f2c48d\"></i>session without a quit line</span>"
         "<span><i class=\"sw\" style=\"background:#2f7d32\"></i>disc loaded</span>"
         "<span><i class=\"sw\" style=\"background:#c62828\"></i>error line</span>"
         "<span><i class=\"sw\" style=\"background:#ef6c00\"></i>autoloader removed</span>"
         "<span><i class=\"sw\" style=\"background:#1565c0\"></i>autoloader back</span></p>"
         "<p>Point at a mark to read its line; the incidents below list every error and removal with "
         "its time.</p>";
  if (s.marksNotKept > 0 || s.sessionsNotKept > 0) {
    out << "<p>The timeline shows the last " << s.sessions.size() << " sessions and " << s.marks.size()
        << " marks; older ones are left out.</p>";
  }
  // An empty log has no time range to draw. Past this point s.first and s.last are both
  // dereferenced, so a summary with a first line must have a last one.
  if (!s.first) {
    out << "<p>The log holds no line.</p>";
    return;
  }
  const Timeline timeline(s.first->seconds, s.last->seconds);
  out << "<svg width=\"" << kWidth << "\" height=\"" << kHeight << "\" viewBox=\"0 0 " << kWidth << ' '
      << kHeight << "\" role=\"img\">";
  WriteSessions(s, timeline, out);
  WriteMarks(s, timeline, out);
  WriteAxis(timeline, out);
  out << "</svg>";
}

// Session numbers count from 1 over the whole log, while the vector holds only the latest. With 5
// not kept and 3 held, numbers 6 to 8 are found, and 7 gives index 1. Any other number gives null,
// which the caller must check.
const Session* SessionNumbered(const LogSummary& s, std::size_t number) {
  if (number <= s.sessionsNotKept || number > s.sessionsNotKept + s.sessions.size()) return nullptr;
  return &s.sessions[number - s.sessionsNotKept - 1];
}

const char* IncidentClass(Incident::Kind kind) {
  switch (kind) {
    case Incident::Kind::kError:
      return "incident";
    case Incident::Kind::kRemoval:
      return "incident removal";
    case Incident::Kind::kEndedUnseen:
      return "incident unseen";
  }
  return "incident";
}

// Each incident with its time, its session, what the help says to do and
// the lines before it, all in the text, so that a print or a screenshot
// keeps them; the newest first, the one the morning after asks about.
void WriteIncidents(const LogSummary& s, std::ostream& out) {
  out << "<h2>Incidents</h2>";
  if (s.incidents.empty()) {
    out << "<p>None: no error line, no removal of the autoloader, no session that ended without its "
           "quit.</p>";
    return;
  }
  out << "<p>Error lines, removals of the autoloader and sessions that ended without their quit, the "
         "newest first, numbered in the log's order";
  if (s.incidentsNotKept > 0) out << " (the first " << s.incidentsNotKept << " are not listed)";
  out << ".</p>";
  // The test comes before the decrement, so 3 incidents are visited as 2, 1, 0 and the unsigned
  // index never wraps inside the body.
  for (std::size_t i = s.incidents.size(); i-- > 0;) {
    const Incident& incident = s.incidents[i];
    out << "<div class=\"" << IncidentClass(incident.kind) << "\"><h3>" << s.incidentsNotKept + i + 1 << ". "
        << EscapeHtml(incident.line.timestamp) << ": " << EscapeHtml(IncidentText(incident))
        << "</h3><p>In session " << incident.session;
    if (const Session* session = SessionNumbered(s, incident.session)) {
      out << ", from " << EscapeHtml(SessionStart(*session)) << " to " << EscapeHtml(SessionEnd(*session));
    }
    out << ".</p><p><b>What to do</b>";
    if (!incident.status.empty()) out << " (the help, at &quot;" << EscapeHtml(incident.status) << "&quot;)";
    out << ": " << EscapeHtml(IncidentAdvice(incident)) << "</p>";
    if (!incident.before.empty()) {
      out << "<pre>";
      // The line end is written outside EscapeHtml, which would turn it into a visible \x0A; the
      // pre element shows it as a break.
      for (const LineAt& line : incident.before) out << EscapeHtml(line.timestamp + "  " + line.text) << '\n';
      out << "</pre>";
    }
    out << "</div>";
  }
}

void WriteTables(const LogSummary& s, std::ostream& out) {
  out << "<h2>Sessions</h2><table><tr><th>#</th><th>Start</th><th>End</th><th>Discs loaded</th>"
         "<th>Error lines</th></tr>";
  for (std::size_t i = 0; i < s.sessions.size(); ++i) {
    const Session& session = s.sessions[i];
    // Numbered as in SessionNumbered, so the session an incident names is the row with that number
    // here.
    out << "<tr><td class=\"n\">" << s.sessionsNotKept + i + 1 << "</td><td>"
        << EscapeHtml(SessionStart(session)) << "</td><td>" << EscapeHtml(SessionEnd(session))
        << "</td><td class=\"n\">" << session.loaded << "</td><td class=\"n\">" << session.errors
        << "</td></tr>";
  }
  out << "</table><h2>Summary</h2><table><tr><th>Figure</th><th>What</th><th>Counted from</th></tr>";
  for (const Figure& row : Figures(s)) {
    out << "<tr><td class=\"n\">" << EscapeHtml(row.value) << "</td><td>" << EscapeHtml(row.what)
        << "</td><td>" << EscapeHtml(row.how) << "</td></tr>";
  }
  out << "</table><h2>Error lines by text</h2><table><tr><th>Lines</th><th>Text</th></tr>";
  for (const auto& [text, n] : s.errors) {
    out << "<tr><td class=\"n\">" << n << "</td><td>" << EscapeHtml(text) << "</td></tr>";
  }
  out << "</table>";
}

}  // namespace

void WriteReportPage(const LogSummary& s, std::string_view title, std::ostream& out) {
  // kPageStart must be the first thing in the output for IsReportPage to know the page again. It
  // leaves the head open for the title and the style.
  out << kPageStart << "<title>Zentrel log: " << EscapeHtml(title) << "</title><style>" << kStyle
      << "</style></head><body><h1>Zentrel log: " << EscapeHtml(title) << "</h1><p>" << s.lines
      << " log lines";
  if (s.skipped > 0) out << ", " << s.skipped << " lines that are not log lines skipped";
  if (s.first) out << ", from " << EscapeHtml(s.first->timestamp) << " to " << EscapeHtml(s.last->timestamp);
  out << ".</p>";
  WriteTimeline(s, out);
  WriteIncidents(s, out);
  WriteTables(s, out);
  out << "</body></html>\n";
}

bool IsReportPage(std::string_view start) {
  // A start shorter than the mark, or empty, compares unequal, and what follows the mark is
  // ignored. Changing kPageStart makes pages written before the change unknown.
  return start.substr(0, kPageStart.size()) == kPageStart;
}

std::string EscapeHtml(std::string_view text) {
  std::string escaped;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    // A continue here goes on to the next character, so only characters without a named case reach
    // the byte test below.
    switch (c) {
      case '&':
        escaped += "&amp;";
        continue;
      case '<':
        escaped += "&lt;";
        continue;
      case '>':
        escaped += "&gt;";
        continue;
      case '"':
        escaped += "&quot;";
        continue;
      case '\'':
        escaped += "&#39;";
        continue;
      default:
        break;
    }
    // The page declares UTF-8, so a lone high byte would be invalid in it. A reference with the
    // byte's own number reads it as Latin-1, 0xE9 becoming &#233;, and keeps the result pure
    // ASCII.
    if (byte >= 0xA0) {
      escaped += "&#" + std::to_string(byte) + ";";
    } else if (byte >= 0x80 || byte < 0x20 || byte == 0x7F) {
      // Bytes 0x80 to 0x9F are shown as hex because HTML does not read references to those numbers
      // as the Latin-1 characters. Control characters go the same way, a tab becoming \x09; four
      // characters and the terminator fit in the 8 bytes.
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", byte);
      escaped += hex;
    } else {
      escaped.push_back(c);
    }
  }
  return escaped;
}

}  // namespace zentrel::tools
