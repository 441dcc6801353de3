#include "sim/scheduler/Scheduler.h"

#include <algorithm>
#include <cassert>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <limits>
#include <map>
#include <optional>
#include <string_view>
#include <utility>

#include "platform/Sync.h"
#include "sim/scheduler/CostCentre.h"
#include "sim/scheduler/Fiber.h"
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

// The trace's hash takes a word at a time: it runs at every step.
std::uint64_t HashWord(std::uint64_t hash, std::uint64_t word) {
  hash = (hash ^ word) * 0x100000001b3ull;
  return hash ^ (hash >> 29);
}

std::uint64_t HashText(std::uint64_t hash, std::string_view text) {
  std::size_t at = 0;
  for (; at + 8 <= text.size(); at += 8) {
    std::uint64_t word;
    std::memcpy(&word, text.data() + at, 8);
    hash = HashWord(hash, word);
  }
  std::uint64_t rest = 0;
  std::memcpy(&rest, text.data() + at, text.size() - at);
  // The length keeps "ab"+"c" apart from "a"+"bc".
  return HashWord(HashWord(hash, rest), text.size());
}

// The hashes of the names a run's steps carry. The seam's names are string
// literals (and the scheduler's own thread names live as long as the run),
// so each text is hashed once, at its first step, and found again by its
// address; the hash itself is of the text, so it is the same in every
// process.
class NameHashes {
 public:
  std::uint64_t Of(const char* name) {
    for (std::size_t slot = Slot(name);; slot = (slot + 1) & (slots_.size() - 1)) {
      Entry& entry = slots_[slot];
      if (entry.name == name) {
        assert(entry.hash == HashText(0, name));
        return entry.hash;
      }
      if (entry.name != nullptr) continue;
      const std::uint64_t hash = HashText(0, name);
      entry = {name, hash};
      if (++used_ * 2 > slots_.size()) Grow();
      return hash;
    }
  }

 private:
  struct Entry {
    const char* name = nullptr;
    std::uint64_t hash = 0;
  };
  std::size_t Slot(const char* name) const {
    return (reinterpret_cast<std::uintptr_t>(name) * 0x9e3779b97f4a7c15ull >> 20) & (slots_.size() - 1);
  }
  void Grow() {
    std::vector<Entry> old(slots_.size() * 2);
    old.swap(slots_);
    used_ = 0;
    for (const Entry& entry : old) {
      if (entry.name != nullptr) Of(entry.name);
    }
  }

  std::vector<Entry> slots_ = std::vector<Entry>(256);
  std::size_t used_ = 0;
};

[[noreturn]] void Fatal(const char* what, const char* name) {
  std::fprintf(stderr, "scheduler: %s (%s)\n", what, name);
  std::abort();
}

}  // namespace

struct SchedThread;

// Which thread holds which mutex. Few are held at once, so a short list
// searched from the end beats a hash table (and takes no allocation per
// lock); it is looked up, never walked for a decision.
class Holders {
 public:
  SchedThread* Of(const void* mutex) const {
    for (auto held = held_.rbegin(); held != held_.rend(); ++held) {
      if (held->first == mutex) return held->second;
    }
    return nullptr;
  }
  void Take(const void* mutex, SchedThread* thread) { held_.emplace_back(mutex, thread); }
  // False when nobody held it.
  bool Give(const void* mutex, const SchedThread* thread) {
    for (auto held = held_.rbegin(); held != held_.rend(); ++held) {
      if (held->first != mutex) continue;
      if (held->second != thread) return false;
      *held = held_.back();
      held_.pop_back();
      return true;
    }
    return false;
  }

 private:
  std::vector<std::pair<const void*, SchedThread*>> held_;
};

// One thread of the run: a fiber on the system thread that calls Run.
struct SchedThread {
  enum class Wait { kNone, kMutex, kCondition, kSleep, kJoin };

  platform::SyncHooks* core = nullptr;  // the scheduler's core that runs it
  std::uint64_t id = 0;                 // 1, 2, ... in the order the threads were started
  std::string name;
  std::function<void()> body;
  std::unique_ptr<Fiber> fiber;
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
  int lookingOn = 0;                       // depth of platform::LookingOn scopes
  CostCentre cost = CostCentre::kProgram;  // whose CPU time it spends while it runs

  std::uint64_t priority = 0;  // PCT: the highest that can run runs
};

namespace {
// The thread that runs; null outside a run's fibers.
thread_local SchedThread* currentThread = nullptr;

// The threads of runs that could not end, parked for good with whatever
// they hold: never destroyed, not even at exit.
auto* const abandonedThreads = new std::vector<std::unique_ptr<SchedThread>>();
}  // namespace

struct Scheduler::Core final : platform::SyncHooks {
  struct Event {
    std::uint64_t step;
    Ns nowNs;
    const std::string* thread;  // null for a note
    const char* kind;
    const char* point;
    std::string note;  // a note's text; a slot's buffer is kept for the next note in it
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

  // Every thread runs on the system thread that called Run, one at a
  // time, so nothing here needs a lock.
  Fiber* host = nullptr;  // Run's own context, resumed when the run ends
  std::map<std::uint64_t, std::unique_ptr<SchedThread>> threads;  // every thread of the run, by id
  std::vector<SchedThread*> live;                                 // not yet ended, in start order
  std::vector<SchedThread*> toReap;                               // ended; their stacks not yet freed
  Holders owners;
  std::vector<SchedThread*> ready;  // PickNext's scratch, kept across steps
  std::uint64_t nextId = 1;
  Ns nowNs = 0;
  std::uint64_t steps = 0;
  std::optional<Outcome> outcome;
  std::exception_ptr mainError;

  // The last `options.traceEvents` events, a ring: `recorded` counts every
  // event, the oldest kept is at recorded % size once the ring is full.
  std::vector<Event> events = std::vector<Event>(options.traceEvents);
  std::uint64_t recorded = 0;
  NameHashes names;
  std::uint64_t hash = 0xcbf29ce484222325ull;

  std::function<void(const Step&)> observer;
  bool inObserver = false;  // read and written by the running thread only

  // Points where the running thread was the only one that could run: no
  // choice, so no step. `othersMayRun` is false once a look found no other
  // thread able to run; only what the running thread does can change that
  // (a mutex let go, a condition notified: time moves only when every
  // thread waits), and that sets it again.
  std::uint64_t alonePoints = 0;
  bool othersMayRun = true;
  const std::atomic<bool>* everyPoint = nullptr;  // while it holds, every point is a step

  // --- The baton ---------------------------------------------------------

  SchedThread& Me(const char* name) {
    SchedThread* me = currentThread;
    if (me == nullptr) Fatal("a thread the scheduler did not start uses the seam", name);
    return *me;
  }

  bool Ready(const SchedThread& thread) const {
    const auto free = [&](const void* mutex) { return owners.Of(mutex) == nullptr; };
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
    if (steps + alonePoints >= options.maxSteps) {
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
        othersMayRun = ready.size() > 1;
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
    ended.alonePoints = alonePoints;
    ended.virtualMs = nowNs / kNsPerMs;
    ended.traceHash = hash;
    if (result != Outcome::kFinished) ended.report = Report(result);
    outcome = std::move(ended);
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
      if (const SchedThread* holder = mutex != nullptr ? owners.Of(mutex) : nullptr; holder != nullptr) {
        report += " (held by " + holder->name + ")";
      }
      if (thread->wait == SchedThread::Wait::kJoin) report += " (thread " + thread->joinTarget->name + ")";
      report += " since " + std::to_string(thread->sinceNs / kNsPerMs) + " ms\n";
    }
    return report;
  }

  // The calling thread `me` has reached a switch point with its wait set:
  // someone runs next, and `me` returns when it runs again.
  void Switch(SchedThread& me) {
    me.cost = CurrentCostCentre();
    SetCostCentre(CostCentre::kScheduler);
    SchedThread* next = PickNext(&me);
    if (next == nullptr) ParkForever(me);
    if (next != &me) {
      currentThread = next;
      Fiber::Switch(*me.fiber, *next->fiber);
    }
    Resumed(me);
  }

  // The run has ended while `me` waits: Run's caller goes on, and `me`
  // stays where it is for good.
  [[noreturn]] void ParkForever(SchedThread& me) {
    currentThread = nullptr;
    Fiber::Switch(*me.fiber, *host);
    Fatal("a thread of an ended run was resumed", me.name.c_str());
  }

  // `me` runs again: the step is counted, traced and shown to the observer.
  void Resumed(SchedThread& me) {
    ++steps;
    const bool waited = me.wait != SchedThread::Wait::kNone;
    const Ns blockedNs = waited ? nowNs - me.sinceNs : 0;
    me.wait = SchedThread::Wait::kNone;
    me.deadline.reset();
    Record(me, me.kind, me.point);
    SetCostCentre(me.cost);
    if (!observer) return;
    const Step step{steps, nowNs / kNsPerMs, me.name, me.kind, me.point, blockedNs / kNsPerMs};
    inObserver = true;
    observer(step);
    inObserver = false;
  }

  // A step of `thread` at `kind` `point`.
  void Record(const SchedThread& thread, const char* kind, const char* point) {
    hash = HashWord(HashWord(HashWord(hash, steps), static_cast<std::uint64_t>(nowNs)), thread.id);
    hash = HashWord(HashWord(hash, names.Of(kind)), names.Of(point));
    if (Event* event = NextEvent()) {
      event->thread = &thread.name;
      event->kind = kind;
      event->point = point;
    }
  }
  // A note of the caller's own.
  void Record(std::string_view note) {
    hash = HashText(HashWord(HashWord(hash, steps), static_cast<std::uint64_t>(nowNs)), note);
    if (Event* event = NextEvent()) {
      event->thread = nullptr;
      event->kind = "note";
      event->point = "";
      event->note.assign(note);
    }
  }
  // The ring's slot for the next event, its step and time set; null when
  // no events are kept.
  Event* NextEvent() {
    if (events.empty()) return nullptr;
    Event& event = events[recorded++ % events.size()];
    event.step = steps;
    event.nowNs = nowNs;
    return &event;
  }

  // At a point where `me` stays able to run: whether it is alone, the only
  // thread that can run now. The point is then no step: it runs on.
  bool Alone(SchedThread& me, const char* kind, const char* point) {
    if (everyPoint != nullptr && everyPoint->load(std::memory_order_relaxed)) return false;
    if (steps + alonePoints >= options.maxSteps) return false;
    if (othersMayRun) {
      for (const SchedThread* thread : live) {
        if (thread != &me && Ready(*thread)) return false;
      }
      othersMayRun = false;
    }
    ++alonePoints;
    me.kind = kind;  // for a report
    me.point = point;
    return true;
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

  // Gives `thread` its fiber, which runs `body` once picked.
  void Launch(SchedThread& thread, std::function<void()> body) {
    thread.core = this;
    thread.body = std::move(body);
    thread.fiber = std::make_unique<Fiber>(&ThreadMain);
  }

  static void ThreadMain() {
    SchedThread& me = *currentThread;
    Core& core = static_cast<Core&>(*me.core);
    core.Resumed(me);
    try {
      me.body();
    } catch (...) {
      if (me.id != 1) Fatal("an exception escaped a thread", me.name.c_str());
      core.mainError = std::current_exception();
    }
    me.body = nullptr;  // what it holds goes while the thread still runs
    core.Finish(me);
  }

  [[noreturn]] void Finish(SchedThread& me) {
    me.finished = true;
    live.erase(std::find(live.begin(), live.end(), &me));
    toReap.push_back(&me);
    SetCostCentre(CostCentre::kScheduler);
    Block(me, SchedThread::Wait::kNone, "end", "");
    Record(me, "end", "");
    SchedThread* next = PickNext(nullptr);
    currentThread = next;
    Fiber::SwitchForGood(*me.fiber, next != nullptr ? *next->fiber : *host);
  }

  // Frees the stacks of threads that have ended; never the running one's.
  void Reap() {
    for (SchedThread* thread : toReap) thread->fiber.reset();
    toReap.clear();
  }

  // --- platform::SyncHooks -------------------------------------------------

  void Lock(const void* object, const char* name, bool quiet) override {
    if (inObserver) return;
    SchedThread& me = Me(name);
    const SchedThread* holder = owners.Of(object);
    if (holder == &me) Fatal("a thread locks a mutex it holds", name);
    if (holder == nullptr && (quiet || me.lookingOn > 0 || Alone(me, "lock", name))) {
      owners.Take(object, &me);
      return;
    }
    Block(me, SchedThread::Wait::kMutex, "lock", name);
    me.object = object;
    Switch(me);
    owners.Take(object, &me);
  }

  bool TryLock(const void* object, const char* name, bool quiet) override {
    if (inObserver) return true;
    SchedThread& me = Me(name);
    if (!quiet && me.lookingOn == 0 && !Alone(me, "trylock", name)) {
      Block(me, SchedThread::Wait::kNone, "trylock", name);
      Switch(me);
    }
    if (owners.Of(object) != nullptr) return false;
    owners.Take(object, &me);
    return true;
  }

  void Unlock(const void* object, const char* name) override {
    if (inObserver) return;
    SchedThread& me = Me(name);
    if (!owners.Give(object, &me)) Fatal("a thread unlocks a mutex it does not hold", name);
    othersMayRun = true;
  }

  bool Wait(const void* condition, const char* name, const void* object, const char* mutexName,
            std::optional<platform::SteadyTime> deadline) override {
    if (inObserver) Fatal("the step observer waits", name);
    SchedThread& me = Me(name);
    if (owners.Of(object) != &me) Fatal("a condition wait without its mutex", mutexName);
    std::optional<Ns> until;
    if (deadline) until = ToVirtual(*deadline);
    if (me.lookingOn > 0 && until && *until <= nowNs) return false;  // due already: the mutex stays held
    owners.Give(object, &me);
    Block(me, SchedThread::Wait::kCondition, "wait", name, until);
    me.object = condition;
    me.mutex = object;
    me.notified = false;
    Switch(me);
    owners.Take(object, &me);
    me.object = me.mutex = nullptr;
    return std::exchange(me.notified, false);
  }

  void Notify(const void* condition, const char* /*name*/, bool all) override {
    if (inObserver) return;
    const auto waits = [&](const SchedThread* thread) {
      return thread->wait == SchedThread::Wait::kCondition && thread->object == condition &&
             !thread->notified;
    };
    const auto count = static_cast<std::uint64_t>(std::count_if(live.begin(), live.end(), waits));
    if (count == 0) return;
    othersMayRun = true;
    // One is chosen among them (by its place among the waiting), or all are.
    std::uint64_t chosen = all || count == 1 ? 0 : random.Below(count);
    for (SchedThread* thread : live) {
      if (!waits(thread)) continue;
      if (all) {
        thread->notified = true;
      } else if (chosen-- == 0) {
        thread->notified = true;
        break;
      }
    }
  }

  void SleepUntil(platform::SteadyTime deadline, const char* name) override {
    if (inObserver) Fatal("the step observer sleeps", name);
    SchedThread& me = Me(name);
    Block(me, SchedThread::Wait::kSleep, "sleep", name, std::max(ToVirtual(deadline), nowNs));
    Switch(me);
  }

  void SwitchPoint(const char* kind, const char* name) override {
    if (inObserver) return;
    SchedThread& me = Me(name);
    if (me.lookingOn > 0 || Alone(me, kind, name)) return;
    Block(me, SchedThread::Wait::kNone, kind, name);
    Switch(me);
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
    SchedThread& started = Create(std::move(name));
    started.name += "#" + std::to_string(started.id);
    Launch(started, std::move(body));
    Block(me, SchedThread::Wait::kNone, "start", started.name.c_str());
    Switch(me);
    return started.id;
  }

  void JoinThread(std::uint64_t id) override {
    if (inObserver) Fatal("the step observer joins a thread", "");
    SchedThread& me = Me("join");
    SchedThread& target = *threads.at(id);
    Block(me, SchedThread::Wait::kJoin, "join", target.name.c_str());
    me.joinTarget = &target;
    Switch(me);
  }

  void DetachThread(std::uint64_t /*id*/) override {}

  const void* CurrentThread() override { return &Me("thread id"); }

  Ns ToVirtual(platform::SteadyTime time) const {
    const Ns ns = std::chrono::duration_cast<std::chrono::nanoseconds>(time.time_since_epoch()).count();
    return ns - kSteadyEpochNs;
  }
};

Scheduler::Scheduler(SchedulerOptions options) : core_(std::make_unique<Core>(options)) {}

Scheduler::~Scheduler() = default;

Outcome Scheduler::Run(std::function<void()> main) {
  Core& core = *core_;
  if (platform::syncHooks != nullptr) Fatal("a scheduler runs already", "Run");
  platform::InstallSyncHooks(&core);
  const CostScope callers(CurrentCostCentre());  // given back once the run has ended
  Fiber host;
  core.host = &host;
  SchedThread& window = core.Create("window");
  core.Launch(window, std::move(main));
  currentThread = &window;
  Fiber::Switch(host, *window.fiber);
  // The run has ended: every thread has, or those left are parked for good.
  core.Reap();
  for (SchedThread* parked : core.live) {
    parked->fiber->Abandon();
    abandonedThreads->push_back(std::move(core.threads.at(parked->id)));
  }
  core.host = nullptr;
  platform::InstallSyncHooks(nullptr);
  const Outcome outcome = *core.outcome;
  if (core.mainError && outcome.result == Outcome::kFinished) std::rethrow_exception(core.mainError);
  return outcome;
}

void Scheduler::SetStepObserver(std::function<void(const Step&)> observer) {
  core_->observer = std::move(observer);
}

void Scheduler::CountEveryPointWhile(const std::atomic<bool>* flag) {
  core_->everyPoint = flag;
}

std::int64_t Scheduler::NowMs() const {
  return core_->nowNs / kNsPerMs;
}

std::uint64_t Scheduler::StepCount() const {
  return core_->steps;
}

void Scheduler::Note(std::string_view text) {
  core_->Record(text);
}

std::vector<ThreadState> Scheduler::Threads() const {
  std::vector<ThreadState> states;
  for (const SchedThread* thread : core_->live) {
    const bool blocked = thread->wait != SchedThread::Wait::kNone;
    states.push_back({thread->name, blocked, thread->kind, thread->point,
                      blocked ? thread->sinceNs / kNsPerMs : core_->nowNs / kNsPerMs});
  }
  return states;
}

std::string Scheduler::Trace(std::size_t count) const {
  const std::vector<Core::Event>& events = core_->events;
  const std::uint64_t kept = std::min<std::uint64_t>(core_->recorded, events.size());
  std::string trace;
  for (std::uint64_t i = core_->recorded - std::min<std::uint64_t>(kept, count); i < core_->recorded; ++i) {
    const Core::Event& event = events[i % events.size()];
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
  return core_->hash;
}

}  // namespace zentrel::sim
