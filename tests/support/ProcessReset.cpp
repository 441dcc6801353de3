#include "tests/support/ProcessReset.h"

#include <utility>

#include "app/Unit1.h"
#include "discovery/DiscoveryLock.h"
#include "link/CommandChannel.h"
#include "log/EventLog.h"
#include "state/ControllerState.h"

namespace zentrel::testing {

void ResetProcessForTests(platform::Machine* machine, eventlog::LogFileSystem& files,
                          eventlog::LogClock clock, eventlog::SteadyClock steadyClock) {
  link::ResetChannelForTests();
  discovery::ResetDiscoveryForTests();
  ResetControllerState();
  ResetLogForTests(files, std::move(clock), std::move(steadyClock));
  app::Form1 = nullptr;
  platform::InstallMachine(machine);
}

}  // namespace zentrel::testing
