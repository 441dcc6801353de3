// How long removal handling blocks the main window's thread when the
// autoloader goes while a workflow waits in an exchange: the broadcast's
// prune and DeviceRemoved, which cancels the exchange and closes the
// channel. The simulated machine runs in real time and its autoloader never
// answers, so without the cancellation the read would wait its full time-out
// (2 s for a status poll, 10 s for a mechanism frame). Run:
//   build/<dir>/tests/bench/removal_bench
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>

#include "discovery/DiscoveryLock.h"
#include "discovery/HotPlug.h"
#include "discovery/Selection.h"
#include "link/CommandChannel.h"
#include "link/Frame.h"
#include "log/EventLog.h"
#include "platform/Machine.h"
#include "platform/Sync.h"
#include "sim/MachineBuilder.h"
#include "sim/SimAutoloader.h"
#include "sim/SimDrive.h"
#include "sim/SimMachine.h"
#include "state/ControllerState.h"

namespace {

using namespace zentrel;

constexpr platform::WindowHandle kMainWindow = 0x1234;

class QuietWindow final : public discovery::DeviceWindow {
 public:
  platform::WindowHandle Handle() const override { return kMainWindow; }
  void ShowStatus(const char*) override {}
  void DisableControls() override {}
  void CallOperator(const char*) override {}
  void ProveChannelInStep() override {}
};

// The autoloader on port 3 and its drive on port 4 of a root hub, found and
// opened as start-up finds them. Unplugging takes the USB node away; the
// device model itself stays silent, so a read waits until it is cancelled.
struct Rig {
  sim::SimMachine machine;
  sim::MachineBuilder builder{machine};
  sim::BuiltHub root = builder.AddRootHub();
  sim::BuiltDevice driveUsb = builder.AddCdDrive(root, 4);
  sim::BuiltDevice loaderUsb = builder.AddAutoloader(root, 3);
  sim::SimDrive drive{machine, driveUsb.driveLetter};
  sim::SimAutoloader loader{machine, drive, loaderUsb.identity};

  Rig() {
    machine.AddFileProvider(&drive);
    machine.AddFileProvider(&loader);
    platform::InstallMachine(&machine);
    ResetControllerState();
    discovery::ResetDiscoveryForTests();
    link::ResetChannelForTests();
  }
  ~Rig() {
    link::ResetChannelForTests();
    discovery::ResetDiscoveryForTests();
    platform::InstallMachine(nullptr);
  }
};

void BM_RemovalDuringAnExchange(benchmark::State& state) {
  const link::Frame& frame = state.range(0) == 0 ? link::CmdStatus : link::CmdLoad;
  ResetLogForTests();  // the log stays closed: nothing is written
  QuietWindow window;
  double longest = 0;
  for (auto _ : state) {
    Rig rig;
    discovery::ScanAndFindDevices(kMainWindow);
    if (!link::ChannelOpen()) {
      state.SkipWithError("the autoloader was not found");
      break;
    }
    rig.loader.SetFault(sim::SimAutoloader::Fault::kNoReply);
    platform::Thread worker("exchange", [&] { link::Exchange(frame); });
    while (rig.loader.readsWaiting() == 0) platform::YieldThread();
    rig.builder.Unplug(rig.loaderUsb);
    const auto start = platform::SteadyNow();
    discovery::HandleDeviceChange(platform::kDbtDeviceRemoveComplete, window);
    const auto blocked = platform::SteadyNow() - start;
    const double seconds = std::chrono::duration<double>(blocked).count();
    state.SetIterationTime(seconds);
    longest = std::max(longest, seconds);
    worker.join();
  }
  state.counters["longest_ms"] = longest * 1000;
}

BENCHMARK(BM_RemovalDuringAnExchange)
    ->ArgName("mechanism_frame")
    ->Arg(0)
    ->Arg(1)
    ->UseManualTime()
    ->Iterations(20)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
