// The rig's desk counts the tray requests that reach the drive while the
// autoloader's arm moves, and only those.
#include "rig/model/RigDesk.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "platform/Handles.h"
#include "platform/Types.h"
#include "tests/support/NothingLeftBehind.h"
#include "tests/support/ProcessReset.h"

namespace zentrel::rig {
namespace {

constexpr std::uint32_t kShared = platform::kShareRead | platform::kShareWrite;

TEST(RigDeskTest, CountsTrayRequestsWhileTheArmMoves) {
  simexe::Scenario scenario;
  scenario.trayOut = true;
  // The tray takes no time, while a load lasts 300 ms, which leaves room to send a request before
  // the arm is done.
  scenario.trayTravelMs = 0;
  scenario.loadMs = 300;
  RigDesk desk(scenario, true);
  sim::SimMachine& machine = desk.machine().machine();
  zentrel::testing::ResetProcessForTests(&machine);
  platform::UniqueHandle in(
      machine.CreateFile(desk.machine().autoloader().readPipePath(), platform::kGenericRead, kShared, 0));
  platform::UniqueHandle out(
      machine.CreateFile(desk.machine().autoloader().writePipePath(), platform::kGenericWrite, kShared, 0));
  platform::UniqueHandle volume(
      machine.CreateFile(desk.machine().drive().volumePath(), platform::kGenericRead, kShared, 0));
  ASSERT_TRUE(in.valid() && out.valid() && volume.valid());
  // Expects each request to succeed, so that a count that stays the same cannot come from a
  // request the drive turned down.
  const auto trayRequest = [&](std::uint32_t code) {
    std::uint32_t returned = 0;
    EXPECT_TRUE(machine.DeviceIoControl(volume.get(), code, nullptr, 0, 0, returned));
  };

  trayRequest(platform::kIoctlStorageEjectMedia);
  EXPECT_EQ(desk.trayRequestsUnderArm(), 0) << "the arm is at rest";
  const std::vector<std::uint8_t> load = {0, 0, 'R', 0x01, 0, 0, 0, 0};
  std::uint32_t bytes = 0;
  // The write returns while the load is still running; its reply is read further down.
  ASSERT_TRUE(machine.WriteFile(out.get(), load.data(), 8, bytes));
  // Sent between the command and its reply, so the count goes from 0 to 1.
  trayRequest(platform::kIoctlStorageEjectMedia);
  EXPECT_EQ(desk.trayRequestsUnderArm(), 1) << "an eject while the arm carries a disc to the tray";
  char reply[64];
  // Waiting for the reply puts the next request after the arm's move; without it that request
  // could still fall within the 300 ms and be counted.
  ASSERT_EQ(machine.ReadFile(in.get(), reply, sizeof reply, bytes, 5000), platform::ReadResult::kOk);
  trayRequest(platform::kIoctlStorageLoadMedia);
  EXPECT_EQ(desk.trayRequestsUnderArm(), 1) << "a load once the disc is on the tray";
  // Closed by hand because the destructors would run only at the end of the scope, after EndTest.
  in.reset();
  out.reset();
  volume.reset();
  zentrel::testing::EndTest(&machine);
}

}  // namespace
}  // namespace zentrel::rig
