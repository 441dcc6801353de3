// The channel stays in step when the device answers after the reader gave
// up: the late reply is discarded before the next frame goes out, so no
// reply is ever taken for another frame's.
#include "link/LateReply.h"

#include <chrono>
#include <string>
#include <vector>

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

// An initialisation slower than its bound: its reply, come meanwhile, is
// discarded before the status frame, which gets its own reply.
TEST_F(LateReplyTest, AnInitReplyLaterThanItsBoundIsDiscarded) {
  loader.SetTiming({.initMs = kInitReplyTimeoutMs + 15000});
  EXPECT_FALSE(Exchange(CmdInit).complete);
  UntilTheDeviceIsIdle();

  const ExchangeResult status = Exchange(CmdStatus);
  EXPECT_TRUE(status.complete);
  EXPECT_EQ(status.reply, "OK:{I0D0T0N00}AT+O");
  EXPECT_EQ(FramesSeen(), (std::vector<std::string>{"I00", "C00"}));
  EXPECT_EQ(LinesStartingWith("Late reply discarded: AT+O"), 1u);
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

// A reply that never comes is given up at its deadline: the device gets its
// bound once more, then the next frame goes out.
TEST_F(LateReplyTest, AReplyThatNeverComesIsGivenUpAtItsDeadline) {
  loader.SetFault(Loader::Fault::kNoReply);
  EXPECT_FALSE(Exchange(CmdStatus).complete);
  loader.SetFault(Loader::Fault::kNone);
  const std::uint64_t before = machine.TickCountMs();
  EXPECT_TRUE(Exchange(CmdStatus).complete);
  EXPECT_GE(machine.TickCountMs() - before, kStatusReplyTimeoutMs / 2) << "it waited for the owed reply";
  EXPECT_EQ(LinesStartingWith("Late reply discarded"), 0u) << "nothing came to discard";
}

// A status reply later than twice its bound is taken as lost, and the load
// goes out; when the status reply then comes during the load, it cannot be
// the load's: it is discarded, and the load's own reply ends the load.
TEST_F(LateReplyTest, AReplyBeyondItsDeadlineIsStillNotTakenForAnotherFrames) {
  machine.SetTimeScale(0.25);  // margins of a few hundred milliseconds on the machine's clock
  loader.QueueReply({Loader::Piece("OK:{I1D0T1N01}AT+O")}, 2 * kStatusReplyTimeoutMs + 500);
  EXPECT_FALSE(Exchange(CmdStatus).complete);
  loader.QueueReply({Loader::Piece("AT+S14")}, 1500);
  const ExchangeResult load = Exchange(CmdLoad);
  EXPECT_EQ(load.reply, "AT+S14");
  EXPECT_EQ(LinesStartingWith("Late reply discarded: OK:{I1D0T1N01}AT+O"), 1u);
  EXPECT_EQ(LinesStartingWith("AT+R01: AT+S14"), 1u);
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

}  // namespace
}  // namespace zentrel::link::testing
