// The feeding loop on the simulated machine for a long run, with the
// autoloader's faults switched at random moments: late replies, refusals,
// garbage, a silent device, unplug and replug of the autoloader, the drive
// unplugged and plugged again (its arrival comes in stages). Seeded and
// reproducible from its seed; it prints the discs fed, the faults met and
// any breach of the machine's physical invariants.
//
// Bounded by discs (ZENTREL_SOAK_DISCS, 2000) and by time
// (ZENTREL_SOAK_SECONDS, 40); the seed is ZENTREL_SOAK_SEED. It fails on a
// breach, and when the program stops answering: a workflow that does not
// end within its bound, or START and LOAD that stays refused.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>
#include <string>

#include "platform/Sync.h"
#include "tests/simprogram/ProgramOnDesk.h"

namespace zentrel::testing {
namespace {

using Fault = sim::SimAutoloader::Fault;

unsigned long Setting(const char* name, unsigned long fallback) {
  const char* text = std::getenv(name);
  return text != nullptr && *text != '\0' ? std::strtoul(text, nullptr, 10) : fallback;
}

// The fast machine, with the drive's arrival stages far enough apart that a
// replug meets the program between them.
simexe::Scenario SoakScenario() {
  simexe::Scenario scenario = HundredTimesFaster();
  scenario.arrivalStageMs = 300;
  return scenario;
}

// What the person at the desk may do at a random moment.
enum class Event { kClear, kLateReplies, kRefusals, kGarbage, kSilent, kReplugLoader, kReplugDrive };
constexpr const char* kEventNames[] = {"cleared",       "late replies",      "refusals",    "garbage",
                                       "silent device", "autoloader replug", "drive replug"};

TEST(FeedingSoak, FeedsOnThroughRandomFaults) {
  const unsigned long seed = Setting("ZENTREL_SOAK_SEED", 20261216);
  const int discTarget = static_cast<int>(Setting("ZENTREL_SOAK_DISCS", 2000));
  const auto timeLimit = std::chrono::seconds(Setting("ZENTREL_SOAK_SECONDS", 40));
  std::mt19937 random(static_cast<std::mt19937::result_type>(seed));
  std::printf("[  FIGURE  ] soak seed %lu (ZENTREL_SOAK_SEED), %d discs or %lld s\n", seed, discTarget,
              static_cast<long long>(timeLimit.count()));

  ProgramOnDesk program(SoakScenario());
  // The exit question is answered OK, "No device found" with Retry.
  const auto answer = [&] {
    program.session().desktop().SetResponder([](const ui::headless::MessageBoxCall& box) {
      return box.caption == "Information" ? platform::kIdOk : platform::kIdRetry;
    });
  };
  program.Start();
  answer();
  ASSERT_TRUE(program.WaitForWorkers());
  ASSERT_EQ(program.Status(), "Status: Ready");

  std::map<std::string, int> faultsMet;
  std::map<std::string, int> outcomes;  // how the loop ended, each time it did
  int loopStarts = 0;
  int restarts = 0;
  bool running = false;  // a loop was started and has not been seen ending
  int added = 0;
  const auto started = platform::SteadyNow();
  auto nextEventAt = started;
  std::uniform_int_distribution<int> eventGap(20, 400);  // ms
  std::uniform_int_distribution<int> eventKind(0, 9);
  const auto fed = [&] { return program.View().outputDiscs; };

  while (fed() < discTarget && platform::SteadyNow() - started < timeLimit) {
    const auto now = platform::SteadyNow();
    if (now >= nextEventAt) {
      nextEventAt = now + std::chrono::milliseconds(eventGap(random));
      // Clearing is as likely as all faults together, so discs keep flowing.
      const int kind = eventKind(random);
      const Event event = kind < 4 ? Event::kClear : static_cast<Event>(kind - 3);
      if (event != Event::kClear) ++faultsMet[kEventNames[static_cast<int>(event)]];
      switch (event) {
        case Event::kClear:
          program.desk().SetFault(Fault::kNone);
          break;
        case Event::kLateReplies:
          program.desk().SetFault(Fault::kLateReplies);
          break;
        case Event::kRefusals:
          program.desk().SetFault(Fault::kRefusals);
          break;
        case Event::kGarbage:
          program.desk().SetFault(Fault::kGarbage);
          break;
        case Event::kSilent:
          program.desk().SetFault(Fault::kNoReply);
          break;
        case Event::kReplugLoader:
          program.desk().SetLoaderPlugged(false);
          program.WaitFor([] { return false; }, std::chrono::milliseconds(eventGap(random) / 4));
          program.desk().SetLoaderPlugged(true);
          break;
        case Event::kReplugDrive:
          program.desk().SetDrivePlugged(false);
          program.WaitFor([] { return false; }, std::chrono::milliseconds(eventGap(random) / 4));
          program.desk().SetDrivePlugged(true);
          break;
      }
    }
    const simexe::PanelView view = program.View();
    if (view.inputDiscs < 5) {
      program.desk().AddDiscs(25);
      added += 25;
    }
    if (ui::Thread::LiveCount() == 0) {
      // The loop has ended (or never began): note how, and start it again.
      if (running) ++outcomes[program.Status()];
      running = program.form().StartLoad.Enabled() && program.Press(program.form().StartLoad);
      if (running) {
        ++loopStarts;
      } else if (view.loaderPlugged && view.drivePlugged) {
        // After a removal the commands stay disabled until the next start:
        // the operator starts the program again.
        ASSERT_TRUE(program.Restart()) << "the program did not end";
        answer();
        ++restarts;
        ASSERT_TRUE(program.WaitForWorkers()) << "start-up did not end: " << program.Status();
      }
    } else if (view.discOnTray && !view.trayOut) {
      program.desk().EjectTray();  // the burning software is done with the disc
    }
    program.WaitFor([] { return false; }, std::chrono::milliseconds(2));
  }
  const double seconds = std::chrono::duration<double>(platform::SteadyNow() - started).count();

  program.desk().SetFault(Fault::kNone);
  const auto endStarted = platform::SteadyNow();
  EXPECT_TRUE(program.End()) << "the program did not end";
  const double endMs = std::chrono::duration<double, std::milli>(platform::SteadyNow() - endStarted).count();

  const simexe::PanelView view = program.View();
  std::printf(
      "[  FIGURE  ] discs fed %d in %.1f s (%d added to the stack), loop started %d times, program "
      "started again %d times\n",
      view.outputDiscs, seconds, added, loopStarts, restarts);
  int faultCount = 0;
  for (const auto& [name, count] : faultsMet) {
    std::printf("[  FIGURE  ]   fault %-18s %d\n", name.c_str(), count);
    faultCount += count;
  }
  std::printf("[  FIGURE  ] faults met %d\n", faultCount);
  for (const auto& [status, count] : outcomes) {
    std::printf("[  FIGURE  ]   loop ended in \"%s\" %d times\n", status.c_str(), count);
  }
  std::printf("[  FIGURE  ] quit took %.0f ms; invariant breaches %zu%s%s\n", endMs, view.breaches,
              view.breaches ? ", first: " : "", view.firstBreach.c_str());
  EXPECT_EQ(view.breaches, 0u) << view.firstBreach;
  EXPECT_GT(view.outputDiscs, 0) << "no disc was fed";
}

}  // namespace
}  // namespace zentrel::testing
