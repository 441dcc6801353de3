// The check every fixture makes at its end: a test leaves nothing behind. No
// worker still running, no message box nobody answered, no workflow's claim
// still held, and, once the process-wide state is put back, no handle and no
// registry key of the simulated machine still open. A test that leaves
// something behind fails, naming what it left: the next test would otherwise
// meet it, and the program would meet it in the field.
#pragma once

#include <chrono>
#include <functional>
#include <memory>

#include "sim/SimMachine.h"
#include "ui/headless/Headless.h"

namespace zentrel::testing {

// How long the check waits for workers to end on their own.
inline constexpr std::chrono::seconds kWorkerPatience{10};

// True when no workflow holds the claim on the autoloader (the main window
// owns it); null where the test has no such window.
using ClaimFree = std::function<bool()>;

// Before the window framework ends: fails the running test for a worker
// still running after `patience` (meanwhile the session's messages are
// handled, so a worker waiting on the window can end; a null session handles
// none), for a message box left unanswered, and for a claim still held.
void ExpectNoLiveWork(ui::headless::Session* session, const ClaimFree& claimFree,
                      std::chrono::milliseconds patience = kWorkerPatience);

// After the process-wide reset: fails the running test for each handle and
// registry key of `machine` still open.
void ExpectNothingOpen(const sim::SimMachine& machine);

// The end of a test, in order: ExpectNoLiveWork, the session ended,
// ResetProcessForTests (no machine installed afterwards), ExpectNothingOpen
// when there is a machine.
void EndTest(std::unique_ptr<ui::headless::Session>& session, const sim::SimMachine* machine,
             const ClaimFree& claimFree = nullptr);
void EndTest(const sim::SimMachine* machine);

}  // namespace zentrel::testing
