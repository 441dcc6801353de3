// A simulated machine made with the builder, installed for the topology
// functions, with the process-wide state reset around each test. At the end
// every registry key and handle that discovery opened must be closed again.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/Machine.h"
#include "sim/MachineBuilder.h"
#include "sim/SimMachine.h"
#include "state/ControllerState.h"
#include "tests/support/NothingLeftBehind.h"
#include "tests/support/ProcessReset.h"
#include "usb/Device.h"

namespace zentrel::usb {

class TopologyTest : public ::testing::Test {
 protected:
  static constexpr platform::WindowHandle kMainWindow = 0x1234;

  void SetUp() override { zentrel::testing::ResetProcessForTests(&machine); }
  void TearDown() override { zentrel::testing::EndTest(&machine); }

  void Scan() { ScanTopology(kMainWindow); }

  // Hub by hub: "hub <key> | <detail>" of the hub node, then "key | detail"
  // of every port node.
  static std::vector<std::vector<std::string>> PortNodes() {
    std::vector<std::vector<std::string>> hubs;
    if (const TopologyList* list = Topology()) {
      for (const HubEntry& hub : *list) {
        auto& nodes = hubs.emplace_back();
        if (!hub.nodes.empty()) nodes.push_back("hub " + hub.nodes[0].key + " | " + hub.nodes[0].detail);
        for (std::size_t n = 1; n < hub.nodes.size(); ++n) {
          nodes.push_back(hub.nodes[n].key + " | " + hub.nodes[n].detail);
        }
      }
    }
    return hubs;
  }

  // The port node whose key ends in `identity`, or null.
  static DrvList* NodeOf(const std::string& identity) {
    for (std::int8_t h = 0; h < HubCount(); ++h) {
      if (!SelectHub(h)) continue;
      for (std::int8_t p = 0; p < PortCount(); ++p) {
        DrvList* node = PortNodeAt(p);
        if (node->key.size() > 6 && node->key.substr(6) == identity) return node;
      }
    }
    return nullptr;
  }

  // The key of the node of `device`, or "none".
  static std::string KeyOf(const sim::BuiltDevice& device) {
    const DrvList* node = NodeOf(device.identity);
    return node ? node->key : "none";
  }
  static std::string DetailOf(const sim::BuiltDevice& device) {
    const DrvList* node = NodeOf(device.identity);
    return node ? node->detail : "none";
  }

  // Builds a fresh machine with `setup`, scans it and returns its port
  // nodes; for tables whose rows each need their own machine.
  std::vector<std::vector<std::string>> ScanMachine(const std::function<void(sim::MachineBuilder&)>& setup) {
    sim::SimMachine other;
    sim::MachineBuilder otherBuilder(other);
    setup(otherBuilder);
    platform::InstallMachine(&other);
    Scan();
    auto nodes = PortNodes();
    ResetTopologyForTests();
    zentrel::testing::ExpectNothingOpen(other);
    platform::InstallMachine(&machine);
    return nodes;
  }

  sim::SimMachine machine;
  sim::MachineBuilder builder{machine};
};

}  // namespace zentrel::usb
