#include "discovery/WorkflowHold.h"

#include <atomic>

#include "platform/Desktop.h"

namespace zentrel::discovery {
namespace {

std::atomic<int> holds{0};
// The window a search was put off for; 0 when none waits.
std::atomic<platform::WindowHandle> putOffFor{0};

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
