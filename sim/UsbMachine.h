// The USB side of the simulated machine as discovery sees it: hubs with
// numbered ports that answer the three hub requests byte-exact, the devices
// plugged into them, the hub and device interface sets, the logical drives,
// the class services' lists of started devices, and the registry.
//
// It is the SimMachine's TopologyBackend and the SimFileProvider of the hubs'
// interface paths. Thread-safe: one mutex guards everything, so the scan on
// one thread and a plug or unplug on another always see a whole machine.
//
// sim::MachineBuilder fills it with realistic devices; tests rarely use it
// directly.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/Sync.h"
#include "sim/Registry.h"
#include "sim/SimFile.h"
#include "sim/TopologyBackend.h"

namespace zentrel::sim {

class UsbMachine final : public TopologyBackend, public SimFileProvider {
 public:
  using HubId = int;
  using DeviceId = int;

  // How far a plugged storage device's arrival has come. Windows brings it in
  // stages: the USB device first, its storage class list later, its drive
  // letter last.
  enum class Arrival { kUsbDevice, kStorageClass, kDriveLetter };

  // A USB device as its hub port reports it.
  struct Device {
    std::uint16_t vendorId = 0;
    std::uint16_t productId = 0;
    std::u16string serial{};      // the serial-number string; empty: iSerialNumber 0
    std::string interfacePath{};  // its USB device interface path
    char driveLetter = 0;         // the logical drive it brings while present, 0 none
    bool isHub = false;           // an external hub: its port reports DeviceIsHub
    bool serialRequestFails = false;
  };

  UsbMachine();
  ~UsbMachine() override;

  // Takes the machine back to a new one's state: no hubs, devices, drives or
  // listings, interface sets that open, an empty registry.
  void Reset();

  // A hub whose interface path is `interfacePath`. A root hub has no
  // upstream device; an external hub is reachable while its device is.
  HubId AddHub(std::string interfacePath, int portCount, std::optional<DeviceId> upstream);
  // Makes the hub's node-information request fail.
  void FailNodeInformation(HubId hub);
  // Puts `device` on `port` of `hub`, plugged in.
  DeviceId AttachDevice(HubId hub, int port, Device device);
  // Plugs a device in or out. Returns the devices whose presence changed:
  // the device itself and, for an external hub, those behind it. A storage
  // device that comes is at its first stage (kUsbDevice); any other device
  // has arrived whole.
  std::vector<DeviceId> SetPlugged(DeviceId device, bool plugged);
  // Takes a storage device's arrival to `stage`.
  void SetArrival(DeviceId device, Arrival stage);
  // The device brings a drive letter.
  bool IsStorage(DeviceId device) const;

  // A drive that is always there (the system disk).
  void AddFixedDrive(char letter);
  // Lists `instancePath` in Services\<service>\Enum while `device` is
  // present (always, without a device), as Windows lists started devices.
  void ListInService(const std::string& service, const std::string& instancePath,
                     std::optional<DeviceId> device);
  // Makes every interface set fail to open, or open again.
  void FailInterfaceSets(bool fail);

  // Runs `edit` on the registry under the machine's lock.
  template <class Edit>
  void EditRegistry(Edit&& edit) {
    std::lock_guard lock(mutex_);
    edit(registry_);
  }

  // --- TopologyBackend -----------------------------------------------------
  std::optional<std::vector<std::optional<std::string>>> InterfacePaths(
      const platform::Guid& interfaceClass) override;
  long RegOpenKey(platform::RegKey parent, const std::string& subKey, platform::RegKey& key) override;
  long RegQueryValue(platform::RegKey key, const std::string& name, std::uint32_t& type, void* data,
                     std::uint32_t& size) override;
  long RegEnumKey(platform::RegKey key, std::uint32_t index, char* name, std::uint32_t size) override;
  long RegCloseKey(platform::RegKey key) override;
  std::size_t OpenKeyCount() const override;
  std::string DriveLetters() override;

  // --- SimFileProvider: the hubs' interface paths ------------------------------
  std::shared_ptr<SimFile> Open(const std::string& path, std::uint32_t access, long& error) override;

 private:
  class HubFile;
  struct Hub {
    std::string interfacePath;
    int portCount;
    std::optional<DeviceId> upstream;
    bool nodeInformationFails = false;
  };
  struct Port {
    HubId hub;
    int port;
    Device device;
    bool plugged = true;
    Arrival arrival = Arrival::kDriveLetter;
  };
  struct Listing {
    std::string service;
    std::string instancePath;
    std::optional<DeviceId> device;
  };

  bool Reachable(HubId hub) const;
  bool Present(DeviceId device) const;
  bool ArrivedAt(DeviceId device, Arrival stage) const;
  void RewriteServiceLists();
  const Port* DeviceAt(HubId hub, int port) const;
  void RewriteServiceList(const std::string& service);
  bool HubRequest(HubId hub, std::uint32_t code, void* buffer, std::uint32_t inSize, std::uint32_t outSize,
                  std::uint32_t& bytesReturned);

  mutable platform::Mutex mutex_{"usb machine", platform::LockPoint::kQuiet};
  SimRegistry registry_;
  std::vector<Hub> hubs_;
  std::vector<Port> devices_;
  std::vector<Listing> listings_;
  std::string fixedDrives_;
  bool interfaceSetsFail_ = false;
};

}  // namespace zentrel::sim
