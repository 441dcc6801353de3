/*
 * Sorts a run's scheduler steps into a table by thread part and stopping point, and separately
 * samples which cost centre has the CPU. Steps pass through Count() into per-object counters that
 * Parts() turns into labels. CPU samples arrive by SIGPROF in a process-wide array, so two
 * samplers alive together would share and reset the same counts.
 */
#include "tests/simulation/Breakdown.h"

#include <sys/time.h>

#include <array>
#include <atomic>
#include <csignal>
#include <cstdint>
#include <cstring>

#include "sim/scheduler/CostCentre.h"

namespace zentrel::simulation {
namespace {

// Names stand in the order of sim::CostCentre's values, which index both this array and the tick
// counters.
constexpr std::size_t kCentres = static_cast<std::size_t>(sim::CostCentre::kCount);
constexpr const char* kCentreNames[kCentres] = {"workers",   "window",  "machine",
                                                "scheduler", "checker", "trace"};

// Written by the signal handler, read after.
std::array<std::atomic<std::uint64_t>, kCentres> ticks;

// Runs in signal context, hence nothing but atomic operations: no lock, no allocation.
void OnTick(int) {
  const auto centre = static_cast<std::size_t>(sim::costCentre.load(std::memory_order_relaxed));
  if (centre < kCentres) ticks[centre].fetch_add(1, std::memory_order_relaxed);
}

// Only tv_usec is set, so the period must stay below 1,000,000; zero disarms the timer.
void SetTimer(long microseconds) {
  itimerval timer{};
  timer.it_interval.tv_usec = microseconds;
  timer.it_value.tv_usec = microseconds;
  setitimer(ITIMER_PROF, &timer, nullptr);
}

}  // namespace

// Compares addresses first and text only on a miss; a colliding address merely evicts the slot and
// is classified again later.
StepBreakdown::Kind StepBreakdown::KindOf(const char* kind) {
  Cached& cached = kinds_[(reinterpret_cast<std::uintptr_t>(kind) >> 3) % std::size(kinds_)];
  if (cached.name == kind) return cached.kind;
  static constexpr std::pair<const char*, Kind> kNamed[] = {
      {"wait", kWait}, {"sleep", kSleep}, {"flag", kFlag}, {"lock", kLock}, {"trylock", kLock}, {"io", kIo}};
  cached = {kind, kOther};
  for (const auto& [name, named] : kNamed) {
    if (std::strcmp(kind, name) == 0) cached.kind = named;
  }
  return cached.kind;
}

StepBreakdown::Part StepBreakdown::PartOf(const std::string& thread, const char* kind) {
  CachedPart& cached = parts_[(reinterpret_cast<std::uintptr_t>(&thread) >> 4) % std::size(parts_)];
  if (cached.thread == &thread) return cached.part;
  cached = {&thread, thread == "window" ? kWindow : thread.rfind("machine", 0) == 0 ? kMachine : kWorkers};
  // A thread's first step (each thread's name lives as long as the run, so
  // a new thread is never found here).
  if (std::strcmp(kind, "begin") == 0) {
    // Indexed by Part, so the order must follow kWindow, kMachine, kWorkers.
    static constexpr sim::CostCentre kCentreOf[] = {sim::CostCentre::kWindow, sim::CostCentre::kMachine,
                                                    sim::CostCentre::kProgram};
    sim::SetCostCentre(kCentreOf[cached.part]);
  }
  return cached.part;
}

bool StepBreakdown::Count(const sim::Step& step) {
  const Part part = PartOf(step.thread, step.kind);
  // A window step at "trylock" lands in [kWindow][kLock] and is reported as "window lock"; machine
  // steps all share the kOther column.
  ++counts_[part][part == kMachine ? kOther : KindOf(step.kind)];
  return part == kWindow;
}

std::map<std::string, std::uint64_t> StepBreakdown::Parts() const {
  static constexpr const char* kPartNames[kParts] = {"window", "machine", "workers"};
  static constexpr const char* kKindNames[kKinds] = {"wait", "sleep", "flag", "lock", "io", "other"};
  std::map<std::string, std::uint64_t> parts;
  for (int part = 0; part < kParts; ++part) {
    for (int kind = 0; kind < kKinds; ++kind) {
      if (counts_[part][kind] == 0) continue;
      parts[part == kMachine ? kPartNames[part] : std::string(kPartNames[part]) + " " + kKindNames[kind]] +=
          counts_[part][kind];
    }
  }
  return parts;
}

CpuSampler::CpuSampler() {
  for (auto& count : ticks) count.store(0);
  struct sigaction action {};
  action.sa_handler = OnTick;
  action.sa_flags = SA_RESTART;
  sigemptyset(&action.sa_mask);
  // The handler must be in place before the timer starts, as an unhandled SIGPROF ends the
  // process.
  sigaction(SIGPROF, &action, nullptr);
  SetTimer(1000);
}

CpuSampler::~CpuSampler() {
  SetTimer(0);
  // Ignored, not the default (which ends the process): a tick may still be
  // on its way.
  std::signal(SIGPROF, SIG_IGN);
}

std::map<std::string, std::uint64_t> CpuSampler::Ticks() const {
  std::map<std::string, std::uint64_t> counted;
  // Centres without ticks are listed with 0, whereas Parts() leaves out empty counts.
  for (std::size_t centre = 0; centre < kCentres; ++centre)
    counted[kCentreNames[centre]] = ticks[centre].load();
  return counted;
}

}  // namespace zentrel::simulation
