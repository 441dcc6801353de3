// LOAD, UNLOAD, Reflash and Reject on the simulated autoloader: each outcome
// with its status text, its log lines, the discs where they end up and the
// commands that come back or stay disabled.
#include <string>
#include <vector>

#include "link/Operations.h"
#include "tests/workflows/WorkflowFixture.h"

namespace zentrel::testing {
namespace {

// Runs one device command at a time through the form and the simulated autoloader, and compares
// everything the operator could observe afterwards with a table row. A row sets up the input
// stack, the tray and the refusal fault; the test then opens the devices, clicks the control and
// waits for the workers before it reads any result. Status captions come from the window journal,
// disc positions from the simulators and text lines from the in-memory log. A last test, outside
// the table, checks a load that starts while an old status reply is still unread.
enum class Command { kLoad, kUnload, kReflash, kReject };

// The rows fill this struct by position, so a field added or moved here shifts the meaning of each
// row. The first fields after the name are the setup, the rest the expected result.
struct OperationCase {
  const char* name;
  Command command;
  int inputDiscs;
  bool discInDrive;  // a disc lies on the closed tray at the start
  bool refusals;     // the autoloader refuses loads and unloads ("AT+S05")
  // Together with endStatus this is the complete list of captions expected after the click; an
  // extra status in between fails the row.
  const char* pressedStatus;
  const char* endStatus;
  // Order is input, tray out, disc on tray, output, reject. A load from 2 discs gives {1, false,
  // true, 0, 0}: one disc left the input and lies on the closed tray.
  Discs after;
  // True expects exactly the idle set of commands, false expects none enabled at all. The refused
  // rows use false.
  bool commandsBack;
  // Compared whole and in order, after the fixture has filtered out the exchange lines.
  std::vector<std::string> lines;
};

// GoogleTest finds this by argument lookup; without it a failing row would be printed as raw
// bytes.
void PrintTo(const OperationCase& row, std::ostream* out) {
  *out << row.name;
}

// These texts must match the log to the letter, since the rows compare complete lines.
const std::string kOpen = "CD/DVD tray to open";
const std::string kClose = "CD/DVD tray to close";
const std::string kUserLoad = "User press load button, Disc loading...";
const std::string kUserUnload = "User press unload button, Disc unloading...";
const std::string kUserReflash = "User press reflash button, Device reflashing...";
const std::string kUserReject = "User press reject button, Disc rejecting...";

class SingleOperationTest : public WorkflowTest, public ::testing::WithParamInterface<OperationCase> {
 protected:
  // Load and unload are clicked on Load and UnLoad, not on LoadItem and UnLoadItem; those two are
  // only checked for being enabled. The reference points into the form, so it is valid only while
  // form_ lives.
  ui::Component& CommandControl(Command command) {
    switch (command) {
      case Command::kLoad:
        return form_->Load;
      case Command::kUnload:
        return form_->UnLoad;
      case Command::kReflash:
        return form_->ReflashItem;
      case Command::kReject:
        return form_->RejectItem;
    }
    // Reached only by a value outside the enumerators; it keeps a valid reference returned on
    // every path.
    return form_->Load;
  }
};

TEST_P(SingleOperationTest, ReportsItsOutcome) {
  const OperationCase& row = GetParam();
  loader_.SetInputDiscs(row.inputDiscs);
  // The tray starts closed in each row; only the disc on it varies.
  drive_.SetTray({false, row.discInDrive});
  if (row.refusals) loader_.SetFault(sim::SimAutoloader::Fault::kRefusals);
  OpenDevices();

  // Taken after the devices are open and just before the click, so that earlier caption changes
  // are not counted as part of the command.
  const std::size_t changesBefore = session_->backend().Journal().size();
  Press(CommandControl(row.command));
  // The results below are final only once the worker has ended; reading them earlier would race
  // with it.
  ASSERT_TRUE(WaitForWorkers()) << row.name;

  std::vector<std::string> shown;
  const std::vector<ui::headless::ComponentChange> changes = session_->backend().Journal();
  // Walks only the entries added since the click. Any change recorded for strStatus adds its
  // caption, so setting the same text twice would show up as two entries and fail.
  for (std::size_t i = changesBefore; i < changes.size(); ++i) {
    if (changes[i].component == "strStatus") shown.push_back(changes[i].state.caption);
  }
  EXPECT_EQ(shown, (std::vector<std::string>{row.pressedStatus, row.endStatus})) << row.name;
  EXPECT_EQ(Physical(), row.after) << row.name;
  EXPECT_EQ(EnabledCommands(), row.commandsBack ? IdleCommands() : std::vector<std::string>{}) << row.name;
  EXPECT_EQ(OperatorLines(), row.lines) << row.name;
}

// No row loses a disc: input, tray, output and reject add up to the same number before and after.
// A refused command leaves the tray out, logs no closing line and keeps the commands disabled. The
// order of lines differs by outcome: success is logged after the tray closes, "Loader empty" and
// "No disc in the tray" before it. RowName turns spaces into underscores, so "load refused" runs
// as load_refused; names must stay unique after that.
INSTANTIATE_TEST_SUITE_P(
    Outcomes, SingleOperationTest,
    ::testing::Values(OperationCase{"load",
                                    Command::kLoad,
                                    2,
                                    false,
                                    false,
                                    "Status: Disc loading",
                                    "Status: Load disc success",
                                    {1, false, true, 0, 0},
                                    true,
                                    {kUserLoad, kOpen, kClose, "Load disc success"}},
                      // "AT+S14": nothing to load; the tray the load opened is closed again.
                      OperationCase{"load from an empty input",
                                    Command::kLoad,
                                    0,
                                    false,
                                    false,
                                    "Status: Disc loading",
                                    "Status: Loader empty",
                                    {0, false, false, 0, 0},
                                    true,
                                    {kUserLoad, kOpen, "Loader empty", kClose}},
                      OperationCase{"load refused",
                                    Command::kLoad,
                                    2,
                                    false,
                                    true,
                                    "Status: Disc loading",
                                    "Status: Load disc error",
                                    {2, true, false, 0, 0},
                                    false,
                                    {kUserLoad, kOpen, "Load disc error"}},
                      OperationCase{"unload",
                                    Command::kUnload,
                                    0,
                                    true,
                                    false,
                                    "Status: Disc unloading",
                                    "Status: Unload disc success",
                                    {0, false, false, 1, 0},
                                    true,
                                    {kUserUnload, kOpen, kClose, "Unload disc success"}},
                      // "AT+S00": nothing to unload; the tray is closed again.
                      OperationCase{"unload without a disc",
                                    Command::kUnload,
                                    0,
                                    false,
                                    false,
                                    "Status: Disc unloading",
                                    "Status: No disc in the tray",
                                    {0, false, false, 0, 0},
                                    true,
                                    {kUserUnload, kOpen, "No disc in the tray", kClose}},
                      OperationCase{"unload refused",
                                    Command::kUnload,
                                    0,
                                    true,
                                    true,
                                    "Status: Disc unloading",
                                    "Status: Unload disc error",
                                    {0, true, true, 0, 0},
                                    false,
                                    {kUserUnload, kOpen, "Unload disc error"}},
                      // Reflash puts the disc into the reject bin and reports the device
                      // ready.
                      OperationCase{"reflash",
                                    Command::kReflash,
                                    0,
                                    true,
                                    false,
                                    "Status: Device reflashing",
                                    "Status: Ready",
                                    {0, false, false, 0, 1},
                                    true,
                                    {kUserReflash, kOpen, kClose, "ALX device ready"}},
                      OperationCase{"reflash refused",
                                    Command::kReflash,
                                    0,
                                    true,
                                    true,
                                    "Status: Device reflashing",
                                    "Status: Unload disc error",
                                    {0, true, true, 0, 0},
                                    false,
                                    {kUserReflash, kOpen, "Unload disc error"}},
                      OperationCase{"reject",
                                    Command::kReject,
                                    0,
                                    true,
                                    false,
                                    "Status: Disc rejecting",
                                    "Status: Reject disc success",
                                    {0, false, false, 0, 1},
                                    true,
                                    {kUserReject, kOpen, kClose, "Reject disc success"}},
                      OperationCase{"reject refused",
                                    Command::kReject,
                                    0,
                                    true,
                                    true,
                                    "Status: Disc rejecting",
                                    "Status: Reject disc error",
                                    {0, true, true, 0, 0},
                                    false,
                                    {kUserReject, kOpen, "Reject disc error"}}),
    RowName());

// A status reply that came after its poll gave up (the feeding loop ended
// with "Device error") is not taken as the end of the next load: with the
// input empty, LOAD tells so, and closes the tray.
TEST_F(WorkflowTest, ALateStatusReplyDoesNotMakeALoadSucceed) {
  // With no disc to load, a success status could only come from the stale reply.
  loader_.SetInputDiscs(0);
  OpenDevices();
  // Set after the devices are open, so the fault affects the poll below and not the opening.
  loader_.SetFault(sim::SimAutoloader::Fault::kLateReplies);
  // Proves the precondition: the poll must really have ended without its reply, or the load would
  // meet nothing stale.
  ASSERT_EQ(link::PollStatus(), link::lrNoReply);      // as the loop's last poll
  loader_.SetFault(sim::SimAutoloader::Fault::kNone);  // its reply now waits in the pipe
  Press(form_->Load);
  ASSERT_TRUE(WaitForWorkers());

  // The same end as the table's row for an empty input, so the stale reply has left no trace in
  // status, discs or commands.
  EXPECT_EQ(Status(), "Status: Loader empty");
  EXPECT_EQ(Physical(), (Discs{0, false, false, 0, 0}));
  EXPECT_EQ(EnabledCommands(), IdleCommands());
}

}  // namespace
}  // namespace zentrel::testing
