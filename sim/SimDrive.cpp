#include "sim/SimDrive.h"

#include <chrono>

#include "platform/AsciiCase.h"
#include "platform/Sync.h"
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
  mutable platform::Mutex mutex{"drive", platform::LockPoint::kQuiet};
  TrayView tray;
  std::uint32_t trayTravelMs = 0;
  bool connected = true;
  int connection = 0;  // raised by every unplug: older handles stay dead
  bool writeAccessDenied = false;
  int ejectRequests = 0;
  int loadRequests = 0;
  std::function<void(const TrayChange&)> listener;
  std::function<void(bool)> requestObserver;

  // Changes the tray under the lock, then, outside it, tells the listener
  // (unless the change is the arm's own: the autoloader knows it, and holds
  // its lock meanwhile) and sends the media broadcast when a disc came into
  // the closed drive or left it.
  bool Change(const std::function<bool(TrayView&)>& edit, const char* cause, bool byHand, bool tell = true) {
    TrayChange change{{}, {}, cause, byHand};
    std::function<void(const TrayChange&)> told;
    bool connectedNow;
    {
      std::lock_guard lock(mutex);
      change.before = tray;
      if (!edit(tray)) return false;
      change.after = tray;
      told = listener;
      connectedNow = connected;
    }
    if (tell && told && change.before != change.after) told(change);
    const bool mediaBefore = !change.before.out && change.before.disc;
    const bool mediaAfter = !change.after.out && change.after.disc;
    if (connectedNow && mediaBefore != mediaAfter) {
      machine.BroadcastDeviceChange(mediaAfter ? platform::kDbtDeviceArrival
                                               : platform::kDbtDeviceRemoveComplete);
    }
    return true;
  }
};

// A handle on the volume: takes the storage requests that move the tray.
class SimDrive::Volume final : public SimFile {
 public:
  Volume(std::shared_ptr<Core> core, int connection) : core_(std::move(core)), connection_(connection) {}

  // Every handle on the volume opens the same device object.
  const void* Object() const override { return core_.get(); }

  bool IoControl(std::uint32_t code, void* /*buffer*/, std::uint32_t /*inSize*/, std::uint32_t /*outSize*/,
                 std::uint32_t& bytesReturned) override {
    bytesReturned = 0;
    const bool eject = code == platform::kIoctlStorageEjectMedia;
    if (!eject && code != platform::kIoctlStorageLoadMedia) return false;
    std::uint32_t travelMs;
    std::function<void(bool)> observer;
    {
      std::lock_guard lock(core_->mutex);
      if (!Alive()) return false;
      ++(eject ? core_->ejectRequests : core_->loadRequests);
      travelMs = core_->trayTravelMs;
      observer = core_->requestObserver;
    }
    if (observer) observer(eject);
    // Like a real drive, the request returns once the tray has arrived.
    platform::SleepFor(core_->machine.Scaled(travelMs));
    return core_->Change(
        [&](TrayView& tray) {
          if (!Alive()) return false;
          tray.out = eject;
          return true;
        },
        eject ? "an eject request through the volume" : "a load request through the volume", false);
  }

 private:
  // With the core's lock held.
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

void SimDrive::SetWriteAccessDenied(bool denied) {
  std::lock_guard lock(core_->mutex);
  core_->writeAccessDenied = denied;
}

void SimDrive::SetTrayListener(std::function<void(const TrayChange&)> listener) {
  std::lock_guard lock(core_->mutex);
  core_->listener = std::move(listener);
}

void SimDrive::SetRequestObserver(std::function<void(bool eject)> observer) {
  std::lock_guard lock(core_->mutex);
  core_->requestObserver = std::move(observer);
}

void SimDrive::SetTray(TrayView tray) {
  core_->Change(
      [&](TrayView& now) {
        now = tray;
        return true;
      },
      "set by hand", true);
}

void SimDrive::EjectByUser() {
  core_->Change(
      [](TrayView& tray) {
        tray.out = true;
        return true;
      },
      "the drive's own eject", false);
}

void SimDrive::CloseByUser() {
  core_->Change(
      [](TrayView& tray) {
        tray.out = false;
        return true;
      },
      "pushed in by hand", false);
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
  return core_->Change(
      [](TrayView& tray) {
        if (!tray.out || tray.disc) return false;
        tray.disc = true;
        return true;
      },
      "the arm put a disc on it", false, false);
}

bool SimDrive::LiftDisc() {
  return core_->Change(
      [](TrayView& tray) {
        if (!tray.out || !tray.disc) return false;
        tray.disc = false;
        return true;
      },
      "the arm lifted its disc", false, false);
}

std::shared_ptr<SimFile> SimDrive::Open(const std::string& path, std::uint32_t access, long& error) {
  if (!SameDevicePath(path, volumePath())) return nullptr;
  std::lock_guard lock(core_->mutex);
  if (!core_->connected) return nullptr;
  if (core_->writeAccessDenied && (access & platform::kGenericWrite) != 0) {
    error = platform::kErrorAccessDenied;
    return nullptr;
  }
  return std::make_shared<Volume>(core_, core_->connection);
}

}  // namespace zentrel::sim
