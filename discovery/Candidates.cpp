#include "discovery/Candidates.h"

#include <algorithm>
#include <array>
#include <span>

#include "platform/AsciiCase.h"
#include "platform/Handles.h"
#include "platform/Machine.h"
#include "usb/Text.h"
#include "usb/WindowsNames.h"

namespace zentrel::discovery {
namespace {

using platform::machine;

// The five models, in the order in which they are looked for.
constexpr std::array<AutoloaderModel, 5> kModels{{
    {"VID_7158&PID_0611", "ALX Device Name: Tarrow TK40"},
    {"VID_7158&PID_0622", "ALX Device Name: Tarrow TK62"},
    {"VID_7158&PID_0631", "ALX Device Name: Tarrow TK64"},
    {"VID_7158&PID_0635", "ALX Device Name: Tarrow RV70"},
    {"VID_7158&PID_0639", "ALX Device Name: Tarrow TK60"},
}};

// `loaderKey` holds at most 19 characters and its NUL.
constexpr std::size_t kLoaderKeyBytes = 20;

// The drive list is asked for with room for 260 characters; entries take
// four ("X:\" and NUL).
constexpr std::uint32_t kDriveListChars = 260;
constexpr std::uint32_t kDriveEntryChars = 4;
// A mounted-devices value that does not fit is passed over.
constexpr std::uint32_t kMountValueBytes = 520;

}  // namespace

const AutoloaderModel* ModelWithId(std::string_view vidPid) {
  const auto model = std::find_if(kModels.begin(), kModels.end(),
                                  [&](const AutoloaderModel& candidate) { return vidPid == candidate.id; });
  return model == kModels.end() ? nullptr : &*model;
}

const AutoloaderModel* ModelNamedIn(std::string_view devicePath) {
  const std::string upper = platform::ToUpperAscii(devicePath);
  const auto model = std::find_if(kModels.begin(), kModels.end(), [&](const AutoloaderModel& candidate) {
    return upper.find(candidate.id) != std::string::npos;
  });
  return model == kModels.end() ? nullptr : &*model;
}

std::optional<std::string> LoaderKeyFor(std::string_view hubPrefix) {
  if (hubPrefix.size() >= kLoaderKeyBytes) return std::nullopt;
  return std::string(hubPrefix);
}

// The drive hangs on the autoloader's hub or on a hub directly below it: a
// device registered by its location has an instance id made of its hub's
// prefix, "&" and its port, and a hub's key is its instance id.
DriveVerdict JudgeDrivePort(const usb::PortInfo& info, bool channelOpen, bool letterKnown,
                            const std::optional<std::string>& loaderKey) {
  if (!channelOpen) return DriveVerdict::kNoChannel;
  if (letterKnown) return DriveVerdict::kLetterKnown;
  if (info.claimed) return DriveVerdict::kClaimed;
  if (info.kind != 'C') return DriveVerdict::kNotCdRom;
  if (info.drive == '0') return DriveVerdict::kNoLetter;
  if (!loaderKey || (std::string_view(info.hubKey).find(*loaderKey) == std::string_view::npos &&
                     info.hubPrefix != *loaderKey)) {
    return DriveVerdict::kNotOnLoaderHub;
  }
  return DriveVerdict::kTaken;
}

std::string ReadPipePath(std::string_view identity) {
  return usb::UsbDeviceInterfacePath(identity) + "\\PIPE00";
}

std::string WritePipePath(std::string_view identity) {
  return usb::UsbDeviceInterfacePath(identity) + "\\PIPE01";
}

std::optional<ModelInterface> FindModelInterface() {
  const platform::UniqueHandle set(machine().OpenDeviceInterfaceSet(platform::kGuidDevInterfaceUsbDevice));
  if (!set.valid()) return std::nullopt;
  ModelInterface found;
  for (std::uint32_t index = 0;
       machine().DeviceInterfacePath(set.get(), index, found.path) == platform::EnumResult::kOk; ++index) {
    found.model = ModelNamedIn(found.path);
    if (found.model != nullptr) return found;
  }
  return ModelInterface{};
}

std::string InterfaceReadPipePath(const std::string& interfacePath) {
  return interfacePath + "\\0";
}

std::string InterfaceWritePipePath(const std::string& interfacePath) {
  return interfacePath + "\\1";
}

std::optional<std::string> MountedDriveSearchLetters() {
  char driveList[kDriveListChars] = {};
  const std::uint32_t length = machine().GetLogicalDriveStrings(kDriveListChars, driveList);
  // A length of the buffer or more is the size the list would need: nothing
  // was written.
  if (length < kDriveEntryChars || length >= kDriveListChars) return std::nullopt;
  return usb::DriveLettersOf(std::string_view(driveList, length));
}

bool MountsUsbCdRom(platform::RegKey mountedDevices, char letter) {
  const std::string name = usb::MountedDeviceValueName(letter);
  std::array<std::uint8_t, kMountValueBytes> data{};
  std::uint32_t type = 0;
  std::uint32_t size = static_cast<std::uint32_t>(data.size());
  if (machine().RegQueryValue(mountedDevices, name, type, data.data(), size) != platform::kErrorSuccess) {
    return false;
  }
  const std::span<const std::uint8_t> value(data.data(), std::min<std::size_t>(size, data.size()));
  return usb::Utf16Contains(value, "CdRom") && usb::Utf16Contains(value, "USBSTOR");
}

}  // namespace zentrel::discovery
