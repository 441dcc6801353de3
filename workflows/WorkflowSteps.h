// The small steps every workflow is made of: telling the operator what
// happens (the status label of the main window and the event log), moving
// the drive tray without waiting for the autoloader's sensor, and looking
// at the reply the last exchange left.
#pragma once

namespace zentrel::workflows {

// Sets the caption of the main window's status label.
void Show(const char* status);
// Shows `status` and logs `line`.
void Report(const char* status, const char* line);

// Moves the tray of the autoloader's drive without confirmation and logs
// "CD/DVD tray to open" or "CD/DVD tray to close".
void OpenTrayUnconfirmed();
void CloseTrayUnconfirmed();

// True when the reply of the last exchange holds `text`.
bool LastReplyHolds(const char* text);

}  // namespace zentrel::workflows
