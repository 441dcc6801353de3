#include "sim/scheduler/Scheduler.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <exception>
#include <limits>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>
#include <utility>

#include "platform/Sync.h"
#include "sim/scheduler/SeededRandom.h"

namespace zentrel::sim {
namespace {

using Ns = std::int64_t;

// The steady clock reads one hour at virtual time 0, so that no code takes
// the start for a clock that was never set; the wall clock reads a Monday
// morning.
constexpr Ns kSteadyEpochNs = 3'600'000'000'000;
constexpr std::int64_t kSystemEpochSeconds = 1'767'603'600;  // 2026-01-05 09:00:00 UTC

constexpr Ns kNsPerMs = 1'000'000;

std::uint64_t Fnv1a(std::uint64_t hash, const void* data, std::size_t size) {
  const auto* bytes = static_cast<const unsigned char*>(data);
  for (std::size_t i = 0; i < size; ++i) {
    hash ^= bytes[i];
    hash *= 0x100000001b3ull;
  }
  return hash;
}

std::uint64_t HashText(std::uint64_t hash, const char* text) {
  for (; *text != '\0'; ++text) {
    hash ^= static_cast<unsigned char>(*text);
    hash *= 0x100000001b3ull;
  }
  return Fnv1a(hash, "", 1);  // the terminator keeps "ab"+"c" apart from "a"+"bc"
}

[[noreturn]] void Fatal(const char* what, const char* name) {
  std::fprintf(stderr, "scheduler: %s (%s)\n", what, name);
  std::abort();
}

}  // namespace

// One thread of the run.
struct SchedThread {
  enum class Wait { kNone, kMutex, kCondition, kSleep, kJoin };

  std::uint64_t id = 0;  // 1, 2, ... in the order the threads were started
  std::string name;
  // Set (and woken) when this thread gets the baton. A futex-sized atomic:
  // the hand-over is one wake and one wait, with no lock to fight over.
  std::atomic<int> turn{0};
  std::thread real;
  bool finished = false;

  // What it waits on since `sinceNs`; kNone: it can run.
  Wait wait = Wait::kNone;
  const char* kind = "begin";
  const char* point = "";
  const void* object = nullptr;  // the mutex, or the condition
  const void* mutex = nullptr;   // a condition wait's mutex, taken again on waking
  SchedThread* joinTarget = nullptr;
  std::optional<Ns> deadline;
  bool notified = false;
  Ns sinceNs = 0;
  int lookingOn = 0;  // depth of platform::LookingOn scopes

  std::uint64_t priority = 0;  // PCT: the highest that can run runs
};

namespace {
thread_local SchedThread* currentThread = nullptr;
}

struct Scheduler::Core final : platform::SyncHooks {
  struct Event {
    std::uint64_t step;
    Ns nowNs;
    const std::string* thread;  // null for a note
    const char* kind;
    const char* point;
    std::string note;
  };

  explicit Core(SchedulerOptions options) : options(options), random(options.seed) {
    for (int i = 1; i < options.pctDepth; ++i) {
      changePoints.push_back(1 + random.Below(std::max<std::uint64_t>(options.pctSteps, 1)));
    }
    std::sort(changePoints.begin(), changePoints.end());
  }

  const SchedulerOptions options;
  SeededRandom random;
  std::vector<std::uint64_t> changePoints;  // PCT, ascending

  mutable std::mutex mutex;                                       // guards everything below
  std::condition_variable runEnded;                               // for Run's caller
  std::map<std::uint64_t, std::unique_ptr<SchedThread>> threads;  // every thread of the run, by id
  std::vector<SchedThread*> live;                                 // not yet ended, in start order
  std::vector<SchedThread*> toReap;                               // ended; their real threads not yet joined
  std::unordered_map<const void*, SchedThread*> owners;           // mutex -> holder (looked up, never walked)
  std::vector<SchedThread*> ready;                                // PickNext's scratch, kept across steps
  SchedThread* running = nullptr;
  std::uint64_t nextId = 1;
  Ns nowNs = 0;
  std::uint64_t steps = 0;
  std::optional<Outcome> outcome;
  std::exception_ptr mainError;

  std::deque<Event> events;
  std::uint64_t hash = 0xcbf29ce484222325ull;

  std::function<void(const Step&)> observer;
  bool inObserver = false;  // read and written by the running thread only

  // --- The baton ---------------------------------------------------------

  SchedThread& Me(const char* name) {
    SchedThread* me = currentThread;
    if (me == nullptr) Fatal("a thread the scheduler did not start uses the seam", name);
    return *me;
  }

  bool Ready(const SchedThread& thread) const {
    const auto free = [&](const void* mutex) { return owners.find(mutex) == owners.end(); };
    switch (thread.wait) {
      case SchedThread::Wait::kNone:
        return true;
      case SchedThread::Wait::kMutex:
        return free(thread.object);
      case SchedThread::Wait::kCondition:
        return (thread.notified || (thread.deadline && *thread.deadline <= nowNs)) && free(thread.mutex);
      case SchedThread::Wait::kSleep:
        return *thread.deadline <= nowNs;
      case SchedThread::Wait::kJoin:
        return thread.joinTarget->finished;
    }
    return false;
  }

  // The thread to run next, time moved on as far as needed; null when the
  // run ends here (its outcome is set).
  SchedThread* PickNext(SchedThread* current) {
    if (live.empty()) {
      End(Outcome::kFinished);
      return nullptr;
    }
    if (steps >= options.maxSteps) {
      End(Outcome::kStepLimit);
      return nullptr;
    }
    if (current != nullptr) {
      for (std::size_t i = 0; i < changePoints.size(); ++i) {
        if (changePoints[i] == steps) current->priority = i;
      }
    }
    for (;;) {
      ready.clear();
      for (SchedThread* thread : live) {
        if (Ready(*thread)) ready.push_back(thread);
      }
      if (!ready.empty()) {
        if (options.pctDepth == 0) return ready[random.Below(ready.size())];
        return *std::max_element(ready.begin(), ready.end(), [](const SchedThread* a, const SchedThread* b) {
          return a->priority != b->priority ? a->priority < b->priority : a->id > b->id;
        });
      }
      std::optional<Ns> earliest;
      for (const SchedThread* thread : live) {
        if (thread->deadline && *thread->deadline > nowNs && (!earliest || *thread->deadline < *earliest)) {
          earliest = thread->deadline;
        }
      }
      if (!earliest) {
        End(Outcome::kDeadlock);
        return nullptr;
      }
      nowNs = *earliest;
    }
  }

  void End(Outcome::Result result) {
    Outcome ended;
    ended.result = result;
    ended.steps = steps;
    ended.virtualMs = nowNs / kNsPerMs;
    ended.traceHash = hash;
    if (result != Outcome::kFinished) ended.report = Report(result);
    outcome = std::move(ended);
    runEnded.notify_all();
  }

  std::string Report(Outcome::Result result) const {
    std::string report = result == Outcome::kDeadlock ? "deadlock: every thread waits, none on time\n"
                                                      : "step limit reached\n";
    for (const SchedThread* thread : live) {
      report += "  " + thread->name + ": ";
      if (thread->wait == SchedThread::Wait::kNone) {
        report += std::string("can run (at ") + thread->kind + " " + thread->point + ")\n";
        continue;
      }
      report += std::string("waits at ") + thread->kind + " " + thread->point;
      if (thread->deadline) report += " until " + std::to_string(*thread->deadline / kNsPerMs) + " ms";
      const void* mutex = thread->wait == SchedThread::Wait::kMutex ? thread->object : thread->mutex;
      if (auto holder = owners.find(mutex); mutex != nullptr && holder != owners.end()) {
        report += " (held by " + holder->second->name + ")";
      }
      if (thread->wait == SchedThread::Wait::kJoin) report += " (thread " + thread->joinTarget->name + ")";
      report += " since " + std::to_string(thread->sinceNs / kNsPerMs) + " ms\n";
    }
    return report;
  }

  // The calling thread `me` has reached a switch point with its wait set:
  // someone runs next, and `me` returns when it runs again.
  void Switch(SchedThread& me, std::unique_lock<std::mutex>& lock) {
    SchedThread* next = PickNext(&me);
    if (next == nullptr) ParkForever(me, lock);
    if (next != &me) {
      running = next;
      lock.unlock();
      HandOver(*next);
      AwaitTurn(me);
      lock.lock();
    }
    Resumed(me, lock);
  }

  // The baton passes to `next`; only the thread that holds it calls this.
  static void HandOver(SchedThread& next) {
    next.turn.store(1, std::memory_order_release);
    next.turn.notify_one();
  }

  static void AwaitTurn(SchedThread& me) {
    me.turn.wait(0, std::memory_order_acquire);
    me.turn.store(0, std::memory_order_relaxed);
  }

  [[noreturn]] void ParkForever(SchedThread& me, std::unique_lock<std::mutex>& lock) {
    running = nullptr;
    lock.unlock();
    for (;;) me.turn.wait(0);
  }

  // `me` runs again: the step is counted, traced and shown to the observer.
  void Resumed(SchedThread& me, std::unique_lock<std::mutex>& lock) {
    ++steps;
    const bool waited = me.wait != SchedThread::Wait::kNone;
    const Ns blockedNs = waited ? nowNs - me.sinceNs : 0;
    me.wait = SchedThread::Wait::kNone;
    me.deadline.reset();
    Record(&me.name, me.kind, me.point, {});
    if (!observer) return;
    const Step step{steps, nowNs / kNsPerMs, me.name, me.kind, me.point, blockedNs / kNsPerMs};
    inObserver = true;
    lock.unlock();
    observer(step);
    lock.lock();
    inObserver = false;
  }

  void Record(const std::string* thread, const char* kind, const char* point, std::string note) {
    const std::uint64_t fields[] = {steps, static_cast<std::uint64_t>(nowNs)};
    hash = Fnv1a(hash, fields, sizeof fields);
    hash = HashText(hash, thread != nullptr ? thread->c_str() : "note");
    hash = HashText(hash, kind);
    hash = HashText(hash, thread != nullptr ? point : note.c_str());
    if (options.traceEvents == 0) return;
    if (events.size() == options.traceEvents) events.pop_front();
    events.push_back({steps, nowNs, thread, kind, point, std::move(note)});
  }

  // Sets what `me` waits on from now.
  void Block(SchedThread& me, SchedThread::Wait wait, const char* kind, const char* point,
             std::optional<Ns> deadline = std::nullopt) {
    me.wait = wait;
    me.kind = kind;
    me.point = point;
    me.deadline = deadline;
    me.sinceNs = nowNs;
  }

  // --- Threads -------------------------------------------------------------

  SchedThread& Create(std::string name) {
    auto thread = std::make_unique<SchedThread>();
    thread->id = nextId++;
    thread->name = std::move(name);
    thread->priority = options.pctDepth + random.Below(std::numeric_limits<std::uint64_t>::max() - 64);
    SchedThread& created = *thread;
    threads.emplace(created.id, std::move(thread));
    live.push_back(&created);
    return created;
  }

  // Starts the real thread behind `thread`; it waits for its turn.
  void Launch(SchedThread& thread, std::function<void()> body, std::shared_ptr<Core> self, bool isMain) {
    thread.real = std::thread([self = std::move(self), &thread, body = std::move(body), isMain]() mutable {
      currentThread = &thread;
      AwaitTurn(thread);
      {
        std::unique_lock lock(self->mutex);
        self->Resumed(thread, lock);
      }
      try {
        body();
      } catch (...) {
        if (!isMain) Fatal("an exception escaped a thread", thread.name.c_str());
        std::lock_guard lock(self->mutex);
        self->mainError = std::current_exception();
      }
      body = nullptr;  // what it holds goes while the thread still runs
      self->Finish(thread);
    });
  }

  void Finish(SchedThread& me) {
    std::unique_lock lock(mutex);
    me.finished = true;
    live.erase(std::find(live.begin(), live.end(), &me));
    toReap.push_back(&me);
    Block(me, SchedThread::Wait::kNone, "end", "");
    Record(&me.name, "end", "", {});
    SchedThread* next = PickNext(nullptr);
    if (next == nullptr) {
      running = nullptr;
      return;
    }
    running = next;
    lock.unlock();
    HandOver(*next);
  }

  // Joins the real threads of threads that have ended (they only return).
  void Reap() {
    std::vector<SchedThread*> ended;
    {
      std::lock_guard lock(mutex);
      ended.swap(toReap);
    }
    for (SchedThread* thread : ended) thread->real.join();
  }

  // --- platform::SyncHooks -------------------------------------------------

  void Lock(const void* object, const char* name, bool quiet) override {
    if (inObserver) return;
    SchedThread& me = Me(name);
    std::unique_lock lock(mutex);
    const auto holder = owners.find(object);
    if (holder != owners.end() && holder->second == &me) Fatal("a thread locks a mutex it holds", name);
    if ((quiet || me.lookingOn > 0) && holder == owners.end()) {
      owners[object] = &me;
      return;
    }
    Block(me, SchedThread::Wait::kMutex, "lock", name);
    me.object = object;
    Switch(me, lock);
    owners[object] = &me;
  }

  bool TryLock(const void* object, const char* name, bool quiet) override {
    if (inObserver) return true;
    SchedThread& me = Me(name);
    std::unique_lock lock(mutex);
    if (!quiet && me.lookingOn == 0) {
      Block(me, SchedThread::Wait::kNone, "trylock", name);
      Switch(me, lock);
    }
    if (owners.find(object) != owners.end()) return false;
    owners[object] = &me;
    return true;
  }

  void Unlock(const void* object, const char* name) override {
    if (inObserver) return;
    SchedThread& me = Me(name);
    std::lock_guard lock(mutex);
    auto holder = owners.find(object);
    if (holder == owners.end() || holder->second != &me)
      Fatal("a thread unlocks a mutex it does not hold", name);
    owners.erase(holder);
  }

  bool Wait(const void* condition, const char* name, const void* object, const char* mutexName,
            std::optional<platform::SteadyTime> deadline) override {
    if (inObserver) Fatal("the step observer waits", name);
    SchedThread& me = Me(name);
    std::unique_lock lock(mutex);
    auto holder = owners.find(object);
    if (holder == owners.end() || holder->second != &me)
      Fatal("a condition wait without its mutex", mutexName);
    std::optional<Ns> until;
    if (deadline) until = ToVirtual(*deadline);
    if (me.lookingOn > 0 && until && *until <= nowNs) return false;  // due already: the mutex stays held
    owners.erase(holder);
    Block(me, SchedThread::Wait::kCondition, "wait", name, until);
    me.object = condition;
    me.mutex = object;
    me.notified = false;
    Switch(me, lock);
    owners[object] = &me;
    me.object = me.mutex = nullptr;
    return std::exchange(me.notified, false);
  }

  void Notify(const void* condition, const char* /*name*/, bool all) override {
    if (inObserver) return;
    std::lock_guard lock(mutex);
    std::vector<SchedThread*> waiting;
    for (SchedThread* thread : live) {
      if (thread->wait == SchedThread::Wait::kCondition && thread->object == condition && !thread->notified) {
        waiting.push_back(thread);
      }
    }
    if (waiting.empty()) return;
    if (all) {
      for (SchedThread* thread : waiting) thread->notified = true;
    } else {
      waiting[waiting.size() == 1 ? 0 : random.Below(waiting.size())]->notified = true;
    }
  }

  void SleepUntil(platform::SteadyTime deadline, const char* name) override {
    if (inObserver) Fatal("the step observer sleeps", name);
    SchedThread& me = Me(name);
    std::unique_lock lock(mutex);
    Block(me, SchedThread::Wait::kSleep, "sleep", name, std::max(ToVirtual(deadline), nowNs));
    Switch(me, lock);
  }

  void SwitchPoint(const char* kind, const char* name) override {
    if (inObserver) return;
    SchedThread& me = Me(name);
    if (me.lookingOn > 0) return;
    std::unique_lock lock(mutex);
    Block(me, SchedThread::Wait::kNone, kind, name);
    Switch(me, lock);
  }

  void LookOn(bool begins) override {
    if (inObserver) return;
    Me("looking on").lookingOn += begins ? 1 : -1;
  }

  platform::SteadyTime SteadyNow() override {
    return platform::SteadyTime(std::chrono::nanoseconds(kSteadyEpochNs + nowNs));
  }

  platform::SystemTime SystemNow() override {
    return platform::SystemTime(std::chrono::seconds(kSystemEpochSeconds)) +
           std::chrono::duration_cast<platform::SystemTime::duration>(std::chrono::nanoseconds(nowNs));
  }

  std::uint64_t StartThread(std::string name, std::function<void()> body) override {
    if (inObserver) Fatal("the step observer starts a thread", name.c_str());
    SchedThread& me = Me(name.c_str());
    Reap();
    std::unique_lock lock(mutex);
    SchedThread& started = Create(std::move(name));
    started.name += "#" + std::to_string(started.id);
    Launch(started, std::move(body), self.lock(), false);
    Block(me, SchedThread::Wait::kNone, "start", started.name.c_str());
    Switch(me, lock);
    return started.id;
  }

  void JoinThread(std::uint64_t id) override {
    if (inObserver) Fatal("the step observer joins a thread", "");
    SchedThread& me = Me("join");
    std::unique_lock lock(mutex);
    SchedThread& target = *threads.at(id);
    Block(me, SchedThread::Wait::kJoin, "join", target.name.c_str());
    me.joinTarget = &target;
    Switch(me, lock);
  }

  void DetachThread(std::uint64_t /*id*/) override {}

  Ns ToVirtual(platform::SteadyTime time) const {
    const Ns ns = std::chrono::duration_cast<std::chrono::nanoseconds>(time.time_since_epoch()).count();
    return ns - kSteadyEpochNs;
  }

  std::weak_ptr<Core> self;
};

Scheduler::Scheduler(SchedulerOptions options) : core_(std::make_shared<Core>(options)) {
  core_->self = core_;
}

Scheduler::~Scheduler() = default;

Outcome Scheduler::Run(std::function<void()> main) {
  Core& core = *core_;
  if (platform::syncHooks != nullptr) Fatal("a scheduler runs already", "Run");
  platform::InstallSyncHooks(&core);
  SchedThread* window;
  {
    std::lock_guard lock(core.mutex);
    window = &core.Create("window");
    core.Launch(*window, std::move(main), core_, true);
    core.running = window;
    Core::HandOver(*window);
  }
  Outcome outcome;
  {
    std::unique_lock lock(core.mutex);
    core.runEnded.wait(lock, [&] { return core.outcome.has_value(); });
    outcome = *core.outcome;
  }
  if (outcome.result == Outcome::kFinished) {
    core.Reap();
  } else {
    // The parked threads stay parked; their real threads are let go.
    std::lock_guard lock(core.mutex);
    for (auto& [id, thread] : core.threads) {
      if (thread->real.joinable()) thread->real.detach();
    }
  }
  platform::InstallSyncHooks(nullptr);
  std::exception_ptr error;
  {
    std::lock_guard lock(core.mutex);
    error = core.mainError;
  }
  if (error && outcome.result == Outcome::kFinished) std::rethrow_exception(error);
  return outcome;
}

void Scheduler::SetStepObserver(std::function<void(const Step&)> observer) {
  std::lock_guard lock(core_->mutex);
  core_->observer = std::move(observer);
}

std::int64_t Scheduler::NowMs() const {
  std::lock_guard lock(core_->mutex);
  return core_->nowNs / kNsPerMs;
}

std::uint64_t Scheduler::StepCount() const {
  std::lock_guard lock(core_->mutex);
  return core_->steps;
}

void Scheduler::Note(const std::string& text) {
  std::lock_guard lock(core_->mutex);
  core_->Record(nullptr, "note", "", text);
}

std::vector<ThreadState> Scheduler::Threads() const {
  std::lock_guard lock(core_->mutex);
  std::vector<ThreadState> states;
  for (const SchedThread* thread : core_->live) {
    const bool blocked = thread->wait != SchedThread::Wait::kNone;
    states.push_back({thread->name, blocked, thread->kind, thread->point,
                      blocked ? thread->sinceNs / kNsPerMs : core_->nowNs / kNsPerMs});
  }
  return states;
}

std::string Scheduler::Trace(std::size_t count) const {
  std::lock_guard lock(core_->mutex);
  std::string trace;
  const std::size_t skip = core_->events.size() > count ? core_->events.size() - count : 0;
  for (std::size_t i = skip; i < core_->events.size(); ++i) {
    const Core::Event& event = core_->events[i];
    trace += std::to_string(event.step) + " " + std::to_string(event.nowNs / kNsPerMs) + "ms ";
    if (event.thread == nullptr) {
      trace += "note " + event.note + "\n";
    } else {
      trace += *event.thread + " " + event.kind + (event.point[0] != '\0' ? " " : "") + event.point + "\n";
    }
  }
  return trace;
}

std::uint64_t Scheduler::TraceHash() const {
  std::lock_guard lock(core_->mutex);
  return core_->hash;
}

}  // namespace zentrel::sim
