#include "discovery/DiscoveryLock.h"

#include "discovery/WorkflowHold.h"
#include "platform/Desktop.h"
#include "platform/Sync.h"
#include "usb/Device.h"

namespace zentrel::discovery {
namespace {

struct DiscoveryState {
  platform::Mutex mutex{"discovery"};
  platform::Atomic<bool> ended{"discovery ended", false};
  bool topologyFreed = false;  // guarded by `mutex`, as is `memory`
  DiscoveryMemory memory;
  // Taken by the window's thread around its try of `mutex`, and by a holder
  // around letting `mutex` go: a unit put off is always handed back.
  platform::Mutex deferredMutex{"discovery units put off"};
  std::vector<std::uintptr_t> deferred;  // guarded by `deferredMutex`, as is `deferredFor`
  platform::WindowHandle deferredFor = 0;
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

DiscoveryLock::DiscoveryLock(platform::WindowHandle window, std::uintptr_t eventCode)
    : lock_(discoveryState().mutex, std::defer_lock) {
  DiscoveryState& state = discoveryState();
  std::lock_guard deferred(state.deferredMutex);
  if (lock_.try_lock()) return;
  // The same unit twice in a row would only run twice.
  if (state.deferred.empty() || state.deferred.back() != eventCode) state.deferred.push_back(eventCode);
  state.deferredFor = window;
}

DiscoveryLock::~DiscoveryLock() {
  if (!lock_.owns_lock()) return;
  DiscoveryState& state = discoveryState();
  platform::WindowHandle handBackTo = 0;
  {
    std::lock_guard deferred(state.deferredMutex);
    lock_.unlock();
    if (!state.deferred.empty()) handBackTo = std::exchange(state.deferredFor, 0);
  }
  if (handBackTo != 0) platform::desktop().PostMessage(handBackTo, kWmRunDeferredDeviceChanges, 0, 0);
  // EndDiscovery found the lock held: the topology goes now.
  FreeTopologyIfEnded();
}

std::vector<std::uintptr_t> TakeDeferredDeviceChanges() {
  DiscoveryState& state = discoveryState();
  std::lock_guard deferred(state.deferredMutex);
  state.deferredFor = 0;
  return std::exchange(state.deferred, {});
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
  {
    std::lock_guard deferred(state.deferredMutex);
    state.deferred.clear();
    state.deferredFor = 0;
  }
  ResetWorkflowHoldsForTests();
}

}  // namespace zentrel::discovery
