/*
 * Opens a simulated autoloader's two pipes and hands them, with their paths, to the command
 * channel.
 */
#include "tests/support/SimChannel.h"

#include "link/CommandChannel.h"

namespace zentrel::testing {

platform::UniqueHandle OpenDeviceFile(sim::SimMachine& machine, const std::string& path) {
  return platform::UniqueHandle(machine.CreateFile(path, platform::kGenericRead | platform::kGenericWrite,
                                                   platform::kShareRead | platform::kShareWrite,
                                                   platform::Machine::kOpenOverlapped));
}

bool OpenChannelTo(sim::SimMachine& machine, const sim::SimAutoloader& loader) {
  // The handles are passed as temporaries, so this function keeps neither. As both opens are
  // arguments of one call, their order is not fixed.
  return link::OpenChannel(OpenDeviceFile(machine, loader.readPipePath()),
                           OpenDeviceFile(machine, loader.writePipePath()),
                           {loader.readPipePath(), loader.writePipePath()});
}

}  // namespace zentrel::testing
