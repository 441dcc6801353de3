// The prune's mark and sweep after removals.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

#include "platform/Sync.h"
#include "tests/usb/TopologyFixture.h"
#include "usb/NodeKey.h"

namespace zentrel::usb {
namespace {

using sim::BuiltDevice;
using sim::BuiltHub;

// Claims a node the way device selection does.
void Claim(const BuiltDevice& device, platform::Atomic<char>& marker, DrvList* node) {
  // A failed ASSERT returns from Claim alone, and the calling test goes on. It also needs a
  // function that returns void.
  ASSERT_NE(node, nullptr) << device.identity;
  node->key[kKeyClaimed] = '1';
  // The node holds the marker's address, not a copy of its value; through it the prune can set the
  // marker to '\0' when the node goes. Flag, address and value belong together.
  node->marker = &marker;
  marker = '1';
}

// Removes a claimed drive and the one device behind an external hub, while a claimed autoloader
// and a plain device stay.
TEST_F(TopologyTest, PruneSweepsGoneNodesAndEmptiedHubs) {
  ControllerState& state = controllerState();
  const BuiltHub root = builder.AddRootHub();
  builder.AddDevice(root, 1);
  const BuiltHub external = builder.AddExternalHub(root, 2);
  const BuiltDevice behindHub = builder.AddDevice(external, 1);
  const BuiltDevice loader = builder.AddAutoloader(root, 3);
  const BuiltDevice drive = builder.AddCdDrive(root, 4);
  Scan();
  Claim(loader, state.loaderPresent, NodeOf(loader.identity));
  Claim(drive, state.drivePresent, NodeOf(drive.identity));
  ASSERT_EQ(HubCount(), 2);
  // Selects the external hub, the one that the prune is about to drop, so a hub has to be selected
  // anew further down.
  ASSERT_TRUE(SelectHub(1));

  builder.Unplug(drive);
  // Only the device behind the external hub is unplugged, not the hub itself: a hub leaves the
  // list when its last port node does.
  builder.Unplug(behindHub);
  PruneTopology();

  EXPECT_EQ(state.drivePresent.load(), '\0') << "the claimed drive's node has gone";
  EXPECT_EQ(state.loaderPresent.load(), '1') << "a claimed node still present keeps its marker's value";
  EXPECT_EQ(NodeOf(drive.identity), nullptr);
  ASSERT_NE(NodeOf(loader.identity), nullptr);
  EXPECT_EQ(NodeOf(loader.identity)->marker, &state.loaderPresent);
  EXPECT_EQ(NodeOf(loader.identity)->key[kKeyClaimed], '1');
  EXPECT_EQ(HubCount(), 1) << "the external hub went with its last port node";
  for (const DrvList* node : {NodeOf(loader.identity), PortNodeAt(1)}) {
    // The mark serves one prune only. It has to be back at '0' afterwards, or the next prune would
    // start with nodes already marked as present.
    EXPECT_EQ(node->key[kKeyPresentMark], '0') << node->key;
  }

  ASSERT_TRUE(SelectHub(0));
  // The root began with three port nodes, on ports 1, 3 and 4. The drive has gone, and the
  // external hub on port 2 never counted as a port node.
  EXPECT_EQ(PortCount(), 2);
  (void)external;
}

TEST_F(TopologyTest, PruneLeavesTheSelectionBeyondTheLastHub) {
  const BuiltHub first = builder.AddRootHub();
  const BuiltHub second = builder.AddRootHub();
  builder.AddDevice(first, 1);
  // The sole device of the second hub, so that pruning it takes the hub away too.
  const BuiltDevice gone = builder.AddDevice(second, 1);
  Scan();
  ASSERT_TRUE(SelectHub(1));
  builder.Unplug(gone);
  PruneTopology();
  PortInfo info{};
  EXPECT_EQ(HubCount(), 1);
  // The selection still stands at index 1 with one hub left. Queries must then answer with
  // nothing, not with another hub's ports, until a valid SelectHub.
  EXPECT_EQ(PortCount(), 0);
  EXPECT_FALSE(GetPortInfo(0, info));
  ASSERT_TRUE(SelectHub(0));
  EXPECT_TRUE(GetPortInfo(0, info));
}

TEST_F(TopologyTest, OneInterfaceMarksOnlyTheFirstNodeThatItNames) {
  // A stick moved from one hub to another before the removal was pruned: the
  // list holds its identity twice.
  const BuiltHub first = builder.AddRootHub();
  const BuiltHub second = builder.AddRootHub();
  // Keeps the second hub in the list once its stick node is removed, so that both hubs can be
  // compared at the end.
  builder.AddDevice(second, 3);
  const BuiltDevice before = builder.AddUsbStick(first, 1, {.serial = u"SAME1"});
  Scan();
  // No prune follows here: the scan below adds and refreshes but does not remove, so the old node
  // stays beside the new one.
  builder.Unplug(before);
  const BuiltDevice after = builder.AddUsbStick(second, 2, {.serial = u"SAME1"});
  Scan();
  ASSERT_EQ(PortNodes().size(), 2u);
  // The hub's own line, the device on port 3 and the stick.
  ASSERT_EQ(PortNodes()[1].size(), 3u);

  PruneTopology();
  const auto nodes = PortNodes();
  ASSERT_EQ(nodes.size(), 2u);
  EXPECT_EQ(nodes[0].size(), 2u) << "the first node in list order was marked and kept";
  EXPECT_EQ(nodes[1].size(), 2u) << "the second node of the same identity was removed";
  // Found by serial, the stick has no hub or port in its identity, which is what makes the two
  // nodes indistinguishable to the prune.
  EXPECT_EQ(after.identity, before.identity);
}

// The identities end in "&1" and "&12". A bare prefix comparison would find port 1's identity in
// port 12's path and keep the node of the unplugged device.
TEST_F(TopologyTest, ALocationIdentityIsNotMistakenForALongerPortNumber) {
  const BuiltHub root = builder.AddRootHub({.ports = 16});
  const BuiltDevice onPort1 = builder.AddAutoloader(root, 1);
  const BuiltDevice onPort12 = builder.AddAutoloader(root, 12);
  Scan();
  builder.Unplug(onPort1);
  PruneTopology();
  EXPECT_EQ(NodeOf(onPort1.identity), nullptr) << "port 1's identity is a prefix of port 12's path";
  EXPECT_NE(NodeOf(onPort12.identity), nullptr);
}

TEST_F(TopologyTest, APruneWithoutTheInterfaceSetRemovesNothing) {
  ControllerState& state = controllerState();
  const BuiltHub root = builder.AddRootHub();
  const BuiltDevice loader = builder.AddAutoloader(root, 3);
  Scan();
  Claim(loader, state.loaderPresent, NodeOf(loader.identity));
  builder.Unplug(loader);

  // A set that cannot be read must not pass for an empty one, or this prune would sweep the whole
  // list and clear the marker of the claimed node.
  builder.usb().FailInterfaceSets(true);
  PruneTopology();
  EXPECT_EQ(HubCount(), 1);
  EXPECT_EQ(state.loaderPresent.load(), '1');

  builder.usb().FailInterfaceSets(false);
  PruneTopology();
  // The autoloader was the hub's only device, so the hub goes with it once the set can be read
  // again.
  EXPECT_EQ(HubCount(), 0);
  EXPECT_EQ(state.loaderPresent.load(), '\0');
}

TEST_F(TopologyTest, HotPlugWhileDiscoveryRuns) {
  const BuiltHub root = builder.AddRootHub();
  const BuiltDevice loader = builder.AddAutoloader(root, 3);
  const BuiltDevice drive = builder.AddCdDrive(root, 4);
  builder.AddUsbStick(root, 5);
  // Discovery runs under one lock, whichever thread runs it: the broadcast
  // handler on the plugging thread, the scan-and-prune loop here.
  platform::Mutex discovery;
  machine.SetBroadcastSink([&](platform::WindowHandle, std::uint32_t, std::uintptr_t code) {
    std::lock_guard lock(discovery);
    // Codes other than arrival all lead to a prune, not just removals.
    if (code == platform::kDbtDeviceArrival) {
      Scan();
    } else {
      PruneTopology();
    }
  });
  {
    // The inner block gives the lock back before the plugger starts, as the broadcast handler
    // needs it.
    std::lock_guard lock(discovery);
    Scan();
  }
  std::atomic<bool> done{false};
  platform::Thread plugger("plugger", [&] {
    // Each round ends with both devices plugged in, so the final state is the same as the first.
    for (int i = 0; i < 20; ++i) {
      builder.Unplug(drive);
      builder.Unplug(loader);
      builder.Plug(drive);
      builder.Plug(loader);
    }
    done = true;
  });
  while (!done) {
    // Taken afresh in each round, to give the handler its turn. The queries below run under it as
    // well, since a scan or prune in between could change the list during the walk.
    std::lock_guard lock(discovery);
    Scan();
    PruneTopology();
    PortInfo info{};
    for (std::int8_t h = 0; h < HubCount(); ++h) {
      if (!SelectHub(h)) continue;
      for (std::int8_t p = 0; p < PortCount(); ++p) EXPECT_TRUE(GetPortInfo(p, info));
    }
  }
  plugger.join();
  // The sink refers to the local mutex, so it has to go before this function returns.
  machine.SetBroadcastSink(nullptr);
  Scan();
  PruneTopology();
  ASSERT_TRUE(SelectHub(0));
  // The autoloader, the drive and the stick; the last scan and prune make the list match the
  // machine again.
  EXPECT_EQ(PortCount(), 3);
}

}  // namespace
}  // namespace zentrel::usb
