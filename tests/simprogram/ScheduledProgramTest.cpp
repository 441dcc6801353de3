// The whole program, headless, under the deterministic scheduler: start-up
// to "Status: Ready" and a few discs fed, every thread (the window, the
// workers, the simulated machine's timeline) one at a time on the virtual
// clock. The same seed gives the same run, event for event.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <string>

#include "platform/Sync.h"
#include "sim/scheduler/Scheduler.h"
#include "tests/simprogram/ProgramOnDesk.h"

namespace zentrel::testing {
namespace {

using namespace std::chrono_literals;

// The end-to-end machine at its own pace: virtual time costs nothing.
simexe::Scenario ScheduledScenario() {
  simexe::Scenario scenario = HundredTimesFaster();
  scenario.timeScale = 1;
  return scenario;
}

struct ProgramRun {
  sim::Outcome outcome;
  std::string readyStatus;
  int discsFed = 0;
  std::size_t breaches = 0;
  std::string trace;
};

// Starts the program, feeds `discs` discs (the burning software ejects each
// one), and ends the program with its close box.
ProgramRun RunProgram(std::uint64_t seed, int discs) {
  sim::Scheduler scheduler({.seed = seed, .maxSteps = 20'000'000});
  ProgramRun run;
  run.outcome = scheduler.Run([&] {
    ProgramOnDesk program(ScheduledScenario());
    program.Start();
    program.session().desktop().SetResponder([](const ui::headless::MessageBoxCall& box) {
      return box.caption == "Information" ? platform::kIdOk : platform::kIdRetry;
    });
    program.WaitForWorkers();
    run.readyStatus = program.Status();
    scheduler.Note(run.readyStatus);
    if (run.readyStatus != "Status: Ready" || !program.Press(program.form().StartLoad)) return;
    scheduler.Note("START and LOAD pressed");
    const auto fed = [&] { return program.View().outputDiscs; };
    while (fed() < discs && ui::Thread::LiveCount() > 0) {
      const simexe::PanelView view = program.View();
      if (view.discOnTray && !view.trayOut) {
        scheduler.Note("the burner ejects its disc");
        program.desk().EjectTray();
      }
      program.WaitFor([] { return false; }, 20ms);
    }
    run.discsFed = fed();
    run.breaches = program.View().breaches;
    scheduler.Note("the operator closes the program");
    program.End();
  });
  run.trace = scheduler.Trace(60);
  return run;
}

TEST(ScheduledProgramTest, StartsFeedsAndEndsTheSameWayTwiceFromOneSeed) {
  constexpr int kDiscs = 3;
  const std::clock_t cpuStart = std::clock();
  const ProgramRun first = RunProgram(20261216, kDiscs);
  const double cpuSeconds = static_cast<double>(std::clock() - cpuStart) / CLOCKS_PER_SEC;
  ASSERT_EQ(first.outcome.result, sim::Outcome::kFinished) << first.outcome.report << first.trace;
  EXPECT_EQ(first.readyStatus, "Status: Ready") << first.trace;
  EXPECT_EQ(first.discsFed, kDiscs) << first.trace;
  EXPECT_EQ(first.breaches, 0u);

  const ProgramRun again = RunProgram(20261216, kDiscs);
  ASSERT_EQ(again.outcome.result, sim::Outcome::kFinished) << again.outcome.report;
  EXPECT_EQ(again.outcome.traceHash, first.outcome.traceHash);
  EXPECT_EQ(again.outcome.steps, first.outcome.steps);
  EXPECT_EQ(again.trace, first.trace);

  std::printf(
      "[  FIGURE  ] whole program under the scheduler: %d discs, %llu steps, %lld ms virtual, %.2f s CPU\n",
      first.discsFed, static_cast<unsigned long long>(first.outcome.steps),
      static_cast<long long>(first.outcome.virtualMs), cpuSeconds);
  std::printf("[  FIGURE  ] simulated discs per CPU-minute (start-up and end included): %.0f\n",
              first.discsFed * 60.0 / cpuSeconds);
}

}  // namespace
}  // namespace zentrel::testing
