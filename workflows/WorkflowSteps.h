// The small steps every workflow is made of: telling the operator what
// happens (the status label of the main window and the event log), moving
// the drive tray without waiting for the autoloader's sensor, and looking
// at the reply the last exchange left.
#pragma once

#include "state/OperatorTexts.h"
#include "workflows/WorkflowWindow.h"

namespace zentrel::workflows {

// Shows the text's status on the window's status label and logs its line.
void Report(WorkflowWindow& window, const OperatorText& text);

// Moves the tray of the autoloader's drive without confirmation (once no
// reply of the arm is owed, link::RequestTrayMove) and logs "CD/DVD tray to
// open" or "CD/DVD tray to close".
void OpenTrayUnconfirmed();
void CloseTrayUnconfirmed();

// True when the reply of the last exchange holds `text`.
bool LastReplyHolds(const char* text);

}  // namespace zentrel::workflows
