// The device panel of zentrel-sim.exe: a small window beside the program's
// main window where a person plays the hardware. It shows the autoloader's
// model and input count, the drive tray (in or out, disc on it), the output
// and reject counts, the drive letter and whether the machine's physical
// invariants held, refreshed a few times a second, and has buttons to eject
// the drive tray as the drive's user would, add discs, unplug and plug the
// autoloader and the drive, and switch faults.
//
// Plain Win32 in its own window class on the program's window thread, so the
// program's message loop (and every modal loop) serves it too.
#pragma once

#include <memory>

#include "sim/program/ScenarioMachine.h"

namespace zentrel::simexe {

// Window caption and control ids, for the automation program.
inline constexpr const char* kPanelCaption = "Zentrel device panel";
enum PanelControlId : int {
  kIdAutoloaderText = 101,
  kIdInputText = 102,
  kIdTrayText = 103,
  kIdOutputText = 104,
  kIdRejectText = 105,
  kIdFaultText = 106,
  kIdInvariantsText = 107,
};

class DevicePanel {
 public:
  // Creates and shows the window; `desk` must outlive the panel.
  explicit DevicePanel(ScenarioMachine& desk);
  ~DevicePanel();
  DevicePanel(const DevicePanel&) = delete;
  DevicePanel& operator=(const DevicePanel&) = delete;

  // False when the window could not be created.
  bool created() const;

 private:
  struct Window;
  std::unique_ptr<Window> window_;
};

}  // namespace zentrel::simexe
