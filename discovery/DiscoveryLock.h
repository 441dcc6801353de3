// The discovery lock. Scan plus device selection, and prune plus removal
// handling, each run as one unit under it, whichever thread runs them (the
// initialisation worker, or the main thread on a device-change broadcast), so
// the topology list, its claimed nodes, `loaderKey` and the opening and
// closing of the command channel never change under another unit. The quit
// path releases the topology under it and ends discovery: a unit that starts
// afterwards finds the lock inactive and does nothing, so a worker that
// outlives the quit path neither touches the released list nor opens the
// channel again.
//
// What discovery remembers between its units lives in DiscoveryMemory, which
// only a holder of the lock can reach; the functions that must run under the
// lock take the lock as a parameter.
//
// Lock order: the discovery lock before the command channel. Selection
// exchanges frames while it holds the lock (the mounted-drive search), and
// removal handling closes the channel; no thread that holds the channel ever
// waits for the discovery lock.
#pragma once

#include <mutex>

#include "platform/Sync.h"

namespace zentrel::discovery {

// What discovery keeps from one unit to the next.
struct DiscoveryMemory {
  // The hub prefix of the autoloader's hub did not fit into `loaderKey`, so
  // `loaderKey` names no hub and the topology walk claims no drive by it.
  bool loaderKeyUnusable = false;
};

class DiscoveryLock {
 public:
  DiscoveryLock();
  DiscoveryLock(const DiscoveryLock&) = delete;
  DiscoveryLock& operator=(const DiscoveryLock&) = delete;

  // False once EndDiscovery has run: the holder leaves everything alone.
  bool Active() const;
  DiscoveryMemory& Memory() const;

 private:
  std::unique_lock<platform::Mutex> lock_;
};

// The quit path's release of the topology (FreeTopology), after which no
// discovery runs any more.
void EndDiscovery();

// For tests only: an empty topology, discovery running again, nothing
// remembered.
void ResetDiscoveryForTests();

}  // namespace zentrel::discovery
