/*
 * Presents a scenario's simulated machine as numbered devices, sim paths and registry values. The
 * numbers PluggedDevices hands out are the ones PathOf takes back, so both must keep the same
 * scheme: hubs by their position in the machine's list, the other devices by fixed numbers. The
 * constructor also hooks the drive's tray requests to count those made while the arm moves, and
 * the destructor unhooks it.
 */
#include "rig/model/RigDesk.h"

#include <cctype>
#include <cstring>

namespace zentrel::rig {
namespace {

// Device numbers: the hubs from 1 in the builder's order, then the devices.
constexpr std::uint32_t kFirstHub = 1;
// Hub numbers must stay below this one. PathOf tests the hub range first, so nine hubs (1 to 9)
// fit before a hub would take the mouse's number.
constexpr std::uint32_t kMouse = 10;
constexpr std::uint32_t kLoader = 11;
constexpr std::uint32_t kDrive = 12;

std::vector<std::string> Split(const std::string& text, char separator) {
  std::vector<std::string> parts(1);
  for (char c : text) {
    if (c == separator)
      parts.emplace_back();
    else
      parts.back() += c;
  }
  return parts;
}

std::string Upper(std::string text) {
  // toupper is undefined for negative values, which a plain char may hold, hence the detour
  // through unsigned char.
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// "\\?\usb#<device>#<instance>#{class}" gives "USB\<DEVICE>" and the instance.
RigChild ChildOfPath(std::uint32_t device, std::uint32_t flags, const std::string& path) {
  const std::vector<std::string> parts = Split(path, '#');
  RigChild child{};
  child.device = device;
  child.flags = flags;
  const std::string deviceId = "USB\\" + Upper(parts.size() > 1 ? parts[1] : "");
  const std::string instanceId = parts.size() > 2 ? parts[2] : "";
  // The record starts zeroed and the copy stops one byte short, so the text stays terminated; an
  // id over 63 characters is cut.
  std::strncpy(child.deviceId, deviceId.c_str(), sizeof(child.deviceId) - 1);
  std::strncpy(child.instanceId, instanceId.c_str(), sizeof(child.instanceId) - 1);
  return child;
}

// The keys below which Windows keeps what discovery reads of a desk, and the
// value names it reads there.
const char* const kRegistryRoots[] = {
    "SYSTEM\\CurrentControlSet\\Enum\\USB",
    "SYSTEM\\CurrentControlSet\\Enum\\USBSTOR",
    "SYSTEM\\CurrentControlSet\\Enum\\STORAGE",
    "SYSTEM\\CurrentControlSet\\Services\\Cdrom\\Enum",
    "SYSTEM\\CurrentControlSet\\Services\\Disk\\Enum",
    "SYSTEM\\MountedDevices",
};

std::vector<std::string> ValueNames() {
  std::vector<std::string> names = {"ParentIdPrefix", "Service", "DeviceDesc", "FriendlyName", "Count"};
  // The class services' Enum keys name their entries "0", "1" and so on; entries from "16" up are
  // not looked for.
  for (int i = 0; i < 16; ++i) names.push_back(std::to_string(i));
  for (char letter = 'A'; letter <= 'Z'; ++letter)
    names.push_back(std::string("\\DosDevices\\") + letter + ":");
  return names;
}

}  // namespace

RigDesk::RigDesk(const simexe::Scenario& scenario, bool externalHubListed)
    : machine_(scenario), externalHubListed_(externalHubListed) {
  machine_.drive().SetRequestObserver([this](bool /*eject*/) {
    if (machine_.autoloader().armMoving()) ++trayRequestsUnderArm_;
  });
}

RigDesk::~RigDesk() {
  // The observer holds this object's address, and the counter is destroyed before machine_, so no
  // request may reach it from here on.
  machine_.drive().SetRequestObserver(nullptr);
}

std::vector<RigChild> RigDesk::PluggedDevices() const {
  std::vector<RigChild> children;
  const auto& hubs = machine_.hubs();
  for (std::size_t i = 0; i < hubs.size(); ++i) {
    // Only an external hub has a device record of its own. It gets both interface flags (3), or
    // just the USB device flag (2) when its hub interface is not listed.
    const bool external = hubs[i].device.has_value();
    std::uint32_t flags = external ? std::uint32_t{kRigUsbInterface} : 0u;
    if (!external || externalHubListed_) flags |= kRigHubInterface;
    children.push_back(ChildOfPath(kFirstHub + static_cast<std::uint32_t>(i), flags, hubs[i].interfacePath));
  }
  children.push_back(ChildOfPath(kMouse, kRigUsbInterface, machine_.mouseDevice().interfacePath));
  // One view decides for both loader and drive, so the list reflects a single moment.
  const simexe::PanelView view = const_cast<simexe::ScenarioMachine&>(machine_).View();
  if (view.loaderPlugged)
    children.push_back(
        ChildOfPath(kLoader, kRigUsbInterface | kRigPipes, machine_.loaderDevice().interfacePath));
  if (view.drivePlugged) {
    RigChild drive = ChildOfPath(kDrive, kRigUsbInterface | kRigVolume, machine_.driveDevice().interfacePath);
    drive.letter = machine_.driveDevice().driveLetter;
    children.push_back(drive);
  }
  return children;
}

// Plugged state is not checked here: an unplugged loader or drive still yields its path.
std::string RigDesk::PathOf(std::uint32_t device, std::uint32_t part) const {
  const auto& hubs = machine_.hubs();
  if (device >= kFirstHub && device < kFirstHub + hubs.size())
    return part == kRigPartDevice ? hubs[device - kFirstHub].interfacePath : std::string();
  switch (device) {
    case kMouse:
      return part == kRigPartDevice ? machine_.mouseDevice().interfacePath : std::string();
    case kLoader:
      if (part == kRigPartReadPipe) return machine_.loaderDevice().interfacePath + "\\PIPE00";
      if (part == kRigPartWritePipe) return machine_.loaderDevice().interfacePath + "\\PIPE01";
      return part == kRigPartDevice ? machine_.loaderDevice().interfacePath : std::string();
    case kDrive:
      if (part == kRigPartVolume) return std::string("\\\\.\\") + machine_.driveDevice().driveLetter + ":";
      return part == kRigPartDevice ? machine_.driveDevice().interfacePath : std::string();
    default:
      return {};
  }
}

std::vector<RigDesk::Value> RigDesk::RegistryValues() {
  platform::Machine& registry = machine_.machine();
  const std::vector<std::string> names = ValueNames();
  std::vector<Value> values;
  std::vector<std::string> keys(std::begin(kRegistryRoots), std::end(kRegistryRoots));
  // Walks the key trees with a stack of full paths instead of recursion; a key that does not open
  // is skipped together with its subkeys.
  while (!keys.empty()) {
    const std::string path = keys.back();
    keys.pop_back();
    platform::RegKey key = 0;
    if (registry.RegOpenKey(platform::kHkeyLocalMachine, path, key) != platform::kErrorSuccess) continue;
    char subKey[256];
    for (std::uint32_t i = 0; registry.RegEnumKey(key, i, subKey, sizeof(subKey)) == platform::kErrorSuccess;
         ++i)
      keys.push_back(path + "\\" + subKey);
    for (const std::string& name : names) {
      std::string bytes(1024, '\0');
      std::uint32_t type = 0, size = static_cast<std::uint32_t>(bytes.size());
      if (registry.RegQueryValue(key, name, type, bytes.data(), size) != platform::kErrorSuccess) continue;
      // The query replaced the capacity in size with the value's length; cutting to it keeps zero
      // bytes inside the data.
      bytes.resize(size);
      values.push_back({path, name, type, bytes});
    }
    registry.RegCloseKey(key);
  }
  return values;
}

}  // namespace zentrel::rig
