// The simulated autoloader's command channel, opened as device selection
// opens it.
#pragma once

#include <string>

#include "platform/Handles.h"
#include "sim/SimAutoloader.h"
#include "sim/SimMachine.h"

namespace zentrel::testing {

// Opens the device file `path` on `machine` for overlapped reads and writes,
// sharing both, as device selection opens the pipes.
platform::UniqueHandle OpenDeviceFile(sim::SimMachine& machine, const std::string& path);

// Opens `loader`'s read and write pipes on `machine` and makes them the
// command channel; false when the channel did not open.
bool OpenChannelTo(sim::SimMachine& machine, const sim::SimAutoloader& loader);

}  // namespace zentrel::testing
