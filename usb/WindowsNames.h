// The Windows names that discovery reads and builds, each spelled once: the
// mounted-devices key and its value names, the way device ids are written,
// and the interface path of a USB device.
//
// The simulated machine (sim/) spells the same names on its own, on purpose:
// it plays Windows, so a name misspelt here fails the tests instead of being
// copied into the model.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace zentrel::usb {

// The key whose values map each volume's "\DosDevices\X:" to its device path.
inline constexpr const char* kMountedDevicesKey = "SYSTEM\\MountedDevices";

// The mounted-devices value of drive `letter`: "\DosDevices\X:".
std::string MountedDeviceValueName(char letter);

// A device's ids as its instance id and its interface path write them:
// "vid_7158&pid_0611", lower-case hex.
std::string VidPidText(std::uint16_t vendorId, std::uint16_t productId);

// The interface path of the USB device whose node identity is `identity`:
// \\?\usb#<identity>#{a5dcbf10-6530-11d2-901f-00c04fb951ed}, the interface
// class GUID (platform::kGuidDevInterfaceUsbDevice) in lower case.
std::string UsbDeviceInterfacePath(std::string_view identity);

}  // namespace zentrel::usb
