// The simulated machine's Windows behaviours that Wine hides: handle values
// reused after a close, reads on a handle opened without the overlapped
// flag, access and sharing checked at the open and at every use, and
// broadcasts that come from the system, later than the change, in order. And
// a reset machine is a new one.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include "platform/Handles.h"
#include "platform/Sync.h"
#include "sim/ReadQueue.h"
#include "sim/SimDrive.h"
#include "sim/SimMachine.h"
#include "sim/UsbMachine.h"

namespace zentrel::sim {
namespace {

using platform::ReadResult;
using platform::UniqueHandle;

constexpr const char* kPipePath = "\\\\.\\pipe\\zentrel-test";
constexpr std::uint32_t kRead = platform::kGenericRead;
constexpr std::uint32_t kWrite = platform::kGenericWrite;
constexpr std::uint32_t kShareRw = platform::kShareRead | platform::kShareWrite;

// A registration for the device-interface broadcasts.
platform::DevBroadcastDeviceInterface Filter() {
  platform::DevBroadcastDeviceInterface filter{};
  filter.dbccSize = sizeof(filter);
  filter.dbccDeviceType = platform::kDbtDevtypDeviceInterface;
  return filter;
}

class SimMachineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    machine.SetTimeScale(1);
    machine.AddFileProvider(&pipe);
    machine.AddFileProvider(&drive);
    platform::InstallMachine(&machine);
  }
  void TearDown() override {
    pipe.Break();  // frees a read left blocked
    platform::InstallMachine(nullptr);
  }

  UniqueHandle Open(const char* path, std::uint32_t access, std::uint32_t share, std::uint32_t flags = 0) {
    return UniqueHandle(machine.CreateFile(path, access, share, flags));
  }

  std::string Read(platform::Handle handle, std::uint32_t timeoutMs = 0) {
    char buffer[64];
    std::uint32_t bytes = 0;
    const ReadResult result = machine.ReadFile(handle, buffer, sizeof buffer, bytes, timeoutMs);
    return result == ReadResult::kOk ? std::string(buffer, bytes) : "<not read>";
  }

  SimMachine machine;
  SimPipe pipe{kPipePath};
  SimDrive drive{machine, 'E'};
};

// A handle kept after its close reaches the next object opened: a read, a
// write, a cancellation through it all land there.
TEST_F(SimMachineTest, AClosedHandlesValueIsGivenToTheNextObject) {
  UniqueHandle first = Open(kPipePath, kRead | kWrite, kShareRw);
  const platform::Handle stale = first.get();
  first.reset();
  UniqueHandle volume = Open("\\\\.\\E:", kRead, kShareRw);
  EXPECT_EQ(volume.get(), stale);
  std::uint32_t returned = 0;
  EXPECT_TRUE(machine.DeviceIoControl(stale, platform::kIoctlStorageEjectMedia, nullptr, 0, 0, returned))
      << "the stale handle moved the drive's tray";
  EXPECT_TRUE(drive.tray().out);
}

TEST_F(SimMachineTest, EveryUseNeedsItsAccess) {
  pipe.Send("piece");
  UniqueHandle reading = Open(kPipePath, kRead, kShareRw, platform::Machine::kOpenOverlapped);
  UniqueHandle writing = Open(kPipePath, kWrite, kShareRw, platform::Machine::kOpenOverlapped);
  std::uint32_t bytes = 0;
  EXPECT_EQ(Read(writing.get()), "<not read>");
  EXPECT_EQ(Read(reading.get()), "piece");
  EXPECT_FALSE(machine.WriteFile(reading.get(), "x", 1, bytes));
  EXPECT_TRUE(machine.WriteFile(writing.get(), "x", 1, bytes));

  // The storage requests name read access.
  UniqueHandle volumeForWriting = Open("\\\\.\\E:", kWrite, kShareRw);
  EXPECT_FALSE(machine.DeviceIoControl(volumeForWriting.get(), platform::kIoctlStorageEjectMedia, nullptr, 0,
                                       0, bytes));
  UniqueHandle volumeForReading = Open("\\\\.\\E:", kRead, kShareRw);
  EXPECT_TRUE(machine.DeviceIoControl(volumeForReading.get(), platform::kIoctlStorageEjectMedia, nullptr, 0,
                                      0, bytes));
}

TEST_F(SimMachineTest, OpensOfOneDeviceCheckEachOthersSharing) {
  struct {
    const char* name;
    std::uint32_t firstAccess, firstShare, secondAccess, secondShare;
    bool opens;
  } const cases[] = {
      {"both share reading and writing", kRead | kWrite, kShareRw, kRead | kWrite, kShareRw, true},
      {"the first does not share writing", kRead, platform::kShareRead, kRead | kWrite, kShareRw, false},
      {"... but reading is shared", kRead, platform::kShareRead, kRead, kShareRw, true},
      {"the second does not share what the first has", kRead | kWrite, kShareRw, kRead, platform::kShareRead,
       false},
      {"nothing shared, nothing asked", 0, 0, kRead, kShareRw, true},
      {"exclusive", kRead, 0, kRead, kShareRw, false},
  };
  for (const auto& row : cases) {
    UniqueHandle first = Open("\\\\.\\E:", row.firstAccess, row.firstShare);
    ASSERT_TRUE(first.valid()) << row.name;
    UniqueHandle second = Open("\\\\.\\e:", row.secondAccess, row.secondShare);
    EXPECT_EQ(second.valid(), row.opens) << row.name;
    if (!row.opens) {
      EXPECT_EQ(machine.LastError(), platform::kErrorSharingViolation) << row.name;
    }
  }
}

TEST_F(SimMachineTest, AVolumeCanRefuseWriteAccess) {
  drive.SetWriteAccessDenied(true);
  EXPECT_FALSE(Open("\\\\.\\E:", kRead | kWrite, kShareRw).valid());
  EXPECT_EQ(machine.LastError(), platform::kErrorAccessDenied);
  EXPECT_TRUE(Open("\\\\.\\E:", kRead, kShareRw).valid());
  EXPECT_EQ(machine.LastError(), platform::kErrorSuccess);
  EXPECT_FALSE(Open("\\\\.\\F:", kRead, kShareRw).valid());
  EXPECT_EQ(machine.LastError(), platform::kErrorFileNotFound);
}

// Without the overlapped flag a read waits for data whatever time-out is
// asked, and neither a cancellation nor a close from another thread ends it.
TEST_F(SimMachineTest, AReadWithoutTheOverlappedFlagWaitsForData) {
  constexpr std::uint32_t kTimeoutMs = 20;
  UniqueHandle handle = Open(kPipePath, kRead, kShareRw);
  const platform::Handle value = handle.get();
  auto read = std::async(std::launch::async, [&] { return Read(value, kTimeoutMs); });
  while (pipe.readsWaiting() == 0) platform::SleepFor(std::chrono::milliseconds(1));
  machine.CancelIo(value);
  handle.reset();
  // Ten times its time-out on the machine's clock: still waiting.
  const std::uint64_t until = machine.TickCountMs() + 10 * kTimeoutMs;
  while (machine.TickCountMs() < until) platform::SleepFor(std::chrono::milliseconds(1));
  EXPECT_EQ(read.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
  pipe.Send("at last");
  EXPECT_EQ(read.get(), "at last");
}

// A read the machine gave up stays with the driver and still takes the next
// piece, which is then lost; its handle is dead.
TEST_F(SimMachineTest, AnAbandonedReadStillTakesTheNextPiece) {
  pipe.SetCancelPolicy(ReadQueue::CancelPolicy::kNever);
  UniqueHandle stuck = Open(kPipePath, kRead, kShareRw, platform::Machine::kOpenOverlapped);
  char buffer[8];
  std::uint32_t bytes = 0;
  EXPECT_EQ(machine.ReadFile(stuck.get(), buffer, sizeof buffer, bytes, 10), ReadResult::kAbandoned);
  EXPECT_EQ(machine.ReadFile(stuck.get(), buffer, sizeof buffer, bytes, 10), ReadResult::kFailed);
  pipe.SetCancelPolicy(ReadQueue::CancelPolicy::kHonoured);
  UniqueHandle fresh = Open(kPipePath, kRead, kShareRw, platform::Machine::kOpenOverlapped);
  pipe.Send("lost");
  pipe.Send("found");
  EXPECT_EQ(Read(fresh.get(), 1000), "found");
}

TEST_F(SimMachineTest, BroadcastsComeFromTheMachinesThreadInOrder) {
  platform::Mutex mutex;
  std::vector<std::uintptr_t> codes;
  std::vector<platform::ThreadId> threads;
  machine.SetBroadcastSink([&](platform::WindowHandle, std::uint32_t message, std::uintptr_t code) {
    EXPECT_EQ(message, platform::kWmDeviceChange);
    std::lock_guard lock(mutex);
    codes.push_back(code);
    threads.push_back(platform::CurrentThreadId());
  });
  UniqueHandle registration(machine.RegisterDeviceNotification(0x1234, Filter()));
  // The drive's media broadcasts: a disc comes into the closed drive, leaves it.
  drive.SetTray({.out = true, .disc = true});
  drive.CloseByUser();
  drive.EjectByUser();
  machine.BroadcastDeviceChange(platform::kDbtDevNodesChanged);
  ASSERT_TRUE(machine.WaitForBroadcasts());
  // The sink goes before the test takes its lock: the machine holds its own
  // lock while it calls the sink.
  machine.SetBroadcastSink(nullptr);
  std::lock_guard lock(mutex);
  EXPECT_EQ(codes,
            (std::vector<std::uintptr_t>{platform::kDbtDeviceArrival, platform::kDbtDeviceRemoveComplete,
                                         platform::kDbtDevNodesChanged}));
  for (const platform::ThreadId thread : threads) EXPECT_NE(thread, platform::CurrentThreadId());
}

// What a case meets on a machine it is given, with `pipe` as its only
// device: what is left open or registered, the clock, the registry, the
// handle values it is given, whether its events and waits work, whether
// broadcasts are owed (and where they go).
std::vector<std::string> FirstUse(SimMachine& given, SimPipe& pipe) {
  std::vector<std::string> seen;
  platform::RegKey key = 0;
  seen.push_back("registry: " + std::to_string(given.RegOpenKey(platform::kHkeyLocalMachine, "SYSTEM", key)));
  seen.push_back("handles open: " + std::to_string(given.OpenHandleCount()));
  seen.push_back("recipient: " + std::to_string(given.notificationRecipient()));
  seen.push_back("time scale: " + std::to_string(given.timeScale()));
  seen.push_back("clock from 0: " + std::to_string(given.TickCountMs() < 60'000));
  seen.push_back("last error: " + std::to_string(given.LastError()));
  seen.push_back("opens without a provider: " +
                 std::to_string(given.CreateFile(kPipePath, kRead, kShareRw, 0) != platform::kInvalidHandle));
  given.AddFileProvider(&pipe);
  const platform::Handle first = given.CreateFile(kPipePath, kRead, kShareRw, 0);
  const platform::Handle second = given.CreateFile(kPipePath, kRead, kShareRw, 0);
  given.CloseHandle(first);
  const platform::Handle third = given.CreateFile(kPipePath, kRead, kShareRw, 0);
  seen.push_back("handles: " + std::to_string(first) + " " + std::to_string(second) + " " +
                 std::to_string(third));
  const platform::Handle event = given.CreateEvent();
  seen.push_back("event: " + std::to_string(event != platform::kInvalidHandle));
  seen.push_back("wait: " + std::to_string(static_cast<int>(given.WaitForSingleObject(event, 0))));
  seen.push_back("no broadcast owed: " +
                 std::to_string(given.WaitForBroadcasts(std::chrono::milliseconds(0))));
  const platform::Handle registration = given.RegisterDeviceNotification(0x1234, Filter());
  given.BroadcastDeviceChange(platform::kDbtDevNodesChanged);
  seen.push_back("broadcast delivered: " + std::to_string(given.WaitForBroadcasts()));
  for (const platform::Handle handle : {second, third, event, registration}) given.CloseHandle(handle);
  return seen;
}

// Everything a case can leave on a machine, then a reset: what the next case
// meets is what it meets on a new machine. The timed action in progress ends
// before the reset does; the broadcast queued behind it and the action due
// later are dropped.
TEST_F(SimMachineTest, AResetMachineIsANewOne) {
  // The clock far ahead, a registry, a sink and a recipient for broadcasts,
  // handles open and closed, a last error, failing events, pauses held.
  machine.SetTimeScale(1e-4);
  platform::SleepFor(std::chrono::milliseconds(10));
  machine.SetTimeScale(0.5);
  UsbMachine topology;
  topology.EditRegistry([](SimRegistry& registry) { registry.CreateKey("SYSTEM"); });
  machine.SetTopology(&topology);
  std::atomic<int> delivered = 0;
  machine.SetBroadcastSink([&](platform::WindowHandle, std::uint32_t, std::uintptr_t) { ++delivered; });
  machine.RegisterDeviceNotification(0x1234, Filter());
  const platform::Handle closed = machine.CreateFile(kPipePath, kRead, kShareRw, 0);
  machine.CreateFile("\\\\.\\E:", kRead, kShareRw, 0);
  machine.CloseHandle(closed);
  machine.CreateFile("\\\\.\\F:", kRead, kShareRw, 0);  // no such drive: a last error
  machine.FailNextEvents(2);
  machine.HoldPauses();
  // An action due later, and one in progress with a broadcast queued behind.
  std::atomic<bool> laterRan = false;
  machine.Schedule(800, [&] { laterRan = true; });  // 400 ms at this scale
  std::promise<void> started;
  std::atomic<bool> ended = false;
  machine.Schedule(10, [&] {
    started.set_value();
    platform::SleepFor(std::chrono::milliseconds(50));
    ended = true;
  });
  started.get_future().wait();
  machine.BroadcastDeviceChange(platform::kDbtDevNodesChanged);

  machine.Reset();
  EXPECT_TRUE(ended) << "the action in progress ended first";
  SimPipe pipeOfReset{kPipePath};
  SimMachine fresh;
  SimPipe pipeOfFresh{kPipePath};
  EXPECT_EQ(FirstUse(machine, pipeOfReset), FirstUse(fresh, pipeOfFresh));

  // Past the time the dropped action was due.
  std::promise<void> passed;
  machine.Schedule(500, [&] { passed.set_value(); });
  passed.get_future().wait();
  EXPECT_FALSE(laterRan);
  EXPECT_EQ(delivered, 0);
}

}  // namespace
}  // namespace zentrel::sim
