// The module state of the topology, shared by the files of usb/ and private
// to them.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/Types.h"
#include "usb/Device.h"

namespace zentrel::usb::detail {

struct TopologyState {
  std::unique_ptr<TopologyList> list;  // absent until the first scan
  std::int8_t selectedHub = 0;
  platform::Handle deviceNotification = platform::kInvalidHandle;
};

TopologyState& topologyState();

// Merges one port found by the scan into the list: refreshes the node of the
// same identity in the hub of this instance id and prefix (keeping its claimed
// flag and marker) or adds it, an autoloader node directly after the hub node.
void MergePort(TopologyList& list, const std::string& hubId, const std::string& hubPrefix, std::string key,
               std::string detail);

}  // namespace zentrel::usb::detail
