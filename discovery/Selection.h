// Device selection: picks the ALX autoloader and its CD/DVD drive out of the
// topology list, opens the autoloader's command channel and sets
// `driveLetter`. Three phases: the topology walk over the port nodes; the
// interface search for an autoloader the walk did not open; the mounted-drive
// search for a drive the walk did not claim, each candidate confirmed by a
// tray move the autoloader must see.
//
// Everything here runs under the discovery lock (discovery/DiscoveryLock.h).
#pragma once

#include <cstdint>
#include "platform/Sync.h"

#include "discovery/DiscoveryLock.h"
#include "platform/Handles.h"
#include "platform/Types.h"

namespace zentrel::discovery {

// The two handles of an autoloader's channel.
struct ChannelPair {
  platform::UniqueHandle read;   // PIPE00: the replies
  platform::UniqueHandle write;  // PIPE01: the command frames
};

// ScanTopology and FindDevices as one unit under the discovery lock; nothing
// once discovery has ended.
void ScanAndFindDevices(platform::WindowHandle mainWindow);

// The three phases, under `lock`. Changes nothing when the channel is open
// and the drive letter known. Logs what it finds; reports nothing else.
void FindDevices(const DiscoveryLock& lock);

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
