// One copy of the program per machine. The autoloader is a machine-wide
// device that two copies would drive at once, and each copy rewrites the log
// from its own memory, so two copies in one folder lose each other's lines.
#pragma once

#include <chrono>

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

// How long a second copy waits for a first copy that is ending (it keeps its
// claim until its process ends, up to its workers' grace after its window
// went) before it tells its operator that another copy runs.
inline constexpr std::chrono::milliseconds kEndingCopyWait{5000};

// True when this process is the only copy of the program; it keeps that
// claim until it ends. Otherwise, while another copy holds the claim, the
// running copy's main window is asked to come to the front; once it has
// answered the result is false: the caller ends at once and writes nothing.
// A copy that is ending answers no more and gives its claim up with its
// process: this one then starts (true). When the claim is still held after
// `endingCopyWait` and no window of it answered (a copy of another log-on
// session, whose window this desktop cannot see, or a copy that hangs), the
// operator is told so in a box and the result is false.
bool ClaimOnlyCopy(ui::Backend& backend, std::chrono::milliseconds endingCopyWait = kEndingCopyWait);

}  // namespace zentrel::app
