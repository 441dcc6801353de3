// The three requests the scan sends to an open USB hub.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/Types.h"

namespace zentrel::usb {

// The hub's number of ports, or 4 when the node-information request fails.
int HubPortCount(platform::Handle hub);

struct PortDevice {
  std::uint16_t vendorId;
  std::uint16_t productId;
  std::uint8_t serialIndex;  // 0: the device has no serial number
};

// What is connected to `port` (from 1): a device that is not a hub, or none.
std::optional<PortDevice> PortConnection(platform::Handle hub, int port);

// The serial text of the device on `port` (see SerialTextFromDescriptor).
std::optional<std::string> PortSerialString(platform::Handle hub, int port, std::uint8_t serialIndex);

}  // namespace zentrel::usb
