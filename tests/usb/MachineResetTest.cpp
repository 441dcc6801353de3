// A machine made with the builder and then reset is a new one: the next desk
// built on it gets the ids, prefixes and drive letters a new machine gives,
// discovery finds the same nodes, and nothing of the desk before it answers
// or acts any more.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/usb/TopologyFixture.h"

namespace zentrel::usb {
namespace {

using sim::BuiltDevice;
using sim::BuiltHub;
using sim::MachineBuilder;

struct Desk {
  BuiltHub root, external;
  BuiltDevice loader, drive, stick, printer;
};

Desk BuildDesk(MachineBuilder& builder) {
  Desk desk;
  desk.root = builder.AddRootHub();
  desk.external = builder.AddExternalHub(desk.root, 2);
  desk.loader = builder.AddAutoloader(desk.external, 1);
  desk.drive = builder.AddCdDrive(desk.root, 4);
  desk.stick = builder.AddUsbStick(desk.root, 5);
  desk.printer = builder.AddPrinter(desk.root, 6, {.queueName = "Office"});
  return desk;
}

// Builds the desk on `builder`'s machine and returns what can be seen of it:
// the names the builder gave, the scan's nodes, the drives, a replugged
// drive's letter (it comes a stage later) and what is left open.
std::vector<std::string> DeskSeen(sim::SimMachine& machine, MachineBuilder& builder) {
  const Desk desk = BuildDesk(builder);
  std::vector<std::string> seen = {desk.root.instanceId + " " + desk.root.parentIdPrefix,
                                   desk.external.instanceId + " " + desk.external.parentIdPrefix};
  for (const BuiltDevice& device : {desk.loader, desk.drive, desk.stick, desk.printer}) {
    seen.push_back(std::to_string(device.id) + " " + device.instanceKey + " " + device.childInstance + " " +
                   device.driveLetter);
  }
  platform::Machine* const installed = &platform::machine();
  platform::InstallMachine(&machine);
  ScanTopology(0x1234);
  if (const TopologyList* list = Topology()) {
    for (const HubEntry& hub : *list) {
      for (const DrvList& node : hub.nodes) seen.push_back(node.key + " | " + node.detail);
    }
  }
  ResetTopologyForTests();
  platform::InstallMachine(installed);
  seen.push_back("drives " + builder.usb().DriveLetters());
  builder.Unplug(desk.drive);
  builder.Plug(desk.drive);
  seen.push_back("drives at the replug " + builder.usb().DriveLetters());
  platform::RegKey key = 0;
  machine.RegOpenKey(platform::kHkeyLocalMachine, "SYSTEM", key);
  machine.RegCloseKey(key);
  seen.push_back("first key " + std::to_string(key));
  seen.push_back("keys open " + std::to_string(machine.OpenKeyCount()));
  seen.push_back("handles open " + std::to_string(machine.OpenHandleCount()));
  seen.push_back("time scale " + std::to_string(machine.timeScale()));
  return seen;
}

TEST_F(TopologyTest, AResetMachineGivesWhatANewOneGives) {
  // A desk with everything a case may change: its devices' callbacks, the
  // stage time, a time scale, a raw registry value (a prefix on the
  // autoloader's key, which the scan would report), a key left open,
  // interface sets that fail.
  builder.SetArrivalStageMs(0);
  const Desk before = BuildDesk(builder);
  int callbacks = 0;
  for (const BuiltDevice& device : {before.loader, before.drive, before.stick, before.printer}) {
    builder.OnConnectionChange(device, [&](bool) { ++callbacks; });
  }
  builder.EditRegistry([&](sim::SimRegistry& registry) {
    registry.SetString(before.loader.instanceKey, "ParentIdPrefix", "7&0badcafe&0");
    platform::RegKey key = 0;
    registry.OpenKey(platform::kHkeyLocalMachine, "SYSTEM", key);
  });
  machine.SetTimeScale(0.01);
  builder.usb().FailInterfaceSets(true);

  builder.Reset();
  sim::SimMachine fresh;
  MachineBuilder freshBuilder(fresh);
  EXPECT_EQ(DeskSeen(machine, builder), DeskSeen(fresh, freshBuilder));
  EXPECT_EQ(callbacks, 0) << "a callback of the desk before";
}

}  // namespace
}  // namespace zentrel::usb
