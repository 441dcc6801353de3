// The simulated machine that a scenario describes, built with the machine
// builder: a root hub (and an external hub when asked), a mouse, the
// autoloader and its CD/DVD drive with their registry entries, interface
// paths and drive letter, and the two device models wired to them. It also
// carries out what a person at the device panel does: eject the drive tray,
// add discs, plug and unplug either device, switch faults.
//
// Plugging changes the hubs, interface sets, registry and drive list together
// and broadcasts WM_DEVICECHANGE through the machine's broadcast sink.
// Thread-safe as the models are: the panel acts on the window thread while
// the program's workers use the devices.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "sim/MachineBuilder.h"
#include "sim/ScriptedAutoloader.h"
#include "sim/SimAutoloader.h"
#include "sim/SimDrive.h"
#include "sim/SimMachine.h"
#include "sim/program/Scenario.h"

namespace zentrel::simexe {

// What the device panel shows, read in one go.
struct PanelView {
  std::string model;  // "TK40"
  bool loaderPlugged = false;
  bool drivePlugged = false;
  char driveLetter = 0;
  int inputDiscs = 0;
  int outputDiscs = 0;
  int rejectDiscs = 0;
  bool trayOut = false;
  bool discOnTray = false;
  bool armHoldsDisc = false;
  sim::SimAutoloader::Fault fault = sim::SimAutoloader::Fault::kNone;
  // Breaches of the machine's physical invariants so far, the first one told.
  std::size_t breaches = 0;
  std::string firstBreach;
};

class ScenarioMachine {
 public:
  explicit ScenarioMachine(const Scenario& scenario);
  ~ScenarioMachine();
  ScenarioMachine(const ScenarioMachine&) = delete;
  ScenarioMachine& operator=(const ScenarioMachine&) = delete;

  sim::SimMachine& machine() { return machine_; }
  sim::SimAutoloader& autoloader() { return *autoloader_; }
  sim::SimDrive& drive() { return *drive_; }
  // What the builder made: the hubs (the root hub first), every device on
  // them (the mouse, the autoloader, the drive), for whoever shows the desk
  // to a real system (the virtual device rig).
  const std::vector<sim::BuiltHub>& hubs() const { return hubs_; }
  const sim::BuiltDevice& mouseDevice() const { return mouseDevice_; }
  const sim::BuiltDevice& loaderDevice() const { return loaderDevice_; }
  const sim::BuiltDevice& driveDevice() const { return driveDevice_; }

  // --- The person at the panel ---------------------------------------------
  // The drive's own eject, as burning software ejects a finished disc.
  void EjectTray();
  void AddDiscs(int count);
  // No-ops when the device already is in that state.
  void SetLoaderPlugged(bool plugged);
  void SetDrivePlugged(bool plugged);
  void SetFault(sim::SimAutoloader::Fault fault);
  // Puts `device` behind the autoloader's pipes in the model's place (a
  // replay's scripted autoloader): from now on it opens them, and it is told
  // whenever the autoloader is plugged in or out. Before the program starts;
  // `device` must outlive the machine's use of it.
  void PutInLoaderPlace(sim::ScriptedAutoloader& device);

  PanelView View() const;

 private:
  const std::string model_;
  sim::SimMachine machine_;
  sim::MachineBuilder builder_;
  std::unique_ptr<sim::SimDrive> drive_;
  std::unique_ptr<sim::SimAutoloader> autoloader_;
  std::vector<sim::BuiltHub> hubs_;
  sim::BuiltDevice mouseDevice_;
  sim::BuiltDevice loaderDevice_;
  sim::BuiltDevice driveDevice_;
  std::atomic<bool> loaderPlugged_{true};
  std::atomic<bool> drivePlugged_{true};
  std::atomic<sim::SimAutoloader::Fault> fault_;
  std::atomic<sim::ScriptedAutoloader*> scripted_{nullptr};
};

// The panel's text lines for a view (pure, so tests read them).
struct PanelTexts {
  std::string autoloader;  // "Autoloader: Tarrow TK40" (+ " (unplugged)")
  std::string input;       // "Input: 25"
  std::string tray;        // "Drive E: tray in, empty" (+ " (unplugged)")
  std::string output;      // "Output: 0"
  std::string reject;      // "Reject: 0"
  std::string fault;       // "Fault: none"
  std::string invariants;  // "Invariants: kept", or "Invariants: 1 breach: <what>"
};
PanelTexts DescribePanel(const PanelView& view);

}  // namespace zentrel::simexe
