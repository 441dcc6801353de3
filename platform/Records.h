// Byte-exact records that cross the seam: the three USB hub requests, the
// device-interface broadcast filter and the notification-icon record. They are
// laid out exactly as the 32-bit Windows structures they stand for, so the
// win32 backend hands them to Windows unchanged and the simulated machine
// answers them byte for byte.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/Types.h"

namespace zentrel::platform {

#pragma pack(push, 1)

// USB_HUB_DESCRIPTOR, as the hub driver returns it.
struct UsbHubDescriptor {
  std::uint8_t bDescriptorLength;
  std::uint8_t bDescriptorType;
  std::uint8_t bNumberOfPorts;
  std::uint16_t wHubCharacteristics;
  std::uint8_t bPowerOnToPowerGood;
  std::uint8_t bHubControlCurrent;
  std::uint8_t bRemoveAndPowerMask[64];
};
static_assert(sizeof(UsbHubDescriptor) == 71);

// USB_NODE_INFORMATION: the answer to the node-information request.
struct UsbNodeInformation {
  std::uint32_t nodeType;  // 0: UsbHub, 1: UsbMIParent
  UsbHubDescriptor hubDescriptor;
  std::uint8_t hubIsBusPowered;
};
static_assert(sizeof(UsbNodeInformation) == 76);
static_assert(offsetof(UsbNodeInformation, hubDescriptor) + offsetof(UsbHubDescriptor, bNumberOfPorts) == 6);

// USB_DEVICE_DESCRIPTOR.
struct UsbDeviceDescriptor {
  std::uint8_t bLength;
  std::uint8_t bDescriptorType;
  std::uint16_t bcdUSB;
  std::uint8_t bDeviceClass;
  std::uint8_t bDeviceSubClass;
  std::uint8_t bDeviceProtocol;
  std::uint8_t bMaxPacketSize0;
  std::uint16_t idVendor;
  std::uint16_t idProduct;
  std::uint16_t bcdDevice;
  std::uint8_t iManufacturer;
  std::uint8_t iProduct;
  std::uint8_t iSerialNumber;
  std::uint8_t bNumConfigurations;
};
static_assert(sizeof(UsbDeviceDescriptor) == 18);

inline constexpr std::uint32_t kDeviceConnected = 1;

// USB_NODE_CONNECTION_INFORMATION with room for the pipe list that follows the
// fixed fields (the request asks with the whole 87 bytes).
struct UsbNodeConnectionInformation {
  std::uint32_t connectionIndex;
  UsbDeviceDescriptor deviceDescriptor;
  std::uint8_t currentConfigurationValue;
  std::uint8_t lowSpeed;
  std::uint8_t deviceIsHub;
  std::uint16_t deviceAddress;
  std::uint32_t numberOfOpenPipes;
  std::uint32_t connectionStatus;
  std::uint8_t pipeList[52];
};
static_assert(sizeof(UsbNodeConnectionInformation) == 87);
static_assert(offsetof(UsbNodeConnectionInformation, connectionStatus) == 31);

// The setup packet of USB_DESCRIPTOR_REQUEST.
struct UsbSetupPacket {
  std::uint8_t bmRequest;
  std::uint8_t bRequest;
  std::uint16_t wValue;
  std::uint16_t wIndex;
  std::uint16_t wLength;
};
static_assert(sizeof(UsbSetupPacket) == 8);

// USB_DESCRIPTOR_REQUEST with a 64-byte data area. For a string descriptor
// the data holds bLength, bDescriptorType (3) and UTF-16LE units.
struct UsbDescriptorRequest {
  std::uint32_t connectionIndex;
  UsbSetupPacket setupPacket;
  std::uint8_t data[64];
};
static_assert(sizeof(UsbDescriptorRequest) == 76);

#pragma pack(pop)

// DEV_BROADCAST_DEVICEINTERFACE_A, the filter of the device-change
// registration (natural alignment, as Windows declares it).
struct DevBroadcastDeviceInterface {
  std::uint32_t dbccSize;
  std::uint32_t dbccDeviceType;
  std::uint32_t dbccReserved;
  Guid dbccClassGuid;
  char dbccName[1];
};
static_assert(sizeof(DevBroadcastDeviceInterface) == 32);

// NOTIFYICONDATAA of shell version 5, as the 32-bit shell reads it: window
// and icon handles are 32 bits wide.
struct NotifyIconData {
  std::uint32_t cbSize;
  std::uint32_t hWnd;
  std::uint32_t uID;
  std::uint32_t uFlags;
  std::uint32_t uCallbackMessage;
  std::uint32_t hIcon;
  char szTip[128];
  std::uint32_t dwState;
  std::uint32_t dwStateMask;
  char szInfo[256];
  std::uint32_t uTimeoutOrVersion;
  char szInfoTitle[64];
  std::uint32_t dwInfoFlags;
};
static_assert(sizeof(NotifyIconData) == 488);

inline constexpr std::uint32_t kNimAdd = 0;
inline constexpr std::uint32_t kNimModify = 1;
inline constexpr std::uint32_t kNimDelete = 2;
inline constexpr std::uint32_t kNifMessage = 0x1;
inline constexpr std::uint32_t kNifIcon = 0x2;
inline constexpr std::uint32_t kNifTip = 0x4;

}  // namespace zentrel::platform
