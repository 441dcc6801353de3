#include "discovery/DiscoveryLock.h"

#include "platform/Sync.h"
#include "usb/Device.h"

namespace zentrel::discovery {
namespace {

struct DiscoveryState {
  platform::Mutex mutex{"discovery"};
  bool ended = false;  // guarded by `mutex`, as is `memory`
  DiscoveryMemory memory;
};

// Never destroyed: a worker may still run discovery while the process exits.
DiscoveryState& discoveryState() {
  static auto* state = new DiscoveryState;
  return *state;
}

}  // namespace

DiscoveryLock::DiscoveryLock() : lock_(discoveryState().mutex) {}

bool DiscoveryLock::Active() const {
  return !discoveryState().ended;
}

DiscoveryMemory& DiscoveryLock::Memory() const {
  return discoveryState().memory;
}

void EndDiscovery() {
  const DiscoveryLock lock;
  usb::FreeTopology();
  discoveryState().ended = true;
}

void ResetDiscoveryForTests() {
  const DiscoveryLock lock;
  usb::ResetTopologyForTests();
  discoveryState().memory = {};
  discoveryState().ended = false;
}

}  // namespace zentrel::discovery
