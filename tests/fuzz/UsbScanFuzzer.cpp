// Fuzzes the topology scan, its queries and the prune over everything the
// machine tells them. The input is decoded into a small machine made with the
// builder (hubs and devices with odd ids, prefixes, serial strings, services
// and descriptions), then raw registry edits over the values discovery reads
// (lengths at and over their limits, missing NULs, odd UTF-16), then a scan,
// a walk, claims, unplugs, a prune and a rescan. Any read or write outside a
// buffer is caught by the sanitizers; broken list invariants trap. Every
// input is built on the same machine, reset after it to what a new one is.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/Machine.h"
#include "sim/MachineBuilder.h"
#include "sim/SimMachine.h"
#include "state/ControllerState.h"
#include "usb/Device.h"
#include "usb/NodeKey.h"

namespace {

using namespace zentrel;

constexpr platform::WindowHandle kMainWindow = 0x1234;

// Unlike assert, this also stops a build with NDEBUG, and the fuzzer records the trap as a crash
// with its input.
void Require(bool condition) {
  if (!condition) __builtin_trap();
}

// Keeps "not set" apart from "set but empty". Once the input is used up ConsumeBool gives false,
// so the remaining texts are left unset.
std::optional<std::string> MaybeText(FuzzedDataProvider& in, std::size_t maxLength) {
  if (!in.ConsumeBool()) return std::nullopt;
  return in.ConsumeRandomLengthString(maxLength);
}

std::u16string Serial(FuzzedDataProvider& in) {
  std::u16string serial;
  const auto units = in.ConsumeIntegralInRange<std::size_t>(0, 40);
  serial.reserve(units);
  for (std::size_t i = 0; i < units; ++i) {
    // Mostly printable 8-bit characters, sometimes anything.
    serial += in.ConsumeBool() ? static_cast<char16_t>(in.ConsumeIntegralInRange<int>(0x20, 0x7E))
                               : in.ConsumeIntegral<char16_t>();
  }
  return serial;
}

// Values are drawn in a fixed order, so the same input always decodes to the same device. Moving
// or adding a draw changes what existing corpus inputs mean.
sim::DeviceOptions Options(FuzzedDataProvider& in) {
  static const char* const kServices[] = {"USBSTOR", "usbprint", "HidUsb", "AlxUsb", ""};
  sim::DeviceOptions options;
  // A field that is not drawn keeps the builder's default. 0x7158 gets its own branch because a
  // random 16-bit id would hit it only once in 65536 draws.
  if (in.ConsumeBool())
    options.vendorId = in.ConsumeBool() ? std::uint16_t{0x7158} : in.ConsumeIntegral<std::uint16_t>();
  if (in.ConsumeBool()) options.productId = in.ConsumeIntegral<std::uint16_t>();
  options.serial = Serial(in);
  if (in.ConsumeBool())
    options.registration = in.ConsumeBool() ? sim::Registration::kBySerial : sim::Registration::kByLocation;
  options.keepLocationKey = in.ConsumeBool();
  options.parentIdPrefix = MaybeText(in, 40);
  if (in.ConsumeBool()) options.service = in.PickValueInArray(kServices);
  options.deviceDesc = MaybeText(in, 200);
  // True for about one device in ten, and also when the input has run out, because the probability
  // is then 0.
  options.serialRequestFails = in.ConsumeProbability<float>() < 0.1f;
  if (in.ConsumeBool()) options.driveLetter = static_cast<char>(in.ConsumeIntegralInRange<int>('D', 'Z'));
  options.friendlyName = MaybeText(in, 80);
  options.volumeChild = in.ConsumeBool();
  options.listedAsDiskToo = in.ConsumeBool();
  // False only if the first draw is true and the second false, so about one device in four is
  // unmounted; with no input left it is mounted.
  options.mounted = !in.ConsumeBool() || in.ConsumeBool();
  options.queueName = MaybeText(in, 80);
  options.printerDesc = MaybeText(in, 200);
  return options;
}

// The keys and value names discovery reads, for the raw edits: the machine's
// own keys, then those of the hubs and devices built.
struct Targets {
  std::vector<std::string> keys = {
      "SYSTEM\\CurrentControlSet\\Services\\cdrom\\Enum",
      "SYSTEM\\CurrentControlSet\\Services\\disk\\Enum",
      "SYSTEM\\MountedDevices",
      "SYSTEM\\CurrentControlSet\\Control\\Print\\Printers\\Microsoft XPS Document Writer\\PnPData",
  };
  static constexpr std::string_view kNames[] = {
      "ParentIdPrefix",   "Service",          "DeviceDesc",       "FriendlyName",    "Count", "0", "1",
      "DeviceInstanceId", "\\DosDevices\\C:", "\\DosDevices\\E:", "\\DosDevices\\F:"};
};

void BuildMachine(FuzzedDataProvider& in, sim::MachineBuilder& builder, Targets& targets,
                  std::vector<sim::BuiltDevice>& devices) {
  std::vector<sim::BuiltHub> hubs;
  const int hubCount = in.ConsumeIntegralInRange(1, 3);
  hubs.reserve(hubCount);
  for (int h = 0; h < hubCount; ++h) {
    sim::HubOptions options;
    if (in.ConsumeBool()) options.instanceId = in.ConsumeRandomLengthString(40);
    if (in.ConsumeBool()) options.parentIdPrefix = in.ConsumeRandomLengthString(30);
    options.withParentIdPrefix = in.ConsumeProbability<float>() < 0.9f;
    options.ports = in.ConsumeIntegralInRange(0, 40);
    options.nodeInformationFails = in.ConsumeProbability<float>() < 0.1f;
    if (hubs.empty() || in.ConsumeBool()) {
      hubs.push_back(builder.AddRootHub(options));
      targets.keys.push_back("SYSTEM\\CurrentControlSet\\Enum\\USB\\ROOT_HUB20\\" + hubs.back().instanceId);
    } else {
      const sim::BuiltHub& parent = hubs[in.ConsumeIntegralInRange<std::size_t>(0, hubs.size() - 1)];
      hubs.push_back(builder.AddExternalHub(parent, in.ConsumeIntegralInRange(1, 12), options));
    }
  }
  const int deviceCount = in.ConsumeIntegralInRange(0, 8);
  devices.reserve(deviceCount);
  for (int d = 0; d < deviceCount && in.remaining_bytes() > 0; ++d) {
    const sim::BuiltHub& hub = hubs[in.ConsumeIntegralInRange<std::size_t>(0, hubs.size() - 1)];
    const int port = in.ConsumeIntegralInRange(1, 40);
    const int kind = in.ConsumeIntegralInRange(0, 4);
    sim::DeviceOptions options = Options(in);
    switch (kind) {
      case 0:
        devices.push_back(builder.AddAutoloader(hub, port, sim::AutoloaderModel::kTk40, std::move(options)));
        break;
      case 1:
        devices.push_back(builder.AddCdDrive(hub, port, std::move(options)));
        break;
      case 2:
        devices.push_back(builder.AddUsbStick(hub, port, std::move(options)));
        break;
      case 3:
        devices.push_back(builder.AddPrinter(hub, port, std::move(options)));
        break;
      default:
        devices.push_back(builder.AddDevice(hub, port, std::move(options)));
        break;
    }
    targets.keys.push_back(devices.back().instanceKey);
    if (!devices.back().childInstance.empty()) {
      targets.keys.push_back("SYSTEM\\CurrentControlSet\\Enum\\" + devices.back().childInstance);
    }
  }
}

void EditRegistry(FuzzedDataProvider& in, sim::MachineBuilder& builder, const Targets& targets) {
  const int edits = in.ConsumeIntegralInRange(0, 8);
  for (int e = 0; e < edits && in.remaining_bytes() > 0; ++e) {
    const std::string& key = targets.keys[in.ConsumeIntegralInRange<std::size_t>(0, targets.keys.size() - 1)];
    const std::string name = in.ConsumeBool() ? std::string(in.PickValueInArray(Targets::kNames))
                                              : in.ConsumeRandomLengthString(20);
    const std::string bytes = in.ConsumeRandomLengthString(400);
    builder.EditRegistry(
        [&](sim::SimRegistry& registry) { registry.SetValue(key, name, platform::kRegSz, bytes); });
  }
}

// Walks the list as device selection does and checks its invariants.
void WalkAndClaim(FuzzedDataProvider& in) {
  ControllerState& state = controllerState();
  for (std::int8_t h = 0; h < usb::HubCount(); ++h) {
    // The port calls below take no hub: they work on the one selected here, so this must come
    // first.
    Require(usb::SelectHub(h));
    // A listed hub must have ports, although BuildMachine may make hubs with none.
    Require(usb::PortCount() > 0);
    for (std::int8_t p = 0; p < usb::PortCount(); ++p) {
      usb::PortInfo info{};
      Require(usb::GetPortInfo(p, info));
      // The NUL at index 19 bounds the id text for anyone reading it as a C string, and the
      // pointers must be set even when the registry held nothing usable.
      Require(info.vidPid[19] == '\0' && info.hubKey && info.hubPrefix && info.description);
      usb::DrvList* node = usb::PortNodeAt(p);
      // The length is tested before the mark is read. Both walks directly follow a scan, and after
      // it each listed node must carry '0' here.
      Require(node != nullptr && node->key.size() > usb::kKeyIdentity &&
              node->key[usb::kKeyPresentMark] == '0');
      if (in.ConsumeBool()) {
        // Claims some nodes the way a selection would, with a marker pointing into the controller
        // state. The claims of the first walk are still in the list when the prune and the second
        // scan meet the unplugged devices.
        node->key[usb::kKeyClaimed] = '1';
        node->marker = in.ConsumeBool() ? &state.loaderPresent : &state.drivePresent;
      }
    }
  }
}

// One machine for the whole run, built once and taken back to new after each
// input: building one costs a thread and a furnished registry, several times
// what an input costs otherwise.
struct Desk {
  sim::SimMachine machine;
  sim::MachineBuilder builder{machine};
};

Desk& TheDesk() {
  static Desk desk;
  return desk;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  auto& [machine, builder] = TheDesk();
  platform::InstallMachine(&machine);
  ResetControllerState();
  usb::ResetTopologyForTests();

  Targets targets;
  std::vector<sim::BuiltDevice> devices;
  BuildMachine(in, builder, targets, devices);
  EditRegistry(in, builder, targets);

  usb::ScanTopology(kMainWindow);
  WalkAndClaim(in);
  for (const sim::BuiltDevice& device : devices) {
    if (in.ConsumeBool()) builder.Unplug(device);
  }
  usb::PruneTopology();
  usb::ScanTopology(kMainWindow);
  WalkAndClaim(in);
  usb::PruneTopology();

  Require(builder.usb().OpenKeyCount() == 0);
  usb::ResetTopologyForTests();
  Require(machine.OpenHandleCount() == 0);
  platform::InstallMachine(nullptr);
  builder.Reset();
  return 0;
}
