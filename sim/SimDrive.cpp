#include "sim/SimDrive.h"

#include <chrono>
#include <thread>

#include "platform/AsciiCase.h"
#include "platform/Types.h"
#include "sim/DevicePath.h"
#include "sim/SimMachine.h"

namespace zentrel::sim {

// The drive's physical state, shared with the volume files opened on it so
// that a handle outliving the model stays harmless.
struct SimDrive::Core {
  explicit Core(SimMachine& m, char l) : machine(m), letter(l) {}
  SimMachine& machine;
  const char letter;
  mutable std::mutex mutex;
  TrayView tray;
  std::uint32_t trayTravelMs = 0;
  bool connected = true;
  int connection = 0;  // raised by every unplug: older handles stay dead
  int ejectRequests = 0;
  int loadRequests = 0;
};

// A handle on the volume: takes the storage requests that move the tray.
class SimDrive::Volume final : public SimFile {
 public:
  Volume(std::shared_ptr<Core> core, int connection) : core_(std::move(core)), connection_(connection) {}

  bool IoControl(std::uint32_t code, void* /*buffer*/, std::uint32_t /*inSize*/, std::uint32_t /*outSize*/,
                 std::uint32_t& bytesReturned) override {
    bytesReturned = 0;
    const bool eject = code == platform::kIoctlStorageEjectMedia;
    if (!eject && code != platform::kIoctlStorageLoadMedia) return false;
    std::uint32_t travelMs;
    {
      std::lock_guard lock(core_->mutex);
      if (!Alive()) return false;
      ++(eject ? core_->ejectRequests : core_->loadRequests);
      travelMs = core_->trayTravelMs;
    }
    // Like a real drive, the request returns once the tray has arrived.
    std::this_thread::sleep_for(std::chrono::milliseconds(core_->machine.Scaled(travelMs)));
    std::lock_guard lock(core_->mutex);
    if (!Alive()) return false;
    core_->tray.out = eject;
    return true;
  }

 private:
  bool Alive() const { return core_->connected && core_->connection == connection_; }

  std::shared_ptr<Core> core_;
  const int connection_;
};

SimDrive::SimDrive(SimMachine& machine, char letter)
    : core_(std::make_shared<Core>(machine, platform::ToUpperAscii(letter))) {}

SimDrive::~SimDrive() = default;

void SimDrive::SetTrayTravelMs(std::uint32_t ms) {
  std::lock_guard lock(core_->mutex);
  core_->trayTravelMs = ms;
}

void SimDrive::SetConnected(bool connected) {
  std::lock_guard lock(core_->mutex);
  if (core_->connected && !connected) ++core_->connection;
  core_->connected = connected;
}

void SimDrive::SetTray(TrayView tray) {
  std::lock_guard lock(core_->mutex);
  core_->tray = tray;
}

void SimDrive::EjectByUser() {
  std::lock_guard lock(core_->mutex);
  core_->tray.out = true;
}

void SimDrive::CloseByUser() {
  std::lock_guard lock(core_->mutex);
  core_->tray.out = false;
}

char SimDrive::letter() const {
  return core_->letter;
}

std::string SimDrive::volumePath() const {
  return std::string("\\\\.\\") + core_->letter + ':';
}

SimDrive::TrayView SimDrive::tray() const {
  std::lock_guard lock(core_->mutex);
  return core_->tray;
}

int SimDrive::ejectRequests() const {
  std::lock_guard lock(core_->mutex);
  return core_->ejectRequests;
}

int SimDrive::loadRequests() const {
  std::lock_guard lock(core_->mutex);
  return core_->loadRequests;
}

bool SimDrive::PlaceDisc() {
  std::lock_guard lock(core_->mutex);
  if (!core_->tray.out || core_->tray.disc) return false;
  core_->tray.disc = true;
  return true;
}

bool SimDrive::LiftDisc() {
  std::lock_guard lock(core_->mutex);
  if (!core_->tray.out || !core_->tray.disc) return false;
  core_->tray.disc = false;
  return true;
}

std::shared_ptr<SimFile> SimDrive::Open(const std::string& path, std::uint32_t /*access*/) {
  if (!SameDevicePath(path, volumePath())) return nullptr;
  std::lock_guard lock(core_->mutex);
  if (!core_->connected) return nullptr;
  return std::make_shared<Volume>(core_, core_->connection);
}

}  // namespace zentrel::sim
