// The desk that zentrel-rig.exe shows to Windows: the simulated machine of a
// scenario (hubs, the autoloader, its drive, a mouse) and what the rig's
// driver needs of it. Its devices as the driver lists them (RigChild
// records), the files the driver opens on them, and the registry values
// Windows keeps for them, copied into the real registry.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/Types.h"
#include "rig/driver/RigProtocol.h"
#include "sim/program/ScenarioMachine.h"

namespace zentrel::rig {

class RigDesk {
 public:
  // `externalHubListed` false: an external hub's hub interface is not listed
  // (as when its hub driver did not start), so no walk over hubs reaches
  // the devices behind it; they stay reachable by their own interfaces.
  RigDesk(const simexe::Scenario& scenario, bool externalHubListed);
  ~RigDesk();
  RigDesk(const RigDesk&) = delete;
  RigDesk& operator=(const RigDesk&) = delete;

  simexe::ScenarioMachine& machine() { return machine_; }

  // Tray requests (eject or load) that reached the drive while the
  // autoloader's arm moved: the arm may be over the tray.
  int trayRequestsUnderArm() const { return trayRequestsUnderArm_; }

  // The devices plugged in now, as the driver reports them to the system.
  std::vector<RigChild> PluggedDevices() const;

  // The sim's device path behind a part of a device; empty when unknown.
  std::string PathOf(std::uint32_t device, std::uint32_t part) const;

  // The registry keys and values that Windows keeps for this desk's devices
  // (USB and storage instances, class service lists, mounted devices), as
  // "key", "value name", type and bytes, for copying into a registry.
  struct Value {
    std::string key;
    std::string name;
    std::uint32_t type;
    std::string bytes;
  };
  std::vector<Value> RegistryValues();

 private:
  simexe::ScenarioMachine machine_;
  const bool externalHubListed_;
  std::atomic<int> trayRequestsUnderArm_{0};
};

}  // namespace zentrel::rig
