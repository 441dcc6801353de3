// The simulated autoloader and drive on their own, through the machine
// services: which paths open, what the mechanism answers and when, what a
// read meets when the driver ignores cancellations, replies that come after
// their reader gave up, and the physical invariants the model watches.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <string>
#include <vector>

#include "platform/Handles.h"
#include "platform/Sync.h"
#include "sim/SimAutoloader.h"
#include "sim/SimDrive.h"
#include "sim/SimMachine.h"
#include "tests/support/NothingLeftBehind.h"
#include "tests/support/ProcessReset.h"

namespace zentrel::sim {
namespace {

using platform::ReadResult;
using platform::UniqueHandle;

constexpr std::uint32_t kShared = platform::kShareRead | platform::kShareWrite;
constexpr std::uint32_t kOverlapped = platform::Machine::kOpenOverlapped;

// The command letter is the byte at index 2 and its parameter the one at index 3: FrameOf('R',
// 0x01) gives 0, 0, 'R', 1, 0, 0, 0, 0.
std::vector<std::uint8_t> FrameOf(char letter, std::uint8_t parameter) {
  return {0, 0, std::uint8_t(letter), parameter, 0, 0, 0, 0};
}

// The angle brackets keep a read's result apart from reply text, so that one string comparison can
// check either.
std::string Describe(ReadResult result) {
  switch (result) {
    case ReadResult::kOk:
      return "<ok>";
    case ReadResult::kFailed:
      return "<failed>";
    case ReadResult::kTimedOut:
      return "<timed out>";
    case ReadResult::kCancelled:
      return "<cancelled>";
    case ReadResult::kAbandoned:
      return "<abandoned>";
  }
  // Reached only by a value outside the enum; the switch has no default.
  return "<?>";
}

// Each test gets a fresh machine, drive and autoloader. Frames go out through `out`, and replies
// come back through `in` in the order of their frames, so a reply left unread is what the next
// read gets.
class SimAutoloaderTest : public ::testing::Test {
 public:  // the rows of a table act on the fixture
  void SetUp() override {
    zentrel::testing::ResetProcessForTests(&machine);
    // At scale 0 the model's delays take no time. A test that is about durations sets its own
    // scale, by which the milliseconds are multiplied.
    machine.SetTimeScale(0);
    machine.AddFileProvider(&loader);
    machine.AddFileProvider(&drive);
    // Comes after both providers are added, since the pipe paths open through them.
    OpenPipes();
  }
  void TearDown() override {
    // The handles are closed before EndTest is given the machine.
    in.reset();
    out.reset();
    zentrel::testing::EndTest(&machine);
  }

  // Also called in the middle of a test after a replug, because handles opened before an unplug no
  // longer work.
  void OpenPipes() {
    in.reset(machine.CreateFile(loader.readPipePath(), platform::kGenericRead, kShared, kOverlapped));
    out.reset(machine.CreateFile(loader.writePipePath(), platform::kGenericWrite, kShared, kOverlapped));
  }

  // Takes bytes of any kind, so a test can also write something that is no proper frame. The
  // result tells whether the write was taken, not what the device thinks of it.
  bool Send(const std::vector<std::uint8_t>& frame) {
    std::uint32_t written = 0;
    return machine.WriteFile(out.get(), frame.data(), static_cast<std::uint32_t>(frame.size()), written);
  }

  // One read's text, or the read's result when it brought none.
  std::string ReadPiece(std::uint32_t timeoutMs = 1000) {
    char buffer[64];
    std::uint32_t bytes = 0;
    const ReadResult result = machine.ReadFile(in.get(), buffer, sizeof buffer, bytes, timeoutMs);
    // The text is built from the byte count, as the buffer has no terminator.
    return result == ReadResult::kOk ? std::string(buffer, bytes) : Describe(result);
  }

  // Fits only when no earlier reply is still owed, as the read would bring that one first, and
  // when the reply is a single piece.
  std::string Ask(char letter, std::uint8_t parameter) {
    EXPECT_TRUE(Send(FrameOf(letter, parameter)));
    return ReadPiece();
  }

  // The order of these members matters: the drive is built on the machine and the autoloader on
  // both. Destruction runs the other way, so the handles go first, while the machine still exists.
  SimMachine machine;
  SimDrive drive{machine, 'e'};
  SimAutoloader loader{machine, drive};
  UniqueHandle in, out;
};

TEST_F(SimAutoloaderTest, OpensItsPipePathsWithoutRegardToCase) {
  const std::string device = loader.devicePath();
  ASSERT_EQ(device, "\\\\?\\usb#vid_7158&pid_0611#6&1a2b3c4d&0&3#{a5dcbf10-6530-11d2-901f-00c04fb951ed}");
  struct {
    std::string path;
    bool opens;
  } const cases[] = {
      {device + "\\PIPE00", true},
      {device + "\\pipe01", true},
      {device + "\\0", true},  // the interface search's fallback
      {device + "\\1", true},
      {"\\\\?\\USB#VID_7158&PID_0611#6&1A2B3C4D&0&3#{A5DCBF10-6530-11D2-901F-00C04FB951ED}\\PIPE00", true},
      {device + "\\PIPE02", false},
      {device + "\\2", false},
      {device, false},
      {"\\\\.\\E:", true},  // the drive's volume, letter in either case
      {"\\\\.\\e:", true},
      {"\\\\.\\F:", false},
  };
  for (const auto& row : cases) {
    // Opened and closed within the row, so the rows do not depend on each other.
    UniqueHandle handle(machine.CreateFile(row.path, platform::kGenericRead, kShared, 0));
    EXPECT_EQ(handle.valid(), row.opens) << row.path;
  }
}

TEST_F(SimAutoloaderTest, PipesKeepTheirDirection) {
  char buffer[64];
  std::uint32_t bytes = 0;
  // Fails rather than timing out, even with a time-out of 0: the write pipe refuses the read
  // instead of having nothing to give.
  EXPECT_EQ(machine.ReadFile(out.get(), buffer, sizeof buffer, bytes, 0), ReadResult::kFailed);
  const auto frame = FrameOf('C', 0);
  EXPECT_FALSE(machine.WriteFile(in.get(), frame.data(), 8, bytes));
}

TEST_F(SimAutoloaderTest, MechanismAnswersAndMovesDiscs) {
  // The status reply's last two digits follow this number: N02 now, and N01 once a disc has been
  // loaded.
  loader.SetInputDiscs(2);
  struct {
    const char* step;
    char letter;
    std::uint8_t parameter;
    std::string reply;
  } const steps[] = {
      {"tray in, disc hidden", 'C', 0x00, "OK:{I1D0T0N02}AT+O"},
      {"load onto a closed tray", 'R', 0x01, "AT+S10"},
      {"lift from a closed tray", 'G', 0x01, "AT+S00"},
      {"init", 'I', 0x00, "AT+O"},
      {"unknown command", 'X', 0x00, "AT+E01"},
      {"unknown parameter", 'R', 0x04, "AT+E01"},
  };
  // None of these steps moves a disc, so two are still in the input when the tray opens below.
  // From there on each request builds on the state the one before it left.
  for (const auto& row : steps) EXPECT_EQ(Ask(row.letter, row.parameter), row.reply) << row.step;

  drive.EjectByUser();
  EXPECT_EQ(Ask('R', 0x01), "AT+O");
  EXPECT_EQ(Ask('C', 0x00), "OK:{I1D1T1N01}AT+O");
  EXPECT_EQ(Ask('R', 0x01), "AT+S11") << "a disc already on the tray";
  // Takes the disc off the tray and keeps it on the arm, which is why the load after it is
  // refused.
  EXPECT_EQ(Ask('G', 0x99), "AT+O");
  EXPECT_EQ(Ask('R', 0x01), "AT+S12") << "the arm holds a disc";
  EXPECT_EQ(Ask('R', 0x03), "AT+O");
  EXPECT_EQ(Ask('R', 0x03), "AT+S00") << "the arm holds none";
  // The first of the two discs is now among the rejects; the next load takes the second and
  // empties the input.
  EXPECT_EQ(loader.rejectDiscs(), 1);
  EXPECT_EQ(Ask('R', 0x01), "AT+O");
  EXPECT_EQ(Ask('G', 0x01), "AT+O");
  EXPECT_EQ(Ask('I', 0x00), "AT+O") << "homing puts the disc on the arm away";
  EXPECT_FALSE(loader.armHoldsDisc());
  EXPECT_EQ(loader.rejectDiscs(), 2);
  EXPECT_EQ(Ask('R', 0x02), "AT+S00");
  EXPECT_EQ(Ask('R', 0x01), "AT+S14") << "the input is empty";
  // A write that is not a frame.
  EXPECT_TRUE(Send({0, 0, 'C', 0, 0, 0, 0, 1}));
  // The write itself succeeds. It has a frame's length but ends in 1 where a frame has 0, and the
  // refusal comes back as a reply.
  EXPECT_EQ(ReadPiece(), "AT+E01");
  // A command the mechanism refuses is no breach of its physical invariants.
  EXPECT_TRUE(loader.Breaches().empty());
}

TEST_F(SimAutoloaderTest, ReplyComesWhenTheMotionEndsAndFramesWaitTheirTurn) {
  machine.SetTimeScale(1);
  // Only the load takes time, so the wait of the status frame below comes from the load ahead of
  // it.
  loader.SetTiming({.statusReplyMs = 0, .initMs = 0, .loadMs = 100, .unloadStepMs = 0});
  loader.SetInputDiscs(1);
  drive.EjectByUser();
  ASSERT_TRUE(Send(FrameOf('R', 0x01)));
  ASSERT_TRUE(Send(FrameOf('C', 0x00)));
  // The arm has taken the disc; nothing answers before the motion ends, not
  // even the status frame behind it.
  EXPECT_TRUE(loader.armMoving());
  // The disc leaves the input as the motion starts, and is on the tray only once it has ended.
  EXPECT_EQ(loader.inputDiscs(), 0);
  EXPECT_EQ(ReadPiece(1), "<timed out>");
  EXPECT_EQ(ReadPiece(5000), "AT+O");
  // The status shows the machine after the load, disc landed and input empty, although its frame
  // was written while the arm was still moving.
  EXPECT_EQ(ReadPiece(5000), "OK:{I0D1T1N00}AT+O");
  EXPECT_TRUE(drive.tray().disc);
  EXPECT_FALSE(loader.armMoving());
}

TEST_F(SimAutoloaderTest, TrayMovesByStorageRequests) {
  UniqueHandle volume(machine.CreateFile("\\\\.\\E:", platform::kGenericRead | platform::kGenericWrite,
                                         kShared | platform::kShareDelete, 0));
  std::uint32_t returned = 0;
  ASSERT_TRUE(
      machine.DeviceIoControl(volume.get(), platform::kIoctlStorageEjectMedia, nullptr, 0, 0, returned));
  EXPECT_TRUE(drive.tray().out);
  ASSERT_TRUE(
      machine.DeviceIoControl(volume.get(), platform::kIoctlStorageLoadMedia, nullptr, 0, 0, returned));
  EXPECT_FALSE(drive.tray().out);
  // A hub request means nothing to a drive's volume and is refused on a handle that has just
  // served two storage requests.
  EXPECT_FALSE(
      machine.DeviceIoControl(volume.get(), platform::kIoctlUsbGetNodeInformation, nullptr, 0, 0, returned));
  drive.SetConnected(false);
  EXPECT_FALSE(
      machine.DeviceIoControl(volume.get(), platform::kIoctlStorageEjectMedia, nullptr, 0, 0, returned));
  // The failed request has moved nothing: the tray is still in, where the load request left it.
  EXPECT_FALSE(drive.tray().out);
}

// What ends a read on the silent autoloader, by the driver's way with a
// cancellation. A request the driver holds past the cancellation grace is
// abandoned and kills its handle.
TEST_F(SimAutoloaderTest, WhatEndsAReadOnASilentDevice) {
  // Each row pairs one of these ways to end a read with a fault that decides how the driver meets
  // it.
  enum class Ender { kTimeOut, kCancelIo, kClose, kUnplug };
  using Fault = SimAutoloader::Fault;
  struct {
    const char* comment;
    Fault fault;
    Ender ender;
    ReadResult result;
  } const cases[] = {
      {"its time-out", Fault::kNoReply, Ender::kTimeOut, ReadResult::kTimedOut},
      {"CancelIo", Fault::kNoReply, Ender::kCancelIo, ReadResult::kCancelled},
      {"a close: the driver fails the closed handle's reads", Fault::kNoReply, Ender::kClose,
       ReadResult::kFailed},
      {"an unplug", Fault::kNoReply, Ender::kUnplug, ReadResult::kFailed},
      {"cancellation ignored: the time-out abandons it", Fault::kStuckRead, Ender::kTimeOut,
       ReadResult::kAbandoned},
      {"cancellation ignored: CancelIo abandons it", Fault::kStuckRead, Ender::kCancelIo,
       ReadResult::kAbandoned},
      {"cancellation ignored, but a close ends it", Fault::kStuckRead, Ender::kClose, ReadResult::kFailed},
      {"nothing but an unplug ends it", Fault::kHungRead, Ender::kUnplug, ReadResult::kFailed},
      {"not even a close: its time-out abandons it", Fault::kHungRead, Ender::kClose, ReadResult::kAbandoned},
  };
  // Real milliseconds are needed here, for the 50 ms time-outs and the driver's cancellation
  // grace.
  machine.SetTimeScale(1);
  for (const auto& row : cases) {
    SCOPED_TRACE(row.comment);
    loader.SetFault(row.fault);
    // Every row ends with an unplug, so the device is plugged in again and the pipes are reopened
    // before the next one.
    loader.SetConnected(true);
    OpenPipes();
    ASSERT_TRUE(Send(FrameOf('C', 0)));
    // Only the time-out rows wait for it.
    const std::uint32_t timeoutMs =
        row.ender == Ender::kTimeOut || row.result == ReadResult::kAbandoned ? 50 : 60000;
    // A copy of the raw handle: the close row resets `in` while the read is under way, and the
    // reader must not look at `in` then.
    const platform::Handle pipe = in.get();
    // The read blocks until something ends it, so it runs on a thread of its own while this one
    // plays the ender.
    auto read = std::async(std::launch::async, [&, pipe] {
      char buffer[64];
      std::uint32_t bytes = 0;
      return machine.ReadFile(pipe, buffer, sizeof buffer, bytes, timeoutMs);
    });
    while (loader.readsWaiting() == 0) platform::SleepFor(std::chrono::milliseconds(1));
    // Reached once the read is known to be waiting in the driver, so that the close or the unplug
    // meets a read in flight.
    switch (row.ender) {
      case Ender::kTimeOut:
        break;
      case Ender::kCancelIo:
        // Again until it ends: a cancellation only meets a read in flight.
        while (read.wait_for(std::chrono::milliseconds(5)) != std::future_status::ready)
          machine.CancelIo(pipe);
        break;
      case Ender::kClose:
        in.reset();
        break;
      case Ender::kUnplug:
        loader.SetConnected(false);
        break;
    }
    // Waits for the reader thread to finish, so the unplug at the end of the row does not touch
    // the result.
    const ReadResult result = read.get();
    EXPECT_EQ(Describe(result), Describe(row.result));
    if (result == ReadResult::kAbandoned) {
      EXPECT_EQ(ReadPiece(0), "<failed>") << "an abandoned request kills its handle";
    }
    loader.SetConnected(false);  // frees whatever the driver still holds
  }
}

TEST_F(SimAutoloaderTest, HandlesFromBeforeAnUnplugStayDead) {
  loader.SetConnected(false);
  EXPECT_FALSE(Send(FrameOf('C', 0)));
  // While the device is unplugged its paths do not open either, so a reopen has to come after the
  // replug.
  EXPECT_EQ(machine.CreateFile(loader.readPipePath(), platform::kGenericRead, kShared, kOverlapped),
            platform::kInvalidHandle);
  loader.SetConnected(true);
  // The replug does not revive the old handle; only the fresh pair opened next reaches the device.
  EXPECT_FALSE(Send(FrameOf('C', 0))) << "a handle of the removed device";
  OpenPipes();
  EXPECT_EQ(Ask('I', 0), "AT+O");
}

TEST_F(SimAutoloaderTest, ShortReadsLeaveTheRestOfAPiece) {
  // The queued text is what the next frame is answered with, in place of the mechanism's own
  // status.
  loader.QueueReply({SimAutoloader::Piece("OK:AT+O")});
  ASSERT_TRUE(Send(FrameOf('C', 0)));
  char buffer[4];
  std::uint32_t bytes = 0;
  // Asks for 3 of the piece's 7 bytes; the other 4 stay in the pipe for the next read. At time
  // scale 0 the reply is already there, so a time-out of 0 is enough.
  ASSERT_EQ(machine.ReadFile(in.get(), buffer, 3, bytes, 0), ReadResult::kOk);
  EXPECT_EQ(std::string(buffer, bytes), "OK:");
  EXPECT_EQ(ReadPiece(0), "AT+O");
}

// A late reply: it comes a moment after the read waiting for it gave up, and
// waits in the pipe for whoever reads next.
TEST_F(SimAutoloaderTest, LateRepliesComeAfterTheirReaderGaveUp) {
  machine.SetTimeScale(0.01);
  loader.SetFault(SimAutoloader::Fault::kLateReplies);
  ASSERT_TRUE(Send(FrameOf('C', 0)));
  // A longer wait would not help: the reply is held until this read has given up, and the second
  // read finds it.
  EXPECT_EQ(ReadPiece(60000 /* 600 ms */), "<timed out>") << "however long it waits";
  EXPECT_EQ(ReadPiece(60000), "OK:{I0D0T0N00}AT+O");
  // Later replies come at once again, and the pipe has been emptied by then, so the next Ask reads
  // its own answer.
  loader.SetFault(SimAutoloader::Fault::kNone);
  EXPECT_EQ(Ask('I', 0), "AT+O");
}

// The pipe is first in, first out: a reply behind a late one waits behind
// it, and both come in the order of their frames.
TEST_F(SimAutoloaderTest, AReplyBehindALateOneComesAfterIt) {
  // Keeps the model's replies and timing as they are, and makes nothing late but the answer to the
  // homing frame.
  struct LateInit final : SimAutoloader::Dialect {
    std::string Refusal(const std::vector<std::uint8_t>&) override { return {}; }
    std::uint32_t ReplyMs(const std::vector<std::uint8_t>&, std::uint32_t modelMs) override {
      return modelMs;
    }
    Delivery Deliver(const std::vector<std::uint8_t>& frame, const std::string& reply) override {
      // The letter at index 2 decides: true for 'I' marks that reply as late, and a status reply
      // is delivered normally.
      return {{reply}, frame[2] == 'I'};
    }
  } dialect;
  loader.SetDialect(&dialect);
  machine.SetTimeScale(0.01);
  ASSERT_TRUE(Send(FrameOf('I', 0)));
  ASSERT_TRUE(Send(FrameOf('C', 0)));
  EXPECT_EQ(ReadPiece(60000 /* 600 ms */), "<timed out>") << "the status reply does not overtake";
  EXPECT_EQ(ReadPiece(60000), "AT+O");
  // Already in the pipe behind the late reply, so it comes without any wait.
  EXPECT_EQ(ReadPiece(0), "OK:{I0D0T0N00}AT+O");
  // The dialect is a local of this test and the autoloader outlives it, so the pointer is taken
  // back before the scope ends.
  loader.SetDialect(nullptr);
}

// A frame the silent device swallows is told as lost when it is swallowed,
// not left owed.
TEST_F(SimAutoloaderTest, ASwallowedFrameIsToldAsLostAtOnce) {
  // Keeps the ids of lost replies and ignores every other event.
  struct Lost final : SimAutoloader::Observer {
    void FrameTaken(std::uint64_t, const std::vector<std::uint8_t>&) override {}
    void ReplyGiven(std::uint64_t id, const std::string&, bool lost) override {
      if (lost) lostIds.push_back(id);
    }
    void ReplyRead(std::uint64_t) override {}
    void ReadBegun() override {}
    void ChannelOpened() override {}
    std::vector<std::uint64_t> lostIds;
  } observer;
  loader.SetObserver(&observer);
  for (const auto fault : {SimAutoloader::Fault::kNoReply, SimAutoloader::Fault::kStuckRead}) {
    loader.SetFault(fault);
    ASSERT_TRUE(Send(FrameOf('C', 0)));
  }
  // No read has been made by now, so the loss was told without a reader giving up first. Ids start
  // at 1 and run on across the change of fault.
  EXPECT_EQ(observer.lostIds, (std::vector<std::uint64_t>{1, 2}));
  // The observer is a local too, and must be let go before it is destroyed.
  loader.SetObserver(nullptr);
}

TEST_F(SimAutoloaderTest, UnpluggingStopsNoMotionButLosesItsReply) {
  machine.SetTimeScale(0.01);
  // At scale 0.01 the load lasts 10 ms, and the unplug and replug come right behind its frame.
  loader.SetTiming({.loadMs = 1000});
  loader.SetInputDiscs(1);
  drive.EjectByUser();
  ASSERT_TRUE(Send(FrameOf('R', 0x01)));
  loader.SetConnected(false);
  loader.SetConnected(true);
  OpenPipes();
  // The wait lasts a full second, a hundred times the motion. It shows that the reply is gone and
  // also lets the disc land before the tray is checked.
  EXPECT_EQ(ReadPiece(100000), "<timed out>");
  EXPECT_TRUE(drive.tray().disc) << "the disc landed";
  EXPECT_TRUE(loader.Breaches().empty());
}

// A mechanism frame written while the device still makes an earlier reply
// (carrying a frame out, or a frame waiting its turn) is counted; a status
// frame then is not, nor is a frame once every reply is made.
TEST_F(SimAutoloaderTest, CountsMechanismFramesWrittenUnderAReplyBeingMade) {
  machine.SetTimeScale(1);
  // 200 ms of real time for each reply, long enough that the frames written right behind are taken
  // while it is still being made.
  loader.SetTiming({.statusReplyMs = 200, .initMs = 200});
  ASSERT_TRUE(Send(FrameOf('I', 0)));
  ASSERT_TRUE(Send(FrameOf('C', 0)));
  EXPECT_EQ(loader.framesUnderReply(), 0) << "a status frame under the homing";
  ASSERT_TRUE(Send(FrameOf('G', 0x01)));
  // The homing is still being carried out when this frame arrives, and the status frame is waiting
  // its turn behind it.
  EXPECT_EQ(loader.framesUnderReply(), 1) << "an unload step under the homing";
  EXPECT_EQ(ReadPiece(5000), "AT+O");
  EXPECT_EQ(ReadPiece(5000), "OK:{I0D0T0N00}AT+O");
  EXPECT_EQ(ReadPiece(5000), "AT+S00");
  ASSERT_TRUE(Send(FrameOf('C', 0)));
  ASSERT_TRUE(Send(FrameOf('R', 0x01)));
  EXPECT_EQ(loader.framesUnderReply(), 2) << "a load under a status reply";
  EXPECT_EQ(ReadPiece(5000), "OK:{I0D0T0N00}AT+O");
  // The tray is in as well, but the reply names the empty input: that is what a load is refused
  // for first.
  EXPECT_EQ(ReadPiece(5000), "AT+S14");
  // All earlier replies have been read by now, so this mechanism frame is written under none and
  // the count stays at 2.
  EXPECT_EQ(Ask('I', 0), "AT+O");
  EXPECT_EQ(loader.framesUnderReply(), 2) << "nothing was being made";
}

// The model keeps the machine's physical invariants and tells every breach
// with what caused it.
TEST_F(SimAutoloaderTest, BreachesOfThePhysicalInvariantsAreKept) {
  struct Row {
    const char* name;
    // Gets the running test's fixture, so a row can use its handles, drive and autoloader like a
    // test body.
    std::function<void(SimAutoloaderTest&)> act;
    std::vector<std::string> breaches;
  };
  // Closes the tray as a program would, by a load request through a volume handle of its own. The
  // breach text names that cause, where the second row's says it was pushed in by hand.
  const auto closeVolume = [](SimAutoloaderTest& t) {
    UniqueHandle volume(t.machine.CreateFile("\\\\.\\E:", platform::kGenericRead, kShared, 0));
    std::uint32_t returned = 0;
    t.machine.DeviceIoControl(volume.get(), platform::kIoctlStorageLoadMedia, nullptr, 0, 0, returned);
  };
  const Row rows[] = {
      {"the tray closed while the arm loads",
       [&](SimAutoloaderTest& t) {
         t.Send(FrameOf('R', 0x01));
         closeVolume(t);
       },
       {"the tray closed on the moving arm while it was putting a disc on it (a load request through the "
        "volume)",
        "the arm dropped a disc on the closed tray (load)"}},
      {"the tray closed while the arm lifts",
       [&](SimAutoloaderTest& t) {
         // Puts a disc on the open tray first, as there would be nothing to lift otherwise.
         t.drive.SetTray({.out = true, .disc = true});
         t.Send(FrameOf('G', 0x01));
         t.drive.CloseByUser();
       },
       {"the tray closed on the moving arm while it was lifting the disc off it (pushed in by hand)"}},
      {"a person adds discs and puts one on the tray",
       [](SimAutoloaderTest& t) {
         // Neither act touches a moving arm, so this row expects no breach at all.
         t.loader.AddInputDiscs(5);
         t.drive.SetTray({.out = true, .disc = true});
       },
       {}},
  };
  machine.SetTimeScale(0.01);
  // At scale 0.01 each motion lasts one second, so the tray closes while the arm is still on its
  // way.
  loader.SetTiming({.loadMs = 100000, .unloadStepMs = 100000});
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    loader.SetInputDiscs(1);
    drive.SetTray({.out = true, .disc = false});
    // Breaches add up over the whole test, so the row remembers how many there were and compares
    // only those that came after.
    const std::size_t before = loader.Breaches().size();
    row.act(*this);
    // Until the motion has ended.
    while (loader.armMoving()) platform::SleepFor(std::chrono::milliseconds(1));
    // Taken after the motion has ended, because the dropped disc is told only when the arm gets to
    // the closed tray.
    const auto all = loader.Breaches();
    EXPECT_EQ(std::vector<std::string>(all.begin() + static_cast<std::ptrdiff_t>(before), all.end()),
              row.breaches);
    // The unplug throws away the reply the row never read; without it the homing below would read
    // that one instead of its own.
    loader.SetConnected(false);
    loader.SetConnected(true);
    OpenPipes();
    EXPECT_EQ(Ask('I', 0), "AT+O");  // puts away a disc jammed on the arm
  }
}

}  // namespace
}  // namespace zentrel::sim
