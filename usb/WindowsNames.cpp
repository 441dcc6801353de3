/*
 * Builds each name as a new string from a drive letter, a pair of ids or a node identity, with
 * fixed-width lower-case hex wherever numbers are written.
 */
#include "usb/WindowsNames.h"

#include <cstdio>

#include "platform/Types.h"

namespace zentrel::usb {

std::string MountedDeviceValueName(char letter) {
  std::string name = "\\DosDevices\\";
  name += letter;
  name += ':';
  return name;
}

std::string VidPidText(std::uint16_t vendorId, std::uint16_t productId) {
  // Four digits hold any 16-bit id, so the text is 17 characters and NUL; the id 0x5 is padded to
  // "0005".
  char ids[24];
  std::snprintf(ids, sizeof(ids), "vid_%04x&pid_%04x", static_cast<unsigned>(vendorId),
                static_cast<unsigned>(productId));
  return ids;
}

std::string UsbDeviceInterfacePath(std::string_view identity) {
  // The class GUID as the system writes it in interface paths.
  static const std::string classSuffix = [] {
    const platform::Guid& guid = platform::kGuidDevInterfaceUsbDevice;
    char text[48];
    // The result is 39 characters and NUL, within the 48. It is formatted on the first call only
    // and kept for later ones.
    std::snprintf(text, sizeof(text), "#{%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x}",
                  static_cast<unsigned>(guid.data1), static_cast<unsigned>(guid.data2),
                  static_cast<unsigned>(guid.data3), guid.data4[0], guid.data4[1], guid.data4[2],
                  guid.data4[3], guid.data4[4], guid.data4[5], guid.data4[6], guid.data4[7]);
    return std::string(text);
  }();
  return "\\\\?\\usb#" + std::string(identity) + classSuffix;
}

}  // namespace zentrel::usb
