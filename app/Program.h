// The program's run, shared by every executable: the application with its
// title, the main window, the message loop, and the end of the run.
#pragma once

namespace zentrel::ui {
class Backend;
}

namespace zentrel::app {

// Runs the program on `backend` (the machine and the desktop are installed
// by the caller). Anything that escapes start-up or the message loop is
// shown in the standard error box. A second copy of the program brings the
// running copy to the front and ends at once, writing nothing; it waits for
// a copy that is ending, and tells its operator of one it cannot reach
// (ClaimOnlyCopy). Always returns 0.
int RunProgram(ui::Backend& backend);

}  // namespace zentrel::app
