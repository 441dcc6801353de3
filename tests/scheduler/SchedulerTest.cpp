// The deterministic scheduler on small programs: one thread at a time,
// waits on the virtual clock, deadlocks reported with every thread's wait,
// runs replayed from their seed, and PCT reaching an ordering that a random
// walk practically never does.
#include "sim/scheduler/Scheduler.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "platform/Sync.h"

namespace zentrel::sim {
namespace {

using namespace std::chrono_literals;
using platform::Atomic;
using platform::ConditionVariable;
using platform::Mutex;
using platform::SwitchPoint;
using platform::Thread;

// Every call builds its own scheduler, so nothing carries over from one run to the next and the
// seed alone tells two runs of one program apart. A pctDepth of 0 gives the random walk. The step
// limit turns a program that never ends into an outcome of kStepLimit.
Outcome RunWithSeed(std::uint64_t seed, const std::function<void()>& main, int pctDepth = 0,
                    std::uint64_t pctSteps = 100'000) {
  Scheduler scheduler({.seed = seed, .pctDepth = pctDepth, .maxSteps = 1'000'000, .pctSteps = pctSteps});
  return scheduler.Run(main);
}

// Threads that add to one plain counter, each read and write a switch
// point apart; the counter and the run's step count.
enum class Locking { kNone, kSwitch, kQuiet };
// Three adders of ten rounds each make 30 when no update is lost; a smaller first value means that
// two threads overlapped between their read and their write.
std::pair<int, std::uint64_t> Increments(std::uint64_t seed, Locking locking) {
  int counter = 0;
  // With kNone the mutex is built but never locked, so the three variants differ in nothing but
  // how they lock.
  Mutex mutex{"counter",
              locking == Locking::kQuiet ? platform::LockPoint::kQuiet : platform::LockPoint::kSwitch};
  const Outcome outcome = RunWithSeed(seed, [&] {
    std::vector<Thread> adders;
    for (int t = 0; t < 3; ++t) {
      adders.emplace_back("adder", [&] {
        for (int i = 0; i < 10; ++i) {
          // Deferred, so one loop body serves all three variants; the destructor unlocks only what
          // was locked.
          std::unique_lock lock(mutex, std::defer_lock);
          if (locking != Locking::kNone) lock.lock();
          // Without the lock, two adders can both read 7 here, switch below, and both write 8: two
          // rounds, one increment.
          const int seen = counter;
          SwitchPoint("io", "between read and write");
          counter = seen + 1;
        }
      });
    }
    // The adders hold references to the mutex and the counter, so they must have ended before
    // those go out of scope.
    for (Thread& adder : adders) adder.join();
  });
  EXPECT_EQ(outcome.result, Outcome::kFinished) << outcome.report;
  return {counter, outcome.steps};
}

TEST(SchedulerTest, ALockedSectionRunsAloneAndAnUnlockedOneInterleaves) {
  bool lostAnUpdate = false;
  // The locked count has to be 30 on every seed, while the unlocked one needs a single seed that
  // falls short.
  for (std::uint64_t seed = 1; seed <= 20; ++seed) {
    EXPECT_EQ(Increments(seed, Locking::kSwitch).first, 30) << "seed " << seed;
    // The || stops calling the unlocked variant once one seed has lost an update.
    lostAnUpdate = lostAnUpdate || Increments(seed, Locking::kNone).first < 30;
  }
  EXPECT_TRUE(lostAnUpdate) << "no seed interleaved the unlocked read and write";
}

// A quiet lock still keeps its section to one thread, held across a switch
// point; taking it while free is no step.
TEST(SchedulerTest, AQuietLockExcludesWithoutStepsOfItsOwn) {
  for (std::uint64_t seed = 1; seed <= 20; ++seed) {
    const auto [counter, steps] = Increments(seed, Locking::kQuiet);
    EXPECT_EQ(counter, 30) << "seed " << seed;
    // Both variants pass the same thirty "io" points under the same seed, so the quiet one can
    // come out lower only by the steps of the locking itself.
    EXPECT_LT(steps, Increments(seed, Locking::kSwitch).second) << "seed " << seed;
  }
}

// Looking on (a harness reading the program's state) adds no step: its
// locks, flag reads and waits already due are no switch points.
TEST(SchedulerTest, LookingOnTakesNoStep) {
  // Runs one program under one seed with and without the looking block, so any difference in the
  // step count comes from that block.
  const auto stepsWith = [](bool looks) {
    Mutex mutex{"state"};
    ConditionVariable changed{"state changed"};
    Atomic<int> flag{"flag", 0};
    return RunWithSeed(7,
                       [&] {
                         Thread worker("worker", [&] {
                           for (int i = 0; i < 5; ++i) flag.store(i);
                         });
                         if (looks) {
                           // Ends with this block, before the join below, so that the join is made
                           // the same way in both runs.
                           const platform::LookingOn lookingOn;
                           for (int i = 0; i < 10; ++i) {
                             std::unique_lock lock(mutex);
                             // The deadline is the present moment and the flag never gets past 4,
                             // so the predicate stays false and each wait is over as soon as it
                             // begins.
                             changed.wait_until(lock, platform::SteadyNow(),
                                                [&] { return flag.load() > 100; });
                           }
                         }
                         worker.join();
                       })
        .steps;
  };
  EXPECT_EQ(stepsWith(true), stepsWith(false));
}

TEST(SchedulerTest, TimedWaitsMoveTheVirtualClockAndNothingElse) {
  Scheduler scheduler({.seed = 7});
  // The -1 values can't come from the clock, so a moment that was never recorded fails its check
  // at the end.
  std::int64_t timedOutAt = -1;
  std::int64_t notifiedAt = -1;
  std::int64_t windowBlockedMs = -1;
  // Set before Run so that it hears of the whole run. A later matching step overwrites an earlier
  // one, so what stays is the time blocked in the second wait, not the 500 ms of the first.
  scheduler.SetStepObserver([&](const Step& step) {
    if (step.thread == "window" && std::string(step.point) == "answer") windowBlockedMs = step.blockedMs;
  });
  const auto realStart = std::chrono::steady_clock::now();
  const Outcome outcome = scheduler.Run([&] {
    Mutex mutex{"answer lock"};
    ConditionVariable answered{"answer"};
    bool answer = false;
    // Held by the window except while it waits: the helper can take the mutex and set the plain
    // bool only during the second wait.
    std::unique_lock lock(mutex);
    // Nobody answers: the wait times out after its 500 ms, at once.
    EXPECT_FALSE(answered.wait_for(lock, 500ms, [&] { return answer; }));
    timedOutAt = scheduler.NowMs();
    // Starts at virtual time 500 and sleeps 7,200,000 ms, so it answers at 7,200,500, well before
    // the second wait's deadline of 10,800,500.
    Thread helper("helper", [&] {
      platform::SleepFor(2h);  // a long sleep costs nothing either
      std::lock_guard helperLock(mutex);
      answer = true;
      answered.notify_one();
    });
    EXPECT_TRUE(answered.wait_for(lock, 3h, [&] { return answer; }));
    notifiedAt = scheduler.NowMs();
    lock.unlock();
    helper.join();
  });
  EXPECT_LT(std::chrono::steady_clock::now() - realStart, 20s);  // a hang guard, not a figure
  ASSERT_EQ(outcome.result, Outcome::kFinished) << outcome.report;
  EXPECT_EQ(timedOutAt, 500);
  EXPECT_EQ(notifiedAt, 500 + 2 * 3600 * 1000);
  // Counted from the start of the second wait, so the 500 ms that had passed before it are not in
  // the figure.
  EXPECT_EQ(windowBlockedMs, 2 * 3600 * 1000);
}

TEST(SchedulerTest, TheClocksReadVirtualTime) {
  Scheduler scheduler({.seed = 3});
  platform::SteadyTime before;
  platform::SteadyTime after;
  platform::SystemTime wall;
  scheduler.Run([&] {
    before = platform::SteadyNow();
    platform::SleepFor(1500ms);
    after = platform::SteadyNow();
    wall = platform::SystemNow();
  });
  EXPECT_EQ(after - before, 1500ms);
  // The cast cuts off the part of a second, so the 1500 ms sleep shows here in whole seconds only;
  // the exact length is checked on the steady clock above.
  EXPECT_EQ(std::chrono::duration_cast<std::chrono::seconds>(wall.time_since_epoch()).count(), 1'767'603'601);
}

// Each row: a program that cannot go on, and what the report must name.
struct DeadlockCase {
  const char* name;
  std::function<void()> program;
  // Pieces of text that must each occur somewhere in the report; their order is not checked.
  std::vector<std::string> reported;
};

TEST(SchedulerTest, ADeadlockEndsTheRunAndNamesEveryThreadsWait) {
  // Declared outside the programs, so the locks and the condition outlive a run that ends with
  // threads still waiting on them. Their names are what the report prints.
  Mutex first{"first"};
  Mutex second{"second"};
  Mutex alone{"alone"};
  ConditionVariable never{"never signalled"};
  const std::vector<DeadlockCase> cases = {
      {"two locks taken in opposite orders",
       [&] {
         // A meeting point: each thread counts itself once it holds its first lock and polls until
         // the count is 2. Both then hold one lock and ask for the other's, so the deadlock comes
         // under any seed and does not hang on a lucky order.
         Atomic<int> holding{"holding", 0};
         Thread other("other", [&] {
           std::lock_guard b(second);
           holding.fetch_add(1);
           while (holding.load() < 2) platform::SwitchPoint("poll", "both hold one");
           std::lock_guard a(first);
         });
         std::lock_guard a(first);
         holding.fetch_add(1);
         while (holding.load() < 2) platform::SwitchPoint("poll", "both hold one");
         std::lock_guard b(second);
         other.join();
       },
       {"window: waits at lock second", "(held by other#2)", "other#2: waits at lock first",
        "(held by window)"}},
      {"a wait nobody signals, and a join on it",
       [&] {
         Thread waiter("waiter", [&] {
           std::unique_lock lock(alone);
           // The predicate is always false and the wait has no time-out, so neither a wake-up nor
           // the clock can end it.
           never.wait(lock, [] { return false; });
         });
         waiter.join();
       },
       {"window: waits at join waiter#2", "waiter#2: waits at wait never signalled"}},
  };
  for (const DeadlockCase& row : cases) {
    const Outcome outcome = RunWithSeed(1, row.program);
    EXPECT_EQ(outcome.result, Outcome::kDeadlock) << row.name;
    for (const std::string& text : row.reported) {
      EXPECT_NE(outcome.report.find(text), std::string::npos) << row.name << ": no \"" << text << "\" in\n"
                                                              << outcome.report;
    }
  }
}

// Three threads that talk through a flag, a lock and a condition.
std::function<void()> Chatter(std::string& log) {
  // The log is held by reference and must outlive the run; all the rest is made anew inside, so
  // the same function run twice starts from the same state.
  return [&log] {
    Mutex mutex{"log"};
    ConditionVariable changed{"log changed"};
    Atomic<bool> stop{"stop", false};
    std::vector<Thread> threads;
    // The name is captured by value because the loop variable changes, and then is gone, while the
    // threads still run.
    for (const char* name : {"a", "b"}) {
      threads.emplace_back(name, [&, name] {
        // Each thread adds at most five letters, fewer when it sees the stop flag, so both the
        // order and the length of the log depend on the schedule.
        for (int i = 0; i < 5 && !stop; ++i) {
          std::lock_guard lock(mutex);
          log += name;
          changed.notify_all();
        }
      });
    }
    std::unique_lock lock(mutex);
    changed.wait_for(lock, 10ms, [&] { return log.size() >= 6; });
    // Set while the lock is held, so nobody is appending just now; a thread already past its check
    // of the flag can still add one letter after the unlock.
    stop = true;
    // Must come before the joins: a thread waiting for this mutex could never end, and the join on
    // it would never return.
    lock.unlock();
    for (Thread& thread : threads) thread.join();
  };
}

TEST(SchedulerTest, ASeedReplaysItsRunAndOtherSeedsExploreOtherOrders) {
  std::set<std::string> orders;
  std::set<std::uint64_t> hashes;
  for (std::uint64_t seed = 1; seed <= 20; ++seed) {
    std::string first;
    std::string again;
    Scheduler one({.seed = seed});
    Scheduler two({.seed = seed});
    const Outcome a = one.Run(Chatter(first));
    const Outcome b = two.Run(Chatter(again));
    ASSERT_EQ(a.result, Outcome::kFinished) << a.report;
    EXPECT_EQ(a.traceHash, b.traceHash) << "seed " << seed;
    // Compares the readable trace as well as the hash, so a difference can be read off the
    // failure.
    EXPECT_EQ(one.Trace(1000), two.Trace(1000)) << "seed " << seed;
    EXPECT_EQ(first, again) << "seed " << seed;
    orders.insert(first);
    hashes.insert(a.traceHash);
  }
  // Different schedules can write the same letters, so fewer distinct logs than distinct hashes
  // are asked for.
  EXPECT_GE(orders.size(), 5u);
  EXPECT_GE(hashes.size(), 15u);
}

TEST(SchedulerTest, TheTraceReadsAsAStoryWithNotes) {
  Scheduler scheduler({.seed = 5});
  scheduler.Run([&] {
    Mutex mutex{"desk"};
    scheduler.Note("the operator presses START");
    Thread clerk("clerk", [&] { std::lock_guard lock(mutex); });
    { std::lock_guard lock(mutex); }
    clerk.join();
  });
  const std::string trace = scheduler.Trace(10);
  EXPECT_NE(trace.find("ms note the operator presses START\n"), std::string::npos) << trace;
  EXPECT_NE(trace.find(" lock desk\n"), std::string::npos) << trace;
  EXPECT_NE(trace.find("window end\n"), std::string::npos) << trace;
}

// Where the running thread is the only one that can run, its flags, device
// requests and free locks choose nothing: no steps, unless every point is
// asked for. With another thread able to run each is a step.
TEST(SchedulerTest, APointWithNothingToChooseIsNoStepUnlessAskedFor) {
  // With a partner, the other thread polls until the flag reaches 100, which is the loop's last
  // addition, and so can run all the while. Without one it ends at once and leaves the window
  // alone.
  const auto run = [](bool partner, bool everyPoint) {
    // The scheduler is given the address of this flag; declared first, it is destroyed after the
    // scheduler.
    const std::atomic<bool> asked{everyPoint};
    Scheduler scheduler({.seed = 4});
    scheduler.CountEveryPointWhile(&asked);
    return scheduler.Run([&] {
      Mutex mutex{"desk"};
      Atomic<int> flag{"flag", 0};
      Thread other("other", [&] {
        while (partner && flag.load() < 100) SwitchPoint("poll", "waits for the flag");
      });
      // Each pass has three points, the lock, the flag and the request, which makes 300 in all.
      for (int i = 0; i < 100; ++i) {
        std::lock_guard lock(mutex);
        flag.fetch_add(1);
        SwitchPoint("io", "request");
      }
      other.join();
    });
  };
  const Outcome alone = run(false, false);
  EXPECT_LT(alone.steps, 10u);
  // The points that were no step are counted apart, so the two figures together still account for
  // all 300.
  EXPECT_GE(alone.steps + alone.alonePoints, 300u);
  EXPECT_GE(run(false, true).steps, 300u);
  EXPECT_GE(run(true, false).steps, 300u);
}

TEST(SchedulerTest, DetachedThreadsAreWaitedForAndTheStepLimitIsReported) {
  int ended = 0;
  const Outcome finished = RunWithSeed(9, [&] {
    for (int i = 0; i < 3; ++i) {
      // The program returns while these threads still sleep. Run must wait for them, or `ended`
      // would fall short of 3.
      Thread("detached", [&] {
        platform::SleepFor(100ms);
        ++ended;
      }).detach();
    }
  });
  EXPECT_EQ(finished.result, Outcome::kFinished) << finished.report;
  EXPECT_EQ(ended, 3);
  // The three sleeps overlap on the virtual clock: 100 ms in all, not 300.
  EXPECT_EQ(finished.virtualMs, 100);

  Scheduler scheduler({.seed = 9, .maxSteps = 500});
  const Outcome spinning = scheduler.Run([] {
    Atomic<bool> never{"never set", false};
    while (!never) {
    }
  });
  EXPECT_EQ(spinning.result, Outcome::kStepLimit);
  // "can run" sets a spinning thread apart from a deadlocked one, which the report shows with
  // "waits at".
  EXPECT_NE(spinning.report.find("window: can run (at flag never set)"), std::string::npos)
      << spinning.report;
}

// A fault of depth 2: the reader must come after the writer's first 30
// steps (one ordering) and before its next one (a second ordering).
bool HalfWrittenSeen(std::uint64_t seed, int pctDepth) {
  // The reader loads once: it sees 0 before the first store, 2 after the second, and 1 only when
  // it runs exactly between the two.
  bool seen = false;
  // The 40 is near the program's real length: 30 work points, two stores, one load, and the starts
  // and joins.
  RunWithSeed(
      seed,
      [&] {
        Atomic<int> stage{"stage", 0};
        Thread writer("writer", [&] {
          for (int i = 0; i < 30; ++i) SwitchPoint("io", "work");
          stage = 1;  // half written
          stage = 2;
        });
        Thread reader("reader", [&] { seen = stage.load() == 1; });
        writer.join();
        reader.join();
      },
      pctDepth, 40);
  return seen;
}

TEST(SchedulerTest, PctFindsADepthTwoOrderingThatARandomWalkRarelyDoes) {
  constexpr int kBudget = 3000;
  // Seeds count up from 1, so the first seed that hits is also the number of runs it took; 0 means
  // that no seed within the budget did.
  const auto runsNeeded = [&](int pctDepth) {
    for (int seed = 1; seed <= kBudget; ++seed) {
      if (HalfWrittenSeen(static_cast<std::uint64_t>(seed), pctDepth)) return seed;
    }
    return 0;
  };
  const int pct = runsNeeded(2);
  const int random = runsNeeded(0);
  std::printf("[  FIGURE  ] depth-2 ordering found by PCT (d=2) after %d runs; by a random walk after %s\n",
              pct,
              random != 0 ? std::to_string(random).c_str() : ("none of " + std::to_string(kBudget)).c_str());
  // Only the PCT result is checked. The random walk may or may not hit the ordering within its
  // budget, so its figure is just printed.
  EXPECT_NE(pct, 0);
}

TEST(SchedulerTest, StepsPerSecond) {
  constexpr int kSwitches = 100'000;
  Scheduler scheduler({.seed = 11});
  const auto start = std::chrono::steady_clock::now();
  const Outcome outcome = scheduler.Run([] {
    Mutex mutex{"shared"};
    std::vector<Thread> threads;
    for (int t = 0; t < 3; ++t) {
      threads.emplace_back("worker", [&] {
        // The guard is the whole loop body, so the lock is taken and released on each of the
        // 33,333 passes of a worker.
        for (int i = 0; i < kSwitches / 3; ++i) std::lock_guard lock(mutex);
      });
    }
    for (Thread& thread : threads) thread.join();
  });
  // Real time, unlike the clock inside the run: the figure is what the scheduler itself costs.
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  ASSERT_EQ(outcome.result, Outcome::kFinished);
  std::printf(
      "[  FIGURE  ] scheduler: %llu steps in %.2f s, %.0f steps per second (4 threads, random walk)\n",
      static_cast<unsigned long long>(outcome.steps), seconds, static_cast<double>(outcome.steps) / seconds);
}

}  // namespace
}  // namespace zentrel::sim
