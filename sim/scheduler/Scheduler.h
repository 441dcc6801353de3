// A deterministic scheduler for the whole program: it runs the program's
// threads one at a time, chooses at every synchronisation point (lock,
// condition wait, flag access, sleep, device request, posted message) who
// runs next from a seeded random source, and keeps a virtual clock that
// moves only when every thread waits on time. A run is a function of its
// seed and the code: the same seed gives the same trace, byte for byte.
//
//   sim::Scheduler scheduler({.seed = 42, .pctDepth = 3, .maxSteps = 1'000'000});
//   scheduler.SetStepObserver([&](const sim::Step& step) {
//     if (step.thread == "window" && step.blockedMs > 1000) Fail(step);
//   });
//   sim::Outcome outcome = scheduler.Run([&] {   // the first thread, "window"
//     platform::Thread worker("worker", [] { ... });
//     worker.join();
//   });
//   if (outcome.result != sim::Outcome::kFinished) std::cout << outcome.report << scheduler.Trace(50);
//
// Not switch points: a quiet lock (platform::LockPoint::kQuiet, the
// simulation's own) while it is free, and whatever a thread does while it
// is looking on (platform::LookingOn), but for waits that are not yet due.
//
// Steps are choices: a point at which the running thread stays able to run
// (a flag, a device request, a free lock) while no other thread can run is
// no step. Nothing is chosen there, so it is neither counted nor traced nor
// shown to the observer, and the same runs are reachable as if it were
// (Outcome::alonePoints counts these points). An observer that compares
// steps of the threads can have every point be a step for a while
// (CountEveryPointWhile). The step limit counts both.
//
// Modes: with `pctDepth` 0 every switch point picks uniformly among the
// threads that can run (a random walk); with `pctDepth` d >= 1 it is PCT:
// every thread gets a random priority, the highest that can run runs, and at
// d - 1 random steps within `pctSteps` the running thread drops below all
// others. PCT finds an ordering bug of depth d among n threads and k steps
// with probability at least 1/(n k^(d-1)) per run.
//
// Time: the virtual clock starts at 0 (the steady clock then reads one hour,
// the wall clock 2026-01-05 09:00:00 UTC) and jumps to the earliest deadline
// when no thread can run. When no thread can run and none waits on time,
// the run is a deadlock. A run ends when all its threads have ended, at a
// deadlock, or at the step limit; the outcome says which and, for the last
// two, what each thread waits on.
//
// The threads are fibers (sim/scheduler/Fiber.h) on the system thread that
// calls Run, so passing the turn is a switch in user space. A run that
// cannot end still returns: its threads are then left parked for good
// (whatever they hold is kept, never freed), and the scheduler is
// uninstalled.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace zentrel::sim {

struct SchedulerOptions {
  std::uint64_t seed = 1;
  int pctDepth = 0;  // 0: random walk; d >= 1: PCT with d - 1 change points
  std::uint64_t maxSteps = 10'000'000;
  std::uint64_t pctSteps = 100'000;  // the step count the PCT change points are spread over
  std::size_t traceEvents = 200;     // how many events Trace() keeps
};

// One step: the thread `thread` is about to run from the point it stopped at.
struct Step {
  std::uint64_t number;  // 1, 2, ...
  std::int64_t nowMs;    // virtual time
  const std::string& thread;
  const char* kind;        // "lock", "wait", "sleep", "flag", "io", "post", "start", "join", "end", ...
  const char* point;       // the synchronisation point's name
  std::int64_t blockedMs;  // virtual time the thread waited at that point (0 when it did not wait)
};

// A thread that has not ended, and what it waits on.
struct ThreadState {
  std::string name;
  bool blocked;  // waits on a lock, a condition, a sleep or a thread
  const char* kind;
  const char* point;
  std::int64_t sinceMs;  // virtual time it has waited there since
};

struct Outcome {
  enum Result { kFinished, kDeadlock, kStepLimit };
  Result result = kFinished;
  std::uint64_t steps = 0;
  std::uint64_t alonePoints = 0;  // points where the running thread was alone: no step
  std::int64_t virtualMs = 0;
  std::uint64_t traceHash = 0;  // of every event of the run
  std::string report;           // a deadlock's or a step limit's threads and their waits
};

class Scheduler {
 public:
  explicit Scheduler(SchedulerOptions options);
  ~Scheduler();
  Scheduler(const Scheduler&) = delete;
  Scheduler& operator=(const Scheduler&) = delete;

  // Installs the scheduler into the seam, runs `main` as the thread "window"
  // with every thread it starts, and uninstalls it. One run per scheduler;
  // nothing else may use the seam meanwhile. An exception that escapes
  // `main` is thrown again here once the run has ended.
  Outcome Run(std::function<void()> main);

  // Called at every step, on the thread that runs it, before it runs. The
  // other threads are parked at their switch points: the observer may read
  // anything, and seam calls inside it neither switch nor wait (locks are
  // not contended; a condition wait or a sleep there is a fault).
  void SetStepObserver(std::function<void(const Step&)> observer);
  // While `*flag` holds (read at every point; null: never), every point is a
  // step, also where the running thread is alone.
  void CountEveryPointWhile(const std::atomic<bool>* flag);

  // --- From inside the run (or after it) -----------------------------------
  std::int64_t NowMs() const;
  std::uint64_t StepCount() const;
  // Adds an event of the caller's own to the trace (and its hash).
  void Note(std::string_view text);
  std::vector<ThreadState> Threads() const;
  // The last `events` events, one per line: "<step> <ms>ms <thread> <kind> <point>".
  std::string Trace(std::size_t events) const;
  std::uint64_t TraceHash() const;

 private:
  struct Core;
  std::unique_ptr<Core> core_;
};

}  // namespace zentrel::sim
