// One exchange: how pieces join into the reply, when it is complete, what is
// logged, and how reads that fail, come back empty or never stop are
// bounded.
#include "link/SendCommand.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "link/ReplyLog.h"
#include "log/LogFormat.h"
#include "tests/link/LinkFixture.h"

namespace zentrel::link::testing {
namespace {

using Read = sim::SimAutoloader::ScriptedRead;
using Script = sim::SimAutoloader::ScriptedReply;

Script Repeat(int times, const Read& read) {
  return Script(static_cast<std::size_t>(times), read);
}

Script Then(Script script, const Script& more) {
  script.insert(script.end(), more.begin(), more.end());
  return script;
}

const Read kFailed = sim::SimAutoloader::FailedRead();
const Read kEmpty = sim::SimAutoloader::EmptyRead();
Read P(std::string bytes) {
  return sim::SimAutoloader::Piece(std::move(bytes));
}

struct ExchangeCase {
  std::string name;
  Frame frame;
  Script script;
  bool complete;
  std::string reply;
  std::vector<std::string> logged;
};

const std::string k64(64, 'x');

std::vector<ExchangeCase> ExchangeCases() {
  return {
      // The first piece completes: one read, one log line.
      {"OnePiece",
       CmdStatus,
       {P("OK:{I1D0T1N05}AT+O")},
       true,
       "OK:{I1D0T1N05}AT+O",
       {"AT+C00: OK:{I1D0T1N05}AT+O"}},
      {"ThreePiecesJoined",
       CmdStatus,
       {P("A"), P("B"), P("C AT+O")},
       true,
       "A;B;C AT+O",
       {"AT+C00: A;B;C AT+O"}},
      // An empty first piece leaves no trace; a later empty piece a lone ';'.
      {"EmptyFirstPiece", CmdLoad, {P(std::string("\0junk", 5)), P("AT+O")}, true, "AT+O", {"AT+R01: AT+O"}},
      {"EmptyLaterPiece",
       CmdLoad,
       {P("X"), P(std::string(1, '\0')), P("AT+O")},
       true,
       "X;;AT+O",
       {"AT+R01: X;;AT+O"}},
      // A full piece without NUL counts whole; bytes after a NUL do not.
      {"FullPieceWithoutNul",
       CmdInit,
       {P(k64), P("AT+O")},
       true,
       k64 + ";AT+O",
       {"AT+I00: " + k64 + ";AT+O"}},
      {"TextEndsAtNul",
       CmdInit,
       {P(std::string("AB\0AT+O", 7)), P("AT+O")},
       true,
       "AB;AT+O",
       {"AT+I00: AB;AT+O"}},
      // Letter and parameter as logged.
      {"ReflashFrameLogged", CmdReflashStep1, {P("AT+O")}, true, "AT+O", {"AT+G99: AT+O"}},
      {"RejectFrameLogged", CmdRejectStep2, {P("AT+S00")}, true, "AT+S00", {"AT+R03: AT+S00"}},
      // Only the newest piece is searched: "AT+" across two pieces never
      // completes, and the reads then time out.
      {"MarkerAcrossPieces", CmdStatus, {P("OK:{I1D0T1N05}A"), P("T+O")}, false, "OK:{I1D0T1N05}A;T+O", {}},
      // 31 reads that fail or come back empty end the exchange.
      {"ThirtyFailedThenMarker",
       CmdStatus,
       Then(Repeat(30, kFailed), {P("AT+O")}),
       true,
       "AT+O",
       {"AT+C00: AT+O"}},
      {"ThirtyOneFailed", CmdStatus, Then(Repeat(31, kFailed), {P("AT+O")}), false, "", {}},
      {"ThirtyOneEmpty", CmdStatus, Then(Repeat(31, kEmpty), {P("AT+O")}), false, "", {}},
      {"MixedThirtyThenMarker",
       CmdStatus,
       Then(Then(Repeat(15, kEmpty), Repeat(15, kFailed)), {P("AT+O")}),
       true,
       "AT+O",
       {"AT+C00: AT+O"}},
      // Pieces between failed reads do not reset the count.
      {"PiecesDoNotResetCount",
       CmdStatus,
       Then(Then(Then(Repeat(20, kFailed), {P("A")}), Repeat(11, kEmpty)), {P("AT+O")}),
       false,
       "A",
       {}},
  };
}

void PrintTo(const ExchangeCase& row, std::ostream* out) {
  *out << row.name;
}

class ExchangeTable : public LinkFixture, public ::testing::WithParamInterface<ExchangeCase> {};

TEST_P(ExchangeTable, JoinsCompletesAndLogs) {
  const ExchangeCase& row = GetParam();
  loader.QueueReply(row.script);
  std::string reply = "left over from before";
  const ControllerState& state = controllerState();
  EXPECT_EQ(SendCommand(state.loaderIn, state.loaderOut, row.frame, reply), row.complete);
  EXPECT_EQ(reply, row.reply);
  EXPECT_EQ(LoggedMessages(), row.logged);
  EXPECT_EQ(FramesSeen(), std::vector<std::string>{FrameName({row.frame.begin(), row.frame.end()})});
}

INSTANTIATE_TEST_SUITE_P(Cases, ExchangeTable, ::testing::ValuesIn(ExchangeCases()),
                         [](const auto& info) { return info.param.name; });

// A device at fault ends the exchange within its bounds and logs nothing
// unless a reply completed.
struct FaultCase {
  const char* name;
  sim::SimAutoloader::Fault fault;
  bool complete;
  std::size_t logged;
};

void PrintTo(const FaultCase& row, std::ostream* out) {
  *out << row.name;
}

class FaultTable : public LinkFixture, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(FaultTable, EndsWithinBounds) {
  const FaultCase& row = GetParam();
  // A channel in step sends its status frame at once.
  ASSERT_TRUE(Exchange(CmdStatus).complete);
  const std::size_t loggedBefore = LoggedMessages().size();
  loader.SetFault(row.fault);
  const ExchangeResult result = Exchange(CmdStatus);
  EXPECT_EQ(result.complete, row.complete);
  EXPECT_EQ(LoggedMessages().size() - loggedBefore, row.logged);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, FaultTable,
    ::testing::Values(FaultCase{"NoReply", sim::SimAutoloader::Fault::kNoReply, false, 0},
                      FaultCase{"SplitMarker", sim::SimAutoloader::Fault::kSplitMarker, false, 0},
                      FaultCase{"EndlessPieces", sim::SimAutoloader::Fault::kEndlessPieces, false, 0},
                      FaultCase{"FailingReads", sim::SimAutoloader::Fault::kFailingReads, false, 0},
                      FaultCase{"EmptyReads", sim::SimAutoloader::Fault::kEmptyReads, false, 0},
                      FaultCase{"FailingWrite", sim::SimAutoloader::Fault::kFailingWrite, false, 0},
                      FaultCase{"UnplugMidExchange", sim::SimAutoloader::Fault::kUnplugMidExchange, false, 0},
                      // Junk before the reply: complete, logged, not a well-formed status.
                      FaultCase{"Garbage", sim::SimAutoloader::Fault::kGarbage, true, 1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(LinkFixture, FailedWriteEmptiesTheReply) {
  loader.SetFault(Loader::Fault::kFailingWrite);
  loader.QueueReply({Loader::Piece("AT+O")});
  controllerState().lastReply = "stale";
  EXPECT_FALSE(Exchange(CmdStatus).complete);
  EXPECT_EQ(LastReply(), "");
  EXPECT_TRUE(FramesSeen().empty());
  // The reply queued for the next frame is still there for it.
  loader.SetFault(Loader::Fault::kNone);
  EXPECT_TRUE(Exchange(CmdStatus).complete);
  EXPECT_EQ(LastReply(), "AT+O");
}

TEST_F(LinkFixture, EndlessPiecesStopAtTheirBound) {
  ASSERT_TRUE(Exchange(CmdStatus).complete);  // in step: the next status frame goes at once
  loader.SetFault(Loader::Fault::kEndlessPieces);
  const ExchangeResult result = Exchange(CmdStatus);
  EXPECT_FALSE(result.complete);
  // Every piece kept: "BUSY" 256 times, joined.
  EXPECT_EQ(result.reply.size(), 4u * kMaxPiecesWithoutMarker + (kMaxPiecesWithoutMarker - 1));
}

TEST_F(LinkFixture, LongReplyIsCutInItsLogLine) {
  Script pieces = Repeat(6, P(k64));
  pieces.push_back(P("AT+O"));
  loader.QueueReply(pieces);
  const ExchangeResult result = Exchange(CmdStatus);
  ASSERT_TRUE(result.complete);
  ASSERT_EQ(result.reply.size(), 6u * 65 + 4);  // the reply itself is whole
  const std::vector<std::string> logged = LoggedMessages();
  ASSERT_EQ(logged.size(), 1u);
  const std::string& line = logged.front();
  EXPECT_EQ(line.rfind("AT+C00: " + k64, 0), 0u) << line;
  EXPECT_LT(line.size(), result.reply.size());
  // Even repeated to the largest count, the line still has room for its suffix.
  EXPECT_LE(line.size() + std::string(" ==> 2147483647 times").size(), eventlog::kMaxMessageLength);
}

// A reply's line is what "%.*s: %.*s" gave it: label and reply each cut to
// their room and at a NUL.
TEST_F(LinkFixture, ReplyLineIsThePrintfForm) {
  using namespace std::string_literals;
  struct Row {
    const char* name;
    std::string label;
    std::string reply;
  };
  const Row rows[] = {
      {"plain", "AT+C00", "OK:{I1D0T0N05}AT+O"},         {"empty reply", "AT+R01", ""},
      {"a NUL in the label", "AT+\0C00"s, "AT+O"},       {"a NUL in the reply", "AT+G01", "OK\0AT+O"s},
      {"a long reply", "AT+C00", std::string(400, 'x')}, {"a long label", std::string(300, 'L'), "AT+O"},
  };
  for (const Row& row : rows) {
    LogReply(row.label, row.reply);
    const std::size_t room = eventlog::kMaxMessageLength - 21 - 2;
    const int labelChars = static_cast<int>(std::min(row.label.size(), room));
    const int replyChars = static_cast<int>(std::min(row.reply.size(), room - labelChars));
    char expected[eventlog::kMessageBufferBytes];
    std::snprintf(expected, sizeof expected, "%.*s: %.*s", labelChars, row.label.data(), replyChars,
                  row.reply.data());
    EXPECT_EQ(LoggedMessages().back(), expected) << row.name;
  }
}

}  // namespace
}  // namespace zentrel::link::testing
