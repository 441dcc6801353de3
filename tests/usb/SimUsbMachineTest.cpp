// The simulated machine as discovery sees it: registry contracts, hub
// answers byte for byte, and plugging.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include "platform/Records.h"
#include "platform/Sync.h"
#include "sim/MachineBuilder.h"
#include "sim/Registry.h"
#include "sim/SimMachine.h"
#include "tests/support/NothingLeftBehind.h"
#include "tests/support/ProcessReset.h"

namespace zentrel::sim {
namespace {

using platform::kErrorFileNotFound;
using platform::kErrorMoreData;
using platform::kErrorNoMoreItems;
using platform::kErrorSuccess;
using platform::kHkeyLocalMachine;

// Checks the simulated machine against what discovery reads from it: registry calls with their
// sizes and error codes, raw hub request buffers, and the broadcasts sent on plugging. The
// registry test uses a SimRegistry alone; the others share a fixture whose sink runs on the
// machine's thread and records each broadcast under a mutex. Hold, Pass and AwaitBroadcasts stop
// that thread inside a chosen broadcast, so that the state between two arrival stages can be read.
// Broadcasts waits for the queue to drain and returns the whole record since the test began, not
// just what is new.
TEST(SimRegistryTest, KeepsTheReadContractsOfWindows) {
  SimRegistry registry;
  // SetString stores the closing NUL as part of the value, so "Tarrow" takes 7 bytes;
  // SetStringWithoutNul below stores just the 6 of "AlxUsb".
  registry.SetString("SYSTEM\\Enum\\USB\\VID_7158&PID_0611\\5&1&0&3", "DeviceDesc", "Tarrow");
  registry.SetStringWithoutNul("SYSTEM\\Enum\\USB\\VID_7158&PID_0611\\5&1&0&3", "Service", "AlxUsb");
  registry.CreateKey("SYSTEM\\Enum\\USB\\vid_0001");

  platform::RegKey key = 0;
  ASSERT_EQ(registry.OpenKey(kHkeyLocalMachine, "system\\enum\\usb\\vid_7158&pid_0611\\5&1&0&3", key),
            kErrorSuccess)
      << "key paths compare without case";
  EXPECT_EQ(registry.OpenKey(kHkeyLocalMachine, "SYSTEM\\\\Enum", key), kErrorFileNotFound) << "empty part";

  struct Case {
    const char* name;
    const char* value;
    // Passed in as the buffer's size; the call overwrites it with the value's size.
    std::uint32_t bufferSize;
    bool nullData;
    long expectedResult;
    // The size after the call: the value's full length on success and also when the buffer is too
    // small, so a caller can retry with it. For a missing value it stays as passed in, 32.
    std::uint32_t expectedSize;
    std::string expectedBytes;
  } cases[] = {
      {"fits with its NUL", "DeviceDesc", 7, false, kErrorSuccess, 7, std::string("Tarrow\0", 7)},
      {"one byte short", "DeviceDesc", 6, false, kErrorMoreData, 7, ""},
      {"length only", "devicedesc", 0, true, kErrorSuccess, 7, ""},
      {"stored without NUL comes back without", "Service", 32, false, kErrorSuccess, 6, "AlxUsb"},
      {"missing value", "ParentIdPrefix", 32, false, kErrorFileNotFound, 32, ""},
  };
  registry.OpenKey(kHkeyLocalMachine, "SYSTEM\\Enum\\USB\\VID_7158&PID_0611\\5&1&0&3", key);
  for (const Case& c : cases) {
    char buffer[32] = {};
    std::uint32_t type = 0;
    std::uint32_t size = c.bufferSize;
    EXPECT_EQ(registry.QueryValue(key, c.value, type, c.nullData ? nullptr : buffer, size), c.expectedResult)
        << c.name;
    EXPECT_EQ(size, c.expectedSize) << c.name;
    // After a failure or a length-only query the buffer holds nothing to compare.
    if (c.expectedResult == kErrorSuccess && !c.nullData) {
      EXPECT_EQ(std::string(buffer, size), c.expectedBytes) << c.name;
    }
  }

  platform::RegKey usb = 0;
  ASSERT_EQ(registry.OpenKey(kHkeyLocalMachine, "SYSTEM\\Enum\\USB", usb), kErrorSuccess);
  char name[32];
  EXPECT_EQ(registry.EnumKey(usb, 0, name, sizeof(name)), kErrorSuccess);
  // In plain byte order "VID_7158..." would come first, since 'V' sorts before 'v'. Without case,
  // the '0' after "vid_" decides against the '7'.
  EXPECT_STREQ(name, "vid_0001") << "sorted without case";
  EXPECT_EQ(registry.EnumKey(usb, 1, name, 17), kErrorMoreData) << "17 characters need 18 bytes";
  EXPECT_EQ(registry.EnumKey(usb, 1, name, 18), kErrorSuccess);
  EXPECT_STREQ(name, "VID_7158&PID_0611");
  EXPECT_EQ(registry.EnumKey(usb, 2, name, sizeof(name)), kErrorNoMoreItems);

  // The successful opens were the mixed-case one, the one before the table and the USB key. The
  // failed open with the empty part left no handle behind.
  EXPECT_EQ(registry.OpenKeyCount(), 3u);
  registry.CloseKey(usb);
  registry.CloseKey(key);
  // Opening the key again before the table overwrote the first handle in `key`, so that one is
  // still open. Each open counts separately, even for the same key.
  EXPECT_EQ(registry.OpenKeyCount(), 1u);
}

// Two threads meet here: the test's own and the machine's, which delivers broadcasts. What the
// sink touches is guarded by `mutex`, and `delivered` signals in both directions: a broadcast has
// come, or a held one may go on.
class SimUsbMachineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    zentrel::testing::ResetProcessForTests(&machine);
    machine.SetBroadcastSink([this](platform::WindowHandle, std::uint32_t, std::uintptr_t code) {
      std::unique_lock lock(mutex);
      broadcasts.push_back(code == platform::kDbtDeviceArrival          ? "arrival"
                           : code == platform::kDbtDeviceRemoveComplete ? "removal"
                                                                        : "nodes changed");
      // The broadcast's number, from 1, counted over the whole test. It is kept in a local
      // variable because the wait below compares it with `passed`.
      const std::size_t number = broadcasts.size();
      // Wakes AwaitBroadcasts before this thread may itself go to sleep in the hold.
      delivered.notify_all();
      // A held broadcast holds the machine's thread, and with it the stages
      // that come after it.
      delivered.wait(lock, [this, number] { return !holding || number <= passed; });
    });
    registration = machine.RegisterDeviceNotification(0x1234, Filter());
  }
  void TearDown() override {
    // The sink uses this fixture's members, so it is taken away first, before the rest is torn
    // down.
    machine.SetBroadcastSink(nullptr);
    machine.UnregisterDeviceNotification(registration);
    zentrel::testing::EndTest(&machine);
  }

  // The broadcasts delivered so far, once every queued one is.
  std::vector<std::string> Broadcasts() {
    // Called without the mutex, which the sink needs to record what is still queued. It must not
    // be called while a broadcast is held either, as the queue could not drain.
    EXPECT_TRUE(machine.WaitForBroadcasts());
    std::lock_guard lock(mutex);
    return broadcasts;
  }
  // Holds the machine's thread in every broadcast from now on, until it is
  // let pass (Pass) or holding ends (Free).
  void Hold() {
    std::lock_guard lock(mutex);
    holding = true;
  }
  // Lets the broadcasts up to the `number`th (from 1) pass.
  void Pass(std::size_t number) {
    std::lock_guard lock(mutex);
    // A total since the test began, not a number of further broadcasts: after two earlier ones,
    // Pass(2) still holds the third.
    passed = number;
    delivered.notify_all();
  }
  void Free() {
    std::lock_guard lock(mutex);
    // Ends the hold whatever `passed` says; the notify is needed to wake a broadcast already
    // waiting.
    holding = false;
    delivered.notify_all();
  }
  // Waits (holding) until `count` broadcasts have come.
  std::vector<std::string> AwaitBroadcasts(std::size_t count) {
    // The wait gives up the mutex while it sleeps, so the sink can record. `count` is again a
    // total, and after ten seconds the expectation fails but the record so far is still returned.
    std::unique_lock lock(mutex);
    EXPECT_TRUE(
        delivered.wait_for(lock, std::chrono::seconds(10), [&] { return broadcasts.size() >= count; }));
    return broadcasts;
  }

  static platform::DevBroadcastDeviceInterface Filter() {
    platform::DevBroadcastDeviceInterface filter{};
    // The struct describes itself by size and device type, as the Windows call expects of a
    // broadcast filter.
    filter.dbccSize = sizeof(filter);
    filter.dbccDeviceType = platform::kDbtDevtypDeviceInterface;
    filter.dbccClassGuid = platform::kGuidDevInterfaceUsbDevice;
    return filter;
  }

  // Keeps the order in which the machine lists the interfaces; the tests compare whole vectors, so
  // that order counts.
  std::vector<std::string> Paths(const platform::Guid& interfaceClass) {
    const auto set = builder.usb().InterfacePaths(interfaceClass);
    std::vector<std::string> paths;
    for (const auto& path : set.value()) paths.push_back(path.value());
    return paths;
  }

  // Returns the stored bytes as they are, with the closing NUL if there is one, and four raw bytes
  // for a DWORD. A missing key, a missing value and one over 512 bytes all come back as "".
  std::string RegistryText(const std::string& path, const std::string& name) {
    std::string text;
    builder.EditRegistry([&](SimRegistry& registry) {
      platform::RegKey key = 0;
      if (registry.OpenKey(kHkeyLocalMachine, path, key) != kErrorSuccess) return;
      char buffer[512] = {};
      std::uint32_t type = 0;
      std::uint32_t size = sizeof(buffer);
      if (registry.QueryValue(key, name, type, buffer, size) == kErrorSuccess) text.assign(buffer, size);
      registry.CloseKey(key);
    });
    return text;
  }

  // Declared before the builder, which is constructed with a reference to it and is destroyed
  // first.
  SimMachine machine;
  MachineBuilder builder{machine};
  platform::Handle registration = platform::kInvalidHandle;
  platform::Mutex mutex;
  platform::ConditionVariable delivered;
  std::vector<std::string> broadcasts;
  bool holding = false;
  std::size_t passed = 0;              // broadcasts let pass while holding
  // Not always so: the staged arrival test fills it from a callback that takes the mutex.
  std::vector<std::string> callbacks;  // on the test's own thread
};

TEST_F(SimUsbMachineTest, HubsAnswerTheThreeRequestsByteForByte) {
  const BuiltHub root = builder.AddRootHub({.ports = 6});
  builder.AddAutoloader(root, 3, AutoloaderModel::kTk64, {.serial = u"AB"});
  builder.AddExternalHub(root, 5);
  EXPECT_EQ(root.interfacePath, "\\\\?\\usb#root_hub20#4&2b4f6e9e&0#{f18a0e88-c30c-11d0-8815-00a0c906bed8}");
  const platform::Handle hub =
      machine.CreateFile("\\\\?\\USB#ROOT_HUB20#4&2B4F6E9E&0#{F18A0E88-C30C-11D0-8815-00A0C906BED8}",
                         platform::kGenericWrite, platform::kShareWrite, 0);
  ASSERT_NE(hub, platform::kInvalidHandle) << "device paths open without regard to case";
  std::uint32_t returned = 0;

  std::uint8_t node[76] = {};
  // The buffer serves as input and output alike, 76 bytes both ways.
  ASSERT_TRUE(machine.DeviceIoControl(hub, platform::kIoctlUsbGetNodeInformation, node, 76, 76, returned));
  EXPECT_EQ(returned, 76u);
  EXPECT_EQ(node[6], 6) << "bNumberOfPorts";

  struct Port {
    int port;
    // Port 3 has a device with serial index 3, port 5 a hub without a serial, and port 2 is empty:
    // an empty port still answers the request, with status 0 and zeros.
    std::uint8_t status, isHub, serialIndex;
    std::uint16_t vendorId;
  } ports[] = {{3, 1, 0, 3, 0x7158}, {5, 1, 1, 0, 0x05E3}, {2, 0, 0, 0, 0}};
  for (const Port& p : ports) {
    std::uint8_t info[87] = {};
    // The request names its port in the first byte of the same buffer that receives the answer.
    info[0] = static_cast<std::uint8_t>(p.port);
    ASSERT_TRUE(machine.DeviceIoControl(hub, platform::kIoctlUsbGetNodeConnectionInformation, info, 87, 87,
                                        returned));
    EXPECT_EQ(info[31], p.status) << "ConnectionStatus, port " << p.port;
    EXPECT_EQ(info[24], p.isHub) << "DeviceIsHub, port " << p.port;
    // The vendor id is stored low byte first: 0x58 and 0x71 at 12 and 13 give 0x7158.
    EXPECT_EQ(info[12] | (info[13] << 8), p.vendorId) << "idVendor, port " << p.port;
    EXPECT_EQ(info[20], p.serialIndex) << "iSerialNumber, port " << p.port;
  }
  std::uint8_t info[87] = {7};
  EXPECT_FALSE(
      machine.DeviceIoControl(hub, platform::kIoctlUsbGetNodeConnectionInformation, info, 87, 87, returned))
      << "port 7 of a 6-port hub";

  platform::UsbDescriptorRequest request{};
  request.connectionIndex = 3;
  // A standard USB setup packet: 0x80 reads from the device, 6 is GET_DESCRIPTOR, 0x0303 asks for
  // string descriptor 3, the serial index that port 3 reported, 0x0409 is US English, and 64 is
  // the most to return.
  request.setupPacket = {0x80, 6, 0x0303, 0x0409, 64};
  ASSERT_TRUE(machine.DeviceIoControl(hub, platform::kIoctlUsbGetDescriptorFromNodeConnection, &request,
                                      sizeof(request), sizeof(request), returned));
  // The 12 bytes of the request header come back too, followed by the descriptor: a length byte, a
  // type byte and two UTF-16 units for "AB".
  EXPECT_EQ(returned, 12u + 6u);
  // The descriptor is the first six bytes. The seventh, 0, shows that nothing was written after
  // it.
  const std::uint8_t expected[] = {6, 3, 'A', 0, 'B', 0, 0};
  EXPECT_EQ(std::memcmp(request.data, expected, sizeof(expected)), 0);
  machine.CloseHandle(hub);
}

TEST_F(SimUsbMachineTest, UnplugRemovesTheDeviceButNotItsRegistryTraces) {
  // No delay between the stages of an arrival, as this test looks at the end result alone.
  builder.SetArrivalStageMs(0);
  const BuiltHub root = builder.AddRootHub();
  const BuiltDevice drive = builder.AddCdDrive(root, 4);
  const BuiltHub external = builder.AddExternalHub(root, 2);
  const BuiltDevice loader = builder.AddAutoloader(external, 1);
  builder.OnConnectionChange(loader, [&](bool on) { callbacks.push_back(on ? "loader on" : "loader off"); });
  const std::string cdrom = "SYSTEM\\CurrentControlSet\\Services\\cdrom\\Enum";
  ASSERT_EQ(drive.driveLetter, 'E');
  // Called without a buffer, it returns the size needed: "C:\" and "E:\" with a NUL each are 4 +
  // 4, and the list's closing NUL makes 9.
  EXPECT_EQ(machine.GetLogicalDriveStrings(0, nullptr), 9u);
  EXPECT_EQ(RegistryText(cdrom, "0"), drive.childInstance + '\0');
  EXPECT_EQ(Paths(platform::kGuidDevInterfaceUsbDevice),
            (std::vector<std::string>{drive.interfacePath,
                                      "\\\\?\\usb#vid_05e3&pid_0608#" + external.instanceId +
                                          "#{a5dcbf10-6530-11d2-901f-00c04fb951ed}",
                                      loader.interfacePath}));

  // A storage device: its volume goes, then the device.
  builder.Unplug(drive);
  EXPECT_EQ(Broadcasts(), (std::vector<std::string>{"removal", "removal"}));
  EXPECT_EQ(builder.usb().DriveLetters(), "C");
  // Count is a DWORD, hence four bytes. The explicit length keeps std::string from stopping at the
  // first zero.
  EXPECT_EQ(RegistryText(cdrom, "Count"), std::string("\0\0\0\0", 4));
  // The instance key outlives the device, so finding one in the registry does not prove that the
  // device is connected.
  EXPECT_NE(RegistryText(drive.instanceKey, "Service"), "") << "the Enum key stays";
  EXPECT_NE(RegistryText("SYSTEM\\MountedDevices", "\\DosDevices\\E:"), "") << "the mount value stays";

  // The external hub takes the autoloader behind it along: one broadcast per
  // device gone, and the autoloader's callback.
  builder.Unplug(external);
  // Broadcasts returns the full record: two removals from the drive and two more from the hub and
  // its autoloader.
  EXPECT_EQ(Broadcasts(), (std::vector<std::string>{"removal", "removal", "removal", "removal"}));
  EXPECT_EQ(callbacks, std::vector<std::string>{"loader off"});
  EXPECT_EQ(Paths(platform::kGuidDevInterfaceUsbHub), std::vector<std::string>{root.interfacePath});
  EXPECT_TRUE(Paths(platform::kGuidDevInterfaceUsbDevice).empty());

  // Plugging the hub brings the autoloader behind it back as well, with its own callback and
  // broadcast.
  builder.Plug(external);
  builder.Plug(drive);
  EXPECT_EQ(callbacks, (std::vector<std::string>{"loader off", "loader on"}));
  EXPECT_EQ(Broadcasts().size(), 4u + 2u + 3u) << "the hub, the autoloader, the drive's three stages";
  EXPECT_EQ(builder.usb().DriveLetters(), "CE");
  EXPECT_EQ(RegistryText(cdrom, "Count"), std::string("\1\0\0\0", 4));
}

// A CD/DVD drive plugged in comes in stages, each with its own broadcast:
// the USB device, then its storage class list, then its drive letter and
// volume. The broadcasts are held, so that each stage can be looked at.
TEST_F(SimUsbMachineTest, AStorageDeviceArrivesInStages) {
  const BuiltHub root = builder.AddRootHub();
  const BuiltDevice drive = builder.AddCdDrive(root, 4);
  builder.OnConnectionChange(drive, [&](bool on) {
    // This callback can run on the machine's thread, when the volume arrives in a later stage, so
    // it shares the mutex with the test.
    std::lock_guard lock(mutex);
    callbacks.push_back(on ? "volume on" : "volume off");
  });
  const std::string cdrom = "SYSTEM\\CurrentControlSet\\Services\\cdrom\\Enum";
  builder.Unplug(drive);
  // Drains the two removals first, so that the numbering below starts from a known total.
  ASSERT_EQ(Broadcasts().size(), 2u);
  machine.SetTimeScale(0.01);

  Hold();
  // Broadcasts 1 and 2 are over, so the third, the first of the new arrival, is the one that gets
  // held.
  Pass(2);
  builder.Plug(drive);
  // The machine's thread is stuck in broadcast 3, so no fourth can have come and back() is surely
  // the third. The checks that follow see the state of this stage alone.
  EXPECT_EQ(AwaitBroadcasts(3).back(), "arrival");
  EXPECT_EQ(Paths(platform::kGuidDevInterfaceUsbDevice), std::vector<std::string>{drive.interfacePath});
  EXPECT_EQ(RegistryText(cdrom, "Count"), std::string("\0\0\0\0", 4)) << "not yet listed";
  EXPECT_EQ(builder.usb().DriveLetters(), "C");
  // Releasing one broadcast lets the machine go on to its next stage, where broadcast 4 holds it
  // again.
  Pass(3);
  EXPECT_EQ(AwaitBroadcasts(4).back(), "nodes changed");
  EXPECT_EQ(RegistryText(cdrom, "Count"), std::string("\1\0\0\0", 4));
  EXPECT_EQ(builder.usb().DriveLetters(), "C") << "no letter yet";
  Pass(4);
  EXPECT_EQ(AwaitBroadcasts(5).back(), "arrival");
  EXPECT_EQ(builder.usb().DriveLetters(), "CE");
  {
    std::lock_guard lock(mutex);
    // One "volume on" for three broadcasts: the callback follows the volume, not each stage.
    EXPECT_EQ(callbacks, (std::vector<std::string>{"volume off", "volume on"}));
  }

  // Unplugged after its first stage: the later ones never come.
  Pass(7);
  // Its two removals are numbers 6 and 7, which pass; the arrival from the next Plug is number 8
  // and is held.
  builder.Unplug(drive);
  builder.Plug(drive);
  AwaitBroadcasts(8);
  // Unplugged while the first stage is still held, so the storage list and the volume are yet to
  // come and must be dropped.
  builder.Unplug(drive);
  Free();
  // Past the time of both stages on the machine's clock.
  std::promise<void> passed;
  // Two stages were outstanding, so three stage lengths lie beyond both. The local promise hides
  // the member `passed`, and the wait below keeps it alive until the scheduled call has set it.
  machine.Schedule(3 * MachineBuilder::kDefaultArrivalStageMs, [&] { passed.set_value(); });
  passed.get_future().wait();
  // Ten in all: a stage that came in spite of the unplugging would show as a further "nodes
  // changed" or "arrival" after the eighth.
  EXPECT_EQ(Broadcasts(),
            (std::vector<std::string>{"removal", "removal", "arrival", "nodes changed", "arrival", "removal",
                                      "removal", "arrival", "removal", "removal"}));
  EXPECT_EQ(builder.usb().DriveLetters(), "C");
}

}  // namespace
}  // namespace zentrel::sim
