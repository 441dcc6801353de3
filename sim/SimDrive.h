// The simulated USB CD/DVD drive behind its volume path "\\.\E:". Its tray
// is moved by the storage requests (eject opens it, load closes it) and, as
// when burning software ejects a finished disc, by itself on request. The
// autoloader's sensors watch the same tray, and its arm puts discs on it and
// lifts them off. Every time a disc comes into the closed drive or leaves it
// (a tray move with a disc on it) the drive sends the volume's media
// broadcast: an arrival, or a remove-complete.
#pragma once

#include <cstdint>
#include <functional>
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
    bool operator==(const TrayView&) const = default;
  };
  // A change of the tray, and what made it.
  struct TrayChange {
    TrayView before;
    TrayView after;
    const char* cause;  // "an eject request through the volume", "set by hand", ...
    bool byHand;        // set up or changed by a person, not by a request or the arm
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
  // As for a standard user: an open that asks for write access is refused
  // with kErrorAccessDenied.
  void SetWriteAccessDenied(bool denied);
  // Told of every change of the tray, outside the drive's lock (the
  // autoloader watches the tray with it).
  void SetTrayListener(std::function<void(const TrayChange&)> listener);
  // Told of every storage request that reaches the drive (`eject` true for
  // an eject, false for a load), on the requesting thread, before the tray
  // travels: a checker's view of who moves the tray when.
  void SetRequestObserver(std::function<void(bool eject)> observer);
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
  std::shared_ptr<SimFile> Open(const std::string& path, std::uint32_t access, long& error) override;

 private:
  struct Core;
  class Volume;
  std::shared_ptr<Core> core_;
};

}  // namespace zentrel::sim
