#include "sim/scheduler/Scheduler.h"

#include "platform/Sync.h"

namespace zentrel::sim {

struct Scheduler::Core {
  SchedulerOptions options;
};

Scheduler::Scheduler(SchedulerOptions options) : core_(std::make_shared<Core>(Core{options})) {}
Scheduler::~Scheduler() = default;

Outcome Scheduler::Run(std::function<void()> main) {
  main();
  return {};
}

void Scheduler::SetStepObserver(std::function<void(const Step&)>) {}
std::int64_t Scheduler::NowMs() const { return 0; }
std::uint64_t Scheduler::StepCount() const { return 0; }
void Scheduler::Note(const std::string&) {}
std::vector<ThreadState> Scheduler::Threads() const { return {}; }
std::string Scheduler::Trace(std::size_t) const { return {}; }
std::uint64_t Scheduler::TraceHash() const { return 0; }

}  // namespace zentrel::sim
