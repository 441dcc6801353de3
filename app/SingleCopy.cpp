#include "app/SingleCopy.h"

#include "platform/Desktop.h"
#include "ui/Backend.h"

namespace zentrel::app {
namespace {

constexpr const char* kMainWindowCaption = "Zentrel";

}  // namespace

bool ClaimOnlyCopy(ui::Backend& backend) {
  platform::Desktop& desktop = platform::desktop();
  if (desktop.ClaimProgramInstance(kInstanceName)) return true;
  if (const platform::WindowHandle running = desktop.FindProgramWindow(kMainWindowCaption)) {
    // The copy the user just started may hand the foreground on.
    desktop.AllowForeground(running);
    desktop.PostMessage(running, backend.RegisterWindowMessage(kShowRunningCopyMessage), 0, 0);
  }
  return false;
}

}  // namespace zentrel::app
