// The command channel's ownership of its handles: an exchange blocked on a
// silent device ends as soon as the channel is closed or the device is
// removed, and nothing uses the handles afterwards.
#include <chrono>
#include <cstdio>
#include <future>

#include <limits>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "link/Operations.h"
#include "link/PieceReader.h"
#include "platform/Sync.h"
#include "tests/link/LinkFixture.h"

namespace zentrel::link::testing {
namespace {

// Long enough that only a cancellation can end a read in a test's life.
constexpr double kSlowTimeScale = 1000.0;

class ChannelTest : public LinkFixture {
 protected:
  // Starts a status exchange on another thread and waits until its read is
  // blocked on the silent device.
  std::future<ExchangeResult> BlockedExchange() {
    machine.SetTimeScale(kSlowTimeScale);
    loader.SetFault(Loader::Fault::kNoReply);
    auto exchange = std::async(std::launch::async, [] { return Exchange(CmdStatus); });
    while (loader.readsWaiting() == 0) platform::SleepFor(std::chrono::milliseconds(1));
    return exchange;
  }

  // The exchange has ended; a hang shows as a failure, not as a stuck test.
  ExchangeResult Ended(std::future<ExchangeResult>& exchange) {
    if (exchange.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
      ADD_FAILURE() << "the exchange did not end";
      loader.SetConnected(false);  // frees the read so that the test can finish
    }
    return exchange.get();
  }
};

TEST_F(ChannelTest, CloseChannelEndsABlockedExchangeAndInvalidatesTheHandles) {
  auto exchange = BlockedExchange();
  // Closing the handles alone would leave the read blocked (see the
  // simulated machine's tests); CloseChannel cancels it first.
  auto closing = std::async(std::launch::async, CloseChannel);
  EXPECT_FALSE(Ended(exchange).complete);
  closing.get();
  EXPECT_FALSE(ChannelOpen());
  EXPECT_EQ(controllerState().loaderIn, platform::kInvalidHandle);
  EXPECT_EQ(controllerState().loaderOut, platform::kInvalidHandle);
  EXPECT_EQ(machine.OpenHandleCount(), 0u);
  // Later exchanges fail at once and leave an empty reply.
  controllerState().lastReply = "stale";
  EXPECT_FALSE(Exchange(CmdStatus).complete);
  EXPECT_EQ(LastReply(), "");
}

// A driver that ends a read neither when it is cancelled nor when its handle
// closes: closing the channel still returns (the figure says how soon), the
// channel is closed at once, and the exchange, once the device lets it go,
// closes its handles itself.
TEST_F(ChannelTest, CloseChannelReturnsWhileTheDriverHoldsTheRead) {
  machine.SetTimeScale(kSlowTimeScale);
  loader.SetFault(Loader::Fault::kHungRead);
  auto exchange = std::async(std::launch::async, [] { return Exchange(CmdStatus); });
  while (loader.readsWaiting() == 0) platform::SleepFor(std::chrono::milliseconds(1));
  const auto started = platform::SteadyNow();
  auto closing = std::async(std::launch::async, CloseChannel);
  const bool closed = closing.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
  const auto tookMs =
      std::chrono::duration_cast<std::chrono::milliseconds>(platform::SteadyNow() - started).count();
  EXPECT_TRUE(closed) << "CloseChannel waits for the driver";
  std::printf("[  FIGURE  ] CloseChannel returned after %lld ms, its read held by the driver\n",
              static_cast<long long>(tookMs));
  EXPECT_FALSE(ChannelOpen());
  EXPECT_EQ(machine.OpenHandleCount(), 2u) << "the exchange still uses them";

  loader.SetConnected(false);  // the device goes: the driver ends the read
  EXPECT_FALSE(Ended(exchange).complete);
  closing.get();
  EXPECT_EQ(machine.OpenHandleCount(), 0u) << "the exchange closed its handles";
}

// A read abandoned because its driver ignores the cancellation leaves a dead
// handle: the channel sends nothing more until it is opened again.
TEST_F(ChannelTest, AnAbandonedReadKillsTheChannelUntilItIsOpenedAgain) {
  machine.SetTimeScale(0.01);
  ASSERT_TRUE(Exchange(CmdStatus).complete);  // the new channel's proof of step, then a poll
  loader.ClearFramesWritten();
  loader.SetFault(Loader::Fault::kStuckRead);
  EXPECT_FALSE(Exchange(CmdStatus).complete);
  loader.SetFault(Loader::Fault::kNone);
  EXPECT_FALSE(Exchange(CmdStatus).complete);
  EXPECT_EQ(FramesSeen().size(), 1u);
  ASSERT_TRUE(zentrel::testing::OpenChannelTo(machine, loader));
  EXPECT_TRUE(Exchange(CmdStatus).complete);
}

TEST_F(ChannelTest, RemovalEndsABlockedExchange) {
  auto exchange = BlockedExchange();
  loader.SetConnected(false);
  EXPECT_FALSE(Ended(exchange).complete);
  EXPECT_TRUE(ChannelOpen()) << "removal handling, not the exchange, closes the channel";
}

TEST_F(ChannelTest, ExchangesFromTwoThreadsTakeTurns) {
  // Each reply is read whole by the exchange that sent its frame. A waiting
  // exchange gives up its turn after a bound on the machine's clock; with time
  // stopped that bound would pass at once.
  machine.SetTimeScale(0.01);
  constexpr int kRounds = 50;
  auto poll = [] {
    for (int i = 0; i < kRounds; ++i) {
      if (Exchange(CmdStatus).reply != "OK:{I0D0T0N00}AT+O") return false;
    }
    return true;
  };
  auto other = std::async(std::launch::async, poll);
  EXPECT_TRUE(poll());
  EXPECT_TRUE(other.get());
  EXPECT_EQ(FramesSeen().size(), 2u * kRounds);
}

TEST_F(ChannelTest, OpenChannelNeedsBothHandles) {
  CloseChannel();
  EXPECT_FALSE(OpenChannel(Open(loader.readPipePath()), platform::UniqueHandle()));
  EXPECT_FALSE(ChannelOpen());
  EXPECT_EQ(machine.OpenHandleCount(), 0u) << "the valid handle is closed too";
}

TEST_F(ChannelTest, OpenChannelReplacesAnOpenPair) {
  const platform::Handle oldIn = controllerState().loaderIn;
  // The interface search's fallback paths reach the same pipes.
  ASSERT_TRUE(OpenChannel(Open(loader.devicePath() + "\\0"), Open(loader.devicePath() + "\\1")));
  EXPECT_NE(controllerState().loaderIn, oldIn);
  EXPECT_EQ(machine.OpenHandleCount(), 2u);
  EXPECT_TRUE(Exchange(CmdInit).complete);
}

// A deadline further away than the longest time-out is not read as "no
// time-out" (INFINITE, all bits set): the read still ends.
TEST_F(ChannelTest, AFarDeadlineStillBoundsTheRead) {
  auto read = std::async(std::launch::async, [] {
    PieceReader reader(controllerState().loaderIn, std::numeric_limits<std::uint64_t>::max());
    std::string_view piece;
    return reader.Next(piece);
  });
  if (read.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
    ADD_FAILURE() << "the read waits without end";
    loader.SetConnected(false);  // frees the read so that the test can finish
  }
  EXPECT_EQ(read.get(), PieceRead::kTimedOut);
}

// A close that begins after an exchange has discarded what waited in the
// pipe, and before it writes its frame: the frame is not written.
TEST_F(ChannelTest, ACloseBeganBeforeTheWriteSendsNothing) {
  // The line that logs the discarded reply is written between the two; the
  // log's clock closes the channel right then (the exchange is given up after
  // the close's bound, as it holds the channel).
  auto closing = std::make_shared<std::future<void>>();
  ResetLogForTests(logFiles, [closing] {
    if (!closing->valid()) *closing = std::async(std::launch::async, CloseChannel);
    closing->wait();
    return zentrel::testing::FixedLogTime();
  });
  OpenLog();
  // A poll gives up at once (its reads fail); its reply then waits in the
  // pipe and is discarded before the load.
  loader.SetFault(Loader::Fault::kFailingReads);
  loader.QueueReply({Loader::Piece(StatusText('1', '0', '1'))});
  EXPECT_FALSE(Exchange(CmdStatus).complete);
  loader.SetFault(Loader::Fault::kNone);
  EXPECT_FALSE(Exchange(CmdLoad).complete);
  EXPECT_EQ(FramesSeen(), std::vector<std::string>{"C00"}) << "the load went out after the close began";
  EXPECT_FALSE(ChannelOpen());
}

// The quit bars the channel while a request still settles what the device
// owes (its discarded reply's log line is written right then): the bar
// does not wait for the request, and the request, looking once more before
// it goes out, sends nothing.
struct BarCase {
  const char* name;
  bool tray;  // a tray request after the arm's owed reply; else a load after a poll's
};

void PrintTo(const BarCase& row, std::ostream* out) {
  *out << row.name;
}

class BarTest : public ChannelTest, public ::testing::WithParamInterface<BarCase> {};

TEST_P(BarTest, ABarSetWhileTheOwedReplyIsSettledStopsTheRequest) {
  const BarCase& row = GetParam();
  bool barred = false;
  ResetLogForTests(logFiles, [&barred] {
    if (!barred) BarChannel();
    barred = true;
    return zentrel::testing::FixedLogTime();
  });
  // The exchange gives up at once (its reads fail), owing its reply, which
  // then comes into the pipe.
  machine.SetTimeScale(0.01);
  loader.SetFault(Loader::Fault::kFailingReads);
  EXPECT_FALSE(Exchange(row.tray ? CmdLoad : CmdStatus).complete);
  loader.SetFault(Loader::Fault::kNone);
  OpenLog();

  if (row.tray) {
    EXPECT_FALSE(RequestTrayMove('E', true));
  } else {
    EXPECT_FALSE(Exchange(CmdLoad).complete);
  }
  EXPECT_TRUE(barred) << "nothing was discarded";
  EXPECT_EQ(FramesSeen(), std::vector<std::string>{row.tray ? "R01" : "C00"});
  EXPECT_EQ(drive.ejectRequests(), 0);
  EXPECT_TRUE(ChannelOpen()) << "the bar closes nothing";
  EXPECT_FALSE(Exchange(CmdStatus).complete);
}

INSTANTIATE_TEST_SUITE_P(Requests, BarTest, ::testing::Values(BarCase{"frame", false}, BarCase{"tray", true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zentrel::link::testing
