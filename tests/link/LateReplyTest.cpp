// The channel stays in step when the device answers after the reader gave
// up: the late reply is discarded before the next frame goes out, so no
// reply is ever taken for another frame's.
#include "link/LateReply.h"

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "link/CommandChannel.h"
#include "link/Operations.h"
#include "link/SendCommand.h"
#include "platform/Sync.h"
#include "tests/link/LinkFixture.h"

namespace zentrel::link::testing {
namespace {

class LateReplyTest : public LinkFixture {
 protected:
  void SetUp() override {
    LinkFixture::SetUp();
    machine.SetTimeScale(0.01);
  }

  // Waits until the device has answered every frame it took.
  void UntilTheDeviceIsIdle() {
    while (!loader.idle()) platform::SleepFor(std::chrono::milliseconds(1));
  }

  std::size_t LinesStartingWith(const std::string& start) {
    std::size_t count = 0;
    for (const std::string& line : LoggedMessages()) count += line.rfind(start, 0) == 0 ? 1 : 0;
    return count;
  }
};

// The status reply that came late holds "AT+O"; read by the load, it would
// end the load at once and the tray would close on the moving arm.
TEST_F(LateReplyTest, ALateStatusReplyIsNotTakenAsTheEndOfALoad) {
  loader.SetInputDiscs(1);
  loader.SetTiming({.loadMs = 5000});
  drive.EjectByUser();
  loader.SetFault(Loader::Fault::kLateReplies);
  EXPECT_EQ(PollStatus(), lrNoReply);
  loader.SetFault(Loader::Fault::kNone);  // the held reply now sits in the pipe

  EXPECT_EQ(LoadDisc(false), lrOk);
  EXPECT_EQ(drive.tray(), (sim::SimDrive::TrayView{.out = false, .disc = true}));
  EXPECT_TRUE(loader.Breaches().empty()) << loader.Breaches().front();
  EXPECT_EQ(LinesStartingWith("Late reply discarded: OK:{I1D0T1N01}AT+O"), 1u);
  EXPECT_EQ(LinesStartingWith("AT+R01: AT+O"), 1u);
}

// The same reply met by a channel opened afresh (the program started again,
// the device kept its answer): the channel owes nothing, yet a status reply
// still does not end a load.
TEST_F(LateReplyTest, AStatusReplyFromBeforeTheChannelOpenedDoesNotEndALoad) {
  loader.SetInputDiscs(1);
  loader.SetTiming({.loadMs = 5000});
  drive.EjectByUser();
  loader.SetFault(Loader::Fault::kLateReplies);
  EXPECT_EQ(PollStatus(), lrNoReply);
  ASSERT_TRUE(zentrel::testing::OpenChannelTo(machine, loader));
  loader.SetFault(Loader::Fault::kNone);
  UntilTheDeviceIsIdle();

  EXPECT_EQ(LoadDisc(false), lrOk);
  EXPECT_EQ(drive.tray(), (sim::SimDrive::TrayView{.out = false, .disc = true}));
  EXPECT_TRUE(loader.Breaches().empty()) << loader.Breaches().front();
  EXPECT_EQ(LinesStartingWith("Late reply discarded: OK:{I1D0T1N01}AT+O"), 1u);
  EXPECT_EQ(LinesStartingWith("AT+R01: AT+O"), 1u);
}

// An initialisation slower than its bound: the device counts as silent for
// it. Its reply, come meanwhile, is discarded before the next poll goes out,
// so the poll takes its own reply and counts its sensors; nothing is left
// for the next frame that moves the arm.
TEST_F(LateReplyTest, AnInitReplyLaterThanItsBoundIsDiscardedBeforeTheNextPoll) {
  loader.SetTiming({.initMs = kInitReplyTimeoutMs + 15000});
  EXPECT_FALSE(Exchange(CmdInit).complete);
  UntilTheDeviceIsIdle();

  EXPECT_EQ(PollStatus(), lrOk);
  EXPECT_EQ(LastReply(), "OK:{I0D0T0N00}AT+O");
  EXPECT_EQ(controllerState().trayEmptyCount, 1) << "the poll counted its own reply";
  EXPECT_EQ(LinesStartingWith("Late reply discarded: AT+O"), 1u);
  loader.SetInputDiscs(1);
  drive.EjectByUser();
  EXPECT_EQ(Exchange(CmdLoad).reply, "AT+O");
  EXPECT_EQ(loader.inputDiscs(), 0);
  EXPECT_EQ(FramesSeen(), (std::vector<std::string>{"I00", "C00", "R01"}));
  EXPECT_EQ(LinesStartingWith("Late reply discarded: "), 1u);
}

// A load refused after its bound: the refusal is not lost for the next load's
// reply, and the next load is judged on its own.
TEST_F(LateReplyTest, ALateRefusalIsNotTheNextFramesReply) {
  loader.SetTiming({.statusReplyMs = kMechanismReplyTimeoutMs + 15000});
  drive.EjectByUser();
  EXPECT_FALSE(Exchange(CmdLoad).complete);  // "AT+S14" comes late
  UntilTheDeviceIsIdle();
  loader.SetTiming({});
  loader.SetInputDiscs(1);
  const ExchangeResult load = Exchange(CmdLoad);
  EXPECT_EQ(load.reply, "AT+O");
  EXPECT_EQ(loader.inputDiscs(), 0);
  EXPECT_EQ(LinesStartingWith("Late reply discarded: AT+S14"), 1u);
}

// A status frame goes out at once, whatever the channel still owes: after a
// mechanism frame gave up on a silent device, the next poll takes its own
// bound and no more (on the machine's clock); once the device answers again,
// the poll completes at once.
TEST_F(LateReplyTest, AfterAMechanismTimeOutTheNextPollTakesAtMostTheStatusBound) {
  // Slow enough that a loaded machine's scheduling delays stay small on the
  // machine's clock beside the margin.
  machine.SetTimeScale(0.05);
  loader.SetFault(Loader::Fault::kNoReply);
  EXPECT_FALSE(Exchange(CmdLoad).complete);
  const std::uint64_t before = machine.TickCountMs();
  EXPECT_FALSE(Exchange(CmdStatus).complete);
  const std::uint64_t pollMs = machine.TickCountMs() - before;
  std::printf("[  FIGURE  ] a poll after a mechanism time-out took %llu ms on the machine's clock\n",
              static_cast<unsigned long long>(pollMs));
  EXPECT_LT(pollMs, kMechanismReplyTimeoutMs / 2) << "the poll waited for the load's reply";

  loader.SetFault(Loader::Fault::kNone);
  EXPECT_TRUE(Exchange(CmdStatus).complete);
  EXPECT_EQ(LinesStartingWith("Late reply discarded"), 0u) << "nothing came to discard";
}

// While pieces keep coming without the end of the owed reply, nothing is
// sent: every exchange fails without writing its frame.
TEST_F(LateReplyTest, NothingIsSentWhileTheOwedReplyHasNotEnded) {
  loader.SetFault(Loader::Fault::kNoReply);
  EXPECT_FALSE(Exchange(CmdStatus).complete);
  loader.SetFault(Loader::Fault::kEndlessPieces);
  EXPECT_FALSE(Exchange(CmdLoad).complete);
  EXPECT_FALSE(Exchange(CmdLoad).complete);
  EXPECT_EQ(FramesSeen(), std::vector<std::string>{"C00"});
  loader.SetFault(Loader::Fault::kNone);
  EXPECT_TRUE(Exchange(CmdStatus).complete);
}

// The channel dies while the arm still moves (a poll's read is abandoned
// while the load's reply is owed) and is opened again on the same device:
// the new channel's proof of step waits for the load's reply, so the tray
// waits for it.
TEST_F(LateReplyTest, AChannelOpenedAgainStillOwesTheDeadOnesReply) {
  loader.SetInputDiscs(1);
  loader.SetTiming({.loadMs = 20000});
  drive.EjectByUser();
  loader.SetFault(Loader::Fault::kFailingReads);
  EXPECT_FALSE(Exchange(CmdLoad).complete);
  loader.SetFault(Loader::Fault::kStuckRead);
  EXPECT_FALSE(Exchange(CmdStatus).complete);
  loader.SetFault(Loader::Fault::kNone);
  ASSERT_TRUE(ReopenDeadChannel());

  EXPECT_TRUE(RequestTrayMove('E', false));
  EXPECT_TRUE(loader.Breaches().empty()) << loader.Breaches().front();
  EXPECT_EQ(drive.tray(), (sim::SimDrive::TrayView{.out = false, .disc = true}));
  EXPECT_EQ(LinesStartingWith("Late reply discarded: AT+O"), 1u);
}

// The program ended while the arm loaded and started again: the new
// channel knows nothing of the load, and its first frame is the init frame.
// Its proof of step discards the load's reply, so the init frame takes only
// its own.
TEST_F(LateReplyTest, ALastRunsReplyIsDiscardedByTheNewChannelsProof) {
  loader.SetInputDiscs(1);
  loader.SetTiming({.initMs = 3000, .loadMs = 20000});
  drive.EjectByUser();
  {
    platform::UniqueHandle lastRun = Open(loader.writePipePath());
    std::uint32_t written = 0;
    ASSERT_TRUE(machine.WriteFile(lastRun.get(), CmdLoad.data(), 8, written));
  }
  ASSERT_TRUE(zentrel::testing::OpenChannelTo(machine, loader));

  EXPECT_EQ(Exchange(CmdInit).reply, "AT+O");
  EXPECT_FALSE(loader.armMoving()) << "the init frame's own reply ends it";
  EXPECT_EQ(FramesSeen(), (std::vector<std::string>{"R01", "C00", "I00"}));
  EXPECT_EQ(LoggedMessages(), (std::vector<std::string>{"Late reply discarded: AT+O",
                                                        "AT+C00: OK:{I0D1T1N00}AT+O", "AT+I00: AT+O"}));
}

// On the window's thread the proof goes on for a stretch only; a worker
// carries it on from where it stood, without a second status frame.
TEST_F(LateReplyTest, AProofCutShortGoesOnWhereItStood) {
  loader.SetTiming({.statusReplyMs = 3000});
  ASSERT_TRUE(zentrel::testing::OpenChannelTo(machine, loader));
  EXPECT_EQ(ProveInStepWithin(kStatusReplyTimeoutMs), StepProof::kPending);
  EXPECT_EQ(ProveInStep(), StepProof::kInStep);
  EXPECT_EQ(ProveInStepWithin(0), StepProof::kInStep) << "proved once for the channel";
  EXPECT_EQ(FramesSeen(), std::vector<std::string>{"C00"});
  EXPECT_EQ(LinesStartingWith("AT+C00: "), 1u);
}

}  // namespace
}  // namespace zentrel::link::testing
