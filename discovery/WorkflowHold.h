// While a workflow drives the autoloader, device selection on another thread
// moves no tray and exchanges no frame: an arrival's mounted-drive search
// (which confirms its drive by a tray move) is put off, without holding up
// the window, and runs on the window's thread once the workflow has ended,
// whatever its end. Meanwhile the workflow goes on without a drive letter.
//
// A workflow holds the autoloader from its claim to its end (the
// initialisation worker from its discovery's end to its own). The last hold
// to end posts kWmRunPutOffSearch to the window a search was put off for;
// the window then runs the search (RunPutOffSearch).
#pragma once

#include <cstdint>

#include "platform/Types.h"

namespace zentrel::discovery {

inline constexpr std::uint32_t kWmRunPutOffSearch = platform::kWmApp + 103;

void BeginWorkflowHold();
void EndWorkflowHold();

// A hold for the life of a scope.
class WorkflowHold {
 public:
  WorkflowHold() { BeginWorkflowHold(); }
  ~WorkflowHold() { EndWorkflowHold(); }
  WorkflowHold(const WorkflowHold&) = delete;
  WorkflowHold& operator=(const WorkflowHold&) = delete;
};

// For a search about to move trays on `mainWindow`'s thread: true when a
// workflow holds the autoloader, and the search is to run when it ends.
bool PutOffWhileWorkflowRuns(platform::WindowHandle mainWindow);

// For tests only: no search waits.
void ResetWorkflowHoldsForTests();

}  // namespace zentrel::discovery
