// Device selection: picks the ALX autoloader and its CD/DVD drive out of the
// topology list, opens the autoloader's command channel and sets
// `driveLetter`. Three phases: the topology walk over the port nodes; the
// interface search for an autoloader the walk did not open; the mounted-drive
// search for a drive the walk did not claim, each candidate confirmed by a
// tray move the autoloader must see.
//
// Everything here runs under the discovery lock (discovery/DiscoveryLock.h),
// but for a new channel's proof of step (link/ChannelBarrier.h), which the
// mounted-drive search needs before its first tray move and which may take
// up to a minute: it runs between two units, so that no device change waits
// for it.
#pragma once

#include <cstdint>
#include "platform/Sync.h"

#include "discovery/DiscoveryLock.h"
#include "link/CommandChannel.h"
#include "platform/Handles.h"
#include "platform/Types.h"

namespace zentrel::discovery {

// The two handles of an autoloader's channel.
struct ChannelPair {
  platform::UniqueHandle read;   // PIPE00: the replies
  platform::UniqueHandle write;  // PIPE01: the command frames
  link::PipePaths paths;         // where they were opened from
};

// On a worker: ScanTopology and the first two phases as one unit under the
// discovery lock; then, when the drive is still to be found, the channel's
// proof of step, and the mounted-drive search as a second unit. Nothing once
// discovery has ended.
void ScanAndFindDevices(platform::WindowHandle mainWindow);

// The topology walk and the interface search, under `lock`, after a dead
// channel was opened again (link::ReopenDeadChannel). Changes nothing when
// the channel is open and the drive letter known. Logs what it finds;
// reports nothing else. True when the mounted-drive search is still to run
// (the channel is open and the drive letter unknown).
bool FindDevicesButTheDriveSearch(const DiscoveryLock& lock);

// The mounted-drive search, under `lock`, once the channel has proved its
// step. While a workflow holds the autoloader it is put off until the
// workflow's end (discovery/WorkflowHold.h), to run on `mainWindow`'s thread.
void SearchMountedDrives(const DiscoveryLock& lock, platform::WindowHandle mainWindow);

// Opens the autoloader at port node `portIndex` of the selected hub over its
// two pipes. True with both handles in `pair`, the node claimed and its
// marker tied to `markerTarget` (which then reads '1'). False with `pair`
// untouched when there is no such node; otherwise false with both handles of
// `pair` invalid (node claimed already, not an autoloader, a pipe that does
// not open).
bool OpenLoaderAtPort(std::int8_t portIndex, ChannelPair& pair, platform::Atomic<char>& markerTarget);

// Claims the drive at port node `portIndex` of the selected hub: its marker
// is tied to `markerTarget` (which then reads '1'). False when there is no
// such node or it is claimed already.
bool ClaimDriveAtPort(std::int8_t portIndex, platform::Atomic<char>& markerTarget);

}  // namespace zentrel::discovery
