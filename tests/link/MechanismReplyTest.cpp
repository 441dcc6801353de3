// A frame that moves the mechanism is completed by its own reply, whatever
// that reply holds ("OK" too), and never by a status reply that came late,
// however that status reply is cut into pieces or preceded by junk.
#include <string>
#include <vector>

#include "link/Operations.h"
#include "link/SendCommand.h"
#include "tests/link/LinkFixture.h"

namespace zentrel::link::testing {
namespace {

using Read = sim::SimAutoloader::ScriptedRead;
using Script = sim::SimAutoloader::ScriptedReply;
using Fault = sim::SimAutoloader::Fault;

Read P(std::string bytes) {
  return sim::SimAutoloader::Piece(std::move(bytes));
}

const std::string kJunk(64, '\x81');
const std::string kLateStatus = "OK:{I1D0T1N01}AT+O";

// How the poll before the load left its own reply.
enum class Before {
  kNothing,       // no poll: the load is the first frame
  kWaiting,       // the poll gave up at once (its reads failed); its reply then sat in the pipe
  kStillComing,   // the poll gave up at once; its reply comes while the load waits to go out
  kAfterTheLoad,  // the poll gave up at once; its reply comes only after the load went out
};

struct ReplyForm {
  std::string name;
  Before before;
  Script lateStatus;  // the poll's reply, as it comes
  Script own;         // the load's reply
  bool complete;
  std::string reply;
};

std::vector<ReplyForm> ReplyForms() {
  return {
      {"OkThenDone", Before::kNothing, {}, {P("OK AT+O")}, true, "OK AT+O"},
      {"OkAndDoneInTwoPieces", Before::kNothing, {}, {P("OK"), P("AT+O")}, true, "OK;AT+O"},
      {"OkThenRefused", Before::kNothing, {}, {P("OK AT+S14")}, true, "OK AT+S14"},
      {"JunkThenOkDone", Before::kNothing, {}, {P(kJunk), P("OK AT+O")}, true, kJunk + ";OK AT+O"},
      {"LateStatusWhole", Before::kWaiting, {P(kLateStatus)}, {P("AT+O")}, true, "AT+O"},
      {"LateStatusSplit", Before::kWaiting, {P("OK:{I1D0T1N01}"), P("AT+O")}, {P("AT+S14")}, true, "AT+S14"},
      {"LateStatusAfterJunk", Before::kWaiting, {P(kJunk), P(kLateStatus)}, {P("OK AT+O")}, true, "OK AT+O"},
      {"LateStatusStillComing", Before::kStillComing, {P("OK"), P(kLateStatus)}, {P("AT+O")}, true, "AT+O"},
      {"LateStatusAfterTheLoad", Before::kAfterTheLoad, {P(kLateStatus)}, {P("AT+S14")}, true, "AT+S14"},
      {"LateSplitStatusAfterTheLoad",
       Before::kAfterTheLoad,
       {P(kJunk), P("OK:{I1D0"), P("T1N01}AT+O")},
       {P("AT+S14")},
       true,
       "AT+S14"},
  };
}

void PrintTo(const ReplyForm& row, std::ostream* out) {
  *out << row.name;
}

class MechanismReplyTable : public LinkFixture, public ::testing::WithParamInterface<ReplyForm> {
 protected:
  // A poll whose reads fail at once, so that it gives up long before its
  // bound while its reply is still owed.
  void PollGivingUpAtOnce(const Script& reply, std::uint32_t delayMs) {
    loader.SetFault(Fault::kFailingReads);
    loader.QueueReply(reply, delayMs);
    EXPECT_FALSE(Exchange(CmdStatus).complete);
    loader.SetFault(Fault::kNone);
  }
};

TEST_P(MechanismReplyTable, TheLoadTakesOnlyItsOwnReply) {
  const ReplyForm& row = GetParam();
  machine.SetTimeScale(0.01);
  if (row.before == Before::kWaiting) PollGivingUpAtOnce(row.lateStatus, 0);
  if (row.before == Before::kStillComing) PollGivingUpAtOnce(row.lateStatus, kStatusReplyTimeoutMs / 2);
  if (row.before == Before::kAfterTheLoad) PollGivingUpAtOnce(row.lateStatus, kStatusReplyTimeoutMs * 3);
  loader.QueueReply(row.own);

  const ExchangeResult load = Exchange(CmdLoad);
  EXPECT_EQ(load.complete, row.complete);
  EXPECT_EQ(load.reply, row.reply);
  EXPECT_EQ(LastReply(), row.reply);
  const std::vector<std::string> frames = FramesSeen();
  ASSERT_FALSE(frames.empty());
  EXPECT_EQ(frames.back(), "R01");
}

INSTANTIATE_TEST_SUITE_P(Forms, MechanismReplyTable, ::testing::ValuesIn(ReplyForms()),
                         [](const auto& info) { return info.param.name; });

// The same forms through the operations: the load and both unload steps end
// on replies that hold "OK", and a refusal that holds "OK" is still seen.
TEST_F(LinkFixture, OperationsJudgeMechanismRepliesThatHoldOk) {
  loader.QueueReply({P("OK AT+O")});
  EXPECT_EQ(LoadDisc(false), lrOk);

  loader.QueueReply({P("OK"), P("AT+S14")});
  EXPECT_EQ(LoadDisc(false), lrLoadRefused);
  EXPECT_NE(LastReply().find("AT+S14"), std::string::npos);

  loader.QueueReply({P("OK AT+O")});  // the lift
  QueueStatus(6, '0', '0', '0');      // the tray confirmed closed
  loader.QueueReply({P("OK;AT+O")});  // the store
  EXPECT_EQ(UnloadDisc(false), lrOk);

  loader.QueueReply({P(kJunk), P("OK AT+S00")});
  EXPECT_EQ(UnloadDisc(false), lrUnloadRefused);
  EXPECT_NE(LastReply().find("AT+S00"), std::string::npos);
}

}  // namespace
}  // namespace zentrel::link::testing
