// A Zentrel.log read as a replay's script, and the replay's log held against
// it: sessions numbered as zentrel-log --summary numbers them, the cue of
// every kind of line, the desk and the guesses the log implies, the bounds
// on what a hostile log may claim, and the comparison call by call.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "log/LogFormat.h"
#include "tests/replay/LogMatcher.h"
#include "tests/replay/ReplayScript.h"
#include "tests/tools/LogWriting.h"
#include "tools/LogSummary.h"

namespace zentrel::replay {
namespace {

using testing::LogWriting;

constexpr const char* kStart = "Start Run Zentrel (Ver:2.1.0)";
constexpr const char* kDashes = "---------------------------------------------------------------------";
constexpr const char* kStatusOut = "AT+C00: OK:{I1D0T1N05}AT+O";
constexpr const char* kStatusIn = "AT+C00: OK:{I1D0T0N05}AT+O";

// A start that finds both devices, as the program logs it.
void StartWithDevices(LogWriting& log) {
  log.After(1, kStart);
  log.After(0, "Initializing...");
  log.After(1, "ALX Device Name: Tarrow TK62");
  log.After(0, "CD/DVD Device Name: TSSTcorp CDDVDW SE-208DB USB Device");
  log.After(0, kStatusIn);
  log.After(2, "AT+I00: AT+O");
  log.After(1, "CD/DVD tray to open");
  for (int i = 0; i < 11; ++i) log.After(0, kStatusOut);
  log.After(1, "CD/DVD tray to close");
  for (int i = 0; i < 6; ++i) log.After(0, kStatusIn);
  log.After(0, "ALX device ready");
}

void Quit(LogWriting& log) {
  log.After(5, "Quit Zentrel");
  log.After(0, kDashes);
}

// Three sessions and the lines before them: the default is the last one with
// a start line that ended in a failure line.
std::string ThreeSessions() {
  LogWriting log;
  log.After(0, "CD/DVD tray to close");  // the end of a session whose start rolled out
  Quit(log);
  StartWithDevices(log);  // session 2: ends in a failure
  log.After(3, "User press START button");
  for (int i = 0; i < 4; ++i) log.After(0, kStatusIn);
  log.After(2, "Device error");
  Quit(log);
  StartWithDevices(log);  // session 3: ends well
  Quit(log);
  return log.Bytes();
}

TEST(ReplayScriptTest, SessionsAreNumberedAsTheSummaryNumbersThem) {
  const std::string bytes = ThreeSessions();
  ASSERT_EQ(tools::SummarizeLog(bytes).sessions.size(), 3u);
  struct Row {
    std::size_t asked;
    std::size_t session;     // 0: refused
    const char* refusalHas;  // when refused
  };
  const Row rows[] = {
      {0, 2, ""},                                    // the default: the last that ended in a failure line
      {2, 2, ""},                                    //
      {3, 3, ""},                                    //
      {1, 0, "begins before the log's first line"},  // its start was dropped: no start to replay from
      {4, 0, "no such session"},                     //
  };
  for (const Row& row : rows) {
    const Script script = ReadScript(bytes, row.asked);
    EXPECT_EQ(script.sessions, 3u) << "asked " << row.asked;
    if (row.session == 0) {
      EXPECT_NE(script.refusal.find(row.refusalHas), std::string::npos)
          << "asked " << row.asked << ": " << script.refusal;
      continue;
    }
    ASSERT_TRUE(script.ok()) << "asked " << row.asked << ": " << script.refusal;
    EXPECT_EQ(script.session, row.session) << "asked " << row.asked;
    EXPECT_EQ(script.lines.front().text, kStart);
  }
  // With no failure anywhere the default is the last session.
  LogWriting calm;
  StartWithDevices(calm);
  Quit(calm);
  StartWithDevices(calm);
  EXPECT_EQ(ReadScript(calm.Bytes()).session, 2u);
}

const Line& LineWith(const Script& script, const std::string& text) {
  for (const Line& line : script.lines) {
    if (line.text == text) return line;
  }
  static const Line none;
  ADD_FAILURE() << "no line \"" << text << "\"";
  return none;
}

// Every kind of line gets the cue the replay acts on, with what it needs.
TEST(ReplayScriptTest, EachLineGetsItsCue) {
  LogWriting log;
  StartWithDevices(log);
  log.After(3, "User press STOP button");  // (its half is checked below)
  log.After(1, "User press reflash button, Device reflashing...");
  log.After(4, "AT+G99: OK AT+O");
  log.After(2, "Late reply discarded: OK:{I1D0T1N05}AT+O");
  log.After(2, "Device error");
  log.After(0, "ALX device removed");
  log.After(9, "ALX Device Name: Tarrow TK62");
  log.After(30, "CD/DVD Device Name: TSSTcorp CDDVDW SE-208DB USB Device");
  Quit(log);
  const Script script = ReadScript(log.Bytes());
  ASSERT_TRUE(script.ok()) << script.refusal;
  struct Row {
    const char* text;
    Cue cue;
  };
  const Row rows[] = {
      {kStart, Cue::kNone},
      {"ALX Device Name: Tarrow TK62",
       Cue::kNone},  // the first: found at the start (the later one is checked below)
      {kStatusIn, Cue::kReply},
      {"User press STOP button", Cue::kPress},
      {"User press reflash button, Device reflashing...", Cue::kPress},
      {"AT+G99: OK AT+O", Cue::kReply},
      {"Late reply discarded: OK:{I1D0T1N05}AT+O", Cue::kLateReply},
      {"Device error", Cue::kNone},
      {"ALX device removed", Cue::kLoaderRemoved},
      {"Quit Zentrel", Cue::kQuit},
      {kDashes, Cue::kNone},
  };
  for (const Row& row : rows) EXPECT_EQ(LineWith(script, row.text).cue, row.cue) << row.text;

  const Line& stop = LineWith(script, "User press STOP button");
  EXPECT_EQ(stop.command, Command::kStart);
  EXPECT_TRUE(stop.stops);
  EXPECT_EQ(LineWith(script, "User press reflash button, Device reflashing...").command, Command::kReflash);
  const Line& reflash = LineWith(script, "AT+G99: OK AT+O");
  EXPECT_EQ(reflash.kind, "G99");
  EXPECT_EQ(reflash.reply, "OK AT+O");
  EXPECT_EQ(reflash.leastDelayMs, 3000u);  // 4 s after the line before it, less the log's second
  EXPECT_EQ(LineWith(script, kStatusOut).count, 11u);
  // The failure just before the removal was caused by it: the cable comes
  // out before the failure line.
  const Line& failure = LineWith(script, "Device error");
  const Line& removal = LineWith(script, "ALX device removed");
  EXPECT_EQ(removal.actsAfter, failure.before);
  EXPECT_EQ(script.lines[script.lines.size() - 4].cue, Cue::kLoaderArrived);
  const Line& drive = script.lines[script.lines.size() - 3];
  EXPECT_EQ(drive.cue, Cue::kDriveArrived);
  EXPECT_TRUE(drive.wasIn);  // a drive line while the drive was in: unplugged and plugged again
  EXPECT_FALSE(script.beforeBarrier);
  EXPECT_EQ(script.desk.model, "TK62");
  EXPECT_EQ(script.desk.driveName, "TSSTcorp CDDVDW SE-208DB USB Device");
  EXPECT_TRUE(script.desk.loaderIn);
  EXPECT_TRUE(script.desk.driveIn);
}

// The desk at the start, and the answers to the question while the devices
// are missing: the program's own quit after Cancel is no act.
TEST(ReplayScriptTest, TheDeskAndTheQuestionComeFromTheFirstSearches) {
  LogWriting log;
  log.After(1, kStart);
  log.After(0, "Initializing...");
  log.After(1, "No device found");
  log.After(20, "ALX Device Name: Tarrow TK40");
  log.After(0, kStatusIn);  // the new channel's proof: the drive is missing
  log.After(30, "User press retry button");
  log.After(0, "Initializing...");
  log.After(1, "No device found");
  log.After(9, "User press cancel button");
  log.After(0, "Quit Zentrel");
  log.After(0, kDashes);
  const Script script = ReadScript(log.Bytes());
  ASSERT_TRUE(script.ok()) << script.refusal;
  EXPECT_FALSE(script.desk.loaderIn);
  EXPECT_FALSE(script.desk.driveIn);
  EXPECT_EQ(script.desk.model, "TK40");
  EXPECT_EQ(LineWith(script, "ALX Device Name: Tarrow TK40").cue, Cue::kLoaderArrived);
  EXPECT_EQ(LineWith(script, "User press retry button").cue, Cue::kRetry);
  EXPECT_EQ(LineWith(script, "User press cancel button").cue, Cue::kCancel);
  EXPECT_EQ(LineWith(script, "Quit Zentrel").cue, Cue::kNone);
}

// A build before the channel barrier went from the drive's line straight to
// the init frame: the replay's own status line there is expected, and named.
TEST(ReplayScriptTest, ALogFromBeforeTheChannelBarrierIsToldByItsStart) {
  LogWriting log;
  log.After(1, kStart);
  log.After(0, "Initializing...");
  log.After(1, "ALX Device Name: Tarrow TK62");
  log.After(0, "CD/DVD Device Name: TSSTcorp CDDVDW SE-208DB USB Device");
  log.After(2, "AT+I00: AT+O");
  log.After(1, "CD/DVD tray to open");
  log.After(0, kStatusOut);
  const Script script = ReadScript(log.Bytes());
  EXPECT_TRUE(script.beforeBarrier);
  ASSERT_EQ(script.extras.size(), 1u);
  EXPECT_EQ(script.extras[0].kind, "C00");
  EXPECT_EQ(script.extras[0].reply, std::string(kStatusOut).substr(8));
  EXPECT_EQ(script.extras[0].after, 4u);  // once the drive's line is written
}

// One line of a log, written as the program writes it.
std::string LogLine(int year, const std::string& message, std::uint32_t repeats) {
  std::string line = eventlog::FormatPrefix({year, 1, 5, 9, 0, 0});
  eventlog::AppendScrambled(eventlog::ComposeMessage(message, repeats), eventlog::ScrambleKey(line), line);
  return line + "\r\n";
}

// A hostile log cannot drive the replay: a repeat count up to 2^31 is held
// to what the session's span allows at the fastest poll, a forged year to
// the replay's longest virtual time, and each bound is said.
TEST(ReplayScriptTest, WhatALogClaimsIsBounded) {
  const std::string repeats = LogLine(2027, kStart, 1) + LogLine(2027, kStatusIn, eventlog::kMaxRepeatCount) +
                              LogLine(2027, "Device error", 1);
  const Script many = ReadScript(repeats);
  ASSERT_TRUE(many.ok()) << many.refusal;
  EXPECT_EQ(many.lines[1].count, 1000 / kFastestPollMs - 1);  // a span of 0 s: 1 s at the fastest poll
  ASSERT_EQ(many.bounds.size(), 1u);
  EXPECT_NE(many.bounds[0].find("2147483647 times"), std::string::npos) << many.bounds[0];

  const std::string forged = LogLine(2027, kStart, 1) + LogLine(9999, "Device error", 1);
  const Script late = ReadScript(forged);
  ASSERT_TRUE(late.ok()) << late.refusal;
  EXPECT_EQ(late.virtualBoundMs, kMaxVirtualMs);
  ASSERT_EQ(late.bounds.size(), 1u);
  EXPECT_NE(late.bounds[0].find("at most 168 hours"), std::string::npos) << late.bounds[0];

  EXPECT_FALSE(ReadScript("").ok());
  EXPECT_FALSE(ReadScript(std::string(100000, '\n')).ok());
  EXPECT_FALSE(ReadScriptFile("/nonexistent/Zentrel.log").ok());
}

// --- The comparison --------------------------------------------------------

Script Session(const std::vector<std::pair<std::string, std::uint32_t>>& lines) {
  LogWriting log;
  for (const auto& [text, count] : lines) {
    for (std::uint32_t i = 0; i < count; ++i) log.After(1, text);
  }
  return ReadScript(log.Bytes());
}

// Calls the replay's log makes: a message and the count its line shows.
struct Call {
  std::string message;
  std::uint32_t count;
};

TEST(LogMatcherTest, EveryLineMustAgreeInTextAndCount) {
  const Script script = Session({{kStart, 1}, {kStatusIn, 3}, {"Device error", 1}});
  struct Row {
    const char* name;
    std::vector<Call> calls;
    std::size_t differsAt;  // the original's line number; 0: agrees
    const char* replay;     // what the replay wrote there
  };
  const Row rows[] = {
      {"the same", {{kStart, 1}, {kStatusIn, 1}, {kStatusIn, 2}, {kStatusIn, 3}, {"Device error", 1}}, 0, ""},
      {"a repeat short",
       {{kStart, 1}, {kStatusIn, 1}, {kStatusIn, 2}, {"Device error", 1}},
       2,
       "AT+C00: OK:{I1D0T0N05}AT+O  (x2), then Device error"},
      {"a repeat more",
       {{kStart, 1}, {kStatusIn, 1}, {kStatusIn, 2}, {kStatusIn, 3}, {kStatusIn, 4}},
       3,
       "AT+C00: OK:{I1D0T0N05}AT+O  (x4)"},
      {"another text", {{kStart, 1}, {kStatusOut, 1}}, 2, "AT+C00: OK:{I1D0T1N05}AT+O"},
      {"another version",
       {{"Start Run Zentrel (Ver:2.2.0)", 1},
        {kStatusIn, 1},
        {kStatusIn, 2},
        {kStatusIn, 3},
        {"Device error", 1}},
       0,
       ""},
  };
  for (const Row& row : rows) {
    LogMatcher matcher(script);
    for (const Call& call : row.calls) matcher.Logged(call.message, call.count);
    matcher.Ended();
    if (row.differsAt == 0) {
      EXPECT_FALSE(matcher.difference()) << row.name << ": at line " << matcher.difference()->line;
      EXPECT_TRUE(matcher.done()) << row.name;
      EXPECT_EQ(matcher.position(), 5u) << row.name;
      continue;
    }
    ASSERT_TRUE(matcher.difference()) << row.name;
    EXPECT_EQ(matcher.difference()->line, row.differsAt) << row.name;
    EXPECT_EQ(matcher.difference()->replay, row.replay) << row.name;
  }
}

// What the replay writes is read back with the key of the original line, so
// bytes the log cannot tell apart agree: 0x9D reads back as 'p' with every key.
TEST(LogMatcherTest, BytesTheLogCannotTellApartAgree) {
  const Script script = Session({{kStart, 1}, {"AT+C00: pOK:{I1D0T0N05}AT+O", 1}});
  LogMatcher matcher(script);
  matcher.Logged(kStart, 1);
  matcher.Logged("AT+C00: \x9DOK:{I1D0T0N05}AT+O", 1);
  EXPECT_TRUE(matcher.done());
  EXPECT_FALSE(matcher.difference());
}

// A log written before the channel barrier has no line for the replay's
// status exchange on a new channel: that line, and its repeats, are stepped
// over and counted under their kind.
TEST(LogMatcherTest, TheBarriersLineIsANamedDifferenceForAnOlderLog) {
  const Script script = Session({{kStart, 1},
                                 {"ALX Device Name: Tarrow TK62", 1},
                                 {"CD/DVD Device Name: TSSTcorp CDDVDW SE-208DB USB Device", 1},
                                 {"AT+I00: AT+O", 1},
                                 {"CD/DVD tray to open", 1},
                                 {kStatusOut, 2}});
  ASSERT_TRUE(script.beforeBarrier);
  LogMatcher matcher(script);
  const std::vector<Call> calls = {{kStart, 1},
                                   {"ALX Device Name: Tarrow TK62", 1},
                                   {"CD/DVD Device Name: TSSTcorp CDDVDW SE-208DB USB Device", 1},
                                   {kStatusOut, 1},  // the barrier's
                                   {"AT+I00: AT+O", 1},
                                   {"CD/DVD tray to open", 1},
                                   {kStatusOut, 1},
                                   {kStatusOut, 2}};
  for (const Call& call : calls) matcher.Logged(call.message, call.count);
  EXPECT_FALSE(matcher.difference()) << matcher.difference()->line;
  EXPECT_TRUE(matcher.done());
  EXPECT_EQ(matcher.named().at("written before the channel barrier"), 1u);
}

}  // namespace
}  // namespace zentrel::replay
