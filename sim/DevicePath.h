// Device paths as the simulated Windows writes and compares them.
//
// The simulated machine spells the Windows names (registry keys, interface
// class GUIDs, "\DosDevices\X:") on its own and never takes them from the
// program's usb/WindowsNames.h, on purpose: it plays Windows, so a name the
// program misspells fails the tests instead of being copied into the model.
#pragma once

#include <string>
#include <string_view>

#include "platform/AsciiCase.h"

namespace zentrel::sim {

// The interface path of the USB device with this identity (its ids and
// instance, "vid_7158&pid_0611#6&1a2b3c4d&0&3").
inline std::string UsbDeviceInterfacePath(std::string_view identity) {
  constexpr std::string_view kStart = "\\\\?\\usb#";
  constexpr std::string_view kClass = "#{a5dcbf10-6530-11d2-901f-00c04fb951ed}";
  std::string path;
  path.reserve(kStart.size() + identity.size() + kClass.size());
  path.append(kStart).append(identity).append(kClass);
  return path;
}

// Compares without regard to case, as Windows does.
inline bool SameDevicePath(std::string_view a, std::string_view b) {
  return platform::EqualIgnoringAsciiCase(a, b);
}

}  // namespace zentrel::sim
