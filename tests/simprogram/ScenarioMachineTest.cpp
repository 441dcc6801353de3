/*
 * Builds a simulated machine from a Scenario and checks it from two sides: through the machine's
 * drive letters, file opens and device broadcasts, and through the panel texts that DescribePanel
 * makes from View(). Each test makes its own Desk, which sets the time scale to zero and has its
 * broadcast sink and registration in place before the test plugs or unplugs anything. The sink
 * appends each code under a mutex, and Broadcasts() waits for delivery before it copies the
 * record, so tests can compare the exact order.
 */
#include "sim/program/ScenarioMachine.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "platform/Sync.h"
#include "platform/Types.h"

namespace zentrel::simexe {
namespace {

using Fault = sim::SimAutoloader::Fault;

constexpr platform::WindowHandle kWindow = 0x1234;

// A desk built from a scenario, no waiting, with the broadcasts recorded as a
// registered main window would receive them.
Scenario Instant(Scenario scenario) {
  scenario.timeScale = 0;
  return scenario;
}

// Must stay where it was built: the sink holds this pointer, and the destructor unregisters the
// one notification handle.
struct Desk {
  explicit Desk(const Scenario& scenario) : machine(Instant(scenario)) {
    // Set before the registration below, so that a code sent from then on finds the sink. Delivery
    // may run on another thread, hence the lock.
    machine.machine().SetBroadcastSink([this](platform::WindowHandle, std::uint32_t, std::uintptr_t code) {
      std::lock_guard lock(mutex);
      broadcasts.push_back(code);
    });
    platform::DevBroadcastDeviceInterface filter{};
    filter.dbccSize = sizeof(filter);
    filter.dbccDeviceType = platform::kDbtDevtypDeviceInterface;
    notification = machine.machine().RegisterDeviceNotification(kWindow, filter);
  }
  ~Desk() {
    // The sink goes first because it writes to mutex and broadcasts, which are destroyed before
    // machine, the first member declared.
    machine.machine().SetBroadcastSink(nullptr);
    machine.machine().UnregisterDeviceNotification(notification);
  }

  // The broadcasts so far, once every queued one is delivered.
  std::vector<std::uintptr_t> Broadcasts() {
    // Waits before taking the lock: the sink needs the same mutex, so waiting with it held would
    // block the delivery waited for.
    EXPECT_TRUE(machine.machine().WaitForBroadcasts());
    std::lock_guard lock(mutex);
    return broadcasts;
  }

  std::string Drives() {
    char buffer[64] = {};
    const std::uint32_t length = machine.machine().GetLogicalDriveStrings(sizeof(buffer), buffer);
    std::string letters;
    // Each root takes four characters, such as "C:\" and its null, so a length of 8 gives the
    // letters at 0 and 4: "CE".
    for (std::uint32_t i = 0; i < length; i += 4) letters += buffer[i];
    return letters;
  }
  // Tries the read pipe and closes it at once, so a check leaves no handle open for the next one.
  bool LoaderOpens() {
    const platform::Handle pipe =
        machine.machine().CreateFile(machine.autoloader().readPipePath(), platform::kGenericRead,
                                     platform::kShareRead | platform::kShareWrite, 0);
    if (pipe == platform::kInvalidHandle) return false;
    machine.machine().CloseHandle(pipe);
    return true;
  }

  ScenarioMachine machine;
  platform::Mutex mutex;
  std::vector<std::uintptr_t> broadcasts;
  platform::Handle notification = platform::kInvalidHandle;
};

TEST(ScenarioMachineTest, TheDefaultScenarioBuildsTheDemoMachine) {
  Desk desk{Scenario{}};
  EXPECT_EQ(desk.Drives(), "CE");
  EXPECT_TRUE(desk.LoaderOpens());
  EXPECT_NE(desk.machine.autoloader().identity().find("vid_7158&pid_0611"), std::string::npos);
  const PanelTexts texts = DescribePanel(desk.machine.View());
  EXPECT_EQ(texts.autoloader, "Autoloader: Tarrow TK40");
  EXPECT_EQ(texts.input, "Input: 25");
  EXPECT_EQ(texts.tray, "Drive E: tray in, empty");
  EXPECT_EQ(texts.output, "Output: 0");
  EXPECT_EQ(texts.reject, "Reject: 0");
  EXPECT_EQ(texts.fault, "Fault: none");
  EXPECT_EQ(texts.invariants, "Invariants: kept");
}

TEST(ScenarioMachineTest, StartsUnpluggedAndPlugsInWithArrivals) {
  Scenario scenario;
  scenario.model = "TK62";
  scenario.driveLetter = 'F';
  scenario.hub = HubPlacement::kExternal;
  scenario.registration = Registration::kSerial;
  scenario.loaderPlugged = false;
  scenario.drivePlugged = false;
  Desk desk{scenario};
  EXPECT_EQ(desk.Drives(), "C");
  EXPECT_FALSE(desk.LoaderOpens());
  EXPECT_EQ(DescribePanel(desk.machine.View()).tray, "Drive F: tray in, empty (unplugged)");

  // The order matters to the list below: one arrival from the autoloader, then arrival, nodes
  // changed and arrival from the drive.
  desk.machine.SetLoaderPlugged(true);
  desk.machine.SetDrivePlugged(true);
  EXPECT_TRUE(desk.LoaderOpens());
  EXPECT_EQ(desk.Drives(), "CF");
  // The autoloader's arrival, then the drive's in stages.
  EXPECT_EQ(desk.Broadcasts(),
            (std::vector<std::uintptr_t>{platform::kDbtDeviceArrival, platform::kDbtDeviceArrival,
                                         platform::kDbtDevNodesChanged, platform::kDbtDeviceArrival}));
  EXPECT_EQ(DescribePanel(desk.machine.View()).autoloader, "Autoloader: Tarrow TK62");
}

TEST(ScenarioMachineTest, UnplugBroadcastsRemovalOnceAndPlugAgainRestores) {
  Desk desk{Scenario{}};
  desk.machine.SetLoaderPlugged(false);
  desk.machine.SetLoaderPlugged(false);  // already out: nothing more
  EXPECT_FALSE(desk.LoaderOpens());
  // Compared before the drive is touched, since the record keeps growing and is not cleared
  // between steps.
  EXPECT_EQ(desk.Broadcasts(), std::vector<std::uintptr_t>{platform::kDbtDeviceRemoveComplete});
  EXPECT_EQ(DescribePanel(desk.machine.View()).autoloader, "Autoloader: Tarrow TK40 (unplugged)");

  desk.machine.SetDrivePlugged(false);
  EXPECT_EQ(desk.Drives(), "C");
  desk.machine.SetLoaderPlugged(true);
  desk.machine.SetDrivePlugged(true);
  EXPECT_TRUE(desk.LoaderOpens());
  EXPECT_EQ(desk.Drives(), "CE");
}

TEST(ScenarioMachineTest, PanelActionsReachTheModels) {
  Desk desk{Scenario{}};
  desk.machine.EjectTray();
  desk.machine.AddDiscs(5);
  desk.machine.SetFault(Fault::kRefusals);
  const PanelTexts texts = DescribePanel(desk.machine.View());
  EXPECT_EQ(texts.input, "Input: 30");
  EXPECT_EQ(texts.tray, "Drive E: tray out, empty");
  EXPECT_EQ(texts.fault, "Fault: refusals");

  // An unplugged drive cannot be ejected.
  desk.machine.drive().CloseByUser();
  // The tray was closed just before; were it still out from the first eject, the last check could
  // not tell whether this eject was ignored.
  desk.machine.SetDrivePlugged(false);
  desk.machine.EjectTray();
  EXPECT_FALSE(desk.machine.View().trayOut);
}

TEST(ScenarioMachineTest, AStandardUsersVolumeRefusesWriteAccess) {
  Scenario scenario;
  scenario.volumeWriteAccess = false;
  Desk desk{scenario};
  sim::SimMachine& machine = desk.machine.machine();
  const std::uint32_t share = platform::kShareRead | platform::kShareWrite;
  EXPECT_EQ(machine.CreateFile("\\\\.\\E:", platform::kGenericRead | platform::kGenericWrite, share, 0),
            platform::kInvalidHandle);
  // Read before the next CreateFile, which may set another error.
  EXPECT_EQ(machine.LastError(), platform::kErrorAccessDenied);
  // Same path and share mode as the refused open, so the write access alone makes the difference.
  const platform::Handle volume = machine.CreateFile("\\\\.\\E:", platform::kGenericRead, share, 0);
  EXPECT_NE(volume, platform::kInvalidHandle);
  machine.CloseHandle(volume);
}

}  // namespace
}  // namespace zentrel::simexe
