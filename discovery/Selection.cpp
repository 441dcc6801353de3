#include "discovery/Selection.h"

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>

#include "discovery/Candidates.h"
#include "discovery/WorkflowHold.h"
#include "link/CommandChannel.h"
#include "link/Operations.h"
#include "log/EventLog.h"
#include "platform/AsciiCase.h"
#include "state/ControllerState.h"
#include "usb/Device.h"
#include "usb/NodeKey.h"
#include "usb/WindowsNames.h"

namespace zentrel::discovery {
namespace {

using usb::DrvList;
using usb::PortInfo;

// `loaderKey` holds at most 19 characters. A longer hub prefix is not stored
// (see LoaderKeyFor); the previous key could name another hub too. Until the
// walk opens the autoloader again on a hub whose prefix fits, it claims no
// drive by prefix; the mounted-drive search still finds the drive by its
// letter.
void StoreLoaderKey(std::string_view hubPrefix, DiscoveryMemory& memory) {
  auto& loaderKey = controllerState().loaderKey;
  loaderKey.fill('\0');
  const auto key = LoaderKeyFor(hubPrefix);
  memory.loaderKeyUnusable = !key;
  if (key) std::copy(key->begin(), key->end(), loaderKey.begin());
}

// The stored `loaderKey`, or none when it is unusable.
std::optional<std::string> StoredLoaderKey(const DiscoveryMemory& memory) {
  if (memory.loaderKeyUnusable) return std::nullopt;
  const auto& stored = controllerState().loaderKey;
  return std::string(stored.data(), static_cast<std::size_t>(std::find(stored.begin(), stored.end(), '\0') -
                                                             stored.begin()));
}

void Claim(DrvList& node, platform::Atomic<char>& markerTarget) {
  node.marker = &markerTarget;
  markerTarget = '1';
  node.key[usb::kKeyClaimed] = '1';
}

void OpenLoaderOfPort(std::int8_t port, const PortInfo& info, DiscoveryMemory& memory) {
  ChannelPair pair;
  if (!OpenLoaderAtPort(port, pair, controllerState().loaderPresent)) return;
  link::OpenChannel(std::move(pair.read), std::move(pair.write), std::move(pair.paths));
  StoreLoaderKey(info.hubPrefix, memory);
  WriteLog("ALX Device Name: %s", info.description);
}

// True when the drive of this port was claimed.
bool ClaimDriveOfPort(std::int8_t port, const PortInfo& info, const DiscoveryMemory& memory) {
  ControllerState& state = controllerState();
  if (JudgeDrivePort(info, link::ChannelOpen(), state.driveLetter != 0, StoredLoaderKey(memory)) !=
      DriveVerdict::kTaken) {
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
      if (ModelWithId(vidPid) != nullptr && !info.claimed && !link::ChannelOpen()) {
        OpenLoaderOfPort(port, info, memory);
      } else if (ClaimDriveOfPort(port, info, memory)) {
        return true;
      }
    }
  }
  return false;
}

// The interface search: the first device interface naming a model is the
// autoloader, opened over its two pipes whether or not they open.
void SearchInterfaces() {
  if (link::ChannelOpen()) return;
  const auto found = FindModelInterface();
  if (!found || found->model == nullptr) return;
  WriteLog("%s", found->model->modelLine);
  link::PipePaths paths{InterfaceReadPipePath(found->path), InterfaceWritePipePath(found->path)};
  platform::UniqueHandle write(link::OpenPipe(paths.write, platform::kGenericWrite));
  platform::UniqueHandle read(link::OpenPipe(paths.read, platform::kGenericRead));
  // Adopts both, or closes whichever opened.
  link::OpenChannel(std::move(read), std::move(write), std::move(paths));
}

}  // namespace

// From the last drive to the first. The first candidate whose tray opening
// the autoloader confirms is its drive; its tray stays open. Every other
// candidate's tray is closed again. Not while a workflow holds the
// autoloader: then it runs once the workflow has ended.
void SearchMountedDrives(const DiscoveryLock& /*lock*/, platform::WindowHandle mainWindow) {
  ControllerState& state = controllerState();
  if (!link::ChannelOpen() || state.driveLetter != 0) return;
  if (PutOffWhileWorkflowRuns(mainWindow)) return;
  const auto driveLetters = MountedDriveSearchLetters();
  if (!driveLetters) return;
  platform::UniqueRegKey mountedDevices;
  if (!mountedDevices.open(platform::kHkeyLocalMachine, usb::kMountedDevicesKey)) return;
  const std::string& letters = *driveLetters;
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
    link::RequestTrayMove(*letter, false);
  }
  mountedDevices.reset();
  state.driveLetter = 0;
}

void ScanAndFindDevices(platform::WindowHandle mainWindow) {
  {
    const DiscoveryLock lock;
    if (!lock.Active()) return;
    usb::ScanTopology(mainWindow);
    if (!FindDevicesButTheDriveSearch(lock)) return;
  }
  if (link::ProveInStep() != link::StepProof::kInStep) return;
  const DiscoveryLock lock;
  if (lock.Active()) SearchMountedDrives(lock, mainWindow);
}

bool FindDevicesButTheDriveSearch(const DiscoveryLock& lock) {
  link::ReopenDeadChannel();
  if (WalkTopology(lock.Memory())) return false;
  SearchInterfaces();
  return link::ChannelOpen() && controllerState().driveLetter == 0;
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
  pair.paths = {ReadPipePath(identity), WritePipePath(identity)};
  pair.read.reset(link::OpenPipe(pair.paths.read, platform::kGenericRead));
  pair.write.reset(link::OpenPipe(pair.paths.write, platform::kGenericWrite));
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
