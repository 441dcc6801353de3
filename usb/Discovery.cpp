/*
 * Guards the topology with one process-wide mutex and an end flag, which is set under the same
 * lock that frees the list, so a later holder that asks Active learns that discovery is over.
 */
#include "usb/Discovery.h"

#include "usb/Device.h"
#include "usb/Selection.h"

namespace zentrel::usb {
namespace {

struct DiscoveryState {
  std::mutex mutex;
  bool ended = false;  // guarded by `mutex`
};

DiscoveryState& discoveryState() {
  static DiscoveryState state;
  return state;
}

}  // namespace

DiscoveryLock::DiscoveryLock() : lock_(discoveryState().mutex) {}

bool DiscoveryLock::Active() const {
  return !discoveryState().ended;
}

void EndDiscovery() {
  const DiscoveryLock lock;
  FreeTopology();
  discoveryState().ended = true;
}

void ResetDiscoveryForTests() {
  const DiscoveryLock lock;
  ResetTopologyForTests();
  ResetSelectionForTests();
  discoveryState().ended = false;
}

}  // namespace zentrel::usb
