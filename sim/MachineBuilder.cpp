/*
 * Furnishes a simulated Windows machine with USB hubs and devices, together with the registry keys
 * and interface paths that Windows would give them. Each kind of device is described by a Kind and
 * goes through Add, which derives its names, writes its keys, attaches it to usb_ and then
 * registers its storage or printer child. Hubs carry the prefix from which the names of devices on
 * their ports are formed, so they have to be added before those devices. Plugging and unplugging
 * run through SetPlugged, which calls the device's callback and broadcasts the change, in timed
 * stages when storage arrives. mutex_ guards the builder's counters, callbacks and plug numbers,
 * and is released before usb_ or machine_ is called.
 */
#include "sim/MachineBuilder.h"

#include <cstdio>
#include <initializer_list>
#include <string_view>

#include "platform/AsciiCase.h"
#include "platform/Types.h"
#include "sim/DevicePath.h"

namespace zentrel::sim {

namespace {

// The Windows names as the simulated machine spells them (see sim/DevicePath.h).
constexpr const char* kEnum = "SYSTEM\\CurrentControlSet\\Enum\\";
constexpr const char* kMountedDevices = "SYSTEM\\MountedDevices";
constexpr const char* kPrinters = "SYSTEM\\CurrentControlSet\\Control\\Print\\Printers\\";
// The class GUIDs start with "#" because they are appended directly to a device path whose
// backslashes have become "#".
constexpr const char* kUsbHubClass = "#{f18a0e88-c30c-11d0-8815-00a0c906bed8}";
constexpr const char* kVolumeClass = "#{53f5630d-b6bf-11d0-94f2-00a0c91efb8b}";
constexpr const char* kDiskClass = "#{53f56307-b6bf-11d0-94f2-00a0c91efb8b}";

// The parts joined, in one allocation.
std::string Joined(std::initializer_list<std::string_view> parts) {
  std::size_t size = 0;
  for (const std::string_view part : parts) size += part.size();
  std::string joined;
  joined.reserve(size);
  for (const std::string_view part : parts) joined += part;
  return joined;
}

// A volume's value name in kMountedDevices.
std::string DosDevicesName(char letter) {
  return std::string("\\DosDevices\\") + letter + ":";
}

std::string Hex8(unsigned value) {
  // Eight digits and the terminating zero. Leading zeros are kept, so 0xC0FFEE gives "00c0ffee"
  // and the names built from it keep one length.
  char text[9];
  std::snprintf(text, sizeof(text), "%08x", value);
  return text;
}

// Device paths use "#" where instance names have backslashes: "USBSTOR\A\B&0" becomes
// "USBSTOR#A#B&0".
std::string HashPath(std::string path) {
  for (char& c : path) {
    if (c == '\\') c = '#';
  }
  return path;
}

// The instance name Windows gives a device registered by its serial number:
// the serial with spaces as "_" (a unit beyond 8 bits, which Windows would
// refuse, becomes "?").
std::string SerialInstanceName(const std::u16string& serial) {
  std::string name;
  // "AB 12" becomes "AB_12". Units from 0x80 to 0xFF are kept as one byte each, not as UTF-8.
  for (char16_t unit : serial) {
    if (unit == u' ') {
      name += '_';
    } else {
      name += unit < 0x100 ? static_cast<char>(unit) : '?';
    }
  }
  return name;
}

// Turns each byte into one unit without decoding, which is right for ASCII text such as generated
// serials.
std::u16string Widened(const std::string& text) {
  return std::u16string(text.begin(), text.end());
}

const char* ModelName(AutoloaderModel model) {
  switch (model) {
    case AutoloaderModel::kTk40:
      return "TK40";
    case AutoloaderModel::kTk62:
      return "TK62";
    case AutoloaderModel::kTk64:
      return "TK64";
    case AutoloaderModel::kRv70:
      return "RV70";
    case AutoloaderModel::kTk60:
      return "TK60";
  }
  // Reached for a value outside the enumeration; the description then ends without a model name.
  return "";
}

}  // namespace

// What Windows writes for one kind of device.
struct MachineBuilder::Kind {
  // Decides whether a device gets a ParentIdPrefix when the options don't say. With
  // kByLocationOnly, a device registered by serial gets none, and its child is named after the
  // serial instead.
  enum class Prefix { kNever, kByLocationOnly, kAlways };
  // What the device shows the system besides itself: kCdRom and kDisk lead to AddStorageChild and
  // a drive letter, kPrinter to AddPrinterChild.
  enum class Child { kNone, kCdRom, kDisk, kPrinter };
  std::uint16_t vendorId;
  std::uint16_t productId;
  Registration registration;
  Prefix prefix;
  // Texts that live as long as the Add they are given to.
  std::string_view service;
  // A view, so a description put together at run time must be kept by the caller until Add
  // returns, as AddAutoloader does.
  std::string_view deviceDesc;
  Child child = Child::kNone;
  std::string_view storageDevice{};  // the USBSTOR device name
  std::string_view friendlyName{};
  bool isHub = false;
};

MachineBuilder::MachineBuilder(SimMachine& machine) : machine_(machine) {
  Furnish();
}

// Timed stages may still be queued in the machine. Taking life_'s mutex waits for one that is
// running, and those that come later see `alive` as false and return before they touch the
// builder. After that the machine can let go of usb_.
MachineBuilder::~MachineBuilder() {
  {
    std::lock_guard lock(life_->mutex);
    life_->alive = false;
  }
  machine_.SetTopology(nullptr);
}

void MachineBuilder::Reset() {
  // Has to come before pluggings_ is cleared: plug numbers start from 1 again, and a stage left
  // over from an earlier plug could then pass for one of a new plug.
  machine_.Reset();  // drops the timed stages of earlier plugs
  usb_.Reset();
  {
    std::lock_guard lock(mutex_);
    callbacks_.clear();
    pluggings_.clear();
    arrivalStageMs_ = kDefaultArrivalStageMs;
    // With the counters back at zero, the same sequence of Add calls yields the same prefixes,
    // serials and hub names as before.
    generated_ = 0;
    rootHubs_ = 0;
    // One character: assigning a literal here trips a false -Wrestrict of
    // g++ 12 at -O3 in the Windows builds.
    usedLetters_.assign(1, 'C');
  }
  Furnish();
}

// Installs the USB machine and what every machine has: the system disk C:
// with the signature-and-offset mount value of a fixed disk, listed by the
// disk service; an empty CD-ROM list; a printer queue that belongs to no
// device.
void MachineBuilder::Furnish() {
  machine_.SetTopology(&usb_);
  machine_.AddFileProvider(&usb_);
  usb_.AddFixedDrive('C');
  // No USB device stands behind this entry, hence the empty last argument; AddStorageChild passes
  // its device's id there.
  usb_.ListInService("disk", "IDE\\DiskWDC_WD5000AAKX-00ERMA0___________________15.01H15\\5&1f2e3d4c&0&0.0.0",
                     std::nullopt);
  usb_.EditRegistry([](SimRegistry& registry) {
    // The length is given because the value contains zero bytes: taken as plain text it would end
    // after the fourth byte.
    registry.SetValue(kMountedDevices, DosDevicesName('C'), platform::kRegBinary,
                      std::string("\x5e\x2b\x1f\x8a\x00\x7e\x00\x00\x00\x00\x00\x00", 12));
    registry.SetDword("SYSTEM\\CurrentControlSet\\Services\\cdrom\\Enum", "Count", 0);
    registry.SetString(std::string(kPrinters) + "Microsoft XPS Document Writer", "Name",
                       "Microsoft XPS Document Writer");
  });
}

void MachineBuilder::SetArrivalStageMs(std::uint32_t ms) {
  std::lock_guard lock(mutex_);
  arrivalStageMs_ = ms;
}

// Forms "level&number&0". From a fresh counter, level 6 gives "6&1a2b3c4d&0" and the next call
// "6&29496989&0". The unsigned sum may wrap round without harm. Generated serials draw on the same
// counter, so the order of Add calls affects both. Takes mutex_, so callers must not hold it.
std::string MachineBuilder::NextPrefix(int level) {
  std::lock_guard lock(mutex_);
  return std::to_string(level) + "&" + Hex8(0x1a2b3c4du + 0x0f1e2d3cu * generated_++) + "&0";
}

// Hands out E to Z, 22 letters, each once until Reset. When they run out the result is 0, which
// AddStorageChild treats as having no letter to mount.
char MachineBuilder::NextDriveLetter() {
  std::lock_guard lock(mutex_);
  for (char letter = 'E'; letter <= 'Z'; ++letter) {
    if (usedLetters_.find(letter) == std::string::npos) {
      usedLetters_ += letter;
      return letter;
    }
  }
  return 0;
}

BuiltHub MachineBuilder::AddRootHub(HubOptions options) {
  std::string id = options.instanceId;
  {
    std::lock_guard lock(mutex_);
    // The first root hub gets "4&2b4f6e9e&0", the second "4&2c506f9f&0". Hubs with an id of their
    // own are counted too, so a generated name depends on the hub's position among all root hubs.
    if (id.empty()) id = "4&" + Hex8(0x2b4f6e9eu + 0x01010101u * rootHubs_) + "&0";
    ++rootHubs_;
  }
  // A prefix is drawn even if the next line drops it. The counter therefore moves the same way
  // with and without withParentIdPrefix, and the names of later devices don't depend on that
  // option.
  std::string prefix = options.parentIdPrefix.empty() ? NextPrefix(5) : options.parentIdPrefix;
  if (!options.withParentIdPrefix) prefix.clear();
  const std::string key = Joined({kEnum, "USB\\ROOT_HUB20\\", id});
  usb_.EditRegistry([&](SimRegistry& registry) {
    registry.SetString(key, "Service", "usbhub");
    registry.SetString(key, "DeviceDesc", "@usbport.inf,%usb\\root_hub20.devicedesc%;USB Root Hub");
    if (options.withParentIdPrefix) registry.SetString(key, "ParentIdPrefix", prefix);
  });
  // The registry key keeps the id's spelling, while the interface path and the returned hub carry
  // it in lower case.
  const std::string folded = platform::ToLowerAscii(id);
  // The id stays 0 until AddHub supplies the real one. Level 5 is the number that starts this
  // hub's prefix; hubs and devices below count on from it. A root hub has no device of its own.
  BuiltHub hub{0, folded, prefix, Joined({"\\\\?\\usb#root_hub20#", folded, kUsbHubClass}), 5, std::nullopt};
  hub.id = usb_.AddHub(hub.interfacePath, options.ports, std::nullopt);
  if (options.nodeInformationFails) usb_.FailNodeInformation(hub.id);
  return hub;
}

// An external hub is registered twice: as a device on the parent's port through Add, and as a hub
// with ports of its own. The device id given to AddHub ties the two together and is what lets the
// hub be unplugged.
BuiltHub MachineBuilder::AddExternalHub(const BuiltHub& parent, int port, HubOptions options) {
  const int level = parent.prefixLevel + 1;
  std::string prefix = options.parentIdPrefix.empty() ? NextPrefix(level) : options.parentIdPrefix;
  if (!options.withParentIdPrefix) prefix.clear();
  DeviceOptions device;
  // Set even when empty: Add takes an empty text as "write no prefix", whereas an unset option
  // would leave the choice to the kind. Key and returned hub thus agree.
  device.parentIdPrefix = prefix;
  if (!options.instanceId.empty()) {
    // A chosen instance id is passed as a serial number, since registration by serial names the
    // key after the text itself; by location, the name would come from the parent's prefix and
    // port.
    device.registration = Registration::kBySerial;
    device.serial = Widened(options.instanceId);
  }
  const Kind kind{.vendorId = 0x05E3,
                  .productId = 0x0608,
                  .registration = Registration::kByLocation,
                  .prefix = Kind::Prefix::kNever,
                  .service = "usbhub",
                  .deviceDesc = "Generic USB Hub",
                  .isHub = true};
  const BuiltDevice built = Add(parent, port, kind, std::move(device));
  // The identity has the form "vid_05e3&pid_0608#instance", so what follows the first "#" is the
  // instance name, already in lower case.
  const std::string instanceId = built.identity.substr(built.identity.find('#') + 1);
  BuiltHub hub{0, instanceId, prefix, Joined({"\\\\?\\usb#", built.identity, kUsbHubClass}), level, built.id};
  hub.id = usb_.AddHub(hub.interfacePath, options.ports, built.id);
  if (options.nodeInformationFails) usb_.FailNodeInformation(hub.id);
  return hub;
}

BuiltDevice MachineBuilder::AddAutoloader(const BuiltHub& hub, int port, AutoloaderModel model,
                                          DeviceOptions options) {
  // Held in a local string because Kind stores a view of it, which must stay good until Add has
  // finished.
  const std::string deviceDesc = Joined({"@oem23.inf,%alx.devicedesc%;Tarrow ", ModelName(model)});
  const Kind kind{.vendorId = 0x7158,
                  .productId = static_cast<std::uint16_t>(model),
                  .registration = Registration::kByLocation,
                  .prefix = Kind::Prefix::kNever,
                  .service = "AlxUsb",
                  .deviceDesc = deviceDesc};
  return Add(hub, port, kind, std::move(options));
}

BuiltDevice MachineBuilder::AddCdDrive(const BuiltHub& hub, int port, DeviceOptions options) {
  // Registered by location, a drive gets a prefix of its own and the USBSTOR child is named after
  // that; given a serial in the options, the child takes the serial.
  const Kind kind{.vendorId = 0x152D,
                  .productId = 0x2339,
                  .registration = Registration::kByLocation,
                  .prefix = Kind::Prefix::kByLocationOnly,
                  .service = "USBSTOR",
                  .deviceDesc = "@usb.inf,%usbstor.devicedesc%;USB Mass Storage Device",
                  .child = Kind::Child::kCdRom,
                  .storageDevice = "CdRom&Ven_TSSTcorp&Prod_CDDVDW&Rev_TS01",
                  .friendlyName = "TSSTcorp CDDVDW SE-208DB USB Device"};
  return Add(hub, port, kind, std::move(options));
}

BuiltDevice MachineBuilder::AddUsbStick(const BuiltHub& hub, int port, DeviceOptions options) {
  // Registered by serial and so without a prefix. The first stick on a fresh builder, with no
  // serial given, becomes "SN00C0FFEE" and its disk "SN00C0FFEE&0".
  const Kind kind{.vendorId = 0x0781,
                  .productId = 0x5567,
                  .registration = Registration::kBySerial,
                  .prefix = Kind::Prefix::kByLocationOnly,
                  .service = "USBSTOR",
                  .deviceDesc = "@usb.inf,%usbstor.devicedesc%;USB Mass Storage Device",
                  .child = Kind::Child::kDisk,
                  .storageDevice = "Disk&Ven_SanDisk&Prod_Cruzer_Blade&Rev_1.00",
                  .friendlyName = "SanDisk Cruzer Blade USB Device"};
  return Add(hub, port, kind, std::move(options));
}

BuiltDevice MachineBuilder::AddPrinter(const BuiltHub& hub, int port, DeviceOptions options) {
  // Gets a prefix even when registered by serial, so the printer child is named after the prefix
  // in both cases, unless the options supply an empty one.
  const Kind kind{.vendorId = 0x03F0,
                  .productId = 0x2B17,
                  .registration = Registration::kByLocation,
                  .prefix = Kind::Prefix::kAlways,
                  .service = "usbprint",
                  .deviceDesc = "@usb.inf,%usbprint.devicedesc%;USB Printing Support",
                  .child = Kind::Child::kPrinter};
  return Add(hub, port, kind, std::move(options));
}

BuiltDevice MachineBuilder::AddDevice(const BuiltHub& hub, int port, DeviceOptions options) {
  // A plain device with neither child nor prefix, which leaves only its own instance key in the
  // registry.
  const Kind kind{.vendorId = 0x046D,
                  .productId = 0xC52B,
                  .registration = Registration::kByLocation,
                  .prefix = Kind::Prefix::kNever,
                  .service = "HidUsb",
                  .deviceDesc = "@input.inf,%hid.devicedesc%;USB Input Device"};
  return Add(hub, port, kind, std::move(options));
}

// The order of the steps matters: names first, then the registry keys, then the attachment, which
// supplies the device id that the storage child is listed under.
BuiltDevice MachineBuilder::Add(const BuiltHub& hub, int port, const Kind& kind, DeviceOptions options) {
  const std::uint16_t vendorId = options.vendorId.value_or(kind.vendorId);
  const std::uint16_t productId = options.productId.value_or(kind.productId);
  const Registration registration = options.registration.value_or(kind.registration);
  const bool bySerial = registration == Registration::kBySerial;
  if (bySerial && options.serial.empty()) {
    std::lock_guard lock(mutex_);
    // A missing serial is made up here, before the instance name is taken from it; otherwise that
    // name would be empty.
    options.serial = Widened("SN" + platform::ToUpperAscii(Hex8(0x00C0FFEEu + generated_++)));
  }
  // "VID_7158&PID_0611" takes 17 characters and the terminating zero, so 24 are enough for any two
  // 16-bit ids.
  char ids[24];
  std::snprintf(ids, sizeof(ids), "VID_%04X&PID_%04X", static_cast<unsigned>(vendorId),
                static_cast<unsigned>(productId));
  // On port 3 of a hub with the prefix "5&1a2b3c4d&0" the name is "5&1a2b3c4d&0&3". The same
  // device on another port is thus another instance, while one registered by serial keeps its name
  // wherever it is plugged in.
  const std::string location = Joined({hub.parentIdPrefix, "&", std::to_string(port)});
  const std::string instance = bySerial ? SerialInstanceName(options.serial) : location;

  std::optional<std::string> prefix;
  // The option has three states: unset leaves the choice to the kind, an empty text means no
  // prefix, and any other text is used as it is.
  if (options.parentIdPrefix) {
    if (!options.parentIdPrefix->empty()) prefix = options.parentIdPrefix;
  } else if (kind.prefix == Kind::Prefix::kAlways ||
             (kind.prefix == Kind::Prefix::kByLocationOnly && !bySerial)) {
    prefix = NextPrefix(hub.prefixLevel + 1);
  }
  // Both views may point into `options`, so its service and description must stay untouched until
  // the registry edit below is done. An empty text in the options suppresses the value altogether.
  const std::string_view service = options.service ? *options.service : kind.service;
  const std::string_view deviceDesc = options.deviceDesc ? *options.deviceDesc : kind.deviceDesc;
  auto writeInstance = [&](SimRegistry& registry, const std::string& key,
                           const std::optional<std::string>& p) {
    if (!service.empty()) registry.SetString(key, "Service", service);
    if (!deviceDesc.empty()) registry.SetString(key, "DeviceDesc", deviceDesc);
    if (p) registry.SetString(key, "ParentIdPrefix", *p);
    // Makes sure the key exists even if none of the values above was written.
    registry.CreateKey(key);
  };

  BuiltDevice built;
  built.instanceKey = Joined({kEnum, "USB\\", ids, "\\", instance});
  built.identity = Joined({ids, "#", instance});
  // Interface paths are matched through this lower-case form; the registry key made just before
  // keeps the capitals of the ids.
  for (char& c : built.identity) c = platform::ToLowerAscii(c);
  built.interfacePath = UsbDeviceInterfacePath(built.identity);
  usb_.EditRegistry([&](SimRegistry& registry) {
    writeInstance(registry, built.instanceKey, prefix);
    // Leaves a second key for the same ids, named by location and with a prefix of its own, beside
    // the one the device really uses. Neither the identity nor the child refers to it, so a search
    // that picks it by location ends up with names that lead nowhere.
    if (bySerial && options.keepLocationKey) {
      writeInstance(registry, Joined({kEnum, "USB\\", ids, "\\", location}), NextPrefix(hub.prefixLevel + 1));
    }
  });

  const bool storage = kind.child == Kind::Child::kCdRom || kind.child == Kind::Child::kDisk;
  // A letter of 0 in the options asks for the next free one. Devices without storage take none, so
  // they don't use up letters.
  if (storage) built.driveLetter = options.driveLetter != 0 ? options.driveLetter : NextDriveLetter();
  UsbMachine::Device device;
  device.vendorId = vendorId;
  device.productId = productId;
  // The serial is moved away here; the instance name was copied from it earlier, and nothing below
  // may read it from `options`.
  device.serial = std::move(options.serial);
  device.interfacePath = built.interfacePath;
  device.driveLetter = built.driveLetter;
  device.isHub = kind.isHub;
  device.serialRequestFails = options.serialRequestFails;
  built.id = usb_.AttachDevice(hub.id, port, std::move(device));

  // Windows names a child by the parent's prefix, or else by the parent's own
  // instance name.
  const std::string childBase = prefix.value_or(instance);
  if (storage) AddStorageChild(built, kind, options, childBase);
  if (kind.child == Kind::Child::kPrinter) AddPrinterChild(built, options, childBase);
  return built;
}

void MachineBuilder::AddStorageChild(BuiltDevice& device, const Kind& kind, const DeviceOptions& options,
                                     const std::string& childBase) {
  // For a stick with the serial "SN00C0FFEE" this gives
  // "USBSTOR\Disk&Ven_SanDisk&Prod_Cruzer_Blade&Rev_1.00\SN00C0FFEE&0".
  device.childInstance = Joined({"USBSTOR\\", kind.storageDevice, "\\", childBase, "&0"});
  const bool cdRom = kind.child == Kind::Child::kCdRom;
  // With volumeChild the mount value names a volume below the disk and not the disk itself. The
  // same prefix goes into the storage key's ParentIdPrefix, which is the one link from the volume
  // back to this device.
  const std::string volumePrefix = options.volumeChild ? NextPrefix(9) : "";
  const std::string key = Joined({kEnum, device.childInstance});
  const std::string mountValue =
      options.volumeChild
          ? Joined({"\\??\\STORAGE#RemovableMedia#", volumePrefix, "&RM", kVolumeClass})
          : Joined({"\\??\\", HashPath(device.childInstance), cdRom ? kVolumeClass : kDiskClass});
  usb_.EditRegistry([&](SimRegistry& registry) {
    registry.SetString(key, "FriendlyName", options.friendlyName ? *options.friendlyName : kind.friendlyName);
    registry.SetString(key, "Service", cdRom ? "cdrom" : "disk");
    registry.SetString(key, "DeviceDesc", cdRom ? "CD-ROM Drive" : "Disk drive");
    if (options.volumeChild) registry.SetString(key, "ParentIdPrefix", volumePrefix);
    // An unmounted device, or one for which no letter was left, gets its keys but no entry in the
    // mounted devices.
    if (options.mounted && device.driveLetter != 0) {
      registry.SetUtf16(kMountedDevices, DosDevicesName(device.driveLetter), mountValue);
    }
  });
  // Needs device.id, which Add has set by attaching the device first.
  usb_.ListInService(cdRom ? "cdrom" : "disk", device.childInstance, device.id);
  if (cdRom && options.listedAsDiskToo) usb_.ListInService("disk", device.childInstance, device.id);
}

void MachineBuilder::AddPrinterChild(BuiltDevice& device, const DeviceOptions& options,
                                     const std::string& childBase) {
  device.childInstance = Joined({"USBPRINT\\Hewlett-PackardHP_LaserJet_1020\\", childBase, "&USB001"});
  // An unset option gives the usual description, while an empty one leaves the value out.
  const std::string description =
      options.printerDesc.value_or("@oem5.inf,%hp_laserjet_1020%;HP LaserJet 1020");
  usb_.EditRegistry([&](SimRegistry& registry) {
    const std::string key = Joined({kEnum, device.childInstance});
    registry.CreateKey(key);
    if (!description.empty()) registry.SetString(key, "DeviceDesc", description);
    if (options.queueName) {
      registry.SetString(kPrinters + *options.queueName, "Name", *options.queueName);
      // The queue records the instance in capitals, whereas the key above keeps mixed case, so
      // matching a queue to its printer takes a comparison that ignores case.
      registry.SetString(kPrinters + *options.queueName + "\\PnPData", "DeviceInstanceId",
                         platform::ToUpperAscii(device.childInstance));
    }
  });
}

void MachineBuilder::Unplug(const BuiltDevice& device) {
  SetPlugged(device.id, false);
}
void MachineBuilder::Plug(const BuiltDevice& device) {
  SetPlugged(device.id, true);
}
void MachineBuilder::Unplug(const BuiltHub& hub) {
  // A root hub has no device, so value() throws std::bad_optional_access for it; only hubs from
  // AddExternalHub can be unplugged or plugged.
  SetPlugged(hub.device.value(), false);
}
void MachineBuilder::Plug(const BuiltHub& hub) {
  SetPlugged(hub.device.value(), true);
}

// One callback per device: a second call replaces the first. Reset forgets them all.
void MachineBuilder::OnConnectionChange(const BuiltDevice& device, std::function<void(bool)> callback) {
  std::lock_guard lock(mutex_);
  callbacks_[device.id] = std::move(callback);
}

void MachineBuilder::Connected(UsbMachine::DeviceId device, bool connected) {
  std::function<void(bool)> callback;
  {
    std::lock_guard lock(mutex_);
    // Works on a copy, so the callback may be replaced or cleared while it runs.
    if (auto found = callbacks_.find(device); found != callbacks_.end()) callback = found->second;
  }
  // Outside every lock: the callback may reach back into the machine.
  if (callback) callback(connected);
}

void MachineBuilder::SetPlugged(UsbMachine::DeviceId device, bool plugged) {
  // One call may change several devices, and each one reported by usb_ gets its own plug number,
  // callback and broadcasts.
  for (const UsbMachine::DeviceId changed : usb_.SetPlugged(device, plugged)) {
    std::uint64_t plugging;
    {
      std::lock_guard lock(mutex_);
      // Counts unplugs as well as plugs. Either one makes the number held by a pending arrival
      // stage out of date, and that stage then does nothing.
      plugging = ++pluggings_[changed];
    }
    if (!plugged) {
      // The callback comes before the broadcast, here and on arrival, so whoever reacts to the
      // broadcast finds the callback's work done.
      Connected(changed, false);
      // A storage device's volume goes first, then the device itself.
      if (usb_.IsStorage(changed)) machine_.BroadcastDeviceChange(platform::kDbtDeviceRemoveComplete);
      machine_.BroadcastDeviceChange(platform::kDbtDeviceRemoveComplete);
    } else if (usb_.IsStorage(changed)) {
      // Announces the bare USB device. Its callback waits for the last stage, when the drive
      // letter is there.
      machine_.BroadcastDeviceChange(platform::kDbtDeviceArrival);
      ArriveInStages(changed, plugging);
    } else {
      Connected(changed, true);
      machine_.BroadcastDeviceChange(platform::kDbtDeviceArrival);
    }
  }
}

// The later stages of a storage device's arrival, each after the stage time,
// unless the device was unplugged (or plugged again) meanwhile.
void MachineBuilder::ArriveInStages(UsbMachine::DeviceId device, std::uint64_t plugging) {
  std::uint32_t stageMs;
  {
    std::lock_guard lock(mutex_);
    stageMs = arrivalStageMs_;
  }
  // Holds its own copy of life_, because `this` may be gone when the timer fires. The check of
  // `alive` must therefore come before any member is used, and the mutex is kept to the end so
  // that the destructor cannot finish in the middle of a stage.
  const auto stage = [this, device, plugging, life = life_](UsbMachine::Arrival arrival) {
    std::lock_guard alive(life->mutex);
    if (!life->alive) return;
    {
      std::lock_guard lock(mutex_);
      // A device whose entry Reset has cleared reads as 0 here, which matches no plugging, since
      // their numbers start at 1.
      if (pluggings_[device] != plugging) return;
    }
    // The new state is set before the broadcast, so a program that looks at once finds it.
    usb_.SetArrival(device, arrival);
    if (arrival == UsbMachine::Arrival::kStorageClass) {
      machine_.BroadcastDeviceChange(platform::kDbtDevNodesChanged);
    } else {
      Connected(device, true);
      machine_.BroadcastDeviceChange(platform::kDbtDeviceArrival);
    }
  };
  // The machine outlives its timed actions; the builder may not.
  SimMachine& machine = machine_;
  // With a stage time of 100 ms, the storage class appears 100 ms after the plug, and the drive
  // letter with the callback at 200 ms. The second stage is scheduled even if the first found the
  // device gone; it makes the same checks for itself.
  machine.Schedule(stageMs, [stage, &machine, stageMs] {
    stage(UsbMachine::Arrival::kStorageClass);
    machine.Schedule(stageMs, [stage] { stage(UsbMachine::Arrival::kDriveLetter); });
  });
}

void MachineBuilder::EditRegistry(const std::function<void(SimRegistry&)>& edit) {
  usb_.EditRegistry(edit);
}

}  // namespace zentrel::sim
