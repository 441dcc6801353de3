// No tray is moved while the autoloader still owes the reply to a frame that
// moves its arm: the reply is waited for (within its bound) before the drive
// is asked to move its tray, whichever step asks.
#include <algorithm>
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "link/CommandChannel.h"
#include "link/Frame.h"
#include "link/Operations.h"
#include "tests/workflows/WorkflowFixture.h"
#include "workflows/WorkflowSteps.h"

namespace zentrel::testing {
namespace {

using Fault = sim::SimAutoloader::Fault;

struct TrayRequest {
  const char* name;
  std::function<void()> request;
  const char* line;
};

void PrintTo(const TrayRequest& row, std::ostream* out) {
  *out << row.name;
}

class TrayRequestTest : public WorkflowTest, public ::testing::WithParamInterface<TrayRequest> {};

TEST_P(TrayRequestTest, WaitsForTheOwedReplyOfTheArm) {
  const TrayRequest& row = GetParam();
  OpenDevices();
  // The arm holds a disc and stores it; the exchange gives up at once (its
  // reads fail), long before the store's bound, so its reply is still owed.
  loader_.SetInputDiscs(1);
  drive_.EjectByUser();
  ASSERT_EQ(link::LoadDisc(false), link::lrOk);
  drive_.EjectByUser();
  loader_.SetTiming({.unloadStepMs = 3000});
  ASSERT_TRUE(link::Exchange(link::CmdUnloadStep1).complete);
  loader_.SetFault(Fault::kFailingReads);
  EXPECT_FALSE(link::Exchange(link::CmdUnloadStep2).complete);
  loader_.SetFault(Fault::kNone);
  ASSERT_TRUE(loader_.armMoving());

  const std::size_t before = LogMessages().size();
  row.request();
  std::vector<std::string> lines = LogMessages();
  lines.erase(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(before));
  const auto discarded = std::find(lines.begin(), lines.end(), "Late reply discarded: AT+O");
  const auto moved = std::find(lines.begin(), lines.end(), row.line);
  ASSERT_NE(discarded, lines.end()) << "the store's reply was not waited for";
  ASSERT_NE(moved, lines.end());
  EXPECT_LT(discarded, moved) << "the tray was asked to move while the arm was storing";
  EXPECT_EQ(loader_.outputDiscs(), 1);
}

// Without a channel in step nothing tells where the arm is (an autoloader
// unplugged mid-motion keeps moving on its own power): no tray is asked to
// move, whichever step asks, though the step's line is still logged.
TEST_P(TrayRequestTest, AsksNothingWithoutAChannel) {
  const TrayRequest& row = GetParam();
  controllerState().driveLetter = 'E';
  row.request();
  EXPECT_EQ(drive_.ejectRequests() + drive_.loadRequests(), 0);
  const std::vector<std::string> lines = LogMessages();
  EXPECT_NE(std::find(lines.begin(), lines.end(), row.line), lines.end());
}

INSTANTIATE_TEST_SUITE_P(
    Requests, TrayRequestTest,
    ::testing::Values(
        TrayRequest{"MoveTray", [] { link::MoveTray(true); }, "CD/DVD tray to open"},
        TrayRequest{"OpenTrayUnconfirmed", workflows::OpenTrayUnconfirmed, "CD/DVD tray to open"},
        TrayRequest{"CloseTrayUnconfirmed", workflows::CloseTrayUnconfirmed, "CD/DVD tray to close"}),
    RowName());

}  // namespace
}  // namespace zentrel::testing
