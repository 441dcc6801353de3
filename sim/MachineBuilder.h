// Builds a realistic simulated machine from a short description, so that a
// test reads like the situation it checks:
//
//   SimMachine machine;
//   MachineBuilder builder(machine);
//   auto hub = builder.AddRootHub();
//   auto loader = builder.AddAutoloader(hub, 3, AutoloaderModel::kTk40);
//   auto drive = builder.AddCdDrive(hub, 4);               // letter E:
//   builder.OnConnectionChange(loader, [&](bool on) { autoloader.SetConnected(on); });
//   builder.Unplug(loader);   // gone from hub, interfaces and drives; broadcast
//
// Every device gets what Windows would write for it: its USB instance key
// (by location, "<hub prefix>&<port>", or by serial number) with "Service",
// "DeviceDesc" and, where Windows gives one, "ParentIdPrefix"; its device
// interface path; for storage, the USBSTOR child listed by the cdrom or disk
// class service, its "FriendlyName" and its "\DosDevices\X:" value in
// SYSTEM\MountedDevices; for printers, the USBPRINT child and optionally a
// printer queue. The machine starts with the system disk C: and a printer
// queue that belongs to no device.
//
// Unplug takes a device from the hubs, the interface sets, the drive list and
// the class services' lists together, calls its connection callback, and
// broadcasts a remove-complete for it (a storage device: for its volume,
// then for itself). Plug brings it back as Windows does, in stages, each
// with its own broadcast: the USB device first (an arrival); for a storage
// device, its class service's list some hundreds of milliseconds later
// (DBT_DEVNODES_CHANGED), then its drive letter and volume (the connection
// callback, and an arrival). An unplug meanwhile ends the stages. Windows
// keeps the Enum keys and the mounted-devices values of unplugged devices,
// and so does the builder. Broadcasts are delivered by the machine's thread.
// Thread-safe: plugging may run on one thread while discovery runs on others.
//
// The builder must outlive every use of the SimMachine it was given.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/Sync.h"
#include "sim/SimMachine.h"
#include "sim/UsbMachine.h"

namespace zentrel::sim {

enum class Registration {
  kByLocation,  // instance "<hub prefix>&<port>"
  kBySerial,    // instance named by the serial number
};

// The five autoloader models, by product id (vendor 7158).
enum class AutoloaderModel : std::uint16_t {
  kTk40 = 0x0611,
  kTk62 = 0x0622,
  kTk64 = 0x0631,
  kRv70 = 0x0635,
  kTk60 = 0x0639,
};

struct HubOptions {
  // Root hub: its instance id ("4&2b4f6e9e&0" for the first, generated after).
  // External hub: set it to register the hub by this serial number instead of
  // its location (a long one makes a long hub instance id).
  std::string instanceId{};
  std::string parentIdPrefix{};    // generated when empty
  bool withParentIdPrefix = true;  // false: the hub instance has none
  int ports = 8;
  bool nodeInformationFails = false;  // the hub is then walked as one of 4 ports
};

// What to change from a device kind's defaults. Unset fields take the kind's
// default; for the optional texts an empty text means "no such value".
struct DeviceOptions {
  std::optional<std::uint16_t> vendorId{};
  std::optional<std::uint16_t> productId{};
  std::u16string serial{};  // the serial-number string the device reports; empty: none
  std::optional<Registration> registration{};
  // By serial number, with the location instance Windows kept from a time
  // the device was registered by its location.
  bool keepLocationKey = false;
  std::optional<std::string> parentIdPrefix{};  // of the USB instance
  std::optional<std::string> service{};
  std::optional<std::string> deviceDesc{};
  bool serialRequestFails = false;

  // Storage (CD drive, USB stick).
  char driveLetter = 0;  // 0: the next free letter from E: (none left after Z:)
  std::optional<std::string> friendlyName{};
  // The USBSTOR instance has a "ParentIdPrefix" and the mount value names its
  // volume child (STORAGE#RemovableMedia#<prefix>&RM) instead of itself.
  bool volumeChild = false;
  bool listedAsDiskToo = false;  // a CD drive that the disk service lists too
  bool mounted = true;           // its "\DosDevices\X:" value exists

  // Printer.
  std::optional<std::string> queueName{};    // an installed printer queue for it
  std::optional<std::string> printerDesc{};  // the USBPRINT instance's DeviceDesc
};

struct BuiltHub {
  UsbMachine::HubId id;
  std::string instanceId;      // path part 2: what the hub node's key holds
  std::string parentIdPrefix;  // what the hub node's detail holds ("" when none)
  std::string interfacePath;
  int prefixLevel;                             // the leading digit of its prefix
  std::optional<UsbMachine::DeviceId> device;  // an external hub's own device
};

struct BuiltDevice {
  UsbMachine::DeviceId id;
  std::string instanceKey;    // its USB instance key under HKLM
  std::string interfacePath;  // \\?\usb#<identity>#{a5dcbf10-6530-11d2-901f-00c04fb951ed}
  std::string identity;       // what a node key holds from position 6
  char driveLetter = 0;       // storage: its volume's letter
  std::string childInstance;  // storage: "USBSTOR\...\..."; printer: "USBPRINT\...\..."
};

class MachineBuilder {
 public:
  // Installs its USB machine in `machine` as topology and file provider.
  explicit MachineBuilder(SimMachine& machine);
  ~MachineBuilder();
  MachineBuilder(const MachineBuilder&) = delete;
  MachineBuilder& operator=(const MachineBuilder&) = delete;

  BuiltHub AddRootHub(HubOptions options = {});
  BuiltHub AddExternalHub(const BuiltHub& parent, int port, HubOptions options = {});

  BuiltDevice AddAutoloader(const BuiltHub& hub, int port, AutoloaderModel model = AutoloaderModel::kTk40,
                            DeviceOptions options = {});
  BuiltDevice AddCdDrive(const BuiltHub& hub, int port, DeviceOptions options = {});
  BuiltDevice AddUsbStick(const BuiltHub& hub, int port, DeviceOptions options = {});
  BuiltDevice AddPrinter(const BuiltHub& hub, int port, DeviceOptions options = {});
  // Any other device (an input device unless told otherwise).
  BuiltDevice AddDevice(const BuiltHub& hub, int port, DeviceOptions options = {});

  // The time between two stages of a storage device's arrival, on the
  // machine's clock; 0 brings the stages at once (each still with its own
  // broadcast).
  static constexpr std::uint32_t kDefaultArrivalStageMs = 300;
  void SetArrivalStageMs(std::uint32_t ms);

  void Unplug(const BuiltDevice& device);
  void Plug(const BuiltDevice& device);
  // An external hub, with everything behind it.
  void Unplug(const BuiltHub& hub);
  void Plug(const BuiltHub& hub);
  // Called with false when the device disappears and true when it comes
  // back, before the broadcast; wire a device model's SetConnected here.
  void OnConnectionChange(const BuiltDevice& device, std::function<void(bool connected)> callback);

  // Raw registry edits (values at and over read limits, missing NULs).
  void EditRegistry(const std::function<void(SimRegistry&)>& edit);
  UsbMachine& usb() { return usb_; }

  // Takes the machine back to what the constructor made of it, for harnesses
  // that build one machine per case: the SimMachine is reset (its other
  // providers go too, see SimMachine::Reset) and furnished again, the
  // callbacks are forgotten, and ids, prefixes and drive letters are given
  // again from the first. What was built before must not be used again.
  void Reset();

 private:
  struct Kind;
  // Lets timed stages run only while the builder lives.
  struct Life {
    platform::Mutex mutex{"machine life", platform::LockPoint::kQuiet};
    bool alive = true;
  };
  void Furnish();
  BuiltDevice Add(const BuiltHub& hub, int port, const Kind& kind, DeviceOptions options);
  void AddStorageChild(BuiltDevice& device, const Kind& kind, const DeviceOptions& options,
                       const std::string& childBase);
  void AddPrinterChild(BuiltDevice& device, const DeviceOptions& options, const std::string& childBase);
  void SetPlugged(UsbMachine::DeviceId device, bool plugged);
  void ArriveInStages(UsbMachine::DeviceId device, std::uint64_t plugging);
  void Connected(UsbMachine::DeviceId device, bool connected);
  std::string NextPrefix(int level);
  char NextDriveLetter();

  SimMachine& machine_;
  UsbMachine usb_;
  platform::Mutex mutex_{"machine builder",
                         platform::LockPoint::kQuiet};  // the callbacks and the counters below
  std::map<UsbMachine::DeviceId, std::function<void(bool)>> callbacks_;
  std::map<UsbMachine::DeviceId, std::uint64_t> pluggings_;  // raised by every plug and unplug
  std::uint32_t arrivalStageMs_ = kDefaultArrivalStageMs;
  std::shared_ptr<Life> life_ = std::make_shared<Life>();
  unsigned generated_ = 0;
  unsigned rootHubs_ = 0;
  std::string usedLetters_ = "C";
};

}  // namespace zentrel::sim
