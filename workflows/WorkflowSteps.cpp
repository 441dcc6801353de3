#include "workflows/WorkflowSteps.h"

#include <string>

#include "app/Unit1.h"
#include "link/CommandChannel.h"
#include "link/DriveTray.h"
#include "log/EventLog.h"
#include "state/ControllerState.h"

namespace zentrel::workflows {

void Show(const char* status) {
  app::Form1->strStatus.SetCaption(status);
}

void Report(const char* status, const char* line) {
  Show(status);
  WriteLog("%s", line);
}

void OpenTrayUnconfirmed() {
  link::DriveTrayControl(controllerState().driveLetter, true);
  WriteLog("CD/DVD tray to open");
}

void CloseTrayUnconfirmed() {
  link::DriveTrayControl(controllerState().driveLetter, false);
  WriteLog("CD/DVD tray to close");
}

bool LastReplyHolds(const char* text) {
  return link::LastReply().find(text) != std::string::npos;
}

}  // namespace zentrel::workflows
