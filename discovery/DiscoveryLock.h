// The discovery lock. Scan plus device selection, and prune plus removal
// handling, each run as one unit under it, whichever thread runs them (the
// initialisation worker, or the main thread on a device-change broadcast), so
// the topology list, its claimed nodes, `loaderKey` and the opening and
// closing of the command channel never change under another unit. The quit
// path ends discovery without waiting for the lock: the topology is released
// at once when nobody holds the lock, else by its holder when it leaves. A
// unit that starts afterwards finds the lock inactive and does nothing, so a
// worker that outlives the quit path neither touches the released list nor
// opens the channel again.
//
// What discovery remembers between its units lives in DiscoveryMemory, which
// only a holder of the lock can reach; the functions that must run under the
// lock take the lock as a parameter.
//
// Lock order: the discovery lock before the command channel. Selection
// exchanges frames while it holds the lock (the mounted-drive search), and
// removal handling closes the channel; no thread that holds the channel ever
// waits for the discovery lock.
//
// The window's thread never waits for the lock: its holder may be moving a
// tray for seconds. A unit the window's thread cannot run at once (a device
// change) is put off, and the holder, when it leaves, posts
// kWmRunDeferredDeviceChanges to the window, which then runs the units put
// off, oldest first (TakeDeferredDeviceChanges).
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

#include "platform/Sync.h"
#include "platform/Types.h"

namespace zentrel::discovery {

// What discovery keeps from one unit to the next.
struct DiscoveryMemory {
  // The hub prefix of the autoloader's hub did not fit into `loaderKey`, so
  // `loaderKey` names no hub and the topology walk claims no drive by it.
  bool loaderKeyUnusable = false;
};

inline constexpr std::uint32_t kWmRunDeferredDeviceChanges = platform::kWmApp + 104;

class DiscoveryLock {
 public:
  // Waits for the lock (any thread but the window's).
  DiscoveryLock();
  // On the window's thread, for the device-change unit `eventCode` of
  // `window`: takes the lock only if it is free at once; otherwise the unit
  // is put off (Owned false) and handed back to `window` when the holder
  // leaves.
  DiscoveryLock(platform::WindowHandle window, std::uintptr_t eventCode);
  // Hands back the units put off meanwhile, and releases the topology when
  // discovery ended while the lock was held.
  ~DiscoveryLock();
  DiscoveryLock(const DiscoveryLock&) = delete;
  DiscoveryLock& operator=(const DiscoveryLock&) = delete;

  // False when the unit was put off: the caller does nothing now.
  bool Owned() const { return lock_.owns_lock(); }
  // False once EndDiscovery has run: the holder leaves everything alone.
  bool Active() const;
  DiscoveryMemory& Memory() const;

 private:
  std::unique_lock<platform::Mutex> lock_;
};

// On the window's thread, at kWmRunDeferredDeviceChanges: the event codes of
// the units put off, oldest first; none are kept afterwards.
std::vector<std::uintptr_t> TakeDeferredDeviceChanges();

// The quit path's end of discovery: no unit runs any more, and the topology
// is released (FreeTopology) now or by the lock's holder when it leaves.
// Never waits for the lock.
void EndDiscovery();

// For tests only: an empty topology, discovery running again, nothing
// remembered.
void ResetDiscoveryForTests();

}  // namespace zentrel::discovery
