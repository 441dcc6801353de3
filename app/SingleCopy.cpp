#include "app/SingleCopy.h"

#include "platform/Desktop.h"
#include "platform/Sync.h"
#include "ui/Backend.h"

namespace zentrel::app {
namespace {

constexpr const char* kMainWindowCaption = "Zentrel";
// How long a running copy's window is given to answer, and the pause before
// the claim is tried again.
constexpr std::uint32_t kAnswerMs = 500;
constexpr std::chrono::milliseconds kRetryPause{100};

constexpr const char* kRunningElsewhere = "Zentrel is already running in another session on this computer.";
constexpr const char* kNotAnswering = "Zentrel is already running but does not answer.";

}  // namespace

bool ClaimOnlyCopy(ui::Backend& backend, std::chrono::milliseconds endingCopyWait) {
  platform::Desktop& desktop = platform::desktop();
  const std::uint32_t showMessage = backend.RegisterWindowMessage(kShowRunningCopyMessage);
  const auto deadline = platform::SteadyNow() + endingCopyWait;
  bool windowSeen = false;
  for (;;) {
    if (desktop.ClaimProgramInstance(kInstanceName)) return true;
    if (const platform::WindowHandle running = desktop.FindProgramWindow(kMainWindowCaption)) {
      windowSeen = true;
      // The copy the user just started may hand the foreground on.
      desktop.AllowForeground(running);
      if (desktop.SendMessageWithin(running, showMessage, kAnswerMs)) return false;
    }
    if (platform::SteadyNow() >= deadline) break;
    platform::SleepFor(kRetryPause, "ending copy retry");
  }
  if (windowSeen) {
    desktop.MessageBox(0, kNotAnswering, "Warning", platform::kMbIconWarning);
  } else {
    desktop.MessageBox(0, kRunningElsewhere, "Information", platform::kMbIconInformation);
  }
  return false;
}

}  // namespace zentrel::app
