// What the workflows need of the main window: the status line, the control
// sets, and the START / START and LOAD pair that the feeding loop turns into
// its STOP commands. The application's main window provides it; the
// workflows never see the window's own class.
//
// Every operation may be called from a worker thread; the window applies the
// changes in call order.
#pragma once

#include "discovery/HotPlug.h"

namespace zentrel::workflows {

class WorkflowWindow : public discovery::DeviceWindow {
 public:
  virtual void EnableControls() = 0;
  // Sets the captions of the `Start` and `StartLoad` buttons.
  virtual void SetStartCaptions(const char* start, const char* startLoad) = 0;
  // Enables `Start`, `StartLoad`, `StopItem` and `StopUnLoadItem`: the
  // commands that stop a running feeding loop.
  virtual void EnableStopCommands() = 0;
  // The feeding loop took a disc off and no disc waits in the input: while
  // the window is hidden, the operator is asked for discs.
  virtual void AskForDiscs() = 0;
};

}  // namespace zentrel::workflows
