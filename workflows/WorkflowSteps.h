// The small steps every workflow is made of: telling the operator what
// happens (the status label of the main window and the event log), moving
// the drive tray without waiting for the autoloader's sensor, and looking
// at the reply the last exchange left.
#pragma once

#include "state/OperatorTexts.h"
#include "workflows/WorkflowWindow.h"

namespace zentrel::workflows {

// Shows the text's status on the window's status label and logs its line,
// unless the quit has begun: from the quit's bar on a workflow tells nothing
// (a failure then is the quit's doing, and nobody is left to read an
// outcome). True when told.
bool Report(WorkflowWindow& window, const OperatorText& text);
// Report, and the operator is called (while the window is hidden).
void ReportAndCallOperator(WorkflowWindow& window, const OperatorText& text);

// Moves the tray of the autoloader's drive without confirmation (once no
// reply of the arm is owed) and logs "CD/DVD tray to open" or "CD/DVD tray
// to close" (link::MoveTrayUnconfirmed).
void OpenTrayUnconfirmed();
void CloseTrayUnconfirmed();

// True when the reply of the last exchange holds `text`.
bool LastReplyHolds(const char* text);

}  // namespace zentrel::workflows
