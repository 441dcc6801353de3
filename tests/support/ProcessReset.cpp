/*
 * Runs each module's own reset and changes the machine last, so what the resets close still
 * reaches the old one.
 */
#include "tests/support/ProcessReset.h"

#include "app/Unit1.h"
#include "discovery/DiscoveryLock.h"
#include "link/CommandChannel.h"
#include "log/EventLog.h"
#include "state/ControllerState.h"

namespace zentrel::testing {

void ResetProcessForTests(platform::Machine* machine, eventlog::LogFileSystem& files,
                          eventlog::LogClock clock) {
  link::ResetChannelForTests();
  discovery::ResetDiscoveryForTests();
  ResetControllerState();
  ResetLogForTests(files, clock);
  // Clears only the global pointer; the form itself is not destroyed here.
  app::Form1 = nullptr;
  platform::InstallMachine(machine);
}

}  // namespace zentrel::testing
