#include "workflows/WorkflowSteps.h"

#include <string>

#include "link/CommandChannel.h"
#include "link/Operations.h"
#include "log/EventLog.h"
#include "state/ControllerState.h"

namespace zentrel::workflows {

namespace {

void Tell(WorkflowWindow& window, const OperatorText& text) {
  window.ShowStatus(text.status);
  WriteLog("%s", text.line);
}

}  // namespace

bool Report(WorkflowWindow& window, const OperatorText& text) {
  return link::UnlessBarred([&] { Tell(window, text); });
}

void ReportAndCallOperator(WorkflowWindow& window, const OperatorText& text) {
  link::UnlessBarred([&] {
    Tell(window, text);
    window.CallOperator(text.status);
  });
}

void OpenTrayUnconfirmed() {
  link::MoveTrayUnconfirmed(controllerState().driveLetter, true);
}

void CloseTrayUnconfirmed() {
  link::MoveTrayUnconfirmed(controllerState().driveLetter, false);
}

bool LastReplyHolds(const char* text) {
  // Matches anywhere in the reply, with case significant.
  return link::LastReply().find(text) != std::string::npos;
}

}  // namespace zentrel::workflows
