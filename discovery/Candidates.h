// How device selection judges what it finds: which ids are autoloaders, which
// drive port belongs to the autoloader, which volumes may be its drive, and
// the pipe paths of an autoloader. Pure or read-only, so that a reader that
// must move nothing (the diagnostic tool) tells the same judgements.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/Types.h"
#include "usb/Device.h"

namespace zentrel::discovery {

// One autoloader model: the id as it reads in an upper-cased `vidPid`, and the
// line the interface search logs for it.
struct AutoloaderModel {
  const char* id;
  const char* modelLine;
};

// The model whose id is `vidPid` as a whole (the topology walk's test).
const AutoloaderModel* ModelWithId(std::string_view vidPid);
// The first model, in the table's order, whose id stands anywhere in the
// upper-cased `devicePath` (the interface search's test).
const AutoloaderModel* ModelNamedIn(std::string_view devicePath);

// The `loaderKey` stored for the autoloader found on a hub of this prefix:
// none when the prefix does not fit its 19 characters. Cut short, it could be
// part of another hub's key and let the walk claim a drive on a hub that is
// not the autoloader's.
std::optional<std::string> LoaderKeyFor(std::string_view hubPrefix);

// Why the topology walk would not claim a drive port, or kTaken.
enum class DriveVerdict {
  kTaken,
  kNoChannel,       // the autoloader's channel is not open (yet)
  kLetterKnown,     // the drive is known already
  kClaimed,         // the node is claimed already
  kNotCdRom,        // its kind is not 'C'
  kNoLetter,        // no drive letter was found for it
  kNotOnLoaderHub,  // not on the autoloader's hub or a hub directly below it
};
// `loaderKey`: what LoaderKeyFor gave for the autoloader's hub (none: no
// drive is claimed by its hub).
DriveVerdict JudgeDrivePort(const usb::PortInfo& info, bool channelOpen, bool letterKnown,
                            const std::optional<std::string>& loaderKey);

// The pipes of the autoloader whose node identity is `identity`.
std::string ReadPipePath(std::string_view identity);
std::string WritePipePath(std::string_view identity);

// The interface search's find: the first USB device interface, in the
// system's order, whose path names a model.
struct ModelInterface {
  std::string path;                        // whole, as the system gives it
  const AutoloaderModel* model = nullptr;  // null: no path names a model
};
// None when the USB device interfaces cannot be listed. The path is used
// whole: no fixed buffer, so a path of any length is neither cut nor overrun.
std::optional<ModelInterface> FindModelInterface();

// The pipes of the autoloader the interface search found at `interfacePath`.
std::string InterfaceReadPipePath(const std::string& interfacePath);
std::string InterfaceWritePipePath(const std::string& interfacePath);

// The drive list's letters as the mounted-drive search asks for them; none
// when the list cannot be had.
std::optional<std::string> MountedDriveSearchLetters();
// Whether the volume of `letter` is a USB CD-ROM, by its mounted-devices
// value (a UTF-16 device path) under the open `mountedDevices` key.
bool MountsUsbCdRom(platform::RegKey mountedDevices, char letter);

}  // namespace zentrel::discovery
