// ScanTopology: walks every USB hub, finds each connected device's registry
// instance, builds its node key, classifies it and merges it into the list.
#include <optional>
#include <string>

#include "platform/AsciiCase.h"
#include "platform/Handles.h"
#include "platform/Machine.h"
#include "platform/Records.h"
#include "usb/ClassLookups.h"
#include "usb/Device.h"
#include "usb/HubRequests.h"
#include "usb/NodeKey.h"
#include "usb/RegistryRead.h"
#include "usb/Text.h"
#include "usb/TopologyState.h"
#include "usb/WindowsNames.h"

namespace zentrel::usb {

using platform::kHkeyLocalMachine;
using platform::machine;
using platform::UniqueHandle;
using platform::UniqueRegKey;

namespace {

constexpr const char* kEnumUsb = "SYSTEM\\CurrentControlSet\\Enum\\USB";
// Read limits in bytes: a "ParentIdPrefix" into 24, a "Service" into 48.
constexpr std::uint32_t kPrefixLimitBytes = 24;
constexpr std::uint32_t kServiceLimitBytes = 48;

// One hub as the scan walks it.
struct HubScan {
  std::string id;      // the hub's instance id, path part 2
  std::string prefix;  // its "ParentIdPrefix"
  // Borrowed: ScanHub's UniqueHandle owns it and closes it when the hub's walk ends.
  platform::Handle handle;
};

// With hub prefix "5&1a2b" and port 3 the last part is "5&1a2b&3". The lower-case vendor and
// product text still finds the key, since registry key names ignore case.
std::string LocationInstancePath(const PortDevice& device, const HubScan& hub, int port) {
  return std::string(kEnumUsb) + "\\" + VidPidText(device.vendorId, device.productId) + "\\" +
         LocationInstance(hub.prefix, port);
}

std::string SerialInstancePath(const PortDevice& device, const std::string& serial) {
  return std::string(kEnumUsb) + "\\" + VidPidText(device.vendorId, device.productId) + "\\" + serial;
}

bool RegisterForDeviceBroadcasts(platform::WindowHandle mainWindow) {
  auto& state = detail::topologyState();
  // The stored handle marks the registration as done, so later scans do not register again. After
  // a failure it stays invalid and the next scan tries once more.
  if (state.deviceNotification != platform::kInvalidHandle) return true;
  platform::DevBroadcastDeviceInterface filter{};
  filter.dbccSize = sizeof(filter);
  filter.dbccDeviceType = platform::kDbtDevtypDeviceInterface;
  filter.dbccClassGuid = platform::kGuidDevInterfaceUsbDevice;
  state.deviceNotification = machine().RegisterDeviceNotification(mainWindow, filter);
  return state.deviceNotification != platform::kInvalidHandle;
}

// The node key and detail text of the device on one port, or none when the
// port is passed over.
struct PortResult {
  std::string key;
  std::string detail;
};

// Looks for the device's registry instance first by its location and then by its serial number.
// The detail starts as the instance id expected of the device's child, which the class lookups
// search by, and ends as the display name.
std::optional<PortResult> ScanPort(const HubScan& hub, int port, ClassLookups& lookups) {
  const auto device = PortConnection(hub.handle, port);
  if (!device) return std::nullopt;
  std::string serial;
  if (device->serialIndex != 0) {
    auto text = PortSerialString(hub.handle, port, device->serialIndex);
    // A device that claims a serial number but does not deliver it is passed over, even if a
    // location instance exists for it.
    if (!text) return std::nullopt;
    serial = std::move(*text);
  }

  PortResult result;
  UniqueRegKey deviceKey;
  const bool byLocation = deviceKey.open(kHkeyLocalMachine, LocationInstancePath(*device, hub, port));
  if (byLocation) {
    result.key = BuildNodeKey(port, device->vendorId, device->productId, LocationInstance(hub.prefix, port));
    const auto devicePrefix = ReadValueText(deviceKey.get(), "ParentIdPrefix", kPrefixLimitBytes);
    if (!devicePrefix) {
      result.detail = LocationInstance(hub.prefix, port);
    } else {
      // Prefix "6&2c" and serial "AB12" give "6&2c&AB12"; without a serial number the prefix
      // stands alone.
      result.detail = device->serialIndex != 0 ? *devicePrefix + "&" + serial : *devicePrefix;
    }
  } else {
    // Without a serial number there is no second instance path to try.
    if (device->serialIndex == 0) return std::nullopt;
    if (!deviceKey.open(kHkeyLocalMachine, SerialInstancePath(*device, serial))) return std::nullopt;
    result.detail = ReadValueText(deviceKey.get(), "ParentIdPrefix", kPrefixLimitBytes).value_or(serial);
    // The key takes the serial in lower case, while the registry path and the detail keep its own
    // case.
    result.key = BuildNodeKey(port, device->vendorId, device->productId, platform::ToLowerAscii(serial));
  }
  std::string& key = result.key;
  std::string& detail = result.detail;
  // Set before the class lookups, which may replace it with 'C', 'D' or 'P'.
  key[kKeyKind] = KindLetterOf(key);

  const auto service = ReadValueText(deviceKey.get(), "Service", kServiceLimitBytes);
  if (!service) {
    key[kKeyService] = 'N';
    ReadDeviceDescription(deviceKey.get(), detail);
    return result;
  }
  // Must come before LookUpPrinter, which turns the flag back to 'N' when no printer queue
  // matches.
  key[kKeyService] = 'Y';
  const std::string serviceName = platform::ToUpperAscii(*service);
  if (serviceName == "USBPRINT") {
    LookUpPrinter(key, detail, lookups);
    if (detail == kNoDeviceDesc) ReadDeviceDescription(deviceKey.get(), detail);
  } else if (serviceName == "USBSTOR") {
    // Completes the expected id of the storage child: "6&2c&AB12" becomes "6&2c&AB12&0".
    detail += "&0";
    ClassifyStorage(key, detail, lookups);
    // Kind 'N' here means that neither storage list held the child and that KindLetterOf knew
    // neither vendor. A device of kind 'A' or 'M' is not tried again.
    if (byLocation && device->serialIndex != 0 && key[kKeyKind] == 'N') {
      // Windows may keep the instance of a storage device under its serial
      // number while the location instance is a leftover: try that one.
      deviceKey.reset();
      auto text = PortSerialString(hub.handle, port, device->serialIndex);
      // From here on a failure drops the whole port, although the location instance had already
      // given a key.
      if (!text) return std::nullopt;
      serial = std::move(*text);
      if (!deviceKey.open(kHkeyLocalMachine, SerialInstancePath(*device, serial))) return std::nullopt;
      detail = serial + "&0";
      // The identity must name the serial instance now. The new key starts with all flags '0', so
      // service and kind have to be set again before ClassifyStorage runs.
      key = BuildNodeKey(port, device->vendorId, device->productId, platform::ToLowerAscii(serial));
      key[kKeyService] = 'Y';
      key[kKeyKind] = 'N';
      ClassifyStorage(key, detail, lookups);
    }
    // deviceKey is the instance that was opened last, so after a second try the description comes
    // from the serial instance.
    if (detail == kNoDeviceDesc) ReadDeviceDescription(deviceKey.get(), detail);
  } else {
    ReadDeviceDescription(deviceKey.get(), detail);
  }
  return result;
}

// Merges each device as soon as its port is read. A hub that cannot be identified or opened is
// skipped and the walk goes on with the next one.
void ScanHub(TopologyList& list, const std::string& path, ClassLookups& lookups) {
  auto identity = IdentifyHub(path);
  if (!identity) return;
  HubScan hub{std::move(identity->id), std::move(identity->prefix), platform::kInvalidHandle};
  UniqueHandle handle(machine().CreateFile(path, platform::kGenericWrite, platform::kShareWrite, 0));
  if (!handle.valid()) return;
  hub.handle = handle.get();
  const int ports = HubPortCount(hub.handle);
  for (int port = 1; port <= ports; ++port) {
    if (auto found = ScanPort(hub, port, lookups)) {
      detail::MergePort(list, hub.id, hub.prefix, std::move(found->key), std::move(found->detail));
    }
  }
}

}  // namespace

// Parts 1 and 2 of the interface path are the hub's device key and its instance id below Enum\USB.
// A hub whose "ParentIdPrefix" is absent or longer than the read limit gives no result, because
// the location instances of its devices could not be formed without it.
std::optional<HubIdentity> IdentifyHub(const std::string& interfacePath) {
  const auto parts = SplitInterfacePath(interfacePath);
  if (parts.size() < 3) return std::nullopt;
  HubIdentity hub{std::string(parts[2]), {}};
  UniqueRegKey hubKey;
  if (!hubKey.open(kHkeyLocalMachine, std::string(kEnumUsb) + "\\" + std::string(parts[1]) + "\\" + hub.id)) {
    return std::nullopt;
  }
  auto prefix = ReadValueText(hubKey.get(), "ParentIdPrefix", kPrefixLimitBytes);
  if (!prefix) return std::nullopt;
  hub.prefix = std::move(*prefix);
  return hub;
}

void ScanTopology(platform::WindowHandle mainWindow) {
  auto& state = detail::topologyState();
  if (!state.list) state.list = std::make_unique<TopologyList>();
  // The list exists by now even if the registration fails; the scan then stops and leaves its
  // content as it was.
  if (!RegisterForDeviceBroadcasts(mainWindow)) return;
  ScanInto(*state.list);
}

// Only merges what is connected; taking out nodes of devices that have gone is left to
// PruneTopology.
void ScanInto(TopologyList& list) {
  UniqueHandle hubs(machine().OpenDeviceInterfaceSet(platform::kGuidDevInterfaceUsbHub));
  if (!hubs.valid()) return;
  // Lives for the whole walk, so all hubs share the registry lists, and the next scan starts with
  // fresh ones.
  ClassLookups lookups;
  std::string path;
  for (std::uint32_t index = 0;; ++index) {
    const auto step = machine().DeviceInterfacePath(hubs.get(), index, path);
    // Hubs merged before this point stay in the list.
    if (step != platform::EnumResult::kOk) return;  // the end, or no path: the scan ends
    ScanHub(list, path, lookups);
  }
}

}  // namespace zentrel::usb
