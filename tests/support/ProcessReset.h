// The program keeps its state process-wide (ControllerState, the event log,
// the topology and discovery, the command channel, the main window and the
// installed machine), as the real program does. Tests put all of it back in
// one place, so that no test inherits another's leftovers and no fixture
// forgets a piece.
#pragma once

#include "log/LogClock.h"
#include "log/LogFileSystem.h"
#include "platform/Machine.h"

namespace zentrel::testing {

// Puts the process-wide state back as a fresh process has it: the command
// channel closed, the topology freed and discovery running again,
// ControllerState at its initial values, no main window, the log closed and
// reading and writing through `files` with `clock`; then installs `machine`
// (none when null). Call it while the machine that was in use is still
// installed: closing the channel and the device-change registration goes
// through it.
void ResetProcessForTests(platform::Machine* machine,
                          eventlog::LogFileSystem& files = eventlog::SystemLogFileSystem(),
                          eventlog::LogClock clock = eventlog::SystemLocalTime);

}  // namespace zentrel::testing
