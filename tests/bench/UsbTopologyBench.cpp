// Time to scan, rescan and prune a machine of 16 hubs (4 root hubs with 3
// external hubs each) and a mix of devices: autoloaders, CD drives, sticks,
// printers with and without a queue, input devices. Run:
//   build/<dir>/tests/bench/usb_topology_bench
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "platform/Machine.h"
#include "sim/MachineBuilder.h"
#include "sim/SimMachine.h"
#include "state/ControllerState.h"
#include "usb/Device.h"

namespace {

using namespace zentrel;

constexpr platform::WindowHandle kMainWindow = 0x1234;
constexpr int kRootHubs = 4;
// External hubs take ports 1 to 3 of their root, and devices start at port 4 on each hub, so a
// larger value here would collide with the devices.
constexpr int kExternalPerRoot = 3;

// A machine of 16 hubs with `deviceCount` devices spread over them.
struct Machine {
  sim::SimMachine machine;
  sim::MachineBuilder builder{machine};
  std::vector<sim::BuiltDevice> devices;

  explicit Machine(int deviceCount) {
    std::vector<sim::BuiltHub> hubs;
    // Room for the highest port the loop below uses: with 100 devices, 4 + 100 / 16 = 10, and the
    // last one (i = 99) lands on port 4 + 99 / 16 = 10.
    const int portsPerHub = 4 + deviceCount / (kRootHubs * (1 + kExternalPerRoot));
    for (int r = 0; r < kRootHubs; ++r) {
      const sim::BuiltHub root = builder.AddRootHub({.ports = portsPerHub});
      hubs.push_back(root);
      for (int e = 1; e <= kExternalPerRoot; ++e)
        hubs.push_back(builder.AddExternalHub(root, e, {.ports = portsPerHub}));
    }
    for (int i = 0; i < deviceCount; ++i) {
      // The remainder picks the hub and the quotient the port, so no two devices share a place: i
      // = 17 goes to the second hub, port 5.
      const sim::BuiltHub& hub = hubs[static_cast<std::size_t>(i) % hubs.size()];
      const int port = 4 + i / static_cast<int>(hubs.size());
      switch (i % 6) {
        case 0:
          devices.push_back(builder.AddAutoloader(hub, port));
          break;
        case 1:
          devices.push_back(builder.AddCdDrive(hub, port));
          break;
        case 2:
          devices.push_back(builder.AddUsbStick(hub, port));
          break;
        case 3:
          devices.push_back(builder.AddPrinter(hub, port, {.queueName = "Queue " + std::to_string(i)}));
          break;
        case 4:
          devices.push_back(builder.AddPrinter(hub, port));
          break;
        default:
          devices.push_back(builder.AddDevice(hub, port));
          break;
      }
    }
    // Installed before the resets, so the run starts on this machine with nothing kept from an
    // earlier one.
    platform::InstallMachine(&machine);
    ResetControllerState();
    usb::ResetTopologyForTests();
  }
  ~Machine() {
    // The topology goes while the machine it was scanned from is still installed and alive.
    usb::ResetTopologyForTests();
    platform::InstallMachine(nullptr);
  }
};

void BM_Scan(benchmark::State& state) {
  Machine m(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    state.PauseTiming();
    // Freed off the clock, so that each timed scan builds the topology from nothing.
    usb::FreeTopology();
    state.ResumeTiming();
    usb::ScanTopology(kMainWindow);
  }
  state.counters["nodes"] = static_cast<double>(m.devices.size());
}

void BM_Rescan(benchmark::State& state) {
  Machine m(static_cast<int>(state.range(0)));
  usb::ScanTopology(kMainWindow);
  // Nothing is freed or changed between rounds: this times a scan over a topology that is already
  // complete.
  for (auto _ : state) usb::ScanTopology(kMainWindow);
}

// One device gone, as on a removal broadcast; it comes back between rounds.
void BM_Prune(benchmark::State& state) {
  Machine m(static_cast<int>(state.range(0)));
  usb::ScanTopology(kMainWindow);
  // Needs at least one device. For 10, 100 and 1000 devices the last index leaves 3 modulo 6, so a
  // printer with a queue is unplugged at each size.
  const sim::BuiltDevice& gone = m.devices.back();
  for (auto _ : state) {
    state.PauseTiming();
    m.builder.Unplug(gone);
    state.ResumeTiming();
    usb::PruneTopology();
    state.PauseTiming();
    m.builder.Plug(gone);
    // Puts the node back, or the next prune would find nothing to remove.
    usb::ScanTopology(kMainWindow);
    // The next round starts with a pause, which needs a running timer.
    state.ResumeTiming();
  }
}

BENCHMARK(BM_Scan)->Arg(10)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Rescan)->Arg(10)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Prune)->Arg(10)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
