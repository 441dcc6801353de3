// The topology scan and the list's queries, on machines made with the
// builder.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/usb/TopologyFixture.h"

namespace zentrel::usb {
namespace {

using sim::AutoloaderModel;
using sim::BuiltHub;
using sim::MachineBuilder;
using sim::Registration;
using Nodes = std::vector<std::vector<std::string>>;

// Builds simulated machines, scans them and compares the resulting list, as text, with whole
// expected lists. PortNodes and ScanMachine give one vector per hub: first the hub's line "hub key
// | prefix", then its port nodes in list order. The queries depend on shared state: SelectHub
// picks a hub, and PortCount, PortNodeAt and GetPortInfo answer for it. A later scan updates the
// list in place, so claims set between two scans must outlive the second. The tables at the end
// cover hubs, ports and serials that are skipped or cut.
constexpr const char* kRootPrefix = "6&1a2b3c4d&0";

// Fixed ids, since they appear literally in the expected hub lines and in the identities of
// devices found by location.
BuiltHub RootHub(MachineBuilder& builder) {
  return builder.AddRootHub({.instanceId = "4&2b4f6e9e&0", .parentIdPrefix = kRootPrefix});
}

// One machine with each sort of device, so that order, class letters and identities are checked
// against each other in a single list.
TEST_F(TopologyTest, ScanKeysEveryKindOfDevice) {
  const BuiltHub root = RootHub(builder);
  builder.AddDevice(root, 1, {.deviceDesc = "Plain Keyboard"});
  const BuiltHub external = builder.AddExternalHub(root, 2, {.parentIdPrefix = "7&33333333&0"});
  builder.AddAutoloader(root, 3);
  builder.AddCdDrive(root, 4, {.parentIdPrefix = "7&2a3b4c5d&0", .driveLetter = 'E'});
  // The space in the serial becomes an underscore and the letters turn to lower case: "4c53_0001"
  // in the expected key.
  builder.AddUsbStick(root, 5, {.serial = u"4C53 0001", .driveLetter = 'F'});
  builder.AddPrinter(root, 6, {.parentIdPrefix = "7&11111111&0", .queueName = "HP LaserJet 1020 (Office)"});
  // Unlike the printer on port 6 it has no queue, which the key shows as service flag 'N'; the
  // detail then comes from the printer's description.
  builder.AddPrinter(root, 7, {.parentIdPrefix = "7&22222222&0"});
  // Same model as on port 3 but with vendor id 8158, and expected as class 'M' where the other is
  // 'A'.
  builder.AddAutoloader(external, 1, AutoloaderModel::kTk40,
                        {.vendorId = 0x8158, .serial = u"ALX 42", .registration = Registration::kBySerial});
  Scan();

  // Port 2 has no line under the root: the external hub forms a vector of its own, whose key is
  // its location "6&1a2b3c4d&0&2".
  const Nodes expected = {
      {
          "hub 4&2b4f6e9e&0 | 6&1a2b3c4d&0",
          "00A0Y3vid_7158&pid_0611#6&1a2b3c4d&0&3 | Tarrow TK40",  // autoloader first
          "00N0Y1vid_046d&pid_c52b#6&1a2b3c4d&0&1 | Plain Keyboard",
          "00CEY4vid_152d&pid_2339#6&1a2b3c4d&0&4 | TSSTcorp CDDVDW SE-208DB USB Device",
          "00DFY5vid_0781&pid_5567#4c53_0001 | SanDisk Cruzer Blade USB Device",
          "00P0Y6vid_03f0&pid_2b17#6&1a2b3c4d&0&6 | HP LaserJet 1020 (Office)",
          "00P0N7vid_03f0&pid_2b17#6&1a2b3c4d&0&7 | HP LaserJet 1020",
      },
      {"hub 6&1a2b3c4d&0&2 | 7&33333333&0", "00M0Y1vid_8158&pid_0611#alx_42 | Tarrow TK40"},
  };
  EXPECT_EQ(PortNodes(), expected);
}

TEST_F(TopologyTest, QueriesWithoutAListFindNothing) {
  PortInfo info{};
  // A value that the query would have to overwrite, to show that a failing GetPortInfo leaves the
  // caller's struct alone.
  info.kind = 'x';
  EXPECT_EQ(HubCount(), 0);
  EXPECT_FALSE(SelectHub(0));
  EXPECT_EQ(PortCount(), 0);
  EXPECT_EQ(PortNodeAt(0), nullptr);
  EXPECT_FALSE(GetPortInfo(0, info));
  EXPECT_EQ(info.kind, 'x') << "info untouched";
  // Without a list the prune has nothing to do, and it must not create one.
  PruneTopology();
  EXPECT_EQ(Topology(), nullptr);
  EXPECT_EQ(machine.OpenHandleCount(), 0u);
}

TEST_F(TopologyTest, QueriesWalkTheSelectedHub) {
  const BuiltHub root = RootHub(builder);
  const BuiltHub second = builder.AddRootHub({.parentIdPrefix = "5&99999999&0"});
  builder.AddAutoloader(root, 3);
  builder.AddDevice(root, 1);
  builder.AddDevice(root, 2, {.productId = 0x0002});
  builder.AddDevice(second, 1);
  Scan();
  ASSERT_EQ(HubCount(), 2);

  ASSERT_TRUE(SelectHub(0));
  // Counts the port nodes of the selected hub, not its sockets.
  EXPECT_EQ(PortCount(), 3);
  PortInfo info{};
  // These are positions in the list, not port numbers: index 0 is the autoloader on port 3. Valid
  // indexes run from 0 to PortCount() - 1, hence 3 and -1 fail.
  for (std::int8_t p : {0, 1, 2}) EXPECT_TRUE(GetPortInfo(p, info)) << "port index " << int{p};
  for (std::int8_t p : {3, -1}) EXPECT_FALSE(GetPortInfo(p, info)) << "port index " << int{p};

  ASSERT_TRUE(GetPortInfo(0, info));
  EXPECT_STREQ(info.hubKey, "4&2b4f6e9e&0");
  EXPECT_STREQ(info.hubPrefix, kRootPrefix);
  EXPECT_STREQ(info.description, "Tarrow TK40");
  // Returned in upper case, although the node's key holds "vid_7158&pid_0611".
  EXPECT_STREQ(info.vidPid, "VID_7158&PID_0611");
  EXPECT_EQ(info.kind, 'A');
  EXPECT_EQ(info.drive, '0');
  // The port as the key's character, not as a number.
  EXPECT_EQ(info.port, '3');
  EXPECT_TRUE(info.hasService);
  EXPECT_FALSE(info.claimed);
  EXPECT_EQ(PortNodeAt(0)->key, "00A0Y3vid_7158&pid_0611#6&1a2b3c4d&0&3") << "the key itself keeps its case";

  EXPECT_FALSE(SelectHub(2));
  EXPECT_FALSE(SelectHub(-1));
  EXPECT_EQ(PortCount(), 3) << "a failed SelectHub keeps the selection";
  ASSERT_TRUE(SelectHub(1));
  EXPECT_EQ(PortCount(), 1);
}

// Ports are walked upwards and each new autoloader goes to the front of its hub, so the one on
// port 7 ends up before the one on port 5, while the plain device on port 2 comes last.
TEST_F(TopologyTest, AutoloaderNodesGoFirstAndARescanKeepsClaims) {
  const BuiltHub root = RootHub(builder);
  builder.AddDevice(root, 2);
  const auto first = builder.AddAutoloader(root, 5, AutoloaderModel::kTk62);
  builder.AddAutoloader(root, 7, AutoloaderModel::kRv70);
  Scan();
  const Nodes before = {{
      "hub 4&2b4f6e9e&0 | 6&1a2b3c4d&0",
      "00A0Y7vid_7158&pid_0635#6&1a2b3c4d&0&7 | Tarrow RV70",
      "00A0Y5vid_7158&pid_0622#6&1a2b3c4d&0&5 | Tarrow TK62",
      "00N0Y2vid_046d&pid_c52b#6&1a2b3c4d&0&2 | USB Input Device",
  }};
  ASSERT_EQ(PortNodes(), before);

  // Device selection claims the first autoloader.
  DrvList* claimed = NodeOf(first.identity);
  ASSERT_NE(claimed, nullptr);
  // Index 1 is the claimed flag; the key then begins with "01", as in the second expected list.
  claimed->key[1] = '1';
  claimed->marker = &controllerState().loaderPresent;
  // A changed description tells a refreshed node from one that was merely left alone.
  builder.EditRegistry([&](sim::SimRegistry& registry) {
    registry.SetString(first.instanceKey, "DeviceDesc", "Tarrow TK62 (renamed)");
  });

  // Scanned twice, since a claim must survive repeated scans and no scan may add a known device
  // again.
  Scan();
  Scan();
  const Nodes after = {{
      "hub 4&2b4f6e9e&0 | 6&1a2b3c4d&0",
      "00A0Y7vid_7158&pid_0635#6&1a2b3c4d&0&7 | Tarrow RV70",
      "01A0Y5vid_7158&pid_0622#6&1a2b3c4d&0&5 | Tarrow TK62 (renamed)",
      "00N0Y2vid_046d&pid_c52b#6&1a2b3c4d&0&2 | USB Input Device",
  }};
  EXPECT_EQ(PortNodes(), after) << "refreshed in place, claimed flag carried over";
  // The marker's address must be carried over with the flag; without it a later prune could not
  // reset the controller's marker.
  EXPECT_EQ(NodeOf(first.identity)->marker, &controllerState().loaderPresent);

  builder.AddAutoloader(root, 1, AutoloaderModel::kTk60);
  Scan();
  ASSERT_TRUE(SelectHub(0));
  EXPECT_EQ(PortNodeAt(0)->key, "00A0Y1vid_7158&pid_0639#6&1a2b3c4d&0&1")
      << "a new autoloader stands at index 1";
  // Three nodes from before and the new one: the rescan made no duplicates.
  EXPECT_EQ(PortCount(), 4);
}

TEST_F(TopologyTest, RegistersForDeviceBroadcastsOnceAndScansNoHubsToAnEmptyList) {
  ScanTopology(0);  // no window: the registration fails and the scan ends
  // A list exists even though the scan ended early, in contrast to the null pointer before a first
  // scan and after FreeTopology.
  ASSERT_NE(Topology(), nullptr);
  EXPECT_EQ(machine.notificationRecipient(), 0u);

  Scan();  // no hubs, as under Wine
  Scan();
  EXPECT_EQ(HubCount(), 0);
  EXPECT_TRUE(Topology()->empty());
  EXPECT_EQ(machine.notificationRecipient(), kMainWindow);
  // The one open handle is the registration itself. A second would mean that the second scan had
  // registered again.
  EXPECT_EQ(machine.OpenHandleCount(), 1u) << "one registration, made once";

  FreeTopology();
  EXPECT_EQ(Topology(), nullptr);
  EXPECT_EQ(machine.OpenHandleCount(), 0u) << "FreeTopology ends the registration";
}

TEST_F(TopologyTest, HubsAndPortsThatArePassedOver) {
  struct Case {
    const char* name;
    std::function<void(MachineBuilder&)> setup;
    // One vector per hub that stays in the list, so {} says that the hub itself was dropped, not
    // just its device.
    Nodes expected;
  };
  const std::vector<Case> cases = {
      {"a hub without ParentIdPrefix adds nothing",
       [](MachineBuilder& b) { b.AddDevice(b.AddRootHub({.withParentIdPrefix = false}), 1); },
       {}},
      {"a hub prefix over its 24-byte limit counts as absent",
       [](MachineBuilder& b) { b.AddDevice(b.AddRootHub({.parentIdPrefix = std::string(24, 'p')}), 1); },
       {}},
      {"a hub prefix of 24 bytes without NUL is read whole",
       [](MachineBuilder& b) {
         // With its NUL this prefix takes 25 bytes, which is over the limit. The edit below stores
         // it again without the NUL, and the 24 bytes then fit exactly.
         const BuiltHub hub = b.AddRootHub({.instanceId = "4&1&0", .parentIdPrefix = std::string(24, 'p')});
         b.EditRegistry([](sim::SimRegistry& r) {
           r.SetStringWithoutNul("SYSTEM\\CurrentControlSet\\Enum\\USB\\ROOT_HUB20\\4&1&0", "ParentIdPrefix",
                                 std::string(24, 'p'));
         });
         // Empty service and description also show the fallbacks in the same row: flag 'N' and
         // "NoDeviceDesc".
         b.AddDevice(hub, 1, {.service = "", .deviceDesc = ""});
       },
       {{"hub 4&1&0 | " + std::string(24, 'p'),
         "00N0N1vid_046d&pid_c52b#" + std::string(24, 'p') + "&1 | NoDeviceDesc"}}},
      {"a failing node-information request walks ports 1 to 4",
       [](MachineBuilder& b) {
         // The hub has 8 ports but cannot report that. Devices on both sides of the fallback limit
         // show it: port 4 is found, port 5 is not.
         const BuiltHub hub = b.AddRootHub({.instanceId = "4&2b4f6e9e&0",
                                            .parentIdPrefix = kRootPrefix,
                                            .ports = 8,
                                            .nodeInformationFails = true});
         b.AddDevice(hub, 4);
         b.AddDevice(hub, 5);
       },
       {{"hub 4&2b4f6e9e&0 | 6&1a2b3c4d&0", "00N0Y4vid_046d&pid_c52b#6&1a2b3c4d&0&4 | USB Input Device"}}},
      {"a failing serial request passes the port over, even by location",
       [](MachineBuilder& b) { b.AddDevice(RootHub(b), 1, {.serial = u"S1", .serialRequestFails = true}); },
       {}},
      {"a device without any registry instance is passed over",
       [](MachineBuilder& b) {
         const BuiltHub hub = RootHub(b);
         // A normal device beside the odd one, so that the hub stays in the list and the walk is
         // seen to reach a result despite the skipped port.
         b.AddDevice(hub, 1, {.serial = u"S1", .registration = Registration::kBySerial});
         // Attached straight to the simulated bus, bypassing the builder's AddDevice, so no
         // instance is registered for it by serial or by location.
         b.usb().AttachDevice(hub.id, 2, {.vendorId = 0x1234, .productId = 0x5678, .serial = u"S2"});
       },
       {{"hub 4&2b4f6e9e&0 | 6&1a2b3c4d&0", "00N0Y1vid_046d&pid_c52b#s1 | USB Input Device"}}},
      {"ports 10 and up keep the identity at position 6",
       [](MachineBuilder& b) {
         const BuiltHub hub =
             b.AddRootHub({.instanceId = "4&2b4f6e9e&0", .parentIdPrefix = kRootPrefix, .ports = 40});
         b.AddDevice(hub, 12);
         // The key has a single character for the port, 'C' for 12 and '+' for 37, so the identity
         // starts at 6 in both. The full number is still there at the end of the identity.
         b.AddDevice(hub, 37);
       },
       {{"hub 4&2b4f6e9e&0 | 6&1a2b3c4d&0", "00N0YCvid_046d&pid_c52b#6&1a2b3c4d&0&12 | USB Input Device",
         "00N0Y+vid_046d&pid_c52b#6&1a2b3c4d&0&37 | USB Input Device"}}},
      {"a hub registered by a long serial number keeps its whole instance id",
       [](MachineBuilder& b) {
         // The id has 25 characters and must come out uncut, in lower case.
         const BuiltHub hub = b.AddExternalHub(
             RootHub(b), 1, {.instanceId = "HUBSERIAL0123456789ABCDEF", .parentIdPrefix = "7&5&0"});
         b.AddDevice(hub, 1);
       },
       {{"hub hubserial0123456789abcdef | 7&5&0", "00N0Y1vid_046d&pid_c52b#7&5&0&1 | USB Input Device"}}},
  };
  for (const Case& c : cases) EXPECT_EQ(ScanMachine(c.setup), c.expected) << c.name;
}

// The serial read from the device has to lead to a registry instance. Each row sets how the device
// was registered, and thus whether the serial, as the scan reads it, can find it.
TEST_F(TopologyTest, OddSerialStrings) {
  struct Case {
    const char* name;
    std::u16string serial;
    Registration registration;
    std::string expectedKey;  // "none" when the port is passed over
  };
  // The last two rows mark the limit: 31 characters are found by serial, while with 40 the lookup
  // fails, no location instance exists either, and the port is passed over.
  const Case cases[] = {
      {"spaces become underscores", u"AB 12", Registration::kBySerial, "00N0Y1vid_046d&pid_c52b#ab_12"},
      {"upper case in the identity becomes lower", u"A1B2C3", Registration::kBySerial,
       "00N0Y1vid_046d&pid_c52b#a1b2c3"},
      {"a character beyond 8 bits cuts the serial, and Windows registered it by location", u"AB\u4e2dC",
       Registration::kByLocation, "00N0Y1vid_046d&pid_c52b#6&1a2b3c4d&0&1"},
      {"a serial of 31 characters", std::u16string(31, u'Q'), Registration::kBySerial,
       "00N0Y1vid_046d&pid_c52b#" + std::string(31, 'q')},
      {"a serial longer than 31 characters cannot be found by serial", std::u16string(40, u'Q'),
       Registration::kBySerial, "none"},
  };
  for (const Case& c : cases) {
    const Nodes nodes = ScanMachine([&](MachineBuilder& b) {
      b.AddDevice(RootHub(b), 1, {.serial = c.serial, .registration = c.registration});
    });
    // Row 0 is the hub's line, so the port node is row 1. The part from " | " on is cut off, as
    // this table compares keys alone.
    const std::string key = nodes.empty() ? "none" : nodes[0][1].substr(0, nodes[0][1].find(" | "));
    EXPECT_EQ(key, c.expectedKey) << c.name;
  }
}

}  // namespace
}  // namespace zentrel::usb
