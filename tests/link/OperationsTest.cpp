// The autoloader operations: the status reply, the sensor counters, the
// confirmed tray move, load, the three unload variants and the drive tray
// control.
#include "link/Operations.h"

#include <optional>
#include <string>
#include <vector>

#include "link/DriveTray.h"
#include "link/StatusReply.h"
#include "tests/link/LinkFixture.h"

namespace zentrel::link::testing {
namespace {

// --- The status reply ------------------------------------------------------

struct ParseCase {
  // Added to every failure message, so that a failing row can be told from the others in the loop.
  const char* comment;
  std::string reply;
  std::optional<std::string> sensors;  // positions 5, 7, 9 when well-formed
};

// The sensor characters are taken by position, not by the letters before them: in
// "OK:{I1D0T1N05}AT+O" the '{' is at 3, the sensors '1', '0', '1' at 5, 7 and 9, and the '}' at
// 13. A reply of 13 characters ends at position 12 and cannot hold that '}'.
TEST(ParseStatusReply, AcceptsOnlyWellFormedReplies) {
  const ParseCase cases[] = {
      {"the device's own layout", "OK:{I1D0T1N05}AT+O", "101"},
      {"joined from two pieces", "OK:{I0D1T0N00};AT+O", "010"},
      {"other sensor characters pass through", "OK:{ixdytzN00}AT+O", "xyz"},
      {"\"OK\" and \"AT+O\" anywhere", "xx {a1b0c1ddd}zzOK AT+O", "101"},
      {"13 characters", "OK:{1,0,1,AT+", std::nullopt},
      {"no '{' at 3", "OK:[I1D0T1N05}AT+O", std::nullopt},
      {"no '}' at 13", "OK:{I1D0T1N05]AT+O", std::nullopt},
      {"no \"OK\"", "ok:{I1D0T1N05}AT+O", std::nullopt},
      {"no \"AT+O\"", "OK:{I1D0T1N05}AT+S", std::nullopt},
      {"empty", "", std::nullopt},
  };
  for (const ParseCase& row : cases) {
    const auto parsed = ParseStatusReply(row.reply);
    // An assertion rather than an expectation, because the block below dereferences the row's
    // sensors whenever the parse succeeded.
    ASSERT_EQ(parsed.has_value(), row.sensors.has_value()) << row.comment;
    if (parsed) {
      EXPECT_EQ(std::string({parsed->inputDisc, parsed->discOnTray, parsed->trayOut}), *row.sensors)
          << row.comment;
    }
  }
}

// --- The sensor counters ---------------------------------------------------

struct Counters {
  // Rows list the counts in this order. They are kept as int so that the stream operator prints
  // numbers; an std::int8_t would print as a character.
  int input, discOnTray, trayEmpty, trayOut;
  friend bool operator==(const Counters&, const Counters&) = default;
  friend std::ostream& operator<<(std::ostream& out, const Counters& c) {
    return out << "{input " << c.input << ", disc " << c.discOnTray << ", empty " << c.trayEmpty << ", out "
               << c.trayOut << "}";
  }
};

Counters ReadCounters() {
  const ControllerState& s = controllerState();
  return {s.inputDiscCount, s.discOnTrayCount, s.trayEmptyCount, s.trayOutCount};
}

// Narrows to std::int8_t, so a row's values must fit that type; the rows here go no higher than
// the cap of 20.
void SetCounters(const Counters& c) {
  ControllerState& s = controllerState();
  s.inputDiscCount = static_cast<std::int8_t>(c.input);
  s.discOnTrayCount = static_cast<std::int8_t>(c.discOnTray);
  s.trayEmptyCount = static_cast<std::int8_t>(c.trayEmpty);
  s.trayOutCount = static_cast<std::int8_t>(c.trayOut);
}

struct CounterCase {
  const char* comment;
  Counters before;
  std::string reply;  // one status reply
  Counters after;
};

// The disc and empty counts exclude each other: when one counts up, it clears the other, as {0, 0,
// 3, 0} with a disc present becomes {1, 1, 0, 1}. At its cap a count no longer moves and no longer
// clears its opposite either, hence the 3 and the 4 that survive. A malformed reply still gives
// lrOk, because the exchange itself was completed.
TEST_F(LinkFixture, PollStatusCountsSensors) {
  const CounterCase cases[] = {
      {"all '1' count up", {0, 0, 3, 0}, StatusText('1', '1', '1'), {1, 1, 0, 1}},
      {"all '0' clear, the empty tray counts", {7, 4, 0, 9}, StatusText('0', '0', '0'), {0, 0, 1, 0}},
      {"'1' at the cap changes nothing", {20, 20, 0, 20}, StatusText('1', '1', '1'), {20, 20, 0, 20}},
      {"empty tray at its cap keeps the disc count", {0, 3, 20, 0}, StatusText('0', '0', '0'), {0, 3, 20, 0}},
      {"a disc at its cap keeps the empty count", {0, 20, 4, 0}, StatusText('0', '1', '0'), {0, 20, 4, 0}},
      {"other characters change nothing", {2, 2, 0, 2}, StatusText('x', '?', '2'), {2, 2, 0, 2}},
      {"not well-formed: no '{' at 3", {2, 2, 0, 2}, "OK:(I0D0T0N00}AT+O", {2, 2, 0, 2}},
      {"not well-formed: too short", {2, 2, 0, 2}, "OK AT+O", {2, 2, 0, 2}},
  };
  for (const CounterCase& row : cases) {
    SetCounters(row.before);
    loader.QueueReply({Loader::Piece(row.reply)});
    EXPECT_EQ(PollStatus(), lrOk) << row.comment;
    EXPECT_EQ(ReadCounters(), row.after) << row.comment;
  }
}

// The 21st poll would make 21 without the cap. One '0' then takes the count from 20 straight to 0;
// it does not count down.
TEST_F(LinkFixture, TrayOutCountStopsAtTwentyAndClears) {
  QueueStatus(21, '0', '0', '1');
  for (int i = 0; i < 21; ++i) ASSERT_EQ(PollStatus(), lrOk);
  EXPECT_EQ(controllerState().trayOutCount, 20);
  QueueStatus(1, '0', '0', '0');
  PollStatus();
  EXPECT_EQ(controllerState().trayOutCount, 0);
}

// Silence is not a sensor reading: the counts gathered so far neither grow nor clear.
TEST_F(LinkFixture, PollWithoutReplyLeavesCounters) {
  SetCounters({1, 2, 0, 3});
  loader.SetFault(Loader::Fault::kNoReply);
  EXPECT_EQ(PollStatus(), lrNoReply);
  EXPECT_EQ(ReadCounters(), (Counters{1, 2, 0, 3}));
}

// --- MoveTray --------------------------------------------------------------

std::string Confirm() {
  return StatusText('0', '0', '1');
}  // tray out
std::string Deny() {
  return StatusText('0', '0', '0');
}  // tray in
// Ends the exchange, since it holds "AT+O", but has no '{' at 3. It uses up one of MoveTray's
// polls without confirming anything.
std::string Junk() {
  return "AT+O but not a status";
}

struct MoveCase {
  const char* comment;
  std::vector<std::string> replies;  // one per poll
  LinkResult result;
  // Status frames written, including one that got no answer, so this can exceed the number of
  // replies by one.
  std::size_t polls;
};

// Confirmations add up and need not be consecutive: in the interleaved row they come on polls 1,
// 3, 5, 6, 8 and 9, so the move ends at the ninth. With 14 denials first, the sixth falls exactly
// on poll 20; with 15 junk replies only five fit, which is a time-out. Silence ends the move at
// once instead of using up the remaining polls.
TEST_F(LinkFixture, MoveTrayNeedsSixConfirmationsInTwentyPolls) {
  std::vector<std::string> fourteenDenied(14, Deny());
  std::vector<std::string> lateSix = fourteenDenied;
  lateSix.insert(lateSix.end(), 6, Confirm());
  std::vector<std::string> fiveInTwenty(15, Junk());
  fiveInTwenty.insert(fiveInTwenty.end(), 5, Confirm());

  // The scripted replies answer; after them the device is silent.
  loader.SetFault(Loader::Fault::kNoReply);
  const MoveCase cases[] = {
      {"six in a row", std::vector<std::string>(6, Confirm()), lrOk, 6},
      {"interleaved with denials and junk",
       {Confirm(), Deny(), Confirm(), Junk(), Confirm(), Confirm(), Deny(), Confirm(), Confirm()},
       lrOk,
       9},
      {"the sixth on the last poll", lateSix, lrOk, 20},
      {"five in twenty", fiveInTwenty, lrTrayTimeout, 20},
      {"silence on the third poll", {Confirm(), Confirm()}, lrNoReply, 3},
  };
  for (const MoveCase& row : cases) {
    loader.ClearFramesWritten();
    // Values that would show any counting: a single Confirm() going through PollStatus would turn
    // them into {0, 0, 1, 2}.
    SetCounters({1, 1, 0, 1});
    for (const std::string& reply : row.replies) loader.QueueReply({Loader::Piece(reply)});
    EXPECT_EQ(MoveTray(true), row.result) << row.comment;
    EXPECT_EQ(FramesSeen().size(), row.polls) << row.comment;
    EXPECT_EQ(ReadCounters(), (Counters{1, 1, 0, 1})) << row.comment << ": MoveTray counts nothing";
  }
  // One request for each of the five rows, whatever its result: the drive is asked once per move,
  // not once per poll.
  EXPECT_EQ(drive.ejectRequests(), 5);
}

// Each move logs its heading and then its six confirming polls, so two moves give 2 * (1 + 6) = 14
// messages, with the second heading at index 7.
TEST_F(LinkFixture, MoveTrayMovesTheDriveAndLogs) {
  EXPECT_EQ(MoveTray(true), lrOk);
  EXPECT_TRUE(drive.tray().out);
  EXPECT_EQ(MoveTray(false), lrOk);
  EXPECT_FALSE(drive.tray().out);
  const std::vector<std::string> logged = LoggedMessages();
  ASSERT_EQ(logged.size(), 14u);
  EXPECT_EQ(logged[0], "CD/DVD tray to open");
  EXPECT_EQ(logged[1], "AT+C00: " + StatusText('0', '0', '1'));
  EXPECT_EQ(logged[7], "CD/DVD tray to close");
  EXPECT_EQ(logged[13], "AT+C00: " + StatusText('0', '0', '0'));
}

// A standard user may be refused write access to a CD volume; the tray
// requests need only read access.
TEST_F(LinkFixture, MoveTrayOpensAVolumeThatRefusesWriteAccess) {
  drive.SetWriteAccessDenied(true);
  EXPECT_EQ(MoveTray(true), lrOk);
  EXPECT_TRUE(drive.tray().out);
  EXPECT_EQ(MoveTray(false), lrOk);
  EXPECT_EQ(drive.loadRequests(), 1);
}

// With no letter no request reaches the drive, yet the device still reports where the tray stands.
// The tray stays in, so opening collects twenty denials, while closing is confirmed by the first
// six polls.
TEST_F(LinkFixture, MoveTrayWithoutDriveLetterOnlyPolls) {
  controllerState().driveLetter = 0;
  EXPECT_EQ(MoveTray(true), lrTrayTimeout);
  EXPECT_EQ(drive.ejectRequests(), 0);
  EXPECT_EQ(MoveTray(false), lrOk) << "the tray already stands where it was sent";
}

// --- LoadDisc and UnloadDisc -----------------------------------------------

TEST_F(LinkFixture, LoadAcceptsS07AndClosesTheTray) {
  drive.SetTray({true, false});
  loader.QueueReply({Loader::Piece("AT+S07")});
  EXPECT_EQ(LoadDisc(false), lrOk);
  EXPECT_FALSE(drive.tray().out);
  EXPECT_EQ(FramesSeen(false), std::vector<std::string>{"R01"});
}

// Covers a refusal with an empty input and one with discs waiting. The second load passes false
// because the first has already driven the tray out and left it there.
TEST_F(LinkFixture, RefusedLoadLeavesTheTrayOpen) {
  loader.SetInputDiscs(0);
  EXPECT_EQ(LoadDisc(true), lrLoadRefused);
  EXPECT_TRUE(drive.tray().out);
  EXPECT_EQ(LastReply(), "AT+S14");
  loader.SetInputDiscs(3);
  loader.SetFault(Loader::Fault::kRefusals);
  EXPECT_EQ(LoadDisc(false), lrLoadRefused);
  EXPECT_TRUE(drive.tray().out);
}

TEST_F(LinkFixture, LoadWithoutReplyIsNoReply) {
  drive.SetTray({true, false});
  // The tray is put out by hand and LoadDisc gets false, so the silence is met by the load frame
  // itself and not by a poll of an opening move.
  loader.SetInputDiscs(1);
  loader.SetFault(Loader::Fault::kNoReply);
  EXPECT_EQ(LoadDisc(false), lrNoReply);
}

// There is no disc on the tray, so the lift G01 is refused. The unload stops there: the tray is
// not closed and no store frame follows.
TEST_F(LinkFixture, RefusedUnloadLeavesTheTrayOpen) {
  EXPECT_EQ(UnloadDisc(true), lrUnloadRefused);
  EXPECT_TRUE(drive.tray().out);
  EXPECT_EQ(LastReply(), "AT+S00");
  EXPECT_EQ(FramesSeen(false), std::vector<std::string>{"G01"});
}

struct UnloadCase {
  const char* comment;
  bool refreshMode, rejectMode;
  std::vector<std::string> frames;
  // Running totals, not amounts per row: the loader keeps its bins from row to row, so adding or
  // reordering rows changes the numbers after them.
  int output, reject;
};

// The first frame lifts the disc, the second stores it once the tray is closed. refreshMode alone
// decides between G01 and G99, while either flag turns the store from R02 into R03, which fills
// the reject bin.
TEST_F(LinkFixture, UnloadVariantsSendTheirFramesAndStoreTheDisc) {
  const UnloadCase cases[] = {
      {"plain", false, false, {"G01", "R02"}, 1, 0},
      {"Reflash", true, false, {"G99", "R03"}, 1, 1},
      {"Reject", false, true, {"G01", "R03"}, 1, 2},
      {"both flags: Reflash wins the first step", true, true, {"G99", "R03"}, 1, 3},
  };
  for (const UnloadCase& row : cases) {
    loader.ClearFramesWritten();
    drive.SetTray({true, true});
    controllerState().refreshMode = row.refreshMode;
    controllerState().rejectMode = row.rejectMode;
    EXPECT_EQ(UnloadDisc(false), lrOk) << row.comment;
    EXPECT_EQ(FramesSeen(false), row.frames) << row.comment;
    EXPECT_FALSE(drive.tray().out) << row.comment;
    EXPECT_EQ(loader.outputDiscs(), row.output) << row.comment;
    EXPECT_EQ(loader.rejectDiscs(), row.reject) << row.comment;
  }
}

// Queued replies are used up in order, one per frame, so each script must follow UnloadDisc
// exactly: the lift, the polls of the closing tray, the store.
TEST_F(LinkFixture, UnloadStepsMapTheirFailures) {
  // The second step refused: the tray is already closed.
  drive.SetTray({true, true});
  loader.QueueReply({Loader::Piece("AT+O")});
  // Exactly the six confirmations the close needs; a seventh would be left over and answer the
  // store frame.
  QueueStatus(6, '0', '0', '0');
  loader.QueueReply({Loader::Piece("AT+S99")});
  EXPECT_EQ(UnloadDisc(false), lrUnloadRefused);
  // The close not confirmed.
  loader.QueueReply({Loader::Piece("AT+O")});
  // Twenty reports of a tray still out use up every poll of the close, so the store frame is not
  // sent and needs no reply here.
  QueueStatus(20, '0', '0', '1');
  EXPECT_EQ(UnloadDisc(false), lrTrayTimeout);
  // No reply to the second step.
  loader.QueueReply({Loader::Piece("AT+O")});
  QueueStatus(6, '0', '0', '0');
  // Bytes do arrive, but nothing in them ends a reply, so the result is lrNoReply and not a
  // refusal.
  loader.QueueReply({Loader::Piece("no marker")});
  EXPECT_EQ(UnloadDisc(false), lrNoReply);
}

// --- DriveTrayControl ------------------------------------------------------

TEST_F(LinkFixture, DriveTrayControlTakesOnlyLetters) {
  struct {
    char letter;
    bool opens;
  } const cases[] = {
      {'E', true},  {'e', true},  // the drive, either case
      {'F', false},               // a letter without a volume
      {0, false},   {'[', false}, {'@', false}, {'`', false}, {'{', false}, {'5', false}, {'\xC5', false},
  };
  for (const auto& row : cases) {
    // Closed again before each row; otherwise the tray opened for 'E' would still be out when a
    // refused letter is checked.
    drive.SetTray({false, false});
    EXPECT_EQ(DriveTrayControl(row.letter, true), row.opens) << "letter " << int(row.letter);
    EXPECT_EQ(drive.tray().out, row.opens) << "letter " << int(row.letter);
  }
  EXPECT_TRUE(DriveTrayControl('E', false));
  EXPECT_FALSE(drive.tray().out);
  // The count covers the whole machine and is not zero because the channel opened in SetUp is
  // still held.
  EXPECT_EQ(machine.OpenHandleCount(), 2u) << "the volume handle is closed again";
}

}  // namespace
}  // namespace zentrel::link::testing
