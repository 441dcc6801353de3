// The properties a simulated run checks at every step. The hooks of the
// simulated machine, the log and the window's message loop tell it what
// happens; the run tells it what the operator and the machine do. The first
// breach is kept (property, detail, virtual time) and stops the run.
//
// Properties:
//   discs       no breach of the machine's invariants; at a run's end the
//               discs on the desk (input + arm + tray + output + reject) are
//               those it was given;
//   tray        no tray request while a mechanism reply is owed (until it
//               or a later frame's reply is given, or its own bound has
//               passed; an unplug ends it) or while another thread waits
//               for the reply to its frame;
//   barrier     the first frame on a new channel is the status frame, and no
//               other frame goes out and no tray request is made before the
//               channel's proof of step has ended (its status reply logged,
//               or its deadline passed);
//   reply       every complete reply is logged under the frame it answers,
//               and none is discarded as late while its exchange waits;
//   window      the window thread is never blocked longer than 1 s, except
//               in an arrival's scan and selection (also put off, or handed
//               back by the discovery lock's holder), which never waits for
//               another thread's exchange; and it never waits at the
//               discovery lock longer than 1 s, arrivals included;
//   quit        from the start of the quit (its bar on the channel: the
//               operator's OK, or a close that asks nothing) no frame is
//               written and no tray request made, and no worker shows a
//               status, logs a failure or outcome line, or calls the
//               operator. A worker's request counts at its step before the
//               request, where it last looked whether the channel is
//               barred: one made at the very moment the quit began is no
//               breach. On real threads, where there are no steps, a
//               worker's request within a virtual second of the bar is
//               taken as decided before it;
//   quit-time   the message loop ends within 1 s of the quit's start;
//   quit-box    no box appears after the quit began, and none stays up;
//   press       a press on an enabled command has an effect;
//   bound       every exchange ends within its frame's bound (and the
//               cancellation's grace), counted from its first read when it
//               first discards a late reply; the wait for a quiet pipe
//               after the last discarded reply (at most a status bound) is
//               added to the bound;
//   final       when every worker has ended the status line shows a written
//               final state;
//   reach       a workflow started on a present, healthy autoloader does
//               not end in an error without writing a frame, unless a fault
//               of the autoloader began, or it was unplugged, while it ran;
//   log         the log equals the reference writer's, every call and whole;
//   outcome     (a fault table row) its workflow ends within its bound in a
//               written outcome;
//   end         (a fault table row, the soak) a closed program's workers end
//               within their bound.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/Sync.h"
#include "sim/SimAutoloader.h"
#include "tests/simulation/ByThread.h"
#include "tests/simulation/RecentById.h"
#include "tests/simulation/ReferenceLog.h"
#include "ui/headless/Headless.h"

namespace zentrel::simulation {

struct Failure {
  std::string property;
  std::string detail;
  std::int64_t atMs = 0;
  std::uint64_t step = 0;  // the scheduler's step (0 on real threads)
};

class Checker final : public sim::SimAutoloader::Observer {
 public:
  // `nowMs`: the virtual clock; `step`: the scheduler's step count; `note`:
  // adds an event to the run's trace.
  Checker(std::function<std::int64_t()> nowMs, std::function<std::uint64_t()> step,
          std::function<void(std::string_view)> note);

  // --- The device (sim::SimAutoloader::Observer) ---------------------------
  void FrameTaken(std::uint64_t id, const std::vector<std::uint8_t>& frame) override;
  void ReplyGiven(std::uint64_t id, const std::string& reply, bool lost) override;
  void ReplyRead(std::uint64_t id) override;
  // A read of the reply pipe begins, on the reading thread.
  void ReadBegun() override;
  void ChannelOpened() override;

  // --- The drive, the log, the window --------------------------------------
  void TrayRequest(bool eject);
  // Whether the program's log file holds `expected` from `offset` on (its
  // bytes there, fewer past its end, are `expected`), and its size.
  using LogFileReader =
      std::function<bool(std::uint64_t offset, std::string_view expected, std::uint64_t& size)>;
  // A message the log took (under its lock), `stamp` the time its clock last
  // gave. The bytes the message changed are checked: the file's size, its
  // last line, and its first (the oldest lines may have been dropped); the
  // whole file is checked by CheckLogWhole.
  void Logged(std::string_view message, const Stamp& stamp, const LogFileReader& file);
  void DispatchBegins(std::uint32_t message, std::uintptr_t wParam);
  void DispatchEnds();
  // The scheduler resumes the window thread after it waited `blockedMs` at
  // a point of this kind and name.
  void WindowResumes(std::int64_t blockedMs, const char* kind, const char* point);
  // The scheduler runs step `number` on the calling thread.
  void Stepped(std::uint64_t number);
  // A component record changed, on the thread that changed it.
  void ComponentChanged(const ui::headless::ComponentChange& change);
  // A message was queued for a window, on the thread that queued it.
  void Queued(std::uint32_t message);

  // --- What the run does -----------------------------------------------------
  void SetWindowThread(platform::ThreadId id) { windowThread_ = id; }
  void ProgramStarts(std::string_view logFile);
  void LoaderUnplugged();
  // The quit's bar was raised, on the thread that raised it: the quit begins.
  void QuitBegins();
  bool QuitBegun() const;
  void LoopEnded();
  // A fault of the autoloader began.
  void FaultBegan();
  // Checks that need the whole program's view, made by the run between
  // messages: `workersLive` workers, the status caption, breaches of the
  // machine.
  void CheckIdle(std::size_t workersLive, const std::string& status, bool loaderPresentAndHealthy);
  void CheckBreaches(const std::vector<std::string>& breaches);
  void CheckLogWhole(const std::string& file);
  // A press of `what` changed nothing and showed nothing.
  void PressWithoutEffect(const std::string& what);
  // The newest frame's id (0: none yet).
  std::uint64_t LastFrame() const;
  // A workflow was started by a press made when `lastFrameBefore` was the
  // newest frame (its worker may have written before the press returned);
  // whether it reaches the device is judged when the workers have ended.
  void WorkflowStarted(bool loaderPresentAndHealthy, std::uint64_t lastFrameBefore);
  // The worker of the workflow started last (its command's line logged) has
  // not yet disabled the command `component`: a press of it, refused, may
  // still come.
  bool WorkerStarting(const std::string& component) const;
  // Any other breach a run sees.
  void Fail(const std::string& property, const std::string& detail);

  // Called, outside the checker's lock, when the first breach is made (to
  // wake whoever waits for the run to stop). Set before the run begins.
  void OnFailure(std::function<void()> wake) { onFailure_ = std::move(wake); }

  // Breaches of these properties are counted, not failed: a run that meets
  // a known fault goes on to find others.
  void Waive(const std::set<std::string>& properties);
  std::map<std::string, int> WaivedBreaches() const;

  // Whether the scheduler is to take every point as a step
  // (sim::Scheduler::CountEveryPointWhile): from the quit's start on, the
  // quit compares each thread's last two steps with the quit's own, which
  // a point the scheduler passes without a step would leave out. Before it,
  // a thread's steps are compared with nothing.
  const std::atomic<bool>& EveryStepWanted() const { return everyStep_; }

  bool failed() const;
  std::optional<Failure> failure() const;
  std::uint64_t checks() const;
  std::uint64_t logCalls() const;
  std::string lastLogged() const;

 private:
  struct Frame {
    char letter;
    std::uint8_t parameter;
    std::int64_t writtenAt;
    std::int64_t boundMs;
    platform::ThreadId writer;
    int epoch;                   // the autoloader's connection it was written on
    std::int64_t exchangeStart;  // the exchange's first read (a drain) or its write
    // After its last discarded reply, the wait for a quiet pipe before the
    // frame (at most a status bound, by design): added to the bound.
    std::int64_t quietMs;
    bool read = false;
  };
  // A new channel's proof of step: due from the channel's opening to its
  // first frame, under way from that frame until its status reply is logged
  // or its deadline passes.
  enum class Proof { kNone, kDue, kUnderWay };
  // With `mutex_` held: whether the proof of step is due or under way at `now`.
  bool ProofOpen(std::int64_t now) const { return proof_ != Proof::kNone && now < proofUntil_; }
  bool Mechanism(const Frame& frame) const { return frame.letter != 'C'; }
  // With `mutex_` held.
  void FailLocked(const std::string& property, const std::string& detail);
  // With `mutex_` held: a frame or a tray request made at `now` on this
  // thread comes after the quit began.
  bool AfterQuit(std::int64_t now) const;
  void CheckReplyLine(std::string_view message);
  void CheckExchangeTime(const Frame& frame, std::int64_t now, const char* what);
  // The thread went on to something else.
  void EndsExchange();

  std::function<std::int64_t()> nowMs_;
  std::function<std::uint64_t()> step_;
  std::function<void(std::string_view)> note_;
  class Guard;
  mutable platform::Mutex mutex_{"checker", platform::LockPoint::kQuiet};
  std::pair<std::int64_t, std::uint64_t> moment_;  // the virtual time and step the lock was taken at
  std::optional<Failure> failure_;
  bool failedUnannounced_ = false;  // the first breach was made under the current Guard
  std::function<void()> onFailure_;
  std::set<std::string> waived_;
  std::map<std::string, int> waivedBreaches_;
  std::uint64_t checks_ = 0;
  platform::ThreadId windowThread_ = nullptr;

  RecentById<Frame> frames_;      // recent frames by id
  std::set<std::uint64_t> owed_;  // frames whose reply may still be owed: not yet given or lost
  std::uint64_t lastFrame_ = 0;
  int epoch_ = 0;
  ByThread<std::uint64_t> lastRead_;  // the reply each thread read last
  // The exchange each thread has under way: its frame is written and the
  // thread has done nothing else since (no log line but a discarded
  // reply's, no tray request, no end of a message's handling).
  ByThread<std::uint64_t> openExchange_;
  // Threads reading outside an exchange: discarding a reply still owed, or
  // waiting for the pipe to be quiet, before they write their own frame.
  struct Drain {
    std::int64_t start;
    bool discarded = false;        // a late reply was discarded
    std::int64_t lastDiscard = 0;  // when the last one was
  };
  ByThread<Drain> drainStart_;

  Proof proof_ = Proof::kNone;
  std::int64_t proofUntil_ = 0;   // the proof's deadline
  std::uint64_t proofFrame_ = 0;  // its status frame, once written

  std::atomic<bool> everyStep_{false};  // set with quitAt_, cleared with it
  std::optional<std::int64_t> quitAt_;
  std::uint64_t quitStep_ = 0;  // under the scheduler: the bar's step
  // Under the scheduler: each thread's last two steps.
  struct LastSteps {
    std::uint64_t last = 0;
    std::uint64_t before = 0;
  };
  std::unordered_map<platform::ThreadId, LastSteps> steps_;
  platform::ThreadId steppedThread_ = nullptr;  // the thread of the last step, and its entry
  LastSteps* stepped_ = nullptr;
  std::optional<std::int64_t> dispatchAt_;
  bool dispatchIsArrival_ = false;
  std::uint32_t dispatchMessage_ = 0;

  ReferenceLog reference_;
  std::uint64_t logCalls_ = 0;
  std::string lastLogged_;

  bool workflowPending_ = false;
  bool workflowOnHealthyLoader_ = false;
  bool faultDuringWorkflow_ = false;
  bool workerStarted_ = false;                  // since the last command's line
  std::set<std::string> disabledSinceStarted_;  // commands a worker disabled since then
  std::uint64_t framesAtWorkflowStart_ = 0;
};

}  // namespace zentrel::simulation
