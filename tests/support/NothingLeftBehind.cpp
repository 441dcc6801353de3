#include "tests/support/NothingLeftBehind.h"

#include <gtest/gtest.h>

#include "tests/support/ProcessReset.h"
#include "tests/support/ProcessUntil.h"
#include "ui/Thread.h"
#include "workflows/WorkflowClaim.h"

namespace zentrel::testing {

void ExpectNoLiveWork(ui::headless::Session* session, std::chrono::milliseconds patience) {
  const auto workersEnded = [] { return ui::Thread::LiveCount() == 0; };
  const bool ended =
      session ? ProcessUntil(*session, patience, workersEnded) : ui::Thread::WaitForAll(patience);
  EXPECT_TRUE(ended) << ui::Thread::LiveCount() << " worker(s) still running "
                     << std::chrono::duration_cast<std::chrono::seconds>(patience).count()
                     << " s after the test: wait for them before it ends";
  if (session) {
    if (const auto box = session->desktop().WaitForPendingBox(std::chrono::milliseconds(0))) {
      ADD_FAILURE() << "a message box was left unanswered: \"" << box->caption << "\", \"" << box->text
                    << "\"";
    }
  }
  // Taking the claim, and giving it back at once, shows that nobody held it.
  EXPECT_TRUE(workflows::WorkflowClaim::TryClaim().has_value()) << "a workflow's claim is still held";
}

void ExpectNothingOpen(const sim::SimMachine& machine) {
  EXPECT_EQ(machine.OpenHandleCount(), 0u) << "a handle of the simulated machine was left open";
  EXPECT_EQ(machine.OpenKeyCount(), 0u) << "a registry key of the simulated machine was left open";
}

void EndTest(std::unique_ptr<ui::headless::Session>& session, const sim::SimMachine* machine) {
  ExpectNoLiveWork(session.get());
  session.reset();
  ResetProcessForTests(nullptr);
  if (machine) ExpectNothingOpen(*machine);
}

void EndTest(const sim::SimMachine* machine) {
  std::unique_ptr<ui::headless::Session> noSession;
  EndTest(noSession, machine);
}

}  // namespace zentrel::testing
