// Where a simulated run's CPU time goes. The part of the run that has the
// CPU is kept in `costCentre`; a sampling profiler (the simulation
// runner's) reads it at every tick of the process's CPU clock. A piece of
// code marks itself with a CostScope; the scheduler keeps each thread's own
// centre across its switches and marks its own bookkeeping.
//
//   { const sim::CostScope scope(sim::CostCentre::kChecker); ... }
//
// A relaxed atomic: a signal handler may read it, and the real-thread runs
// write it from several threads.
#pragma once

#include <atomic>

namespace zentrel::sim {

enum class CostCentre : int {
  kProgram,    // the program's workers, with the machine calls they make
  kWindow,     // the window thread: the program's handlers, the framework and the harness
  kMachine,    // the simulated machine's own threads
  kScheduler,  // choosing the next step, switching, recording the step
  kChecker,    // the properties checked
  kTrace,      // the run's own trace of events
  kCount
};

inline std::atomic<int> costCentre{0};

inline CostCentre CurrentCostCentre() {
  return static_cast<CostCentre>(costCentre.load(std::memory_order_relaxed));
}

inline void SetCostCentre(CostCentre centre) {
  costCentre.store(static_cast<int>(centre), std::memory_order_relaxed);
}

class CostScope {
 public:
  explicit CostScope(CostCentre centre) : saved_(CurrentCostCentre()) { SetCostCentre(centre); }
  ~CostScope() { SetCostCentre(saved_); }
  CostScope(const CostScope&) = delete;
  CostScope& operator=(const CostScope&) = delete;

 private:
  CostCentre saved_;
};

}  // namespace zentrel::sim
