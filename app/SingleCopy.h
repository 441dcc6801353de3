// One copy of the program per machine. The autoloader is a machine-wide
// device that two copies would drive at once, and each copy rewrites the log
// from its own memory, so two copies in one folder lose each other's lines.
#pragma once

namespace zentrel::ui {
class Backend;
}

namespace zentrel::app {

// The machine-wide name the running copy holds (a "Global" name: copies started
// in other log-on sessions of the same machine count too).
inline constexpr const char* kInstanceName = "Global\\Zentrel.OneCopy";

// The message a second copy sends the running copy's main window: show
// yourself and come to the front.
inline constexpr const char* kShowRunningCopyMessage = "Zentrel.ShowRunningCopy";

// True when this process is the only copy of the program; it keeps that
// claim until it ends. Otherwise the running copy's main window is asked to
// come to the front (if it has one yet) and the result is false: the caller
// ends at once and writes nothing.
bool ClaimOnlyCopy(ui::Backend& backend);

}  // namespace zentrel::app
