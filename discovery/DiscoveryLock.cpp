#include "discovery/DiscoveryLock.h"

#include "discovery/WorkflowHold.h"
#include "platform/Sync.h"
#include "usb/Device.h"

namespace zentrel::discovery {
namespace {

struct DiscoveryState {
  platform::Mutex mutex{"discovery"};
  platform::Atomic<bool> ended{"discovery ended", false};
  bool topologyFreed = false;  // guarded by `mutex`, as is `memory`
  DiscoveryMemory memory;
};

// Never destroyed: a worker may still run discovery while the process exits.
DiscoveryState& discoveryState() {
  static auto* state = new DiscoveryState;
  return *state;
}

// With `mutex` held.
void FreeTopologyOnce() {
  DiscoveryState& state = discoveryState();
  if (state.topologyFreed) return;
  usb::FreeTopology();
  state.topologyFreed = true;
}

// Frees the topology if discovery has ended and nobody holds the lock.
void FreeTopologyIfEnded() {
  DiscoveryState& state = discoveryState();
  if (!state.ended) return;
  std::unique_lock lock(state.mutex, std::try_to_lock);
  if (lock.owns_lock()) FreeTopologyOnce();
}

}  // namespace

DiscoveryLock::DiscoveryLock() : lock_(discoveryState().mutex) {}

DiscoveryLock::~DiscoveryLock() {
  // EndDiscovery found the lock held: the topology goes now.
  lock_.unlock();
  FreeTopologyIfEnded();
}

bool DiscoveryLock::Active() const {
  return !discoveryState().ended;
}

DiscoveryMemory& DiscoveryLock::Memory() const {
  return discoveryState().memory;
}

void EndDiscovery() {
  discoveryState().ended = true;
  FreeTopologyIfEnded();
}

void ResetDiscoveryForTests() {
  const DiscoveryLock lock;
  usb::ResetTopologyForTests();
  DiscoveryState& state = discoveryState();
  state.memory = {};
  state.topologyFreed = false;
  state.ended = false;
  ResetWorkflowHoldsForTests();
}

}  // namespace zentrel::discovery
