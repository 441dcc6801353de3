/*
 * Asks an open hub for its port count, for the device on a port and for that device's serial
 * string. Each function zeroes a record, fills in what the request needs and lets Ask send it; the
 * reply lands in the same record. A failed request becomes a default count or an empty result, so
 * callers see no error codes.
 */
#include "usb/HubRequests.h"

#include "platform/Machine.h"
#include "platform/Records.h"
#include "usb/Text.h"

namespace zentrel::usb {

using platform::machine;

namespace {
// One buffer serves as input and output of each request.
template <typename Record>
bool Ask(platform::Handle hub, std::uint32_t code, Record& record) {
  std::uint32_t returned = 0;
  return machine().DeviceIoControl(hub, code, &record, sizeof(record), sizeof(record), returned);
}
}  // namespace

int HubPortCount(platform::Handle hub) {
  constexpr int kPortsWhenUnknown = 4;
  platform::UsbNodeInformation info{};
  info.nodeType = 0;  // UsbHub
  // With the count unknown, ScanHub still tries ports 1 to 4; a port whose own request fails
  // yields nothing in PortConnection and is passed over.
  if (!Ask(hub, platform::kIoctlUsbGetNodeInformation, info)) return kPortsWhenUnknown;
  return info.hubDescriptor.bNumberOfPorts;
}

std::optional<PortDevice> PortConnection(platform::Handle hub, int port) {
  platform::UsbNodeConnectionInformation info{};
  info.connectionIndex = static_cast<std::uint32_t>(port);
  if (!Ask(hub, platform::kIoctlUsbGetNodeConnectionInformation, info)) return std::nullopt;
  if (info.connectionStatus != platform::kDeviceConnected || info.deviceIsHub != 0) return std::nullopt;
  return PortDevice{info.deviceDescriptor.idVendor, info.deviceDescriptor.idProduct,
                    info.deviceDescriptor.iSerialNumber};
}

std::optional<std::string> PortSerialString(platform::Handle hub, int port, std::uint8_t serialIndex) {
  constexpr std::uint8_t kDeviceToHost = 0x80;
  constexpr std::uint8_t kGetDescriptor = 6;
  constexpr std::uint16_t kStringDescriptor = 3;
  constexpr std::uint16_t kLanguageUsEnglish = 0x0409;
  platform::UsbDescriptorRequest request{};
  request.connectionIndex = static_cast<std::uint32_t>(port);
  request.setupPacket.bmRequest = kDeviceToHost;
  request.setupPacket.bRequest = kGetDescriptor;
  // The descriptor type goes in the high byte and the string's index in the low one: index 2 gives
  // 0x0302.
  request.setupPacket.wValue = static_cast<std::uint16_t>((kStringDescriptor << 8) | serialIndex);
  request.setupPacket.wIndex = kLanguageUsEnglish;
  request.setupPacket.wLength = sizeof(request.data);
  if (!Ask(hub, platform::kIoctlUsbGetDescriptorFromNodeConnection, request)) return std::nullopt;
  return SerialTextFromDescriptor(request.data);
}

}  // namespace zentrel::usb
