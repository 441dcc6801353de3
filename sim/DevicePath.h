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

// The ends of an autoloader's pipes, beside its interface path: "\PIPE00"
// (replies, read) and "\PIPE01" (frames, written), also spelled "\0" and
// "\1" as the interface search's fallback opens them.
inline constexpr std::string_view kReadPipeSuffix = "\\PIPE00";
inline constexpr std::string_view kWritePipeSuffix = "\\PIPE01";
enum class PipeEnd { kNone, kRead, kWrite };

// Which end of the pipes of the autoloader whose interface path is `device`
// `path` opens, compared as Windows compares.
inline PipeEnd AutoloaderPipeOf(std::string_view path, std::string_view device) {
  if (path.size() <= device.size() || !SameDevicePath(path.substr(0, device.size()), device))
    return PipeEnd::kNone;
  const std::string_view end = path.substr(device.size());
  if (SameDevicePath(end, kReadPipeSuffix) || end == "\\0") return PipeEnd::kRead;
  if (SameDevicePath(end, kWritePipeSuffix) || end == "\\1") return PipeEnd::kWrite;
  return PipeEnd::kNone;
}

}  // namespace zentrel::sim
