/*
 * Ends a test in stages: the workers are waited for while the session still exists, then the
 * session goes, the process-wide state is reset, and the simulated machine's handles and keys are
 * counted. The checks record failures without stopping, so the later stages run even after a
 * failed one.
 */
#include "tests/support/NothingLeftBehind.h"

#include <gtest/gtest.h>

#include "tests/support/ProcessReset.h"
#include "tests/support/ProcessUntil.h"
#include "ui/Thread.h"

namespace zentrel::testing {

void ExpectNoLiveWork(ui::headless::Session* session, const ClaimFree& claimFree,
                      std::chrono::milliseconds patience) {
  const auto workersEnded = [] { return ui::Thread::LiveCount() == 0; };
  const bool ended =
      session ? ProcessUntil(*session, patience, workersEnded) : ui::Thread::WaitForAll(patience);
  EXPECT_TRUE(ended) << ui::Thread::LiveCount() << " worker(s) still running "
                     << std::chrono::duration_cast<std::chrono::seconds>(patience).count()
                     << " s after the test: wait for them before it ends";
  // Looked at after the wait, so that a box raised by a worker in the meantime is found too; the
  // zero timeout reports only what is already pending.
  if (session) {
    if (const auto box = session->desktop().WaitForPendingBox(std::chrono::milliseconds(0))) {
      ADD_FAILURE() << "a message box was left unanswered: \"" << box->caption << "\", \"" << box->text
                    << "\"";
    }
  }
  if (claimFree) {
    EXPECT_TRUE(claimFree()) << "a workflow's claim is still held";
  }
}

void ExpectNothingOpen(const sim::SimMachine& machine) {
  EXPECT_EQ(machine.OpenHandleCount(), 0u) << "a handle of the simulated machine was left open";
  EXPECT_EQ(machine.OpenKeyCount(), 0u) << "a registry key of the simulated machine was left open";
}

void EndTest(std::unique_ptr<ui::headless::Session>& session, const sim::SimMachine* machine,
             const ClaimFree& claimFree) {
  ExpectNoLiveWork(session.get(), claimFree);
  session.reset();
  // Has to precede the count below, because the command channel's handles are open until this
  // closes them.
  ResetProcessForTests(nullptr);
  if (machine) ExpectNothingOpen(*machine);
}

void EndTest(const sim::SimMachine* machine) {
  // The empty pointer makes the wait a plain one without message handling, and the claim check is
  // skipped.
  std::unique_ptr<ui::headless::Session> noSession;
  EndTest(noSession, machine);
}

}  // namespace zentrel::testing
