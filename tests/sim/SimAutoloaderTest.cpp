// The simulated autoloader and drive on their own, through the machine
// services: which paths open, what the mechanism answers, how long replies
// take, and the Windows behaviour of reads blocked on a closed handle.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "platform/Handles.h"
#include "sim/SimAutoloader.h"
#include "sim/SimDrive.h"
#include "sim/SimMachine.h"
#include "tests/support/NothingLeftBehind.h"
#include "tests/support/ProcessReset.h"

namespace zentrel::sim {
namespace {

using platform::ReadResult;
using platform::UniqueHandle;

std::vector<std::uint8_t> FrameOf(char letter, std::uint8_t parameter) {
  return {0, 0, std::uint8_t(letter), parameter, 0, 0, 0, 0};
}

class SimAutoloaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    zentrel::testing::ResetProcessForTests(&machine);
    machine.SetTimeScale(0);
    machine.AddFileProvider(&loader);
    machine.AddFileProvider(&drive);
    in.reset(machine.CreateFile(loader.readPipePath(), platform::kGenericRead, 0, 0));
    out.reset(machine.CreateFile(loader.writePipePath(), platform::kGenericWrite, 0, 0));
  }
  void TearDown() override {
    in.reset();
    out.reset();
    zentrel::testing::EndTest(&machine);
  }

  bool Send(const std::vector<std::uint8_t>& frame) {
    std::uint32_t written = 0;
    return machine.WriteFile(out.get(), frame.data(), static_cast<std::uint32_t>(frame.size()), written);
  }

  // One read's text, or the read's result when it brought none.
  std::string ReadPiece(std::uint32_t timeoutMs = 1000) {
    char buffer[64];
    std::uint32_t bytes = 0;
    const ReadResult result = machine.ReadFile(in.get(), buffer, sizeof buffer, bytes, timeoutMs);
    switch (result) {
      case ReadResult::kOk:
        break;
      case ReadResult::kFailed:
        return "<failed>";
      case ReadResult::kTimedOut:
        return "<timed out>";
      case ReadResult::kCancelled:
        return "<cancelled>";
    }
    return std::string(buffer, bytes);
  }

  std::string Ask(char letter, std::uint8_t parameter) {
    EXPECT_TRUE(Send(FrameOf(letter, parameter)));
    return ReadPiece();
  }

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
    UniqueHandle handle(machine.CreateFile(row.path, platform::kGenericRead, 0, 0));
    EXPECT_EQ(handle.valid(), row.opens) << row.path;
  }
}

TEST_F(SimAutoloaderTest, PipesKeepTheirDirection) {
  char buffer[64];
  std::uint32_t bytes = 0;
  EXPECT_EQ(machine.ReadFile(out.get(), buffer, sizeof buffer, bytes, 0), ReadResult::kFailed);
  const auto frame = FrameOf('C', 0);
  EXPECT_FALSE(machine.WriteFile(in.get(), frame.data(), 8, bytes));
}

TEST_F(SimAutoloaderTest, MechanismAnswersAndMovesDiscs) {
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
  for (const auto& row : steps) EXPECT_EQ(Ask(row.letter, row.parameter), row.reply) << row.step;

  drive.EjectByUser();
  EXPECT_EQ(Ask('R', 0x01), "AT+O");
  EXPECT_EQ(Ask('C', 0x00), "OK:{I1D1T1N01}AT+O");
  EXPECT_EQ(Ask('R', 0x01), "AT+S11") << "a disc already on the tray";
  EXPECT_EQ(Ask('G', 0x99), "AT+O");
  EXPECT_EQ(Ask('R', 0x01), "AT+S12") << "the arm holds a disc";
  EXPECT_EQ(Ask('R', 0x03), "AT+O");
  EXPECT_EQ(Ask('R', 0x03), "AT+S00") << "the arm holds none";
  EXPECT_EQ(loader.rejectDiscs(), 1);
  EXPECT_EQ(Ask('R', 0x01), "AT+O");
  EXPECT_EQ(Ask('G', 0x01), "AT+O");
  EXPECT_EQ(Ask('R', 0x01), "AT+S12");
  EXPECT_EQ(Ask('R', 0x02), "AT+O");
  EXPECT_EQ(Ask('R', 0x01), "AT+S14") << "the input is empty";
  EXPECT_EQ(loader.outputDiscs(), 1);
  // A write that is not a frame.
  EXPECT_TRUE(Send({0, 0, 'C', 0, 0, 0, 0, 1}));
  EXPECT_EQ(ReadPiece(), "AT+E01");
}

TEST_F(SimAutoloaderTest, ReplyComesOnceTheMechanismHasFinished) {
  machine.SetTimeScale(1);
  loader.SetTiming({.statusReplyMs = 0, .initMs = 0, .loadMs = 100, .unloadStepMs = 0});
  loader.SetInputDiscs(1);
  drive.EjectByUser();
  ASSERT_TRUE(Send(FrameOf('R', 0x01)));
  // Before its time nothing moved and nothing answers.
  EXPECT_EQ(loader.inputDiscs(), 1);
  EXPECT_EQ(ReadPiece(1), "<timed out>");
  EXPECT_EQ(ReadPiece(5000), "AT+O");
  EXPECT_EQ(loader.inputDiscs(), 0);
  EXPECT_TRUE(drive.tray().disc);
}

TEST_F(SimAutoloaderTest, TrayMovesByStorageRequests) {
  UniqueHandle volume(
      machine.CreateFile("\\\\.\\E:", platform::kGenericRead | platform::kGenericWrite, 0, 0));
  std::uint32_t returned = 0;
  ASSERT_TRUE(
      machine.DeviceIoControl(volume.get(), platform::kIoctlStorageEjectMedia, nullptr, 0, 0, returned));
  EXPECT_TRUE(drive.tray().out);
  ASSERT_TRUE(
      machine.DeviceIoControl(volume.get(), platform::kIoctlStorageLoadMedia, nullptr, 0, 0, returned));
  EXPECT_FALSE(drive.tray().out);
  EXPECT_FALSE(
      machine.DeviceIoControl(volume.get(), platform::kIoctlUsbGetNodeInformation, nullptr, 0, 0, returned));
  drive.SetConnected(false);
  EXPECT_FALSE(
      machine.DeviceIoControl(volume.get(), platform::kIoctlStorageEjectMedia, nullptr, 0, 0, returned));
  EXPECT_FALSE(drive.tray().out);
}

// What ends a read blocked on a silent device. As on Windows, closing the
// handle does not: that read runs to its own time-out.
TEST_F(SimAutoloaderTest, OnlyCancelUnplugOrTimeOutEndABlockedRead) {
  enum class Ender { kCloseHandle, kCancelIo, kUnplug };
  struct {
    const char* comment;
    Ender ender;
    ReadResult result;
  } const cases[] = {
      {"close the handle", Ender::kCloseHandle, ReadResult::kTimedOut},
      {"cancel its I/O", Ender::kCancelIo, ReadResult::kCancelled},
      {"unplug the device", Ender::kUnplug, ReadResult::kFailed},
  };
  machine.SetTimeScale(1);
  for (const auto& row : cases) {
    loader.SetConnected(true);
    UniqueHandle pipe(machine.CreateFile(loader.readPipePath(), platform::kGenericRead, 0, 0));
    // The close case waits out its time-out; the others would fail the
    // test only by waiting that long.
    const std::uint32_t timeoutMs = row.ender == Ender::kCloseHandle ? 200 : 60000;
    auto read = std::async(std::launch::async, [&] {
      char buffer[64];
      std::uint32_t bytes = 0;
      return machine.ReadFile(pipe.get(), buffer, sizeof buffer, bytes, timeoutMs);
    });
    while (loader.readsWaiting() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    switch (row.ender) {
      case Ender::kCloseHandle:
        machine.CloseHandle(pipe.release());
        break;
      case Ender::kCancelIo:
        machine.CancelIo(pipe.get());
        break;
      case Ender::kUnplug:
        loader.SetConnected(false);
        break;
    }
    EXPECT_EQ(read.get(), row.result) << row.comment;
  }
}

TEST_F(SimAutoloaderTest, HandlesFromBeforeAnUnplugStayDead) {
  loader.SetConnected(false);
  EXPECT_FALSE(Send(FrameOf('C', 0)));
  EXPECT_EQ(machine.CreateFile(loader.readPipePath(), platform::kGenericRead, 0, 0),
            platform::kInvalidHandle);
  loader.SetConnected(true);
  EXPECT_FALSE(Send(FrameOf('C', 0))) << "a handle of the removed device";
  out.reset(machine.CreateFile(loader.writePipePath(), platform::kGenericWrite, 0, 0));
  in.reset(machine.CreateFile(loader.readPipePath(), platform::kGenericRead, 0, 0));
  EXPECT_EQ(Ask('I', 0), "AT+O");
}

TEST_F(SimAutoloaderTest, ShortReadsLeaveTheRestOfAPiece) {
  loader.QueueReply({SimAutoloader::Piece("OK:AT+O")});
  ASSERT_TRUE(Send(FrameOf('C', 0)));
  char buffer[4];
  std::uint32_t bytes = 0;
  ASSERT_EQ(machine.ReadFile(in.get(), buffer, 3, bytes, 0), ReadResult::kOk);
  EXPECT_EQ(std::string(buffer, bytes), "OK:");
  EXPECT_EQ(ReadPiece(0), "AT+O");
}

}  // namespace
}  // namespace zentrel::sim
