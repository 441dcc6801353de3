/*
 * Small helpers that pair status or tray actions with a log line and search the link's last reply.
 */
#include "workflows/WorkflowSteps.h"

#include <string>

#include "link/CommandChannel.h"
#include "link/Operations.h"
#include "log/EventLog.h"
#include "state/ControllerState.h"

namespace zentrel::workflows {

void Report(WorkflowWindow& window, const OperatorText& text) {
  window.ShowStatus(text.status);
  // The line is an argument, not the format, so a percent sign in it is harmless.
  WriteLog("%s", text.line);
}

void OpenTrayUnconfirmed() {
  link::RequestTrayMove(controllerState().driveLetter, true);
  WriteLog("CD/DVD tray to open");
}

void CloseTrayUnconfirmed() {
  link::RequestTrayMove(controllerState().driveLetter, false);
  WriteLog("CD/DVD tray to close");
}

bool LastReplyHolds(const char* text) {
  // Matches anywhere in the reply, with case significant.
  return link::LastReply().find(text) != std::string::npos;
}

}  // namespace zentrel::workflows
