// The simulated USB CD/DVD drive behind its volume path "\\.\E:". Its tray
// is moved by the storage requests (eject opens it, load closes it) and, as
// when burning software ejects a finished disc, by itself on request. The
// autoloader's sensors watch the same tray, and its arm puts discs on it and
// lifts them off.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "sim/SimFile.h"

namespace zentrel::sim {

class SimMachine;

class SimDrive final : public SimFileProvider {
 public:
  // What the tray holds at one moment.
  struct TrayView {
    bool out = false;   // the tray is out (open)
    bool disc = false;  // a disc lies on the tray (in or out)
  };

  // `letter` is the volume's drive letter (any case).
  SimDrive(SimMachine& machine, char letter);
  ~SimDrive() override;
  SimDrive(const SimDrive&) = delete;
  SimDrive& operator=(const SimDrive&) = delete;

  // --- Set-up and the world outside the program --------------------------
  // How long an eject or load request blocks while the tray travels, in
  // milliseconds before the machine's time scale.
  void SetTrayTravelMs(std::uint32_t ms);
  // Unplugged: the volume does not open; handles already open fail.
  void SetConnected(bool connected);
  void SetTray(TrayView tray);
  // The tray moves by itself, as when burning software ejects its disc.
  void EjectByUser();
  void CloseByUser();

  // --- Observation ---------------------------------------------------------
  char letter() const;
  std::string volumePath() const;  // "\\.\E:"
  TrayView tray() const;
  int ejectRequests() const;  // eject requests received through the volume
  int loadRequests() const;   // load requests received through the volume

  // --- The autoloader's arm ----------------------------------------------
  // Puts a disc on the tray: false (nothing changes) when the tray is in or
  // already holds a disc.
  bool PlaceDisc();
  // Lifts the disc off the tray: false when the tray is in or empty.
  bool LiftDisc();

  // --- SimFileProvider -----------------------------------------------------
  std::shared_ptr<SimFile> Open(const std::string& path, std::uint32_t access) override;

 private:
  struct Core;
  class Volume;
  std::shared_ptr<Core> core_;
};

}  // namespace zentrel::sim
