// The initialisation workflow, started once as the main window is created:
// with the commands disabled it finds the ALX autoloader and its drive
// (asking Retry or Cancel while they are missing; Cancel ends the program),
// initialises the autoloader, opens the tray, reads the sensors, clears the
// tray and enables the commands.
#pragma once

#include "ui/Thread.h"
#include "workflows/WakeEvent.h"
#include "workflows/WorkflowWindow.h"

namespace zentrel::workflows {

class TInitThread : public ui::Thread {
 public:
  // Creates the pause event and publishes it in `wakeEvent`.
  explicit TInitThread(WorkflowWindow& window) : window_(window) {}

 protected:
  void Execute() override;
  const char* ThreadName() const override { return "TInitThread"; }

 private:
  // True once the channel is open and the drive letter known; false when the
  // program ends instead (Cancel, or a quit while the question was up).
  bool DiscoverDevices();
  void QuitOnCancel();
  // Init frame, tray out, sensors, tray cleared: "Status: Ready" or an error.
  void PrepareDevices();

  WorkflowWindow& window_;
  WakeEvent wakeEvent_;
};

}  // namespace zentrel::workflows
