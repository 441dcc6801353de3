#include "discovery/WorkflowHold.h"

#include "platform/Desktop.h"
#include "platform/Sync.h"

namespace zentrel::discovery {
namespace {

platform::Atomic<int> holds{"workflow holds", 0};
// The window a search was put off for; 0 when none waits.
platform::Atomic<platform::WindowHandle> putOffFor{"put-off search window", 0};

}  // namespace

void BeginWorkflowHold() {
  ++holds;
}

void EndWorkflowHold() {
  if (holds.fetch_sub(1) != 1) return;
  if (const platform::WindowHandle window = putOffFor.exchange(0); window != 0) {
    platform::desktop().PostMessage(window, kWmRunPutOffSearch, 0, 0);
  }
}

bool PutOffWhileWorkflowRuns(platform::WindowHandle mainWindow) {
  if (holds == 0) return false;
  putOffFor = mainWindow;
  if (holds > 0) return true;
  // The last hold ended meanwhile: the search runs now, unless that end
  // already took the window to post to.
  return putOffFor.exchange(0) == 0;
}

void ResetWorkflowHoldsForTests() {
  putOffFor = 0;
}

}  // namespace zentrel::discovery
