/*
 * Keeps hubs, plugged devices and service listings in plain vectors and answers questions about
 * them by index, so an id is a position in its vector. Whether a hub or device is there is worked
 * out afresh on each question by climbing from hub to upstream device, and interface paths, drive
 * letters and hub requests follow from that. The service lists are different: they are stored as
 * registry values, so a change of plug state or arrival stage has to rewrite them. Public methods
 * take the mutex and the private helpers expect it to be held already.
 */
#include "sim/UsbMachine.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "platform/Records.h"
#include "sim/DevicePath.h"

namespace zentrel::sim {

using platform::UsbDescriptorRequest;
using platform::UsbNodeConnectionInformation;
using platform::UsbNodeInformation;

namespace {

constexpr std::uint8_t kSerialStringIndex = 3;
constexpr std::uint8_t kStringDescriptorType = 3;
constexpr std::size_t kRequestHeaderBytes = offsetof(UsbDescriptorRequest, data);
// The fixed part of the connection information; the pipe list follows it.
constexpr std::size_t kConnectionInfoBytes = offsetof(UsbNodeConnectionInformation, pipeList);

// The string descriptor of a serial number: bLength, type 3, UTF-16LE units.
std::string SerialDescriptor(const std::u16string& serial) {
  // With 126 units the descriptor is 2 + 252 = 254 bytes, which still fits bLength; 127 units
  // would make 256 and wrap to 0. Longer serials are cut.
  constexpr std::size_t kMaxUnits = 126;  // bLength is one byte
  const std::size_t units = std::min(serial.size(), kMaxUnits);
  // The serial "AB1" gives 2 + 6 = 8 bytes: 08 03 41 00 42 00 31 00.
  std::string descriptor(2 + 2 * units, '\0');
  descriptor[0] = static_cast<char>(descriptor.size());
  descriptor[1] = static_cast<char>(kStringDescriptorType);
  for (std::size_t i = 0; i < units; ++i) {
    descriptor[2 + 2 * i] = static_cast<char>(serial[i] & 0xFF);
    descriptor[3 + 2 * i] = static_cast<char>(serial[i] >> 8);
  }
  return descriptor;
}

}  // namespace

// A hub opened with CreateFile: it answers the hub requests for as long as
// the hub is reachable.
class UsbMachine::HubFile final : public SimFile {
 public:
  // Holds the hub by number and the machine by reference, so the machine must outlive every open
  // hub file. The file keeps no state of its own: each request looks the hub up again, and one
  // opened before an unplug fails while the hub is unreachable.
  HubFile(UsbMachine& machine, HubId hub) : machine_(machine), hub_(hub) {}
  bool IoControl(std::uint32_t code, void* buffer, std::uint32_t inSize, std::uint32_t outSize,
                 std::uint32_t& bytesReturned) override {
    return machine_.HubRequest(hub_, code, buffer, inSize, outSize, bytesReturned);
  }

 private:
  UsbMachine& machine_;
  HubId hub_;
};

UsbMachine::UsbMachine() = default;
UsbMachine::~UsbMachine() = default;

// Ids handed out before are void afterwards, because numbering starts at 0 again.
void UsbMachine::Reset() {
  std::lock_guard lock(mutex_);
  registry_.Clear();
  hubs_.clear();
  devices_.clear();
  listings_.clear();
  fixedDrives_.clear();
  interfaceSetsFail_ = false;
}

// Hubs are never removed except by Reset, so the returned index stays valid. For an external hub,
// attach its device first and pass that id as `upstream`.
UsbMachine::HubId UsbMachine::AddHub(std::string interfacePath, int portCount,
                                     std::optional<DeviceId> upstream) {
  std::lock_guard lock(mutex_);
  hubs_.push_back(Hub{std::move(interfacePath), portCount, upstream});
  return static_cast<HubId>(hubs_.size() - 1);
}

void UsbMachine::FailNodeInformation(HubId hub) {
  std::lock_guard lock(mutex_);
  hubs_.at(static_cast<std::size_t>(hub)).nodeInformationFails = true;
}

// A new device counts as fully arrived, since Port starts at kDriveLetter; only a later SetPlugged
// takes storage back to the first stage. The service lists are not touched here, as a listing
// needs the id returned here and ListInService writes the list itself.
UsbMachine::DeviceId UsbMachine::AttachDevice(HubId hub, int port, Device device) {
  std::lock_guard lock(mutex_);
  devices_.push_back(Port{hub, port, std::move(device)});
  return static_cast<DeviceId>(devices_.size() - 1);
}

std::vector<UsbMachine::DeviceId> UsbMachine::SetPlugged(DeviceId device, bool plugged) {
  std::lock_guard lock(mutex_);
  Port& entry = devices_.at(static_cast<std::size_t>(device));
  if (entry.plugged == plugged) return {};
  std::vector<bool> before;
  // Presence is recorded for all devices before the flag changes, because one unplug can hide a
  // whole branch. If device 0 is an external hub and device 1 sits behind it, unplugging 0 returns
  // {0, 1}; had 1 been unplugged earlier, it returns {0} alone.
  for (std::size_t id = 0; id < devices_.size(); ++id) before.push_back(Present(static_cast<DeviceId>(id)));
  entry.plugged = plugged;
  std::vector<DeviceId> changed;
  for (std::size_t id = 0; id < devices_.size(); ++id) {
    if (Present(static_cast<DeviceId>(id)) == before[id]) continue;
    changed.push_back(static_cast<DeviceId>(id));
    Port& port = devices_[id];
    // Replugged storage, including storage behind a replugged hub, drops out of the service lists
    // and drive letters until SetArrival moves it on. On an unplug the stage has no effect,
    // because ArrivedAt also asks for presence.
    port.arrival = plugged && port.device.driveLetter != 0 ? Arrival::kUsbDevice : Arrival::kDriveLetter;
  }
  RewriteServiceLists();
  return changed;
}

void UsbMachine::SetArrival(DeviceId device, Arrival stage) {
  std::lock_guard lock(mutex_);
  devices_.at(static_cast<std::size_t>(device)).arrival = stage;
  RewriteServiceLists();
}

bool UsbMachine::IsStorage(DeviceId device) const {
  std::lock_guard lock(mutex_);
  return devices_.at(static_cast<std::size_t>(device)).device.driveLetter != 0;
}

// Rewrites each service once, however many listings share it.
void UsbMachine::RewriteServiceLists() {
  std::vector<std::string> services;
  for (const Listing& listing : listings_) services.push_back(listing.service);
  std::sort(services.begin(), services.end());
  services.erase(std::unique(services.begin(), services.end()), services.end());
  for (const std::string& service : services) RewriteServiceList(service);
}

// Calls Present, which calls back here for the next hub up, until a hub without upstream ends the
// climb. The chain must therefore lead to a root hub and never loop.
bool UsbMachine::Reachable(HubId hub) const {
  const Hub& entry = hubs_.at(static_cast<std::size_t>(hub));
  return !entry.upstream || Present(*entry.upstream);
}

bool UsbMachine::Present(DeviceId device) const {
  const Port& entry = devices_.at(static_cast<std::size_t>(device));
  return entry.plugged && Reachable(entry.hub);
}

bool UsbMachine::ArrivedAt(DeviceId device, Arrival stage) const {
  // Relies on the order of the Arrival enumerators: a device at kDriveLetter has also passed
  // kStorageClass.
  return Present(device) && devices_.at(static_cast<std::size_t>(device)).arrival >= stage;
}

// Checks only the device's own plug, not the hub's reachability, which HubRequest has tested
// before. If several devices share a port, the first plugged one answers.
const UsbMachine::Port* UsbMachine::DeviceAt(HubId hub, int port) const {
  for (std::size_t id = 0; id < devices_.size(); ++id) {
    const Port& entry = devices_[id];
    if (entry.hub == hub && entry.port == port && entry.plugged) return &entry;
  }
  return nullptr;
}

void UsbMachine::AddFixedDrive(char letter) {
  std::lock_guard lock(mutex_);
  fixedDrives_ += letter;
}

void UsbMachine::ListInService(const std::string& service, const std::string& instancePath,
                               std::optional<DeviceId> device) {
  std::lock_guard lock(mutex_);
  listings_.push_back(Listing{service, instancePath, device});
  RewriteServiceList(service);
}

void UsbMachine::RewriteServiceList(const std::string& service) {
  const std::string path = "SYSTEM\\CurrentControlSet\\Services\\" + service + "\\Enum";
  // Old values go first, since a shorter list would otherwise leave its former last entries
  // behind. With three listings of which the second is absent, the first and third become "0" and
  // "1" and Count is 2.
  registry_.ClearValues(path);
  std::uint32_t count = 0;
  for (const Listing& listing : listings_) {
    if (listing.service != service || (listing.device && !ArrivedAt(*listing.device, Arrival::kStorageClass)))
      continue;
    registry_.SetString(path, std::to_string(count++), listing.instancePath);
  }
  registry_.SetDword(path, "Count", count);
  registry_.SetDword(path, "NextInstance", count);
}

void UsbMachine::FailInterfaceSets(bool fail) {
  std::lock_guard lock(mutex_);
  interfaceSetsFail_ = fail;
}

std::size_t UsbMachine::OpenKeyCount() const {
  std::lock_guard lock(mutex_);
  return registry_.OpenKeyCount();
}

// Looks at presence, not arrival stage, so a storage device's interface shows before its drive
// letter does. An unknown class gives an empty set, while nullopt is kept for a set that fails to
// open.
std::optional<std::vector<std::optional<std::string>>> UsbMachine::InterfacePaths(
    const platform::Guid& interfaceClass) {
  std::lock_guard lock(mutex_);
  if (interfaceSetsFail_) return std::nullopt;
  std::vector<std::optional<std::string>> paths;
  if (interfaceClass == platform::kGuidDevInterfaceUsbHub) {
    for (std::size_t hub = 0; hub < hubs_.size(); ++hub) {
      if (Reachable(static_cast<HubId>(hub))) paths.emplace_back(hubs_[hub].interfacePath);
    }
  } else if (interfaceClass == platform::kGuidDevInterfaceUsbDevice) {
    for (std::size_t device = 0; device < devices_.size(); ++device) {
      if (Present(static_cast<DeviceId>(device))) paths.emplace_back(devices_[device].device.interfacePath);
    }
  }
  return paths;
}

long UsbMachine::RegOpenKey(platform::RegKey parent, const std::string& subKey, platform::RegKey& key) {
  std::lock_guard lock(mutex_);
  return registry_.OpenKey(parent, subKey, key);
}

long UsbMachine::RegQueryValue(platform::RegKey key, const std::string& name, std::uint32_t& type, void* data,
                               std::uint32_t& size) {
  std::lock_guard lock(mutex_);
  return registry_.QueryValue(key, name, type, data, size);
}

long UsbMachine::RegEnumKey(platform::RegKey key, std::uint32_t index, char* name, std::uint32_t size) {
  std::lock_guard lock(mutex_);
  return registry_.EnumKey(key, index, name, size);
}

long UsbMachine::RegCloseKey(platform::RegKey key) {
  std::lock_guard lock(mutex_);
  return registry_.CloseKey(key);
}

std::string UsbMachine::DriveLetters() {
  std::lock_guard lock(mutex_);
  std::string letters = fixedDrives_;
  for (std::size_t device = 0; device < devices_.size(); ++device) {
    const char letter = devices_[device].device.driveLetter;
    if (letter != 0 && ArrivedAt(static_cast<DeviceId>(device), Arrival::kDriveLetter)) letters += letter;
  }
  // Sorted and without repeats: fixed drive C with two devices that both bring E gives "CE".
  std::sort(letters.begin(), letters.end());
  letters.erase(std::unique(letters.begin(), letters.end()), letters.end());
  return letters;
}

// Finds only hubs that are reachable now; otherwise returns null and leaves `error` as it was.
std::shared_ptr<SimFile> UsbMachine::Open(const std::string& path, std::uint32_t /*access*/,
                                          long& /*error*/) {
  std::lock_guard lock(mutex_);
  for (std::size_t hub = 0; hub < hubs_.size(); ++hub) {
    if (SameDevicePath(hubs_[hub].interfacePath, path) && Reachable(static_cast<HubId>(hub))) {
      return std::make_shared<HubFile>(*this, static_cast<HubId>(hub));
    }
  }
  return nullptr;
}

bool UsbMachine::HubRequest(HubId hubId, std::uint32_t code, void* buffer, std::uint32_t inSize,
                            std::uint32_t outSize, std::uint32_t& bytesReturned) {
  std::lock_guard lock(mutex_);
  // Set before any check, so that every failing request reports 0 bytes.
  bytesReturned = 0;
  if (!Reachable(hubId)) return false;  // the hub has gone: its requests fail
  const Hub& hub = hubs_[static_cast<std::size_t>(hubId)];
  auto* bytes = static_cast<std::uint8_t*>(buffer);

  if (code == platform::kIoctlUsbGetNodeInformation) {
    if (inSize < sizeof(UsbNodeInformation) || outSize < sizeof(UsbNodeInformation)) return false;
    if (hub.nodeInformationFails) return false;
    UsbNodeInformation info{};
    info.nodeType = 0;  // UsbHub
    info.hubDescriptor.bDescriptorLength = 9;
    info.hubDescriptor.bDescriptorType = 0x29;
    info.hubDescriptor.bNumberOfPorts = static_cast<std::uint8_t>(hub.portCount);
    info.hubDescriptor.bPowerOnToPowerGood = 50;
    info.hubIsBusPowered = hub.upstream ? 1 : 0;
    std::memcpy(bytes, &info, sizeof(info));
    bytesReturned = sizeof(info);
    return true;
  }

  if (code == platform::kIoctlUsbGetNodeConnectionInformation) {
    // Callers need room only for the fixed part; the pipe list is neither read nor written.
    if (inSize < kConnectionInfoBytes || outSize < kConnectionInfoBytes) return false;
    UsbNodeConnectionInformation info{};
    // Only the port number is taken from the caller. The rest of the answer starts from zeros, so
    // an empty port succeeds with its index and a zero connection status.
    std::memcpy(&info, bytes, sizeof(info.connectionIndex));
    const auto port = static_cast<int>(info.connectionIndex);
    if (port < 1 || port > hub.portCount) return false;  // no such port
    if (const Port* entry = DeviceAt(hubId, port)) {
      const Device& device = entry->device;
      auto& descriptor = info.deviceDescriptor;
      descriptor.bLength = 18;
      descriptor.bDescriptorType = 1;
      descriptor.bcdUSB = 0x0200;
      descriptor.bDeviceClass = device.isHub ? 9 : 0;
      descriptor.bMaxPacketSize0 = 64;
      descriptor.idVendor = device.vendorId;
      descriptor.idProduct = device.productId;
      descriptor.bcdDevice = 0x0100;
      descriptor.iManufacturer = 1;
      descriptor.iProduct = 2;
      // Index 0 tells the caller that there is no serial to ask for; otherwise it is the index
      // that the descriptor request below accepts.
      descriptor.iSerialNumber = device.serial.empty() ? 0 : kSerialStringIndex;
      descriptor.bNumConfigurations = 1;
      info.currentConfigurationValue = 1;
      info.deviceIsHub = device.isHub ? 1 : 0;
      info.deviceAddress = static_cast<std::uint16_t>(port + 1);
      info.connectionStatus = platform::kDeviceConnected;
    }
    std::memcpy(bytes, &info, kConnectionInfoBytes);
    bytesReturned = kConnectionInfoBytes;
    return true;
  }

  if (code == platform::kIoctlUsbGetDescriptorFromNodeConnection) {
    if (inSize < kRequestHeaderBytes || outSize < kRequestHeaderBytes) return false;
    UsbDescriptorRequest request{};
    std::memcpy(&request, bytes, kRequestHeaderBytes);
    const auto& setup = request.setupPacket;
    // Accepts only a standard device-to-host GET_DESCRIPTOR for a string. The high byte of wValue
    // is the type and the low byte the index, so 0x0303 asks for the serial.
    if (setup.bmRequest != 0x80 || setup.bRequest != 6 || (setup.wValue >> 8) != kStringDescriptorType) {
      return false;
    }
    const Port* entry = DeviceAt(hubId, static_cast<int>(request.connectionIndex));
    if (entry == nullptr) return false;
    const Device& device = entry->device;
    const std::uint8_t index = setup.wValue & 0xFF;
    std::string descriptor;
    if (index == 0) {
      descriptor = std::string("\x04\x03\x09\x04", 4);  // the language ids: US English
    } else if (index == kSerialStringIndex && !device.serial.empty() && !device.serialRequestFails) {
      descriptor = SerialDescriptor(device.serial);
    } else {
      return false;  // the device stalls
    }
    // A short buffer or wLength cuts the answer without failing it. For the 8-byte descriptor of
    // "AB1", a wLength of 2 returns the header plus 2 bytes, whose bLength still says 8, so the
    // caller learns the full size. The subtraction cannot wrap, as outSize was checked against the
    // header above.
    const std::size_t length =
        std::min({descriptor.size(), std::size_t{setup.wLength}, std::size_t{outSize} - kRequestHeaderBytes});
    std::memcpy(bytes + kRequestHeaderBytes, descriptor.data(), length);
    bytesReturned = static_cast<std::uint32_t>(kRequestHeaderBytes + length);
    return true;
  }
  return false;
}

}  // namespace zentrel::sim
