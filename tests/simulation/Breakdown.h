// Where a simulated run's steps and CPU time go, for the runner's figures.
//
// Steps: each step of the scheduler is counted by whose it is (the window
// thread, the simulated machine's own threads, the program's workers) and
// by what it stops at (a wait, a flag, a lock, a device request, ...).
// CPU: a sampling profiler on the process's CPU clock counts its ticks by
// the sim::CostCentre that had the CPU.
//
//   StepBreakdown steps;                       // one per run
//   scheduler.SetStepObserver([&](const sim::Step& step) { steps.Count(step); ... });
//   result.stepParts = steps.Parts();          // {"window wait", 1234}, ...
//
//   const CpuSampler sampler;                  // one at a time, in the runner
//   ... runs ...
//   sampler.Ticks();                           // {"checker", 5120}, ...
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "sim/scheduler/Scheduler.h"

namespace zentrel::simulation {

class StepBreakdown {
 public:
  // Counts `step`; true when it is the window thread's. At a thread's first
  // step it also marks whose CPU time the thread spends
  // (sim/scheduler/CostCentre.h).
  bool Count(const sim::Step& step);
  // The counts by part and kind: "window wait", "workers flag", "machine", ...
  std::map<std::string, std::uint64_t> Parts() const;

 private:
  enum Part { kWindow, kMachine, kWorkers, kParts };
  enum Kind { kWait, kSleep, kFlag, kLock, kIo, kOther, kKinds };
  Kind KindOf(const char* kind);
  Part PartOf(const std::string& thread, const char* kind);

  struct CachedPart {
    const std::string* thread = nullptr;
    Part part = kWorkers;
  };
  CachedPart parts_[16];  // by the thread's name's address
  struct Cached {
    const char* name = nullptr;
    Kind kind = kOther;
  };
  Cached kinds_[16];  // by the kind's address: steps name their kinds by string literals
  std::uint64_t counts_[kParts][kKinds] = {};
};

// Samples the process's CPU time every millisecond while it lives, by cost
// centre. One at a time.
class CpuSampler {
 public:
  CpuSampler();
  ~CpuSampler();
  CpuSampler(const CpuSampler&) = delete;
  CpuSampler& operator=(const CpuSampler&) = delete;

  // The ticks counted so far by centre: "scheduler", "checker", ...
  std::map<std::string, std::uint64_t> Ticks() const;
};

}  // namespace zentrel::simulation
