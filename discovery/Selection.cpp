#include "discovery/Selection.h"

#include <algorithm>
#include <array>
#include <span>
#include <string>
#include <string_view>

#include "link/CommandChannel.h"
#include "link/DriveTray.h"
#include "link/Operations.h"
#include "log/EventLog.h"
#include "platform/AsciiCase.h"
#include "platform/Machine.h"
#include "state/ControllerState.h"
#include "usb/Device.h"
#include "usb/NodeKey.h"
#include "usb/Text.h"
#include "usb/WindowsNames.h"

namespace zentrel::discovery {
namespace {

using usb::DrvList;
using usb::PortInfo;

using platform::machine;

// One autoloader model: the id as it reads in an upper-cased `vidPid`, and the
// line the interface search logs for it.
struct AutoloaderModel {
  const char* id;
  const char* modelLine;
};

// The five models, in the order in which they are looked for.
constexpr std::array<AutoloaderModel, 5> kModels{{
    {"VID_7158&PID_0611", "ALX Device Name: Tarrow TK40"},
    {"VID_7158&PID_0622", "ALX Device Name: Tarrow TK62"},
    {"VID_7158&PID_0631", "ALX Device Name: Tarrow TK64"},
    {"VID_7158&PID_0635", "ALX Device Name: Tarrow RV70"},
    {"VID_7158&PID_0639", "ALX Device Name: Tarrow TK60"},
}};

constexpr std::uint32_t kShareReadWrite = platform::kShareRead | platform::kShareWrite;
// The drive list is asked for with room for 260 characters; entries take
// four ("X:\" and NUL).
constexpr std::uint32_t kDriveListChars = 260;
constexpr std::uint32_t kDriveEntryChars = 4;
// A mounted-devices value that does not fit is passed over.
constexpr std::uint32_t kMountValueBytes = 520;

// `loaderKey` holds at most 19 characters. A longer hub prefix is not stored:
// cut short, it could be part of another hub's key and let the walk claim a
// drive on a hub that is not the autoloader's; the previous key could name
// another hub too. Until the walk opens the autoloader again on a hub whose
// prefix fits, it claims no drive by prefix; the mounted-drive search still
// finds the drive by its letter.
void StoreLoaderKey(std::string_view hubPrefix, DiscoveryMemory& memory) {
  auto& loaderKey = controllerState().loaderKey;
  loaderKey.fill('\0');
  memory.loaderKeyUnusable = hubPrefix.size() >= loaderKey.size();
  if (!memory.loaderKeyUnusable) std::copy(hubPrefix.begin(), hubPrefix.end(), loaderKey.begin());
}

// The drive hangs on the autoloader's hub or on a hub directly below it: a
// device registered by its location has an instance id made of its hub's
// prefix, "&" and its port, and a hub's key is its instance id.
bool OnLoaderHub(const PortInfo& info, const DiscoveryMemory& memory) {
  if (memory.loaderKeyUnusable) return false;
  const auto& stored = controllerState().loaderKey;
  const std::string_view loaderKey(
      stored.data(),
      static_cast<std::size_t>(std::find(stored.begin(), stored.end(), '\0') - stored.begin()));
  return std::string_view(info.hubKey).find(loaderKey) != std::string_view::npos ||
         info.hubPrefix == loaderKey;
}

bool IsAutoloaderId(std::string_view vidPid) {
  return std::any_of(kModels.begin(), kModels.end(),
                     [&](const AutoloaderModel& model) { return vidPid == model.id; });
}

// The pipes of the autoloader whose node identity is `identity`.
std::string ReadPipePath(std::string_view identity) {
  return usb::UsbDeviceInterfacePath(identity) + "\\PIPE00";
}

std::string WritePipePath(std::string_view identity) {
  return usb::UsbDeviceInterfacePath(identity) + "\\PIPE01";
}

platform::Handle OpenPipe(const std::string& path, std::uint32_t access) {
  // Overlapped, so that every read of the channel is bounded and can be
  // cancelled when the device goes.
  return machine().CreateFile(path, access, kShareReadWrite, platform::Machine::kOpenOverlapped);
}

void Claim(DrvList& node, platform::Atomic<char>& markerTarget) {
  node.marker = &markerTarget;
  markerTarget = '1';
  node.key[usb::kKeyClaimed] = '1';
}

void OpenLoaderOfPort(std::int8_t port, const PortInfo& info, DiscoveryMemory& memory) {
  ChannelPair pair;
  if (!OpenLoaderAtPort(port, pair, controllerState().loaderPresent)) return;
  link::OpenChannel(std::move(pair.read), std::move(pair.write));
  StoreLoaderKey(info.hubPrefix, memory);
  WriteLog("ALX Device Name: %s", info.description);
}

// True when the drive of this port was claimed.
bool ClaimDriveOfPort(std::int8_t port, const PortInfo& info, const DiscoveryMemory& memory) {
  ControllerState& state = controllerState();
  if (!link::ChannelOpen() || state.driveLetter != 0 || info.claimed || info.kind != 'C' ||
      info.drive == '0' || !OnLoaderHub(info, memory)) {
    return false;
  }
  if (!ClaimDriveAtPort(port, state.drivePresent)) return false;
  state.driveLetter = info.drive;
  WriteLog("CD/DVD Device Name: %s", info.description);
  return true;
}

// The topology walk. True when it claimed the drive: selection is then done.
bool WalkTopology(DiscoveryMemory& memory) {
  if (link::DevicesOpen() || usb::HubCount() == 0) return false;
  // Counts saturate at 127, so the signed 8-bit indexes never wrap.
  for (std::int8_t hub = 0; hub < usb::HubCount(); ++hub) {
    if (!usb::SelectHub(hub) || usb::PortCount() == 0) continue;
    for (std::int8_t port = 0; port < usb::PortCount(); ++port) {
      PortInfo info{};
      if (!usb::GetPortInfo(port, info)) continue;
      const std::string vidPid = platform::ToUpperAscii(info.vidPid);
      if (IsAutoloaderId(vidPid) && !info.claimed && !link::ChannelOpen()) {
        OpenLoaderOfPort(port, info, memory);
      } else if (ClaimDriveOfPort(port, info, memory)) {
        return true;
      }
    }
  }
  return false;
}

const AutoloaderModel* ModelNamedIn(std::string_view devicePath) {
  const std::string upper = platform::ToUpperAscii(devicePath);
  const auto model = std::find_if(kModels.begin(), kModels.end(), [&](const AutoloaderModel& candidate) {
    return upper.find(candidate.id) != std::string::npos;
  });
  return model == kModels.end() ? nullptr : &*model;
}

// The interface search. The device path is used whole, as the system gives
// it: no fixed buffer, so a path of any length is neither cut nor overrun.
void SearchInterfaces() {
  if (link::ChannelOpen()) return;
  const platform::UniqueHandle set(machine().OpenDeviceInterfaceSet(platform::kGuidDevInterfaceUsbDevice));
  if (!set.valid()) return;
  std::string path;
  for (std::uint32_t index = 0;
       machine().DeviceInterfacePath(set.get(), index, path) == platform::EnumResult::kOk; ++index) {
    const AutoloaderModel* model = ModelNamedIn(path);
    if (model == nullptr) continue;
    WriteLog("%s", model->modelLine);
    platform::UniqueHandle write(OpenPipe(path + "\\1", platform::kGenericWrite));
    platform::UniqueHandle read(OpenPipe(path + "\\0", platform::kGenericRead));
    // Adopts both, or closes whichever opened.
    link::OpenChannel(std::move(read), std::move(write));
    return;
  }
}

// Whether the volume of `letter` is a USB CD-ROM, by its mounted-devices
// value (a UTF-16 device path).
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

// The mounted-drive search, from the last drive to the first. The first
// candidate whose tray opening the autoloader confirms is its drive; its tray
// stays open. Every other candidate's tray is closed again.
void SearchMountedDrives() {
  ControllerState& state = controllerState();
  if (!link::ChannelOpen() || state.driveLetter != 0) return;
  char driveList[kDriveListChars] = {};
  const std::uint32_t length = machine().GetLogicalDriveStrings(kDriveListChars, driveList);
  // A length of the buffer or more is the size the list would need: nothing
  // was written.
  if (length < kDriveEntryChars || length >= kDriveListChars) return;
  platform::UniqueRegKey mountedDevices;
  if (!mountedDevices.open(platform::kHkeyLocalMachine, usb::kMountedDevicesKey)) return;
  const std::string letters = usb::DriveLettersOf(std::string_view(driveList, length));
  // A channel closed meanwhile (removal, quit) confirms no candidate: no
  // further tray is moved.
  for (auto letter = letters.rbegin(); letter != letters.rend() && link::ChannelOpen(); ++letter) {
    if (!MountsUsbCdRom(mountedDevices.get(), *letter)) continue;
    state.driveLetter = *letter;
    if (link::MoveTray(true) == link::lrOk) {
      mountedDevices.reset();
      WriteLog("CD/DVD Device use USB 3.0 protocol.");
      return;
    }
    link::DriveTrayControl(*letter, false);
  }
  mountedDevices.reset();
  state.driveLetter = 0;
}

}  // namespace

void ScanAndFindDevices(platform::WindowHandle mainWindow) {
  const DiscoveryLock lock;
  if (!lock.Active()) return;
  usb::ScanTopology(mainWindow);
  FindDevices(lock);
}

void FindDevices(const DiscoveryLock& lock) {
  if (WalkTopology(lock.Memory())) return;
  SearchInterfaces();
  SearchMountedDrives();
}

bool OpenLoaderAtPort(std::int8_t portIndex, ChannelPair& pair, platform::Atomic<char>& markerTarget) {
  DrvList* node = usb::PortNodeAt(portIndex);
  if (node == nullptr) return false;
  pair.read.reset();
  pair.write.reset();
  if (node->key.size() <= usb::kKeyIdentity || node->key[usb::kKeyClaimed] == '1') return false;
  const char kind = node->key[usb::kKeyKind];
  if (kind != 'A' && kind != 'M') return false;
  const std::string_view identity = usb::NodeIdentity(node->key);
  pair.read.reset(OpenPipe(ReadPipePath(identity), platform::kGenericRead));
  pair.write.reset(OpenPipe(WritePipePath(identity), platform::kGenericWrite));
  if (!pair.read.valid() || !pair.write.valid()) {
    pair.read.reset();
    pair.write.reset();
    return false;
  }
  Claim(*node, markerTarget);
  return true;
}

bool ClaimDriveAtPort(std::int8_t portIndex, platform::Atomic<char>& markerTarget) {
  DrvList* node = usb::PortNodeAt(portIndex);
  if (node == nullptr || node->key.size() <= usb::kKeyClaimed || node->key[usb::kKeyClaimed] == '1')
    return false;
  Claim(*node, markerTarget);
  return true;
}

}  // namespace zentrel::discovery
